// The uploader with records whose protocol is "dav" or "davs", against
// Apache's mod_dav (Basic and Digest) and rclone's WebDAV server, run by the
// tests on loopback: the events and bytes of an upload into a sub-folder and
// into the root, a refused login, a missing folder and a folder that is a
// file, HTTPS with the trust store, the question and the pin, a cut in the
// middle of the PUT (the next run starts from the beginning and says so),
// and a server that stores fewer bytes than were sent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "net/Resolver.h"
#include "net/Tls.h"
#include "system/Message.h"
#include "tests/upload/DavFixtures.h"
#include "tests/upload/UploadRun.h"
#include "text/Text.h"
#include "upload/DavProperties.h"
#include "upload/DavUploader.h"
#include "upload/FtpUploader.h"
#include "upload/UploadTrust.h"
#include "upload/UploadWorkers.h"

namespace fv::test {
namespace {

using Lines = std::vector<std::string>;

const Lines kConnect = {"0", "0", "1:Проверка соединения...", "1:Открытие соединения...",
                        "1:Открытие подключения...", "1:Подключение к серверу...", "1:Авторизация..."};

Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The events of a whole upload of size bytes (at most curl's upload buffer:
// one read of the file) into a folder (or the root) with link.
Lines successLines(std::size_t size, bool folder, const std::string& link) {
  Lines want = kConnect;
  if (folder) want.push_back("1:Переход в папку на сервере...");
  const std::string n = std::to_string(size);
  return concat(want, {"1:Инициализация выгрузки...", "1:Выгрузка...", "1:Выгружено 0 байт / 0%", "2:0", "3:0",
                       "1:Завершение...", "1:Выгружено " + n + " байт", "2:100", "3:" + n, "7:" + link});
}

struct Peer {
  const char* label;
  DavKind kind;
  bool digest;
};
const Peer kPeers[] = {
    {"apache basic", DavKind::Apache, false},
    {"apache digest", DavKind::Apache, true},
    {"rclone", DavKind::Rclone, false},
};

class DavUploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setMessagesToStderr(false);
    takeLoggedLines();
  }
  void TearDown() override { EXPECT_TRUE(workers.waitIdle(10000)); }

  // The server of a peer, or nothing (the test skips) when it cannot run.
  std::unique_ptr<DavServer> serve(const Peer& p, DavServerOptions options = {}) {
    options.digest = p.digest;
    auto server = std::make_unique<DavServer>(p.kind, options);
    if (!server->unavailable.empty()) return nullptr;
    EXPECT_TRUE(server->ok()) << server->log();
    return server->ok() ? std::move(server) : nullptr;
  }

  // The same with the folder the records upload into, photos/2026.
  std::unique_ptr<DavServer> servePhotos(const Peer& p) {
    auto server = serve(p);
    if (!server) return nullptr;
    server->makeFolder("photos");
    server->makeFolder("photos/2026");
    return server;
  }

  ServerEntry record(const DavServer& server, const std::string& folder = "photos/2026") const {
    ServerEntry e;
    e.name = u"mydav";
    e.host = u"127.0.0.1";
    e.user = fromUtf8(server.user);
    e.password = fromUtf8(server.password);
    e.websrv = u"https://files.example/photos";
    e.port = server.port;
    e.folder = fromUtf8(folder);
    e.protocol = server.options.tlsCertFile.empty() ? u"dav" : u"davs";
    return e;
  }

  std::string localFile(const std::string& name, std::size_t size, std::uint32_t seed = 5) {
    const std::string path = local.path + "/" + name;
    writeFile(path, makeBytes(size, seed));
    return path;
  }

  Lines upload(const std::string& path, const ServerEntry& entry, std::int64_t resume = -1,
               std::int64_t expected = -1, bool answer = false) {
    recorder.onEvent = answerQuestions(answer, questions, pins);
    runOneUpload(workers, recorder, path, entry, resume, expected);
    Lines lines;
    for (const UploadEvent& e : recorder.events())
      if (e.code != kUploadQuestion) lines.push_back(eventLine(e));
    return lines;
  }

  TempDir local;
  EventRecorder recorder;
  std::vector<std::u16string> questions, pins;
  UploadWorkers workers;
};

TEST_F(DavUploaderTest, UploadsIntoAFolderAndTheRootWithExactEvents) {
  for (const Peer& p : kPeers) {
    SCOPED_TRACE(p.label);
    auto server = servePhotos(p);
    if (!server) continue;
    // Names as FTP makes them: transliterated; an existing file of the name
    // is replaced.
    const std::string path = localFile("Фото 1.jpg", 100000, 7);
    server->put("photos/2026/foto_1.jpg", "an older file");
    EXPECT_EQ(upload(path, record(*server)), successLines(100000, true, "https://files.example/photos/foto_1.jpg"));
    EXPECT_TRUE(server->file("photos/2026/foto_1.jpg") == readFile(path));
    // The root: no folder step.
    const std::string small = localFile("notes.txt", 1000, 8);
    EXPECT_EQ(upload(small, record(*server, "")), successLines(1000, false, "https://files.example/photos/notes.txt"));
    EXPECT_TRUE(server->file("notes.txt") == readFile(small));
    // A file larger than curl's buffer: the count moves between the two
    // ends and the bytes land whole.
    const std::string big = localFile("big.bin", 5 * 1024 * 1024 + 17, 9);
    const Lines got = upload(big, record(*server));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "7:https://files.example/photos/big.bin");
    EXPECT_TRUE(server->file("photos/2026/big.bin") == readFile(big));
    EXPECT_TRUE(questions.empty());
  }
}

// Plain WebDAV: the password goes only after the server's 401 has asked
// for it (Basic or Digest as it asks), never in the first request; Digest
// never puts it on the wire at all.
TEST_F(DavUploaderTest, CredentialsGoOnlyWhenAskedFor) {
  for (const Peer& p : kPeers) {
    SCOPED_TRACE(p.label);
    auto server = servePhotos(p);
    if (!server) continue;
    Relay relay("127.0.0.2", {server->port});
    ASSERT_TRUE(relay.ok());
    ServerEntry e = record(*server);
    e.host = u"127.0.0.2";
    const std::string path = localFile("wire.bin", 3000);
    EXPECT_EQ(upload(path, e).back(), "7:https://files.example/photos/wire.bin");
    const std::string wire = relay.clientBytes();
    const std::size_t firstEnd = wire.find("\r\n\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    EXPECT_EQ(wire.substr(0, firstEnd).find("Authorization:"), std::string::npos) << wire.substr(0, firstEnd);
    EXPECT_NE(wire.find(p.digest ? "Authorization: Digest" : "Authorization: Basic"), std::string::npos);
    if (p.digest) EXPECT_EQ(wire.find(server->password), std::string::npos);
    // The later requests carry it at once: one 401 for the whole upload.
    std::size_t requests = 0;
    for (std::size_t at = wire.find("Authorization:"); at != std::string::npos; at = wire.find("Authorization:", at + 1))
      ++requests;
    EXPECT_EQ(requests, 3u) << "PROPFIND of the folder, PUT, PROPFIND of the file";
  }
}

TEST_F(DavUploaderTest, RefusedLoginMissingFolderAndFolderThatIsAFile) {
  for (const Peer& p : kPeers) {
    SCOPED_TRACE(p.label);
    auto server = serve(p);
    if (!server) continue;
    server->makeFolder("photos");
    server->put("photos/2026", "a file, not a folder");
    const std::string path = localFile("p.bin", 3000);
    struct Case {
      const char* label;
      std::string folder, password;
      Lines tail;
    };
    const Case cases[] = {
        {"wrong password", "photos", "wrong-pw", {"5:Ошибка подключения к серверу\n401 Unauthorized"}},
        {"missing folder",
         "photos/missing/deeper",
         server->password,
         {"1:Переход в папку на сервере...",
          "5:Папка \"photos/missing/deeper\" на сервере не найдена или недоступна! Выгрузка прервана...\n404 Not "
          "Found"}},
        {"a file",
         "photos/2026",
         server->password,
         {"1:Переход в папку на сервере...",
          "5:Папка \"photos/2026\" на сервере не найдена или недоступна! Выгрузка прервана..."}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      ServerEntry e = record(*server, c.folder);
      e.password = fromUtf8(c.password);
      // The server's reply line where it has one for the case (Apache
      // answers a file's path with a "/" after it 404, rclone 207).
      Lines got = upload(path, e);
      Lines want = concat(kConnect, c.tail);
      if (!got.empty() && c.tail.back().find('\n') == std::string::npos)
        got.back() = got.back().substr(0, got.back().find('\n'));
      EXPECT_EQ(got, want);
      const std::vector<UploadEvent> events = recorder.events();
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().failure, UploadFailure::Other);
      const std::vector<std::u16string> logged = takeLoggedLines();
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(toUtf8(logged[0]).rfind("WebDAV mydav (127.0.0.1), p.bin: ", 0), 0u) << toUtf8(logged[0]);
      EXPECT_EQ(toUtf8(logged[0]).find("wrong-pw"), std::string::npos);
    }
    // Nothing was made: no folder, no file.
    struct stat st {};
    EXPECT_NE(::stat((server->root + "/photos/missing").c_str(), &st), 0);
    EXPECT_FALSE(server->hasFile("photos/p.bin"));
    EXPECT_EQ(server->file("photos/2026"), "a file, not a folder");
  }
}

TEST_F(DavUploaderTest, HttpsTrustStoreQuestionAndPin) {
  TestCertificates certs;
  ASSERT_TRUE(certs.ok());
  const TestCertificates::Pair signedPair = certs.make("dav-signed", "IP:127.0.0.1", true);
  const TestCertificates::Pair selfPair = certs.make("dav-self", "IP:127.0.0.1", false);
  const TestCertificates::Pair otherPair = certs.make("dav-other", "IP:127.0.0.1", false);
  ASSERT_FALSE(signedPair.certFile.empty());
  ASSERT_FALSE(selfPair.certFile.empty());
  ASSERT_FALSE(otherPair.certFile.empty());
  ScopedEnv store(kTlsCaFileVariable, certs.caFile);
  for (const Peer& p : kPeers) {
    SCOPED_TRACE(p.label);
    // Signed by the trust store's authority: no question.
    {
      auto server = serve(p, DavServerOptions{false, signedPair.certFile, signedPair.keyFile});
      if (!server) continue;
      server->makeFolder("photos");
      server->makeFolder("photos/2026");
      const std::string path = localFile("tls.bin", 4000);
      EXPECT_EQ(upload(path, record(*server)), successLines(4000, true, "https://files.example/photos/tls.bin"));
      EXPECT_TRUE(questions.empty());
      EXPECT_TRUE(server->file("photos/2026/tls.bin") == readFile(path));
    }
    auto server = serve(p, DavServerOptions{false, selfPair.certFile, selfPair.keyFile});
    ASSERT_TRUE(server);
    server->makeFolder("photos");
    server->makeFolder("photos/2026");
    const std::string path = localFile("self.bin", 4000);
    // Nothing vouches for it: the question, with the fingerprint to pin.
    // "Нет" ends the upload before the password went out.
    Lines got = upload(path, record(*server), -1, -1, false);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(toUtf8(pins[0]), selfPair.fingerprint);
    EXPECT_EQ(got, concat(kConnect, {std::string("5:") + toUtf8(kCertificateUntrusted)}));
    EXPECT_FALSE(server->hasFile("photos/2026/self.bin"));
    // "Да": the upload goes on with that certificate.
    got = upload(path, record(*server), -1, -1, true);
    ASSERT_EQ(questions.size(), 1u);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "7:https://files.example/photos/self.bin");
    EXPECT_TRUE(server->file("photos/2026/self.bin") == readFile(path));
    // Pinned: no question. Another certificate than the pinned one fails
    // without a question.
    ServerEntry pinned = record(*server);
    pinned.fingerprint = fromUtf8(selfPair.fingerprint);
    EXPECT_EQ(upload(path, pinned), successLines(4000, true, "https://files.example/photos/self.bin"));
    EXPECT_TRUE(questions.empty());
    pinned.fingerprint = fromUtf8(otherPair.fingerprint);
    EXPECT_EQ(upload(path, pinned), concat(kConnect, {std::string("5:") + toUtf8(kCertificateChanged)}));
    EXPECT_TRUE(questions.empty());
  }
}

// A cut in the middle of the PUT is the network's failure; the queue's
// offset says how far it went, and the next run starts from the beginning
// and says so.
TEST_F(DavUploaderTest, CutMidUploadStartsAgainFromTheBeginning) {
  for (const Peer& p : kPeers) {
    SCOPED_TRACE(p.label);
    auto server = servePhotos(p);
    if (!server) continue;
    const std::size_t size = 32 * 1024 * 1024;
    const std::string path = localFile("cut.bin", size, 12);
    Relay relay("127.0.0.2", {server->port});
    ASSERT_TRUE(relay.ok());
    relay.planFaults({{size / 3}});
    ServerEntry e = record(*server);
    e.host = u"127.0.0.2";
    Lines got = upload(path, e);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(relay.faultsDone(), 1);
    EXPECT_EQ(got.back(), "5:Ошибка Выгрузки :( (1)") << got.back();
    const std::vector<UploadEvent> events = recorder.events();
    EXPECT_EQ(events.back().failure, UploadFailure::Network);
    std::int64_t offset = -1;
    for (const std::string& line : got)
      if (line.rfind("3:", 0) == 0) offset = std::stoll(line.substr(2));
    EXPECT_GT(offset, 0);
    EXPECT_LT(offset, static_cast<std::int64_t>(size));
    got = upload(path, e, offset, static_cast<std::int64_t>(size));
    Lines want = kConnect;
    want.insert(want.end(), {"1:Переход в папку на сервере...", "1:Инициализация выгрузки...",
                             "1:Сервер не поддерживает докачку - выгрузка с начала...", "1:Выгрузка...",
                             "1:Выгружено 0 байт / 0%", "2:0", "3:0"});
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(Lines(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
    EXPECT_EQ(got.back(), "7:https://files.example/photos/cut.bin");
    EXPECT_TRUE(server->file("photos/2026/cut.bin") == readFile(path));
    // The whole file went again.
    EXPECT_GE(relay.upstream(), size / 3 + size);
  }
}

// A server that answers the PUT as stored with fewer bytes than were sent:
// the size check fails, no link, and the queue's offset goes back to 0.
TEST_F(DavUploaderTest, ServerThatStoresFewerBytesGivesNoLink) {
  for (const Peer& p : kPeers) {
    SCOPED_TRACE(p.label);
    auto server = servePhotos(p);
    if (!server) continue;
    TruncatingRelay relay(server->port, 100);
    ASSERT_TRUE(relay.ok());
    ServerEntry e = record(*server);
    e.port = relay.port;
    const std::string path = localFile("short.bin", 50000);
    const Lines got = upload(path, e);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2], "3:0");
    EXPECT_EQ(got.back(),
              "5:Размер файла на сервере не совпадает (49900 байт из 50000): сервер мог сохранить файл под другим "
              "именем");
    for (const std::string& line : got) EXPECT_NE(line.rfind("7:", 0), 0u) << line;
    EXPECT_EQ(server->file("photos/2026/short.bin").size(), 49900u);
  }
}

// A server that will not take the file: the FTP worker's text for a
// refused store, the server's status on the second line, no file, no link.
TEST_F(DavUploaderTest, RefusedFileIsTheInitialisationFailure) {
  for (const Peer& p : kPeers) {
    SCOPED_TRACE(p.label);
    DavServerOptions options;
    options.readOnly = true;
    auto server = serve(p, options);
    if (!server) continue;
    server->makeFolder("photos");
    server->makeFolder("photos/2026");
    const std::string path = localFile("refused.bin", 3000);
    const Lines got = upload(path, record(*server));
    ASSERT_FALSE(got.empty());
    const std::string last = got.back();
    EXPECT_EQ(last.substr(0, last.find('\n')), "5:Ошибка инициализации выгрузки") << last;
    // Apache says 403; rclone's read-only server says 404 to a PUT.
    EXPECT_NE(last.find(p.kind == DavKind::Apache ? "\n403 " : "\n404 "), std::string::npos) << last;
    EXPECT_EQ(recorder.events().back().failure, UploadFailure::Other);
    for (const std::string& line : got) EXPECT_NE(line.rfind("7:", 0), 0u) << line;
    EXPECT_FALSE(server->hasFile("photos/2026/refused.bin"));
  }
}

// A server that tells a file's length only to HEAD: the size check takes
// HEAD's Content-Length, for a whole file and for one the server cut.
TEST_F(DavUploaderTest, SizeCheckFallsBackToHead) {
  for (const Peer& p : kPeers) {
    SCOPED_TRACE(p.label);
    auto server = servePhotos(p);
    if (!server) continue;
    for (const int cut : {0, 10}) {
      SCOPED_TRACE(cut);
      TruncatingRelay relay(server->port, cut, true);
      ASSERT_TRUE(relay.ok());
      ServerEntry e = record(*server);
      e.port = relay.port;
      const std::string path = localFile("head.bin", 20000);
      const Lines got = upload(path, e);
      ASSERT_FALSE(got.empty());
      if (cut == 0) {
        EXPECT_EQ(got, successLines(20000, true, "https://files.example/photos/head.bin"));
        EXPECT_TRUE(server->file("photos/2026/head.bin") == readFile(path));
      } else {
        EXPECT_EQ(got.back(),
                  "5:Размер файла на сервере не совпадает (19990 байт из 20000): сервер мог сохранить файл под "
                  "другим именем");
      }
    }
  }
}

// config.xml's host-name overrides reach the WebDAV client too: a record
// naming a host by a name nobody resolves lands where the table says, and
// over HTTPS the certificate is checked for that name.
TEST_F(DavUploaderTest, HostNameOverridesAreFollowed) {
  TestCertificates certs;
  ASSERT_TRUE(certs.ok());
  const TestCertificates::Pair pair = certs.make("dav-named", "DNS:cloud.dav.invalid", true);
  ASSERT_FALSE(pair.certFile.empty());
  ScopedEnv store(kTlsCaFileVariable, certs.caFile);
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "davs" : "dav");
    DavServerOptions options;
    if (tls) {
      options.tlsCertFile = pair.certFile;
      options.tlsKeyFile = pair.keyFile;
    }
    auto server = serve(kPeers[0], options);
    if (!server) continue;
    server->makeFolder("photos");
    server->makeFolder("photos/2026");
    setResolveOverrides({{"*.dav.invalid", "127.0.0.1"}});
    ServerEntry e = record(*server);
    e.host = u"cloud.dav.invalid";
    const std::string path = localFile("named.bin", 5000);
    const Lines got = upload(path, e);
    setResolveOverrides({});
    EXPECT_EQ(got, successLines(5000, true, "https://files.example/photos/named.bin"));
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(server->file("photos/2026/named.bin") == readFile(path));
  }
}

TEST(DavUrlTest, FolderAndFileUrls) {
  ServerEntry e;
  e.host = u"cloud.example";
  e.port = 443;
  e.protocol = u"davs";
  e.folder = u"remote.php/dav/files/alice/Фото 2026/";
  EXPECT_EQ(davFolderUrl(e), "https://cloud.example:443/remote.php/dav/files/alice/%D0%A4%D0%BE%D1%82%D0%BE%202026/");
  EXPECT_EQ(davFileUrl(e, u"a b#c?.jpg"),
            "https://cloud.example:443/remote.php/dav/files/alice/%D0%A4%D0%BE%D1%82%D0%BE%202026/a%20b%23c%3F.jpg");
  e.protocol = u"DAV";
  e.port = 8080;
  e.folder = u"";
  e.host = u"::1";
  EXPECT_EQ(davFolderUrl(e), "http://[::1]:8080/");
  // A host that would be more than a host to the URL is no host.
  for (const char16_t* host : {u"", u"evil.example/x", u"user@evil.example", u"a b", u"h?x", u"h#x", u"h\r\n"}) {
    e.host = host;
    EXPECT_EQ(davFolderUrl(e), "") << toUtf8(host);
  }
}

TEST(DavPropertiesTest, MultistatusReplies) {
  struct Case {
    const char* label;
    std::string body;
    bool parsed;
    bool collection;
    std::int64_t length;
  };
  const Case cases[] = {
      {"apache file",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\"><D:response "
       "xmlns:lp1=\"DAV:\"><D:href>/up/x</D:href><D:propstat><D:prop><lp1:resourcetype/>"
       "<lp1:getcontentlength>3</lp1:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
       "</D:propstat></D:response></D:multistatus>",
       true, false, 3},
      {"default namespace collection, length in a 404 block",
       "<multistatus xmlns=\"DAV:\"><response><href>/d/</href><propstat><prop><resourcetype><collection/>"
       "</resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat><propstat><prop><getcontentlength>77"
       "</getcontentlength></prop><status>HTTP/1.1 404 Not Found</status></propstat></response></multistatus>",
       true, true, -1},
      {"a prefix of another namespace does not count",
       "<d:multistatus xmlns:d=\"DAV:\" xmlns:x=\"urn:x\"><d:response><d:propstat><d:prop><x:resourcetype>"
       "<x:collection/></x:resourcetype><x:getcontentlength>9</x:getcontentlength></d:prop><d:status>HTTP/1.1 "
       "200 OK</d:status></d:propstat></d:response></d:multistatus>",
       true, false, -1},
      {"a length that does not fit or is not a number",
       "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:propstat><d:prop><d:getcontentlength>"
       "99999999999999999999</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
       "</d:response><d:response><d:propstat><d:prop><d:getcontentlength>5</d:getcontentlength></d:prop>"
       "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>",
       true, false, -1},
      {"no multistatus", "<html><body>Not WebDAV</body></html>", false, false, -1},
      {"multistatus of another namespace", "<multistatus><response/></multistatus>", false, false, -1},
      {"no response", "<D:multistatus xmlns:D=\"DAV:\"></D:multistatus>", false, false, -1},
      {"not XML", "207 but garbage <<<", false, false, -1},
      {"an entity of its own is not expanded",
       "<!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\">]><D:multistatus xmlns:D=\"DAV:\"><D:response><D:propstat><D:prop>"
       "<D:getcontentlength>&a;</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
       "</D:response></D:multistatus>",
       false, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto got = parseDavProperties(c.body);
    ASSERT_EQ(got.has_value(), c.parsed);
    if (!got) continue;
    EXPECT_EQ(got->collection, c.collection);
    EXPECT_EQ(got->length, c.length);
  }
  // Nesting far beyond any reply's: refused by the reader, not a crash.
  std::string deep = "<D:multistatus xmlns:D=\"DAV:\"><D:response>";
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  EXPECT_FALSE(parseDavProperties(deep).has_value());
}

}  // namespace
}  // namespace fv::test
