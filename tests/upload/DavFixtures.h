// WebDAV servers for the upload tests, each started on a free loopback port
// with everything under a folder of its own: Apache's mod_dav (Debian's
// apache2, with its own configuration file; Basic or Digest) and `rclone
// serve webdav` (Basic), over HTTP or HTTPS with a test certificate; and a
// relay that stores fewer bytes of a PUT than were sent.
#pragma once

#include <string>

#include "tests/TempDir.h"
#include "tests/upload/UploadFixtures.h"

namespace fv::test {

enum class DavKind { Apache, Rclone };
const char* davKindName(DavKind kind);

struct DavServerOptions {
  bool digest = false;  // Apache only: Digest rather than Basic
  // With a certificate and its key the server speaks HTTPS only.
  std::string tlsCertFile, tlsKeyFile;
  bool readOnly = false;  // every write (PUT) refused
};

// The account is "tester" with the password "s3cret-pw"; the server's tree
// is root, in which the tests make folders and files.
class DavServer {
 public:
  DavServer(DavKind kind, DavServerOptions options = {});
  ~DavServer();
  DavServer(const DavServer&) = delete;
  DavServer& operator=(const DavServer&) = delete;
  bool start();
  void kill();
  bool ok() const { return ok_; }
  std::string log() const;
  // A folder (relative to root) and a file the server may write over.
  void makeFolder(const std::string& name) const;
  void put(const std::string& name, const std::string& bytes) const;
  std::string file(const std::string& name) const { return readFile(root + "/" + name); }
  bool hasFile(const std::string& name) const;

  DavKind kind;
  DavServerOptions options;
  TempDir dir;
  std::string root;
  int port = 0;
  std::string user = "tester";
  std::string password = "s3cret-pw";
  std::string unavailable;  // why the server cannot run here, or ""

 private:
  bool writeApacheConfig();
  void giveToServer(const std::string& path) const;
  Child child_;
  bool ok_ = false;
};

// An HTTP relay on 127.0.0.1 (tests/upload/dav_truncating_relay.py) in front
// of 127.0.0.1:target that forwards each request on a connection of its
// own, except that of a PUT body only all but the last cutBytes reach the
// server (its Content-Length made to match): the server answers that it
// stored the file, with fewer bytes than were sent. With noFilePropfind a
// PROPFIND of a file is answered 405 by the relay (a server that tells a
// file's length only to HEAD).
class TruncatingRelay {
 public:
  TruncatingRelay(int target, int cutBytes, bool noFilePropfind = false);
  bool ok() const { return ok_; }
  int port = 0;
  TempDir dir;

 private:
  Child child_;
  bool ok_ = false;
};

}  // namespace fv::test
