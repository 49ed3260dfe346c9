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

 private:
  bool makeHostKey();
  bool writeFiles();
  Child child_;
  bool ok_ = false;
};

// Waits until the server at 127.0.0.1:port sends its "SSH-2.0" banner.
bool waitForSshBanner(int port, int timeoutMs);

}  // namespace fv::test
