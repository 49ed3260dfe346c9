// The SSH/SFTP session of net/ against a real OpenSSH sshd that the
// test starts on loopback with its own host key and account.
#include <gtest/gtest.h>

#include <thread>

#include "net/SftpSession.h"
#include "tests/upload/SshFixtures.h"

namespace fv::test {
namespace {

// The host key as the session shows it is what `ssh-keygen -lf` prints,
// for each kind of key sshd may hold.
TEST(SftpSessionTest, HostKeyFingerprintIsOpenSshs) {
  for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
    SCOPED_TRACE(type);
    SshServer server(type);
    if (!server.unavailable.empty()) GTEST_SKIP() << server.unavailable;
    ASSERT_TRUE(server.ok()) << server.log();
    SftpSession session(nullptr, {});
    ASSERT_EQ(session.connect("127.0.0.1", static_cast<std::uint16_t>(server.port)), SftpStatus::Ok)
        << session.lastError();
    EXPECT_EQ(session.hostKeyFingerprint(), server.fingerprint);
    EXPECT_EQ(session.hostKeyFingerprint().size(), 7u + 43u);
  }
}

TEST(SftpSessionTest, LoginStatWriteAtOffset) {
  SshServer server;
  if (!server.unavailable.empty()) GTEST_SKIP() << server.unavailable;
  ASSERT_TRUE(server.ok()) << server.log();
  const auto port = static_cast<std::uint16_t>(server.port);

  // Refused logins: a wrong password, an unknown user, an empty user.
  for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
           {server.user, "wrong"}, {"nobody-here", server.password}, {"", server.password}}) {
    SftpSession session(nullptr, {});
    ASSERT_EQ(session.connect("127.0.0.1", port), SftpStatus::Ok) << session.lastError();
    EXPECT_EQ(session.login(user, password), SftpStatus::Refused) << user;
    EXPECT_EQ(session.lastError().find(password), std::string::npos);
  }

  SftpSession session(nullptr, {});
  ASSERT_EQ(session.connect("127.0.0.1", port), SftpStatus::Ok) << session.lastError();
  ASSERT_EQ(session.login(server.user, server.password), SftpStatus::Ok) << session.lastError() << server.log();
  ASSERT_EQ(session.startSftp(), SftpStatus::Ok) << session.lastError();
  std::int64_t size = 0;
  EXPECT_EQ(session.size("missing.bin", &size), SftpStatus::Refused);
  EXPECT_EQ(size, -1);

  // Writes gathered over the buffer's size, then a write at an offset that
  // keeps what lies before it and replaces what follows.
  const std::string bytes = makeBytes(3 * kSftpWriteBuffer + 123, 5);
  ASSERT_EQ(session.openWrite("w.bin", 0, true), SftpStatus::Ok) << session.lastError();
  for (std::size_t at = 0; at < bytes.size(); at += 4096)
    ASSERT_EQ(session.write(bytes.data() + at, std::min<std::size_t>(4096, bytes.size() - at)), SftpStatus::Ok);
  ASSERT_EQ(session.finishWrite(), SftpStatus::Ok) << session.lastError();
  EXPECT_EQ(session.size("w.bin", &size), SftpStatus::Ok);
  EXPECT_EQ(size, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(server.file("w.bin"), bytes);

  server.put("r.bin", bytes.substr(0, 5000) + std::string(3000, 'X'));
  ASSERT_EQ(session.openWrite("r.bin", 5000, false), SftpStatus::Ok);
  ASSERT_EQ(session.write(bytes.data() + 5000, bytes.size() - 5000), SftpStatus::Ok);
  ASSERT_EQ(session.finishWrite(), SftpStatus::Ok);
  EXPECT_EQ(server.file("r.bin"), bytes);

  // A folder that does not exist: the server's refusal.
  EXPECT_EQ(session.openWrite("no/such/folder.bin", 0, true), SftpStatus::Refused);
  EXPECT_NE(session.lastError().find("no such file"), std::string::npos) << session.lastError();
  // A NUL would name another file: refused before anything goes out.
  EXPECT_EQ(session.openWrite(std::string("a\0b", 3), 0, true), SftpStatus::Refused);
}

// A server that accepts the connection and never speaks: the key exchange
// times out; the same wait ends at once when the stop is raised.
TEST(SftpSessionTest, SilentServerTimesOutAndStopEndsTheWait) {
  SilentListener silent;
  ASSERT_GT(silent.port, 0);
  const auto port = static_cast<std::uint16_t>(silent.port);

  SftpSession quiet(nullptr, SftpTimeouts{1000, 300});
  std::int64_t start = monotonicMs();
  EXPECT_EQ(quiet.connect("127.0.0.1", port), SftpStatus::TimedOut) << quiet.lastError();
  EXPECT_LT(monotonicMs() - start, 3000);

  StopSignal stop;
  SftpSession stopped(&stop, SftpTimeouts{1000, 60000});
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.raise();
  });
  start = monotonicMs();
  EXPECT_EQ(stopped.connect("127.0.0.1", port), SftpStatus::Stopped);
  EXPECT_LT(monotonicMs() - start, 1000);
  raiser.join();
}

}  // namespace
}  // namespace fv::test
