// An OpenSSH server for the SFTP tests: sshd on a loopback port of its own,
// with its own host key, configuration and one account that may only speak
// SFTP (internal-sftp), whatever user the tests run as.
//
// sshd checks passwords against /etc/passwd and /etc/shadow. Without
// touching the machine's accounts, the server runs in a user and mount
// namespace of its own where the test's own passwd, shadow and group files
// are mounted over the system's; inside a second user namespace it runs as
// an ordinary user (uid 1000 there, the test's own user outside), as sshd
// does for a user starting it by hand: no privilege separation, no chroot,
// no group changes. Files it stores belong to the user running the tests.
#pragma once

#include <string>

#include "tests/upload/UploadFixtures.h"

namespace fv::test {

class SshServer {
 public:
  // keyType: "ed25519", "ecdsa" or "rsa" (ssh-keygen -t).
  explicit SshServer(const std::string& keyType = "ed25519");
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  bool start();  // also used to start it again after kill()
  // The server's processes (the listener and one or more per connection)
  // alive now.
  int processes() const;
  void kill();
  bool ok() const { return ok_; }
  // A new host key of the same type (a server that was replaced); the
  // server must be started again to use it.
  bool replaceHostKey();

  std::string log() const;
  // A file the account owns, name relative to home.
  void put(const std::string& name, const std::string& bytes) const;
  std::string file(const std::string& name) const { return readFile(home + "/" + name); }

  TempDir dir;
  std::string home;  // the account's home folder, where relative names land
  int port = 0;
  std::string user = "tester";
  std::string password = "s3cret-pw";
  std::string keyType;
  std::string fingerprint;  // of the host key, as `ssh-keygen -lf` prints it
  std::string unavailable;  // why sshd cannot run here, or ""
  // When above 0 (set before start): the largest file the server may write;
  // a write past it is refused (EFBIG), as on a full disk or over a quota.
  std::int64_t fileSizeLimit = 0;

 private:
  bool makeHostKey();
  bool writeFiles();
  Child child_;
  bool ok_ = false;
};

// rclone's SFTP server (`rclone serve sftp`) over a local folder, with a
// password and a host key of its own: writes at an offset refused ("can't
// seek") by default, or taken into rclone's file cache with
// cacheWrites (`--vfs-cache-mode writes`).
class RcloneSftpServer {
 public:
  explicit RcloneSftpServer(bool cacheWrites);
  ~RcloneSftpServer() { child_.kill(); }
  RcloneSftpServer(const RcloneSftpServer&) = delete;
  RcloneSftpServer& operator=(const RcloneSftpServer&) = delete;

  bool ok() const { return ok_; }
  std::string log() const { return readFile(dir.path + "/rclone.log"); }
  void put(const std::string& name, const std::string& bytes) const { writeFile(root + "/" + name, bytes); }
  // The file as the folder holds it once rclone has written it back (its
  // cache writes a file back after it was closed): waits up to timeoutMs for
  // size bytes.
  std::string file(const std::string& name, std::size_t size, int timeoutMs = 10000) const;

  TempDir dir;
  std::string root;  // the folder served
  int port = 0;
  std::string user = "tester";
  std::string password = "rc-pw-7";
  std::string fingerprint;
  std::string unavailable;

 private:
  Child child_;
  bool ok_ = false;
};

// Waits until the server at 127.0.0.1:port sends its "SSH-2.0" banner.
bool waitForSshBanner(int port, int timeoutMs);

}  // namespace fv::test
