// The FTP uploader against real servers on loopback: pyftpdlib, vsftpd,
// ProFTPD and pure-ftpd (the last two unpacked by tools/fetch-servers).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/Message.h"
#include "platform/Resolver.h"
#include "tests/upload/UploadFixtures.h"
#include "text/Text.h"
#include "upload/FtpUploader.h"
#include "upload/UploadEventQueue.h"
#include "upload/UploadWorkers.h"

namespace fv::test {
namespace {

using Lines = std::vector<std::string>;

// One server set-up of the shared suite: a kind and its settings.
struct ServerSetup {
  FtpKind kind;
  const char* label;
  std::vector<std::string> extra;
};

class FtpUploaderTest : public ::testing::TestWithParam<ServerSetup> {
 protected:
  void SetUp() override {
    setMessagesToStderr(false);
    server = std::make_unique<FtpServer>(GetParam().kind, options());
    if (!server->unavailable.empty()) GTEST_SKIP() << server->unavailable;
    ASSERT_TRUE(server->ok()) << "the " << GetParam().label << " server did not start; log in "
                              << server->dir.path;
  }
  FtpServerOptions options(bool readOnly = false) const {
    FtpServerOptions o;
    o.readOnly = readOnly;
    o.extra = GetParam().extra;
    return o;
  }
  void TearDown() override {
    EXPECT_TRUE(workers.waitIdle(10000));
    setResolveOverrides({});
    setUploadTimeouts(FtpTimeouts{});
  }

  ServerEntry record(const std::u16string& name = u"myftp") const {
    ServerEntry e;
    e.name = name;
    e.ftp = u"127.0.0.1";
    e.user = fromUtf8(server->user);
    e.password = fromUtf8(server->password);
    e.websrv = u"http://files.example/up";
    e.port = server->port;
    return e;
  }

  // A local file of size bytes named name; returns its path.
  std::string localFile(const std::string& name, std::size_t size, std::uint32_t seed = 7) {
    const std::string path = local.path + "/" + name;
    writeFile(path, makeBytes(size, seed));
    return path;
  }

  // Runs one upload to its end and returns the events.
  Lines upload(const std::string& path, const ServerEntry& entry, std::int32_t resume = -1,
               std::int32_t expected = -1) {
    recorder.clear();
    FtpUploader uploader(workers);
    uploader.setEventSink(recorder.sink());
    const std::uintptr_t id = uploader.start(fromUtf8(path), entry, resume, expected, true);
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(recorder.waitEnd(60000)) << "no final event";
    EXPECT_TRUE(workers.waitIdle(10000));
    for (const UploadEvent& e : recorder.events()) EXPECT_EQ(e.identity, id);
    return recorder.lines();
  }

  std::string onServer(const std::string& name) { return readFile(server->root + "/" + name); }

  std::unique_ptr<FtpServer> server;
  TempDir local;
  EventRecorder recorder;
  PauseRecorder pauses;
  UploadWorkers workers;  // last: stops and joins every worker before the rest goes
};

const Lines kHead = {"0", "0", "1:Проверка соединения...", "1:Открытие соединения...",
                     "1:Открытие подключения...", "1:Подключение к серверу...", "1:Инициализация выгрузки...",
                     "1:Выгрузка..."};

Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_P(FtpUploaderTest, ExactEventSequencesAndBytes) {
  struct Case {
    std::size_t size;
    Lines body;
  };
  const Case cases[] = {
      {1000,
       {"1:Выгружено 0 байт / 0%", "2:0", "3:0", "1:Завершение...", "1:Выгружено 1000 байт", "2:100", "3:1000"}},
      {8192,
       {"1:Выгружено 0 байт / 0%", "2:0", "3:0", "1:Выгружено 4096 байт / 50%", "2:50", "3:4096",
        "1:Завершение...", "1:Выгружено 8192 байт", "2:100", "3:8192"}},
      {10000,
       {"1:Выгружено 0 байт / 0%", "2:0", "3:0", "1:Выгружено 4096 байт / 40%", "2:40", "3:4096",
        "1:Выгружено 8192 байт / 81%", "2:81", "3:8192", "1:Завершение...", "1:Выгружено 10000 байт", "2:100",
        "3:10000"}},
  };
  for (const Case& c : cases) {
    const std::string name = "f" + std::to_string(c.size) + ".bin";
    const std::string path = localFile(name, c.size, static_cast<std::uint32_t>(c.size));
    const Lines got = upload(path, record());
    Lines want = concat(kHead, c.body);
    want.push_back("7:http://files.example/up/" + name);
    EXPECT_EQ(got, want) << c.size;
    EXPECT_EQ(onServer(name), readFile(path)) << c.size;
  }
  // 500 ms after the connection check and 1000 ms before each last piece.
  EXPECT_EQ(pauses.pauses(), (std::vector<std::uint32_t>{500, 1000, 500, 1000, 500, 1000}));
}

TEST_P(FtpUploaderTest, RemoteNameIsTransliteratedAndLinkBuilt) {
  const std::string path = localFile("Фото 1.jpg", 3000);
  ServerEntry entry = record();
  entry.websrv = u"";
  const Lines got = upload(path, entry);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "7:/foto_1.jpg");
  EXPECT_EQ(onServer("foto_1.jpg"), readFile(path));
}

TEST_P(FtpUploaderTest, SharedServerLimit) {
  const std::string exact = localFile("exact.bin", 5242880);
  const Lines ok = upload(exact, record(u"default_0"));
  EXPECT_EQ(ok.back(), "7:http://files.example/up/exact.bin");
  EXPECT_EQ(onServer("exact.bin"), readFile(exact));

  const std::string over = localFile("over.bin", 5242881);
  const Lines refused = upload(over, record(u"default_1"));
  EXPECT_EQ(refused, (Lines{"0", "6:Размер файла более пяти мегабайт, что для общего сервера недопустимо! "
                                 "Выгрузка прервана..."}));
  // A user's server has no such limit.
  const Lines mine = upload(over, record(u"myftp"));
  EXPECT_EQ(mine.back(), "7:http://files.example/up/over.bin");
  EXPECT_EQ(onServer("over.bin"), readFile(over));
}

TEST_P(FtpUploaderTest, ResumeFromOffsetKeepsServerBytesBeforeIt) {
  const std::size_t size = 20000;
  const std::string path = localFile("resume.bin", size);
  const std::string bytes = readFile(path);
  // The server holds the first 12288 bytes of the file, then garbage (what a
  // broken-off run may leave), so only a real restart gives the right file.
  server->put("resume.bin", bytes.substr(0, 8192) + std::string(4096, 'X'));
  const Lines got = upload(path, record(), 8192, static_cast<std::int32_t>(size));
  Lines want = concat(kHead, {"1:Выгружено 8192 байт / 40%", "2:40", "3:8192", "1:Выгружено 12288 байт / 61%",
                              "2:61", "3:12288", "1:Выгружено 16384 байт / 81%", "2:81", "3:16384",
                              "1:Завершение...", "1:Выгружено 20000 байт", "2:100", "3:20000",
                              "7:http://files.example/up/resume.bin"});
  EXPECT_EQ(got, want);
  EXPECT_EQ(onServer("resume.bin"), bytes);
}

TEST_P(FtpUploaderTest, ResumeBeyondServerFileStartsWhereTheServerEnds) {
  const std::string path = localFile("short.bin", 30000);
  const std::string bytes = readFile(path);
  server->put("short.bin", bytes.substr(0, 5000));
  const Lines got = upload(path, record(), 16384, 30000);
  EXPECT_EQ(got.at(8), "1:Выгружено 5000 байт / 16%");
  EXPECT_EQ(onServer("short.bin"), bytes);
}

TEST_P(FtpUploaderTest, ResumeWhenServerFileIsLongerUploadsFromStart) {
  const std::string path = localFile("long.bin", 9000);
  const std::string bytes = readFile(path);
  server->put("long.bin", bytes + std::string(5000, 'Z'));
  const Lines got = upload(path, record(), 4096, 9000);
  EXPECT_EQ(got.at(7), "1:Докачка невозможна - выгрузка с начала...");
  EXPECT_EQ(got.at(9), "1:Выгружено 0 байт / 0%");
  EXPECT_EQ(onServer("long.bin"), bytes);
}

TEST_P(FtpUploaderTest, ResumeAtFileEndSendsNothing) {
  const std::string path = localFile("done.bin", 5000);
  server->put("done.bin", readFile(path));
  const Lines got = upload(path, record(), 5000, 5000);
  EXPECT_EQ(got, concat(kHead, {"7:http://files.example/up/done.bin"}));
  EXPECT_EQ(onServer("done.bin"), readFile(path));
}

TEST_P(FtpUploaderTest, ChangedFileStartsAgainAfterPause) {
  const std::string path = localFile("changed.bin", 6000);
  server->put("changed.bin", std::string(9000, 'Q'));
  const Lines got = upload(path, record(), 8192, 12000);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0], "0");
  EXPECT_EQ(got[1], "1:Файл изменился! Новая загрузка...");
  EXPECT_EQ(got[2], "0");
  EXPECT_EQ(got.at(9), "1:Выгружено 0 байт / 0%");
  EXPECT_EQ(pauses.pauses().at(0), 4000u);
  EXPECT_EQ(onServer("changed.bin"), readFile(path));
}

TEST_P(FtpUploaderTest, LocalFileFailures) {
  EXPECT_EQ(upload(local.path + "/missing.bin", record()), (Lines{"0", "6:Файл недоступен..."}));
  const std::string empty = localFile("empty.bin", 0);
  EXPECT_EQ(upload(empty, record()), (Lines{"0", "5:Нет доступа! Выгрузка прервана..."}));
}

TEST_P(FtpUploaderTest, ServerFailuresAreReportedWithTheirStep) {
  const std::string path = localFile("x.bin", 100);
  Lines head6(kHead.begin(), kHead.begin() + 6);

  ServerEntry badPassword = record();
  badPassword.password = u"wrong";
  ServerEntry badUser = record();
  badUser.user = u"nobody-here";
  ServerEntry unknownHost = record();
  unknownHost.ftp = u"no-such-host.invalid";
  ServerEntry refusedPort = record();
  refusedPort.port = freePort();
  std::vector<ServerEntry> cases = {badUser, unknownHost, refusedPort};
  if (GetParam().kind != FtpKind::Vsftpd) cases.push_back(badPassword);  // vsftpd's anonymous takes any
  for (const ServerEntry& e : cases) {
    const Lines got = upload(path, e);
    EXPECT_EQ(got, concat(head6, {"5:Ошибка подключения к серверу"})) << toUtf8(e.user);
    for (const std::string& line : got) EXPECT_EQ(line.find(server->password), std::string::npos);
  }
  EXPECT_TRUE(takeShownMessages().empty());
}

TEST_P(FtpUploaderTest, RefusedStore) {
  server->kill();
  server = std::make_unique<FtpServer>(GetParam().kind, options(true));
  ASSERT_TRUE(server->ok());
  const std::string path = localFile("ro.bin", 100);
  EXPECT_EQ(upload(path, record()), concat(Lines(kHead.begin(), kHead.begin() + 7),
                                           {"5:Ошибка инициализации выгрузки"}));
}

TEST_P(FtpUploaderTest, LineBreaksInFieldsAreRefusedBeforeConnecting) {
  const std::string path = localFile("safe.bin", 100);
  Relay relay("127.0.0.2", {server->port});  // counts what reaches the server
  ASSERT_TRUE(relay.ok());
  for (int field = 0; field < 3; ++field) {
    ServerEntry e = record();
    e.ftp = u"127.0.0.2";
    if (field == 0) e.user += u"\r\nDELE safe.bin";
    if (field == 1) e.password += u"\nSITE x";
    if (field == 2) e.ftp += std::u16string(1, u'\0');
    const Lines got = upload(path, e);
    EXPECT_EQ(got.back(), "5:Ошибка подключения к серверу") << field;
    for (const std::string& line : got) EXPECT_EQ(line.find("SITE"), std::string::npos);
  }
  EXPECT_EQ(relay.forwarded(), 0u);
}

// Faults mid-transfer: the run fails with code 5 and its last offset; a
// restart from that offset completes and the server's file is the local one.
TEST_P(FtpUploaderTest, ServerKilledMidTransferThenResumed) {
  const std::size_t size = 3 * 1024 * 1024;
  const std::string path = localFile("killed.bin", size);
  std::atomic<bool> killed{false};
  recorder.onEvent = [&](const UploadEvent& e) {
    if (e.code == 3 && e.number >= 1024 * 1024 && !killed.exchange(true)) server->kill();
  };
  const Lines first = upload(path, record());
  recorder.onEvent = nullptr;
  ASSERT_TRUE(killed.load());
  ASSERT_EQ(first.back().substr(0, 2), "5:");
  EXPECT_TRUE(first.back() == "5:Ошибка Выгрузки :( (1)" || first.back() == "5:Ошибка Выгрузки :( (2)")
      << first.back();
  std::int64_t offset = -1;
  for (const UploadEvent& e : recorder.events())
    if (e.code == 3) offset = e.number;
  ASSERT_GE(offset, 1024 * 1024);

  ASSERT_TRUE(server->start());
  const Lines second = upload(path, record(), static_cast<std::int32_t>(offset), static_cast<std::int32_t>(size));
  EXPECT_EQ(second.back(), "7:http://files.example/up/killed.bin");
  EXPECT_EQ(onServer("killed.bin"), readFile(path));
}

TEST_P(FtpUploaderTest, ConnectionCutMidTransferThenResumed) {
  const std::size_t size = 3 * 1024 * 1024;
  const std::string path = localFile("cut.bin", size);
  std::vector<int> ports = {server->port};
  for (int p = server->pasvMin; p <= server->pasvMax; ++p) ports.push_back(p);
  auto relay = std::make_unique<Relay>("127.0.0.2", ports);
  ASSERT_TRUE(relay->ok());
  ServerEntry viaRelay = record();
  viaRelay.ftp = u"127.0.0.2";
  std::atomic<bool> cut{false};
  recorder.onEvent = [&](const UploadEvent& e) {
    if (e.code == 3 && e.number >= 1024 * 1024 && !cut.exchange(true)) relay->cut();
  };
  const Lines first = upload(path, viaRelay);
  recorder.onEvent = nullptr;
  ASSERT_TRUE(cut.load());
  EXPECT_TRUE(first.back() == "5:Ошибка Выгрузки :( (1)" || first.back() == "5:Ошибка Выгрузки :( (2)")
      << first.back();
  std::int64_t offset = -1;
  for (const UploadEvent& e : recorder.events())
    if (e.code == 3) offset = e.number;
  ASSERT_GE(offset, 1024 * 1024);
  relay.reset();

  // Give the server a moment to notice the cut before the restart.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Lines second = upload(path, record(), static_cast<std::int32_t>(offset), static_cast<std::int32_t>(size));
  EXPECT_EQ(second.back(), "7:http://files.example/up/cut.bin");
  EXPECT_EQ(onServer("cut.bin"), readFile(path));
}

TEST_P(FtpUploaderTest, StalledServerTimesOut) {
  // A relay that forwards nothing: the greeting never comes.
  TempDir quiet;
  const int port = freePort();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  FtpTimeouts t;
  t.replyMs = 300;
  setUploadTimeouts(t);
  ServerEntry e = record();
  e.port = port;
  const std::int64_t start = monotonicMs();
  const Lines got = upload(localFile("stall.bin", 10), e);
  EXPECT_LT(monotonicMs() - start, 5000);
  EXPECT_EQ(got.back(), "5:Ошибка подключения к серверу");
  ::close(fd);
}

TEST_P(FtpUploaderTest, StopEndsTheWorkerAtOnceAndSilencesIt) {
  const std::string path = localFile("stop.bin", 4 * 1024 * 1024);
  UploadEventQueue queue;
  FtpUploader uploader(workers);
  std::atomic<bool> seen{false};
  uploader.setEventSink([&](const UploadEvent& e) {
    if (e.code == 3 && e.number > 0) seen = true;
    queue.push(e);
    // Slow the worker down so that the stop comes mid-transfer.
    if (e.code == 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const std::uintptr_t id = uploader.start(fromUtf8(path), record(), -1, -1, true);
  ASSERT_NE(id, 0u);
  while (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::int64_t start = monotonicMs();
  queue.markStopped(id);
  ASSERT_TRUE(workers.stop(id));
  while (workers.running(id)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LT(monotonicMs() - start, 200);
  EXPECT_EQ(queue.size(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(queue.size(), 0u);
}

// ProFTPD refuses a STOR after REST unless AllowStoreRestart is on; the
// shared suite resumes, so it runs ProFTPD with it on (its default set-up has
// tests of its own).
INSTANTIATE_TEST_SUITE_P(Servers, FtpUploaderTest,
                         ::testing::Values(ServerSetup{FtpKind::Pyftpdlib, "pyftpdlib", {}},
                                           ServerSetup{FtpKind::Vsftpd, "vsftpd", {}},
                                           ServerSetup{FtpKind::Proftpd, "proftpd", {"AllowStoreRestart on"}},
                                           ServerSetup{FtpKind::PureFtpd, "pureftpd", {}}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace fv::test

namespace fv::test {
namespace {

class FtpFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override { setMessagesToStderr(false); }
  void TearDown() override {
    EXPECT_TRUE(workers.waitIdle(10000));
    setUploadTimeouts(FtpTimeouts{});
  }
  std::vector<std::string> run(FtpServer& server, const std::string& path, std::int32_t resume, std::int32_t expected) {
    recorder.clear();
    FtpUploader uploader(workers);
    uploader.setEventSink(recorder.sink());
    ServerEntry e;
    e.name = u"myftp";
    e.ftp = u"127.0.0.1";
    e.user = fromUtf8(server.user);
    e.password = fromUtf8(server.password);
    e.port = server.port;
    EXPECT_NE(uploader.start(fromUtf8(path), e, resume, expected, true), 0u);
    EXPECT_TRUE(recorder.waitEnd(60000));
    EXPECT_TRUE(workers.waitIdle(10000));
    return recorder.lines();
  }
  TempDir local;
  EventRecorder recorder;
  PauseRecorder pauses;
  UploadWorkers workers;  // last: stops and joins every worker before the rest goes
};

TEST_F(FtpFallbackTest, ServerWithoutRestGetsTheWholeFile) {
  FtpServerOptions o;
  o.without = {"REST"};
  FtpServer server(FtpKind::Pyftpdlib, o);
  ASSERT_TRUE(server.ok());
  const std::string path = local.path + "/norest.bin";
  writeFile(path, makeBytes(12000, 9));
  writeFile(server.root + "/norest.bin", makeBytes(8192, 9) + "stale");
  const auto got = run(server, path, 8192, 12000);
  ASSERT_GE(got.size(), 10u);
  EXPECT_EQ(got[7], "1:Сервер не поддерживает докачку - выгрузка с начала...");
  EXPECT_EQ(got[9], "1:Выгружено 0 байт / 0%");
  EXPECT_EQ(got.back(), "7:/norest.bin");
  EXPECT_EQ(readFile(server.root + "/norest.bin"), readFile(path));
}

TEST_F(FtpFallbackTest, ServerWithoutEpsvIsReachedByPasv) {
  FtpServerOptions o;
  o.without = {"EPSV"};
  FtpServer server(FtpKind::Pyftpdlib, o);
  ASSERT_TRUE(server.ok());
  const std::string path = local.path + "/pasv.bin";
  writeFile(path, makeBytes(9000, 4));
  EXPECT_EQ(run(server, path, -1, -1).back(), "7:/pasv.bin");
  EXPECT_EQ(readFile(server.root + "/pasv.bin"), readFile(path));
}

TEST_F(FtpFallbackTest, ServerWithoutSizeIsResumedFromTheStart) {
  FtpServerOptions o;
  o.without = {"SIZE"};
  FtpServer server(FtpKind::Pyftpdlib, o);
  ASSERT_TRUE(server.ok());
  const std::string path = local.path + "/nosize.bin";
  writeFile(path, makeBytes(9000, 5));
  const auto got = run(server, path, 4096, 9000);
  EXPECT_EQ(got.at(7), "1:Докачка невозможна - выгрузка с начала...");
  EXPECT_EQ(readFile(server.root + "/nosize.bin"), readFile(path));
}

TEST_F(FtpFallbackTest, StalledDataConnectionTimesOut) {
  FtpServer server(FtpKind::Pyftpdlib);
  ASSERT_TRUE(server.ok());
  std::vector<int> ports = {server.port};
  for (int p = server.pasvMin; p <= server.pasvMax; ++p) ports.push_back(p);
  Relay relay("127.0.0.2", ports);
  ASSERT_TRUE(relay.ok());
  FtpTimeouts t;
  t.dataStallMs = 300;
  setUploadTimeouts(t);
  const std::string path = local.path + "/stall.bin";
  writeFile(path, makeBytes(64 * 1024 * 1024, 6));
  recorder.onEvent = [&](const UploadEvent& e) {
    if (e.code == 1 && e.text == u"Выгрузка...") relay.freeze(true);
  };
  FtpUploader uploader(workers);
  uploader.setEventSink(recorder.sink());
  ServerEntry e;
  e.name = u"myftp";
  e.ftp = u"127.0.0.2";
  e.user = fromUtf8(server.user);
  e.password = fromUtf8(server.password);
  e.port = server.port;
  const std::int64_t start = monotonicMs();
  ASSERT_NE(uploader.start(fromUtf8(path), e, -1, -1, true), 0u);
  ASSERT_TRUE(recorder.waitEnd(60000));
  EXPECT_LT(monotonicMs() - start, 20000);
  EXPECT_EQ(recorder.lines().back(), "5:Ошибка Выгрузки :( (1)");
  relay.freeze(false);
}

}  // namespace
}  // namespace fv::test
