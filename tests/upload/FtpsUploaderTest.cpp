// The FTP uploader over explicit TLS against vsftpd with forced TLS for
// logins and data (and session reuse required), with certificates the tests
// make: pinned, vouched for by a test CA, unknown (the user is asked),
// changed, for another name; a server without TLS; resume; and the wire as a
// relay in between sees it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "system/Message.h"
#include "net/Tls.h"
#include "tests/upload/UploadFixtures.h"
#include "tests/upload/UploadRun.h"
#include "text/Text.h"
#include "upload/FtpUploader.h"
#include "upload/UploadTrust.h"
#include "upload/UploadWorkers.h"

namespace fv::test {
namespace {

using Lines = std::vector<std::string>;

class FtpsUploaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certs = new TestCertificates(); }
  static void TearDownTestSuite() {
    delete certs;
    certs = nullptr;
  }
  void SetUp() override {
    setMessagesToStderr(false);
    ASSERT_TRUE(certs->ok()) << "openssl could not make the test CA in " << certs->dir.path;
  }
  void TearDown() override { EXPECT_TRUE(workers.waitIdle(10000)); }

  // A vsftpd that insists on TLS, with the given certificate.
  std::unique_ptr<FtpServer> tlsServer(const TestCertificates::Pair& pair, FtpKind kind = FtpKind::Vsftpd) {
    FtpServerOptions o;
    o.tlsCertFile = pair.certFile;
    o.tlsKeyFile = pair.keyFile;
    auto s = std::make_unique<FtpServer>(kind, o);
    EXPECT_TRUE(s->ok()) << "the TLS server did not start; log in " << s->dir.path;
    return s;
  }

  ServerEntry record(const FtpServer& server, const std::string& host = "127.0.0.1") const {
    ServerEntry e;
    e.name = u"secure";
    e.host = fromUtf8(host);
    e.user = fromUtf8(server.user);
    e.password = fromUtf8(server.password);
    e.websrv = u"https://files.example/up";
    e.port = server.port;
    e.protocol = u"ftps";
    return e;
  }

  std::string localFile(const std::string& name, std::size_t size, std::uint32_t seed = 11) {
    const std::string path = local.path + "/" + name;
    writeFile(path, makeBytes(size, seed));
    return path;
  }

  // Runs one upload to its end. A trust question is answered with answer
  // and its text kept in questions.
  Lines upload(const std::string& path, const ServerEntry& entry, bool answer = false, std::int32_t resume = -1,
               std::int32_t expected = -1) {
    recorder.onEvent = answerQuestions(answer, questions, pinned);
    runOneUpload(workers, recorder, path, entry, resume, expected);
    return recorder.lines();
  }

  // An upload through a relay that keeps the client's bytes: the password,
  // the commands and the file never show in them.
  void wireCheck(const TestCertificates::Pair& pair, FtpKind kind);

  static TestCertificates* certs;
  TempDir local;
  EventRecorder recorder;
  std::vector<std::u16string> questions;
  std::vector<std::u16string> pinned;
  UploadWorkers workers;  // stops and joins every worker before the rest goes
};

TestCertificates* FtpsUploaderTest::certs = nullptr;

TEST_F(FtpsUploaderTest, PinnedSelfSignedCertificateUploadsAndNothingCrossesInTheClear) {
  const auto pair = certs->make("pinned", "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2", false);
  ASSERT_FALSE(pair.fingerprint.empty());
  for (FtpKind kind : {FtpKind::Vsftpd, FtpKind::PureFtpd}) {
    SCOPED_TRACE(kind == FtpKind::Vsftpd ? "vsftpd" : "pure-ftpd");
    wireCheck(pair, kind);
  }
}

void FtpsUploaderTest::wireCheck(const TestCertificates::Pair& pair, FtpKind kind) {
  auto server = tlsServer(pair, kind);
  if (!server->unavailable.empty()) GTEST_SKIP() << server->unavailable;
  ASSERT_TRUE(server->ok());
  // Control and data connections both through the relay on 127.0.0.2.
  std::vector<int> ports = {server->port};
  for (int p = server->pasvMin; p <= server->pasvMax; ++p) ports.push_back(p);
  Relay relay("127.0.0.2", ports);
  ASSERT_TRUE(relay.ok());

  ServerEntry entry = record(*server, "127.0.0.2");
  entry.fingerprint = fromUtf8(pair.fingerprint);
  // Text that cannot appear by chance in encrypted bytes.
  std::string content;
  while (content.size() < 300000) content += "PLAINTEXT-MARKER-" + std::to_string(content.size()) + "\n";
  const std::string path = local.path + "/clear.txt";
  writeFile(path, content);
  const Lines got = upload(path, entry);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "7:https://files.example/up/clear.txt");
  EXPECT_TRUE(questions.empty()) << "a pinned certificate needs no question";
  EXPECT_TRUE(readFile(server->root + "/clear.txt") == content);
  ::unlink((server->root + "/clear.txt").c_str());

  const std::string wire = relay.clientBytes();
  ASSERT_NE(wire.find("AUTH TLS\r\n"), std::string::npos) << "the relay saw nothing";
  EXPECT_EQ(wire.find(server->password), std::string::npos) << "the password crossed the wire in the clear";
  EXPECT_EQ(wire.find("USER "), std::string::npos);
  EXPECT_EQ(wire.find("PASS "), std::string::npos);
  EXPECT_EQ(wire.find("PLAINTEXT-MARKER"), std::string::npos) << "file data crossed the wire in the clear";
  // The whole command with its line end: three letters alone turn up in
  // that much ciphertext now and then.
  EXPECT_EQ(wire.find("CCC\r\n"), std::string::npos);
  // Well over the file's size went through: the data connection was used.
  EXPECT_GT(relay.forwarded(), content.size());
}

TEST_F(FtpsUploaderTest, CertificateOfTheTrustStoreNeedsNoPin) {
  const auto pair = certs->make("byca", "DNS:localhost,IP:127.0.0.1", true);
  ASSERT_FALSE(pair.fingerprint.empty());
  auto server = tlsServer(pair);
  ASSERT_TRUE(server->ok());
  ScopedEnv store(kTlsCaFileVariable, certs->caFile);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const std::string path = localFile(std::string("ca_") + host + ".bin", 70000);
    const Lines got = upload(path, record(*server, host));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), std::string("7:https://files.example/up/ca_") + host + ".bin") << host;
    EXPECT_TRUE(questions.empty()) << host;
    EXPECT_TRUE(readFile(server->root + "/ca_" + host + ".bin") == readFile(path)) << host;
  }
}

TEST_F(FtpsUploaderTest, UnknownCertificateAsksAndNoFailsAtTheConnectionStep) {
  struct Case {
    const char* what;
    std::string names;
    bool byCa;
  };
  // Self-signed; and signed by the trusted CA but for another name.
  const Case cases[] = {{"self", "DNS:localhost,IP:127.0.0.1", false},
                        {"othername", "DNS:other.example,IP:10.9.8.7", true}};
  ScopedEnv store(kTlsCaFileVariable, certs->caFile);
  for (const Case& c : cases) {
    const auto pair = certs->make(c.what, c.names, c.byCa);
    ASSERT_FALSE(pair.fingerprint.empty()) << c.what;
    auto server = tlsServer(pair);
    ASSERT_TRUE(server->ok()) << c.what;
    const std::string path = localFile(std::string(c.what) + ".bin", 5000);

    Lines got = upload(path, record(*server), false);
    ASSERT_EQ(questions.size(), 1u) << c.what;
    EXPECT_NE(questions[0].find(fromUtf8(pair.fingerprint)), std::u16string::npos) << toUtf8(questions[0]);
    EXPECT_NE(questions[0].find(u"127.0.0.1"), std::u16string::npos);
    EXPECT_EQ(pinned[0], fromUtf8(pair.fingerprint));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "5:" + toUtf8(kCertificateUntrusted)) << c.what;
    // The failure comes at the connection step: no upload step was reached.
    EXPECT_EQ(std::count(got.begin(), got.end(), "1:Инициализация выгрузки..."), 0) << c.what;
    EXPECT_EQ(readFile(server->root + "/" + c.what + ".bin"), "") << c.what;

    // Yes: the upload goes on.
    got = upload(path, record(*server), true);
    ASSERT_EQ(questions.size(), 1u) << c.what;
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), std::string("7:https://files.example/up/") + c.what + ".bin") << c.what;
    EXPECT_TRUE(readFile(server->root + "/" + c.what + ".bin") == readFile(path)) << c.what;
  }
}

TEST_F(FtpsUploaderTest, ChangedCertificateFailsWithoutAsking) {
  const auto old = certs->make("old", "DNS:localhost,IP:127.0.0.1", false);
  const auto now = certs->make("now", "DNS:localhost,IP:127.0.0.1", false);
  ASSERT_FALSE(old.fingerprint.empty());
  ASSERT_NE(old.fingerprint, now.fingerprint);
  auto server = tlsServer(now);
  ASSERT_TRUE(server->ok());
  const std::string path = localFile("changed.bin", 5000);
  // A pin of another certificate, and one that is no fingerprint at all.
  for (const std::string& pin : {old.fingerprint, std::string("sha256:not-a-fingerprint")}) {
    ServerEntry entry = record(*server);
    entry.fingerprint = fromUtf8(pin);
    const Lines got = upload(path, entry, true);
    EXPECT_TRUE(questions.empty()) << pin;
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "5:" + toUtf8(kCertificateChanged)) << pin;
    EXPECT_EQ(readFile(server->root + "/changed.bin"), "");
  }
  // The right pin in upper case, as a hand-edited file may hold it, passes.
  ServerEntry entry = record(*server);
  std::string upper = now.fingerprint;
  std::transform(upper.begin() + 7, upper.end(), upper.begin() + 7, [](char c) { return std::toupper(c); });
  entry.fingerprint = fromUtf8(upper);
  const Lines got = upload(path, entry);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "7:https://files.example/up/changed.bin");
}

// An attacker in between passes the pinned control connection through and
// answers the data connections with a certificate of its own, once one
// nobody vouches for and once one the trust store vouches for, for the very
// address. Either way the data connection is not the control connection's
// peer: the upload fails at once with the changed-certificate text (no
// retry: the failure is no network's), and no byte of the file reaches
// anyone.
TEST_F(FtpsUploaderTest, DataConnectionWithAnotherCertificateFailsBeforeAByteOfTheFile) {
  const auto real = certs->make("real", "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2", false);
  ASSERT_FALSE(real.fingerprint.empty());
  ScopedEnv store(kTlsCaFileVariable, certs->caFile);
  struct Case {
    const char* what;
    bool byCa;
  };
  for (const Case& c : {Case{"relay-self", false}, Case{"relay-ca", true}}) {
    SCOPED_TRACE(c.what);
    const auto own = certs->make(c.what, "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2", c.byCa);
    ASSERT_FALSE(own.fingerprint.empty());
    auto server = tlsServer(real);
    ASSERT_TRUE(server->ok());
    FtpsSwapRelay relay("127.0.0.2", *server, own);
    ASSERT_TRUE(relay.ok()) << readFile(relay.dir.path + "/relay.out");
    ServerEntry entry = record(*server, "127.0.0.2");
    entry.fingerprint = fromUtf8(real.fingerprint);
    const std::string path = localFile("swapped.bin", 200000);
    const Lines got = upload(path, entry, true);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "5:" + toUtf8(kCertificateChanged));
    EXPECT_TRUE(questions.empty()) << "nothing to ask: the control connection was pinned";
    const std::vector<UploadEvent> events = recorder.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().failure, UploadFailure::Other);
    EXPECT_EQ(std::count(got.begin(), got.end(), "1:Выгрузка..."), 0) << "the transfer step was reached";
    // The relay did take the data connection over TLS, and got nothing.
    std::string log;
    for (int i = 0; i < 100 && (log = relay.dataLog()).find("data ") == std::string::npos; ++i) ::usleep(50000);
    EXPECT_NE(log.find("handshake"), std::string::npos) << log;
    int dataLines = 0;
    for (std::size_t at = log.find("data "); at != std::string::npos; at = log.find("data ", at + 1), ++dataLines)
      EXPECT_EQ(log.substr(at, log.find('\n', at) - at), "data 0") << log;
    EXPECT_GE(dataLines, 1) << log;
    EXPECT_EQ(readFile(server->root + "/swapped.bin"), "");
  }
}

TEST_F(FtpsUploaderTest, ServerWithoutTlsGetsNoPassword) {
  FtpServer plain(FtpKind::Vsftpd);
  ASSERT_TRUE(plain.ok());
  Relay relay("127.0.0.2", {plain.port});
  ASSERT_TRUE(relay.ok());
  const std::string path = localFile("plain.bin", 5000);
  const Lines got = upload(path, record(plain, "127.0.0.2"), true);
  ASSERT_FALSE(got.empty());
  // The row's text, then the server's own refusal of AUTH TLS on a second line.
  const std::string want = "5:" + toUtf8(kTlsRefused) + "\n5";
  EXPECT_EQ(got.back().substr(0, want.size()), want) << got.back();
  EXPECT_TRUE(questions.empty());
  const std::string wire = relay.clientBytes();
  EXPECT_NE(wire.find("AUTH TLS\r\n"), std::string::npos);
  EXPECT_EQ(wire.find("USER"), std::string::npos) << wire;
  EXPECT_EQ(wire.find(plain.password), std::string::npos);
}

TEST_F(FtpsUploaderTest, ResumeOverTlsKeepsTheServersBytes) {
  const auto pair = certs->make("resume", "DNS:localhost,IP:127.0.0.1", false);
  auto server = tlsServer(pair);
  ASSERT_TRUE(server->ok());
  const std::string path = localFile("resume.bin", 300000, 99);
  const std::string whole = readFile(path);
  // The server holds the first 100000 bytes; a marker shows they stay.
  std::string head = whole.substr(0, 100000);
  head[5] = static_cast<char>(head[5] ^ 0x5A);
  writeFile(server->root + "/resume.bin", head);
  ServerEntry entry = record(*server);
  entry.fingerprint = fromUtf8(pair.fingerprint);
  const Lines got = upload(path, entry, false, 100000, 300000);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "7:https://files.example/up/resume.bin");
  std::string want = whole;
  want[5] = head[5];
  EXPECT_TRUE(readFile(server->root + "/resume.bin") == want) << "REST + STOR over TLS did not resume";
}

}  // namespace
}  // namespace fv::test
