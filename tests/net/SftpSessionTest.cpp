// The SSH/SFTP session of net/ against a real OpenSSH sshd that the
// test starts on loopback with its own host key and account.
#include <gtest/gtest.h>

#include <thread>

#include "net/SftpReply.h"
#include "net/SftpSession.h"
#include "tests/upload/SshFixtures.h"

namespace fv::test {
namespace {

// Status replies as servers send them and as they may arrive damaged: the
// message is optional, and a length that claims more than the packet holds
// is never read past it.
TEST(SftpSessionTest, StatusReplyParser) {
  auto be = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const std::string head = std::string(1, '\x65') + be(0x01020304);
  struct Case {
    const char* label;
    std::string body;
    bool ok;
    std::uint32_t code;
    std::string words;
  };
  const Case cases[] = {
      {"ok with words", head + be(0) + be(7) + "Success" + be(0), true, 0, "Success"},
      {"failure with words", head + be(4) + be(12) + "Illegal seek" + be(2) + "en", true, 4, "Illegal seek"},
      {"words without a language tag", head + be(2) + be(7) + "No such", true, 2, "No such"},
      {"no message", head + be(3), true, 3, ""},
      {"message cut short", head + be(4) + be(100) + "short", true, 4, ""},
      {"huge length", head + be(4) + be(0xFFFFFFFF) + "x", true, 4, ""},
      {"no code", head + std::string("\0\0", 2), false, 0, ""},
      {"another type", std::string(1, '\x66') + be(1) + be(0), false, 0, ""},
      {"empty", "", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SftpStatusReply r;
    ASSERT_EQ(parseSftpStatus(c.body, &r), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r.id, 0x01020304u);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.words, c.words);
  }
}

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

// Many write requests in flight: what the session reports as confirmed
// never passes what was handed over and only grows, reaches the whole file
// once settled, and the server holds every byte in order; readBack returns
// the server's bytes (short at the file's end, refused for a missing file).
TEST(SftpSessionTest, PipelinedWritesConfirmAndReadBack) {
  SshServer server;
  if (!server.unavailable.empty()) GTEST_SKIP() << server.unavailable;
  ASSERT_TRUE(server.ok()) << server.log();
  SftpSession session(nullptr, {});
  ASSERT_EQ(session.connect("127.0.0.1", static_cast<std::uint16_t>(server.port)), SftpStatus::Ok);
  ASSERT_EQ(session.login(server.user, server.password), SftpStatus::Ok);
  ASSERT_EQ(session.startSftp(), SftpStatus::Ok);

  const std::int64_t start = 12345;
  const std::string bytes = makeBytes(16 * 1024 * 1024 + 999, 9);
  server.put("p.bin", bytes.substr(0, start));
  ASSERT_EQ(session.openWrite("p.bin", start, false), SftpStatus::Ok) << session.lastError();
  EXPECT_EQ(session.confirmed(), start);
  std::int64_t handed = start, seen = start;
  bool confirmedEarly = false;
  for (std::size_t at = static_cast<std::size_t>(start); at < bytes.size(); at += 4096) {
    const std::size_t n = std::min<std::size_t>(4096, bytes.size() - at);
    ASSERT_EQ(session.write(bytes.data() + at, n), SftpStatus::Ok) << session.lastError();
    handed += static_cast<std::int64_t>(n);
    ASSERT_GE(session.confirmed(), seen);
    ASSERT_LE(session.confirmed(), handed);
    seen = session.confirmed();
    if (seen > start && handed < static_cast<std::int64_t>(bytes.size())) confirmedEarly = true;
  }
  EXPECT_TRUE(confirmedEarly) << "no write was confirmed before the last was handed over";
  ASSERT_EQ(session.settle(), SftpStatus::Ok) << session.lastError();
  EXPECT_EQ(session.confirmed(), static_cast<std::int64_t>(bytes.size()));
  ASSERT_EQ(session.finishWrite(), SftpStatus::Ok) << session.lastError();
  EXPECT_TRUE(server.file("p.bin") == bytes);

  std::string back;
  EXPECT_EQ(session.readBack("p.bin", 5000, 4096, &back), SftpStatus::Ok) << session.lastError();
  EXPECT_TRUE(back == bytes.substr(5000, 4096));
  EXPECT_EQ(session.readBack("p.bin", static_cast<std::int64_t>(bytes.size()) - 100, 4096, &back), SftpStatus::Ok);
  EXPECT_TRUE(back == bytes.substr(bytes.size() - 100));
  EXPECT_EQ(session.readBack("missing.bin", 0, 4096, &back), SftpStatus::Refused);
  EXPECT_TRUE(back.empty());
  // The session still works after the refusal.
  std::int64_t size = 0;
  EXPECT_EQ(session.size("p.bin", &size), SftpStatus::Ok);
  EXPECT_EQ(size, static_cast<std::int64_t>(bytes.size()));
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
