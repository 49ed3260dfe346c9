// The FTP uploader against real servers on loopback: pyftpdlib, vsftpd,
// ProFTPD and pure-ftpd (the last two unpacked by tools/fetch-servers).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "net/FtpClient.h"
#include "net/Resolver.h"
#include "system/Clock.h"
#include "system/Message.h"
#include "tests/upload/UploadFixtures.h"
#include "tests/upload/UploadRun.h"
#include "text/Text.h"
#include "upload/FtpConnections.h"
#include "stores/ServerStore.h"
#include "stores/UploadConfig.h"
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
    workers.setTimeouts(ServerTimeouts{});
  }

  ServerEntry record(const std::u16string& name = u"myftp") const {
    ServerEntry e;
    e.name = name;
    e.host = u"127.0.0.1";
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
    runOneUpload(workers, recorder, path, entry, resume, expected);
    return recorder.lines();
  }

  std::string onServer(const std::string& name) { return readFile(server->root + "/" + name); }

  // A relay on 127.0.0.2 in front of the server's control and passive ports,
  // and the record that goes through it.
  std::unique_ptr<Relay> relayToServer() {
    std::vector<int> ports = {server->port};
    for (int p = server->pasvMin; p <= server->pasvMax; ++p) ports.push_back(p);
    return std::make_unique<Relay>("127.0.0.2", ports);
  }
  ServerEntry relayedRecord() {
    ServerEntry e = record();
    e.host = u"127.0.0.2";
    return e;
  }
  // Uploads path through the relay, calling step on the test's thread until
  // it returns true (it brings about the fault), then waits for the end.
  Lines uploadWhile(const std::string& path, const std::function<bool()>& step) {
    recorder.clear();
    FtpUploader uploader(workers);
    uploader.setEventSink(recorder.sink());
    EXPECT_NE(uploader.start(fromUtf8(path), relayedRecord(), -1, -1, true), 0u);
    const std::int64_t deadline = monotonicMs() + 60000;
    while (!step() && monotonicMs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(recorder.waitEnd(60000));
    EXPECT_TRUE(workers.waitIdle(10000));
    return recorder.lines();
  }

  std::unique_ptr<FtpServer> server;
  TempDir local;
  EventRecorder recorder;
  UploadWorkers workers;  // stops and joins every worker before the rest goes
};

const Lines kHead = {"0", "0", "1:Проверка соединения...", "1:Открытие соединения...",
                     "1:Открытие подключения...", "1:Подключение к серверу...", "1:Инициализация выгрузки...",
                     "1:Выгрузка..."};

Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An event line split at its first line break: the step's text and the
// server's reply line after it ("" when there is none).
std::pair<std::string, std::string> splitMessage(const std::string& line) {
  const std::size_t br = line.find('\n');
  if (br == std::string::npos) return {line, ""};
  return {line.substr(0, br), line.substr(br + 1)};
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
      // The count in between (4096) is state a front end may never read:
      // shown are where it began and where it stood at the next step.
      {10000,
       {"1:Выгружено 0 байт / 0%", "2:0", "3:0", "1:Выгружено 8192 байт / 81%", "2:81", "3:8192",
        "1:Завершение...", "1:Выгружено 10000 байт", "2:100", "3:10000"}},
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
}

TEST_P(FtpUploaderTest, RemoteNameIsTransliteratedAndLinkBuilt) {
  std::string sch83;
  for (int i = 0; i < 83; ++i) sch83 += "sch";
  std::string shch120;
  for (int i = 0; i < 120; ++i) shch120 += "щ";
  // Local name (at most 255 bytes of UTF-8, as the local file system
  // takes) and the name on the server.
  const struct {
    std::string local;
    std::string remote;
  } cases[] = {
      {"Фото 1.jpg", "foto_1.jpg"},
      // 364 units transliterated: cut to 255 bytes, "sch" never split, the
      // extension kept.
      {shch120 + ".jpg", sch83 + ".jpg"},
  };
  for (const auto& c : cases) {
    const std::string path = localFile(c.local, 3000);
    ServerEntry entry = record();
    entry.websrv = u"";
    const Lines got = upload(path, entry);
    ASSERT_FALSE(got.empty()) << c.remote;
    EXPECT_EQ(got.back(), "7:/" + c.remote);
    EXPECT_EQ(onServer(c.remote), readFile(path)) << c.remote;
  }
  // Names of which transliteration keeps no letter (both once ".jpg", the
  // second replacing the first), and ones that would name the folder itself
  // or its parent: each lands under a name of its own, with its own bytes,
  // none of them hidden.
  std::vector<std::string> remotes, paths;
  std::uint32_t seed = 1;
  for (const std::string local : {"照片.jpg", "截图.jpg", "ъ.", "ъь.."}) {
    const std::string path = localFile(local, 3000, ++seed);
    ServerEntry entry = record();
    entry.websrv = u"";
    const Lines got = upload(path, entry);
    ASSERT_FALSE(got.empty()) << local;
    ASSERT_EQ(got.back().substr(0, 5), "7:/f_") << local;
    const std::string remote = got.back().substr(3);
    EXPECT_EQ(std::count(remotes.begin(), remotes.end(), remote), 0) << local;
    remotes.push_back(remote);
    paths.push_back(path);
  }
  EXPECT_EQ(remotes[0].substr(remotes[0].size() - 4), ".jpg");
  // Every file is on the server, unchanged by the uploads after it.
  for (std::size_t i = 0; i < remotes.size(); ++i) EXPECT_EQ(onServer(remotes[i]), readFile(paths[i])) << paths[i];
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
  Lines want = concat(kHead, {"1:Выгружено 8192 байт / 40%", "2:40", "3:8192", "1:Выгружено 16384 байт / 81%",
                              "2:81", "3:16384", "1:Завершение...", "1:Выгружено 20000 байт", "2:100", "3:20000",
                              "7:http://files.example/up/resume.bin"});
  EXPECT_EQ(got, want);
  EXPECT_EQ(onServer("resume.bin"), bytes);
}

// The size check alone would resume over bytes that are not ours: the
// server holds as many bytes as the queue says, but the last 4 KiB before
// the resume point differ (zeros a server kept for a hole, another file of
// the name). They are read back and compared: a difference anywhere in them
// starts again from 0, a difference before them is not looked for (the
// server's bytes there stay, as the plain resume keeps them).
TEST_P(FtpUploaderTest, ResumeReadsBackTheBytesBeforeTheOffset) {
  const std::size_t size = 20000;
  const std::string path = localFile("check.bin", size);
  const std::string bytes = readFile(path);
  struct Case {
    const char* what;
    std::string held;
    bool again;
  };
  std::string zeros = bytes.substr(0, 8192);
  std::fill(zeros.begin(), zeros.end(), '\0');
  std::string lastByte = bytes.substr(0, 8192);
  lastByte[8191] = static_cast<char>(lastByte[8191] ^ 1);
  std::string firstOfWindow = bytes.substr(0, 8192);
  firstOfWindow[4096] = static_cast<char>(firstOfWindow[4096] ^ 1);
  std::string beforeWindow = bytes.substr(0, 8192);
  beforeWindow[4095] = static_cast<char>(beforeWindow[4095] ^ 1);
  const Case cases[] = {
      {"zeros", zeros, true},
      {"last byte before the offset", lastByte, true},
      {"first byte of the window", firstOfWindow, true},
      {"byte before the window", beforeWindow, false},
      {"ours", bytes.substr(0, 8192), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server->put("check.bin", c.held);
    const Lines got = upload(path, record(), 8192, static_cast<std::int32_t>(size));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "7:http://files.example/up/check.bin");
    const bool again = std::count(got.begin(), got.end(), "1:Докачка невозможна - выгрузка с начала...") == 1;
    EXPECT_EQ(again, c.again);
    EXPECT_EQ(std::count(got.begin(), got.end(), "1:Выгружено 0 байт / 0%"), c.again ? 1 : 0);
    std::string want = bytes;
    if (!c.again) want.replace(0, 8192, c.held);
    EXPECT_TRUE(onServer("check.bin") == want);
  }
  // A resume at the file's end is checked too: the file was all there, but
  // not ours.
  std::string tail = bytes;
  tail[size - 1] = static_cast<char>(tail[size - 1] ^ 1);
  server->put("check.bin", tail);
  const Lines got = upload(path, record(), static_cast<std::int32_t>(size), static_cast<std::int32_t>(size));
  EXPECT_EQ(std::count(got.begin(), got.end(), "1:Докачка невозможна - выгрузка с начала..."), 1);
  EXPECT_EQ(got.back(), "7:http://files.example/up/check.bin");
  EXPECT_TRUE(onServer("check.bin") == bytes);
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
  // Said only after the size check has seen the server's file as large as ours.
  EXPECT_EQ(got, concat(kHead, {"1:Файл уже на сервере", "7:http://files.example/up/done.bin"}));
  EXPECT_EQ(onServer("done.bin"), readFile(path));
}

TEST_P(FtpUploaderTest, ChangedFileStartsAgainFromTheBeginning) {
  const std::string path = localFile("changed.bin", 6000);
  server->put("changed.bin", std::string(9000, 'Q'));
  const Lines got = upload(path, record(), 8192, 12000);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0], "0");
  EXPECT_EQ(got[1], "1:Файл изменился! Новая загрузка...");
  EXPECT_EQ(got[2], "0");
  EXPECT_EQ(got.at(9), "1:Выгружено 0 байт / 0%");
  EXPECT_EQ(onServer("changed.bin"), readFile(path));
}

// The record's folder is entered one level at a time however it is
// written; the link stays the web address and the remote name. A folder the
// server does not have fails after the login, names the folder and carries
// the server's refusal; nothing is stored.
TEST_P(FtpUploaderTest, UploadGoesIntoTheRecordsFolder) {
  server->makeFolder("www");
  server->makeFolder("www/files");
  const std::string path = localFile("into.bin", 9000);
  const Lines head5(kHead.begin(), kHead.begin() + 6);
  struct Case {
    const char16_t* folder;
    bool exists;
  };
  const Case cases[] = {{u"www/files", true}, {u"/www//files/", true}, {u"./www", true},
                        {u"www/nope", false}, {u"missing", false}};
  for (const Case& c : cases) {
    ::unlink((server->root + "/www/files/into.bin").c_str());
    ::unlink((server->root + "/www/into.bin").c_str());
    ServerEntry e = record();
    e.folder = c.folder;
    takeLoggedLines();
    const Lines got = upload(path, e);
    ASSERT_FALSE(got.empty()) << toUtf8(c.folder);
    EXPECT_EQ(Lines(got.begin(), got.begin() + 6), head5) << toUtf8(c.folder);
    EXPECT_EQ(got.at(6), "1:Переход в папку на сервере...") << toUtf8(c.folder);
    if (c.exists) {
      EXPECT_EQ(got.back(), "7:http://files.example/up/into.bin") << toUtf8(c.folder);
      const std::string where = std::u16string(c.folder) == u"./www" ? "www" : "www/files";
      EXPECT_EQ(onServer(where + "/into.bin"), readFile(path)) << toUtf8(c.folder);
      EXPECT_NE(::access((server->root + "/into.bin").c_str(), F_OK), 0) << "stored in the login folder";
    } else {
      const auto [first, reply] = splitMessage(got.back());
      EXPECT_EQ(first, "5:Папка \"" + toUtf8(c.folder) +
                           "\" на сервере не найдена или недоступна! Выгрузка прервана...");
      EXPECT_TRUE(std::regex_match(reply, std::regex("55[0-9] .*"))) << reply;
      std::vector<std::u16string> logged = takeLoggedLines();
      std::erase_if(logged, [](const std::u16string& l) {
        return toUtf8(l).find("соединений больше нет") != std::string::npos;
      });
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_NE(toUtf8(logged[0]).find(toUtf8(c.folder)), std::string::npos) << toUtf8(logged[0]);
      EXPECT_NE(::access((server->root + "/into.bin").c_str(), F_OK), 0);
      EXPECT_NE(::access((server->root + "/www/into.bin").c_str(), F_OK), 0);
    }
  }
}

TEST_P(FtpUploaderTest, LocalFileFailures) {
  EXPECT_EQ(upload(local.path + "/missing.bin", record()), (Lines{"0", "6:Файл недоступен..."}));
  const std::string empty = localFile("empty.bin", 0);
  EXPECT_EQ(upload(empty, record()), (Lines{"0", "5:Нет доступа! Выгрузка прервана..."}));
}

// A file that shrinks while it is sent: the bytes that are gone cannot be
// read, the upload fails with the file-access text and gives no link. The
// transfer goes through a relay that freezes after the first MiB, so the
// file is cut while the worker is far from its end (it may have read ahead
// by no more than the sockets hold).
TEST_P(FtpUploaderTest, FileThatShrinksMidTransferFailsWithoutALink) {
  const std::size_t size = 64 * 1024 * 1024;
  const std::string path = localFile("shrinks.bin", size);
  auto relay = relayToServer();
  ASSERT_TRUE(relay->ok());
  relay->planFaults({{1024 * 1024, false, true}});
  const Lines got = uploadWhile(path, [&] {
    if (relay->faultsDone() != 1) return false;
    ::truncate(path.c_str(), 48 * 1024 * 1024);
    relay->freeze(false);
    return true;
  });
  EXPECT_EQ(relay->faultsDone(), 1);
  EXPECT_EQ(got.back(), "5:Ошибка доступа к файлу :( (1)");
  for (const std::string& line : got) EXPECT_NE(line.substr(0, 2), "7:") << line;
  EXPECT_NE(onServer("shrinks.bin").size(), size);
}

TEST_P(FtpUploaderTest, ServerFailuresAreReportedWithTheirStep) {
  const std::string path = localFile("x.bin", 100);
  Lines head6(kHead.begin(), kHead.begin() + 6);

  ServerEntry badPassword = record();
  badPassword.password = u"wrong";
  ServerEntry badUser = record();
  badUser.user = u"nobody-here";
  ServerEntry unknownHost = record();
  unknownHost.host = u"no-such-host.invalid";
  ServerEntry refusedPort = record();
  refusedPort.port = freePort();
  // Whether the server itself refused (its reply goes on a second line).
  std::vector<std::pair<ServerEntry, bool>> cases = {{badUser, true}, {unknownHost, false}, {refusedPort, false}};
  if (GetParam().kind != FtpKind::Vsftpd) cases.push_back({badPassword, true});  // vsftpd's anonymous takes any
  takeLoggedLines();
  for (const auto& [e, refused] : cases) {
    const Lines got = upload(path, e);
    ASSERT_FALSE(got.empty());
    const auto [first, reply] = splitMessage(got.back());
    EXPECT_EQ(Lines(got.begin(), got.end() - 1), head6) << toUtf8(e.user);
    EXPECT_EQ(first, "5:Ошибка подключения к серверу") << toUtf8(e.user);
    if (refused) {
      EXPECT_TRUE(std::regex_match(reply, std::regex("530 .+"))) << reply;
    } else {
      EXPECT_EQ(reply, "") << toUtf8(e.host);
    }
    const std::vector<std::u16string> logged = takeLoggedLines();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(toUtf8(logged[0]).find("Ошибка подключения к серверу"), std::string::npos);
    if (refused) {
      EXPECT_NE(toUtf8(logged[0]).find(reply), std::string::npos) << toUtf8(logged[0]);
    }
    for (const std::string& line : got) EXPECT_EQ(line.find(server->password), std::string::npos);
    EXPECT_EQ(toUtf8(logged[0]).find(server->password), std::string::npos);
  }
  EXPECT_TRUE(takeShownMessages().empty());
}

// Stores the server refuses: the row keeps the step's text, the server's own
// reply line (never the password) follows on a second line and goes to
// standard error with the file named, the row never shows 100 % and no link
// comes.
TEST_P(FtpUploaderTest, RefusedStore) {
  struct Case {
    const char* label;
    const char* name;
    bool readOnly;
    std::vector<std::string> extra;  // more of the server's own settings
    bool proftpdOnly;
    bool storedBefore;  // an earlier upload of the same name went through
  };
  const Case cases[] = {
      {"read-only", "ro.bin", true, {}, false, false},
      // ProFTPD with AllowOverwrite off takes the first upload of a name and
      // refuses the second; the older file stays.
      {"no-overwrite", "keep.bin", false, {"AllowOverwrite off"}, true, true},
  };
  for (const Case& c : cases) {
    if (c.proftpdOnly && GetParam().kind != FtpKind::Proftpd) continue;
    SCOPED_TRACE(c.label);
    server->kill();
    FtpServerOptions o = options(c.readOnly);
    o.extra.insert(o.extra.end(), c.extra.begin(), c.extra.end());
    server = std::make_unique<FtpServer>(GetParam().kind, o);
    ASSERT_TRUE(server->ok()) << server->log();
    const std::string path = localFile(c.name, 100);
    const std::string older = readFile(path);
    if (c.storedBefore) {
      ASSERT_EQ(upload(path, record()).back(), std::string("7:http://files.example/up/") + c.name);
      writeFile(path, makeBytes(120, 8));
    }
    takeLoggedLines();
    const Lines got = upload(path, record());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(Lines(got.begin(), got.end() - 1), Lines(kHead.begin(), kHead.begin() + 7));
    // The step's text, then the server's own refusal of the STOR.
    const auto [first, reply] = splitMessage(got.back());
    EXPECT_EQ(first, "5:Ошибка инициализации выгрузки");
    EXPECT_TRUE(std::regex_match(reply, std::regex("55[0-3] .+"))) << reply;
    for (const std::string& line : got) {
      EXPECT_NE(line, "2:100");
      EXPECT_NE(line[0], '7') << line;
      EXPECT_EQ(line.find(server->password), std::string::npos) << line;
    }
    const std::vector<std::u16string> logged = takeLoggedLines();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(toUtf8(logged[0]).find(reply), std::string::npos) << toUtf8(logged[0]);
    EXPECT_NE(toUtf8(logged[0]).find(c.name), std::string::npos) << toUtf8(logged[0]);
    EXPECT_EQ(toUtf8(logged[0]).find(server->password), std::string::npos) << toUtf8(logged[0]);
    if (c.storedBefore) EXPECT_TRUE(onServer(c.name) == older) << server->log();
  }
}

TEST_P(FtpUploaderTest, LineBreaksInFieldsAreRefusedBeforeConnecting) {
  const std::string path = localFile("safe.bin", 100);
  Relay relay("127.0.0.2", {server->port});  // counts what reaches the server
  ASSERT_TRUE(relay.ok());
  for (int field = 0; field < 3; ++field) {
    ServerEntry e = record();
    e.host = u"127.0.0.2";
    if (field == 0) e.user += u"\r\nDELE safe.bin";
    if (field == 1) e.password += u"\nSITE x";
    if (field == 2) e.host += std::u16string(1, u'\0');
    const Lines got = upload(path, e);
    EXPECT_EQ(got.back(), "5:Ошибка подключения к серверу") << field;
    for (const std::string& line : got) EXPECT_EQ(line.find("SITE"), std::string::npos);
  }
  EXPECT_EQ(relay.forwarded(), 0u);
}

// Faults mid-transfer: the run fails with code 5 and its last offset; a
// restart from that offset completes and the server's file is the local one.
// With the server out of reach the offset goes back by the window that may
// have been in flight, so the fault comes at 2 MiB for a resume past 1 MiB.
TEST_P(FtpUploaderTest, ServerKilledMidTransferThenResumed) {
  const std::size_t size = 3 * 1024 * 1024;
  const std::string path = localFile("killed.bin", size);
  // Through a relay that freezes at 2 MiB; the server dies meanwhile.
  auto relay = relayToServer();
  ASSERT_TRUE(relay->ok());
  relay->planFaults({{2 * 1024 * 1024, false, true}});
  const Lines first = uploadWhile(path, [&] {
    if (relay->faultsDone() != 1) return false;
    server->kill();
    relay->freeze(false);
    return true;
  });
  ASSERT_EQ(relay->faultsDone(), 1);
  ASSERT_EQ(first.back().substr(0, 2), "5:");
  EXPECT_TRUE(first.back() == "5:Ошибка Выгрузки :( (1)" || first.back() == "5:Ошибка Выгрузки :( (2)")
      << first.back();
  std::int64_t offset = -1;
  for (const UploadEvent& e : recorder.events())
    if (e.code == 3) offset = e.number;
  ASSERT_GE(offset, 1024 * 1024);
  relay.reset();

  ASSERT_TRUE(server->start());
  const Lines second = upload(path, record(), static_cast<std::int32_t>(offset), static_cast<std::int32_t>(size));
  EXPECT_EQ(second.back(), "7:http://files.example/up/killed.bin");
  EXPECT_EQ(onServer("killed.bin"), readFile(path));
}

TEST_P(FtpUploaderTest, ConnectionCutMidTransferThenResumed) {
  const std::size_t size = 3 * 1024 * 1024;
  const std::string path = localFile("cut.bin", size);
  auto relay = relayToServer();
  ASSERT_TRUE(relay->ok());
  relay->planFaults({{2 * 1024 * 1024}});
  const Lines first = upload(path, relayedRecord());
  ASSERT_EQ(relay->faultsDone(), 1);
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
  SilentListener peer;
  ASSERT_NE(peer.port, 0);
  ServerTimeouts t;
  t.replyMs = 300;
  workers.setTimeouts(t);
  ServerEntry e = record();
  e.port = peer.port;
  const std::int64_t start = monotonicMs();
  const Lines got = upload(localFile("stall.bin", 10), e);
  EXPECT_LT(monotonicMs() - start, 5000);
  EXPECT_EQ(got.back(), "5:Ошибка подключения к серверу");
}

TEST_P(FtpUploaderTest, StopEndsTheWorkerAtOnceAndSilencesIt) {
  // Through a relay that freezes after the first MiB: the worker is stuck
  // in the middle of its transfer when the stop comes.
  const std::string path = localFile("stop.bin", 64 * 1024 * 1024);
  auto relay = relayToServer();
  ASSERT_TRUE(relay->ok());
  relay->planFaults({{1024 * 1024, false, true}});
  UploadEventQueue queue;
  FtpUploader uploader(workers);
  uploader.setEventSink([&](const UploadEvent& e) { queue.push(e); });
  const std::uintptr_t id = uploader.start(fromUtf8(path), relayedRecord(), -1, -1, true);
  ASSERT_NE(id, 0u);
  const std::int64_t deadline = monotonicMs() + 30000;
  while (relay->faultsDone() == 0 && monotonicMs() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(relay->faultsDone(), 1);
  const std::int64_t start = monotonicMs();
  queue.markStopped(id);
  ASSERT_TRUE(workers.stop(id));
  while (workers.running(id)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LT(monotonicMs() - start, 200);
  EXPECT_EQ(queue.size(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(queue.size(), 0u);
  // A stopped worker keeps no connection for the next upload.
  EXPECT_EQ(workers.connections().kept(), 0u);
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
    workers.setTimeouts(ServerTimeouts{});
  }
  std::vector<std::string> run(FtpServer& server, const std::string& path, std::int64_t resume, std::int64_t expected) {
    runOneUpload(workers, recorder, path, loopbackRecord(server), resume, expected);
    return recorder.lines();
  }
  TempDir local;
  EventRecorder recorder;
  UploadWorkers workers;  // stops and joins every worker before the rest goes
};

// A server that converts names between charsets (ProFTPD with UseEncoding
// UTF-8 CP1251) reads the names of a client that did not say otherwise as
// CP1251: after FEAT lists UTF8 the uploader sends OPTS UTF8 ON, and the
// Cyrillic folder and file name arrive as written. The other servers take
// the same names whatever they answer to the OPTS.
TEST_F(FtpFallbackTest, CyrillicNamesOnServersThatConvertCharsets) {
  struct Case {
    const char* label;
    FtpKind kind;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {"proftpd UseEncoding", FtpKind::Proftpd, {"UseEncoding UTF-8 CP1251"}},
      {"proftpd", FtpKind::Proftpd, {}},
      {"pyftpdlib", FtpKind::Pyftpdlib, {}},
      {"vsftpd", FtpKind::Vsftpd, {"utf8_filesystem=YES"}},
      {"pure-ftpd", FtpKind::PureFtpd, {}},
  };
  const std::string path = local.path + "/Отчет.bin";
  writeFile(path, makeBytes(6000, 3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FtpServerOptions o;
    o.extra = c.extra;
    FtpServer server(c.kind, o);
    if (!server.unavailable.empty()) {
      std::printf("skipped %s: %s\n", c.label, server.unavailable.c_str());
      continue;
    }
    ASSERT_TRUE(server.ok()) << server.log();
    server.makeFolder("Загрузки");
    ServerEntry e = loopbackRecord(server);
    e.folder = u"Загрузки";
    runOneUpload(workers, recorder, path, e);
    const Lines got = recorder.lines();
    ASSERT_FALSE(got.empty());
    // The remote name is transliterated; the folder is sent as it stands.
    EXPECT_EQ(got.back(), "7:/otchet.bin") << server.log();
    EXPECT_TRUE(readFile(server.root + "/Загрузки/otchet.bin") == readFile(path));
  }
}

// Servers that lack a command or refuse a resumed store: every upload still
// ends with the server's file equal to the local one, by the fall-back its
// status names.
TEST_F(FtpFallbackTest, ServersThatCannotResumeGetTheWholeFile) {
  struct Case {
    const char* label;
    FtpKind kind;
    FtpServerOptions options;
    std::size_t size;
    std::int32_t resume;  // -1: a fresh upload
    std::size_t held;     // bytes of the local file the server holds already
    std::string tail;     // and what follows them there
    std::map<std::size_t, std::string> at;  // event lines by index
    Lines beforeLink;     // the lines right before the link
  };
  auto without = [](std::vector<std::string> commands) {
    FtpServerOptions o;
    o.without = std::move(commands);
    return o;
  };
  auto extra = [](std::vector<std::string> lines) {
    FtpServerOptions o;
    o.extra = std::move(lines);
    return o;
  };
  const std::string noResume = "1:Сервер не поддерживает докачку - выгрузка с начала...";
  const Case cases[] = {
      {"norest", FtpKind::Pyftpdlib, without({"REST"}), 12000, 8192, 8192, "stale",
       {{7, noResume}, {8, "1:Выгрузка..."}, {9, "1:Выгружено 0 байт / 0%"}},
       {"1:Выгружено 12000 байт", "2:100", "3:12000"}},
      {"pasv", FtpKind::Pyftpdlib, without({"EPSV"}), 9000, -1, 0, "",
       {{7, "1:Выгрузка..."}, {8, "1:Выгружено 0 байт / 0%"}}, {"1:Выгружено 9000 байт", "2:100", "3:9000"}},
      // Without SIZE neither the resume nor the final check can be made.
      {"nosize", FtpKind::Pyftpdlib, without({"SIZE"}), 9000, 4096, 4096, "",
       {{7, "1:Докачка невозможна - выгрузка с начала..."}, {9, "1:Выгружено 0 байт / 0%"}},
       {"1:Выгружено 9000 байт", "1:Сервер не сообщает размер файла - проверка невозможна", "2:100", "3:9000"}},
      // ProFTPD's default: 350 to the REST, then 451 to the STOR.
      {"proftpd", FtpKind::Proftpd, {}, 20000, 8192, 8192, std::string(100, 'X'),
       {{7, noResume}, {8, "1:Выгрузка..."}, {9, "1:Выгружено 0 байт / 0%"}},
       {"1:Выгружено 20000 байт", "2:100", "3:20000"}},
      {"proftpd-restart", FtpKind::Proftpd, extra({"AllowStoreRestart on"}), 20000, 8192, 8192, "",
       {{7, "1:Выгрузка..."}, {8, "1:Выгружено 8192 байт / 40%"}}, {"1:Выгружено 20000 байт", "2:100", "3:20000"}},
      // HiddenStores writes into a hidden file and renames it at the end; it
      // refuses a restarted store even with AllowStoreRestart.
      {"proftpd-hidden", FtpKind::Proftpd, extra({"HiddenStores on", "AllowStoreRestart on"}), 20000, 8192, 8192, "",
       {{7, noResume}, {9, "1:Выгружено 0 байт / 0%"}}, {"1:Выгружено 20000 байт", "2:100", "3:20000"}},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FtpServer server(c.kind, c.options);
    if (!server.unavailable.empty()) {
      skipped += std::string(c.label) + ": " + server.unavailable + "; ";
      continue;
    }
    ASSERT_TRUE(server.ok()) << server.log();
    // (Transliteration drops the "-" of a label.)
    std::string name = std::string("fb") + c.label + ".bin";
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    const std::string bytes = makeBytes(c.size, static_cast<std::uint32_t>(c.size));
    writeFile(local.path + "/" + name, bytes);
    if (c.held > 0 || !c.tail.empty()) server.put(name, bytes.substr(0, c.held) + c.tail);
    const Lines got = run(server, local.path + "/" + name, c.resume,
                          c.resume < 0 ? -1 : static_cast<std::int32_t>(c.size));
    for (const auto& [index, line] : c.at) EXPECT_EQ(got.at(index), line) << index;
    ASSERT_GT(got.size(), c.beforeLink.size());
    EXPECT_EQ(Lines(got.end() - 1 - static_cast<std::ptrdiff_t>(c.beforeLink.size()), got.end() - 1), c.beforeLink);
    EXPECT_EQ(got.back(), "7:/" + name);
    EXPECT_TRUE(readFile(server.root + "/" + name) == bytes) << server.log();
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A server with no connection to spare (vsftpd with max_clients=1, held by
// another client) answers 421: the upload waits as "В очереди..." and asks
// again until the other client has gone, instead of failing.
TEST_F(FtpFallbackTest, ServerWithNoConnectionToSpareIsAskedAgain) {
  FtpServerOptions o;
  o.extra = {"max_clients=1"};
  FtpServer server(FtpKind::Vsftpd, o);
  if (!server.unavailable.empty()) GTEST_SKIP() << server.unavailable;
  ASSERT_TRUE(server.ok()) << server.log();
  // The other client: connected and greeted (once the server's own start-up
  // probe has gone, which it may still count for a moment).
  int other = -1;
  for (int attempt = 0; attempt < 100 && other < 0; ++attempt) {
    other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(server.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char greeting[256] = {};
    if (::connect(other, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::recv(other, greeting, sizeof greeting - 1, 0) < 3 || std::string(greeting).substr(0, 3) != "220") {
      ::close(other);
      other = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_GE(other, 0) << "no greeting for the other client";

  const std::string path = local.path + "/busy.bin";
  writeFile(path, makeBytes(9000, 12));
  recorder.clear();
  FtpUploader uploader(workers);
  uploader.setEventSink(recorder.sink());
  ASSERT_NE(uploader.start(fromUtf8(path), loopbackRecord(server), -1, -1, true), 0u);
  auto hasQueued = [&] {
    const Lines l = recorder.lines();
    return std::find(l.begin(), l.end(), "1:В очереди...") != l.end();
  };
  const std::int64_t deadline = monotonicMs() + 20000;
  while (!hasQueued() && monotonicMs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(hasQueued());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(workers.running(recorder.events().front().identity)) << "it gave up";
  ::close(other);
  ASSERT_TRUE(recorder.waitEnd(30000));
  ASSERT_TRUE(workers.waitIdle(10000));
  const Lines got = recorder.lines();
  EXPECT_EQ(got.back(), "7:/busy.bin");
  EXPECT_EQ(std::count(got.begin(), got.end(), "1:В очереди..."), 1);
  EXPECT_TRUE(readFile(server.root + "/busy.bin") == readFile(path));
  const std::vector<std::u16string> logged = takeLoggedLines();
  ASSERT_FALSE(logged.empty());
  EXPECT_NE(toUtf8(logged[0]).find("421"), std::string::npos) << toUtf8(logged[0]);
}

TEST_F(FtpFallbackTest, StalledDataConnectionTimesOut) {
  FtpServer server(FtpKind::Pyftpdlib);
  ASSERT_TRUE(server.ok());
  std::vector<int> ports = {server.port};
  for (int p = server.pasvMin; p <= server.pasvMax; ++p) ports.push_back(p);
  Relay relay("127.0.0.2", ports);
  ASSERT_TRUE(relay.ok());
  ServerTimeouts t;
  t.dataStallMs = 300;
  workers.setTimeouts(t);
  const std::string path = local.path + "/stall.bin";
  writeFile(path, makeBytes(64 * 1024 * 1024, 6));
  recorder.onEvent = [&](const UploadEvent& e) {
    if (e.code == 1 && e.text == u"Выгрузка...") relay.freeze(true);
  };
  const std::int64_t start = monotonicMs();
  runOneUpload(workers, recorder, path, loopbackRecord(server, u"myftp", "127.0.0.2"));
  EXPECT_LT(monotonicMs() - start, 20000);
  const Lines got = recorder.lines();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "5:Ошибка Выгрузки :( (1)");
  relay.freeze(false);
}

}  // namespace
}  // namespace fv::test

namespace fv::test {
namespace {

// Servers that claim more than they did, played by a fake server of the
// tests: the size check after the 226 turns each into a failure with no
// link, and the row never reaches 100 %.
class LyingServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setMessagesToStderr(false);
    takeLoggedLines();
  }
  void TearDown() override { EXPECT_TRUE(workers.waitIdle(10000)); }
  Lines run(FakeFtpServer& server, const std::string& path, std::int32_t resume, std::int32_t expected) {
    ServerEntry e;
    e.name = u"liar";
    e.host = u"127.0.0.1";
    e.user = u"tester";
    e.password = u"s3cret-pw";
    e.port = server.port;
    runOneUpload(workers, recorder, path, e, resume, expected);
    return recorder.lines();
  }
  TempDir local;
  EventRecorder recorder;
  UploadWorkers workers;  // stops and joins every worker before the rest goes
};

TEST_F(LyingServerTest, SizeCheckAfterTheTransfer) {
  struct Case {
    const char* label;
    FakeFtpBehaviour behaviour;
    std::size_t size;
    std::int32_t resume;
    std::size_t held;  // bytes of the local file on the server before
    std::string last;  // the final event
    Lines beforeLast;  // the lines right before it
  };
  FakeFtpBehaviour early;
  early.earlyComplete = true;
  early.keepBytes = 4096;
  FakeFtpBehaviour truncating;
  truncating.ignoreRest = true;
  FakeFtpBehaviour noSize;
  noSize.noSize = true;
  FakeFtpBehaviour missing;
  missing.sizeMissingAfterStore = true;
  FakeFtpBehaviour dropping;
  dropping.dropOnSizeAfterStore = true;
  const std::string mismatch = "5:Размер файла на сервере не совпадает (";
  const std::string renamed = "): сервер мог сохранить файл под другим именем";
  const Case cases[] = {
      // 150 and 226 together, then only the first 4096 bytes kept.
      // What the server holds under the name is not known to be ours: the
      // next run starts from 0.
      {"early", early, 10000, -1, 0, mismatch + "4096 байт из 10000" + renamed, {"1:Выгружено 10000 байт", "3:0"}},
      // The bytes before the REST offset are dropped.
      {"truncating", truncating, 20000, 8192, 8192, mismatch + "11808 байт из 20000" + renamed,
       {"1:Выгружено 20000 байт", "3:0"}},
      {"missing", missing, 5000, -1, 0,
       "5:Файл не найден на сервере после выгрузки: сервер мог сохранить его под другим именем\n"
       "550 missing.bin: no such file",
       {"1:Выгружено 5000 байт", "3:0"}},
      {"dropping", dropping, 5000, -1, 0, "5:Не удалось проверить размер файла на сервере", {"1:Выгружено 5000 байт"}},
      // No SIZE at all: the 226 is taken at its word, and the status says so.
      {"nosize", noSize, 5000, -1, 0, "7:/nosize.bin",
       {"1:Выгружено 5000 байт", "1:Сервер не сообщает размер файла - проверка невозможна", "2:100", "3:5000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeFtpServer server(c.behaviour);
    const std::string name = std::string(c.label) + ".bin";
    const std::string bytes = makeBytes(c.size, 21);
    writeFile(local.path + "/" + name, bytes);
    if (c.held) server.setFile(name, bytes.substr(0, c.held));
    const Lines got = run(server, local.path + "/" + name, c.resume, c.resume < 0 ? -1 : static_cast<std::int32_t>(c.size));
    ASSERT_GT(got.size(), c.beforeLast.size() + 8);
    EXPECT_EQ(got.back(), c.last);
    EXPECT_EQ(Lines(got.end() - 1 - static_cast<std::ptrdiff_t>(c.beforeLast.size()), got.end() - 1), c.beforeLast);
    const bool linked = c.last[0] == '7';
    for (const std::string& line : got) {
      if (linked) break;
      // A failure never reports 100 % nor the whole size as the resume offset.
      EXPECT_NE(line, "2:100");
      EXPECT_NE(line, "3:" + std::to_string(c.size));
      EXPECT_NE(line[0], '7');
    }
    const std::vector<std::u16string> logged = takeLoggedLines();
    EXPECT_EQ(logged.size(), linked ? 0u : 1u);
  }
}

TEST_F(LyingServerTest, RefusedBinaryTypeIsAnInitialisationFailure) {
  FakeFtpBehaviour b;
  b.typeRefused = true;
  FakeFtpServer server(b);
  writeFile(local.path + "/t.bin", makeBytes(100, 2));
  const Lines got = run(server, local.path + "/t.bin", -1, -1);
  EXPECT_EQ(got, (Lines{"0", "0", "1:Проверка соединения...", "1:Открытие соединения...", "1:Открытие подключения...",
                        "1:Подключение к серверу...", "1:Инициализация выгрузки...",
                        "5:Ошибка инициализации выгрузки\n504 TYPE I not allowed here"}));
  const std::vector<std::u16string> logged = takeLoggedLines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(toUtf8(logged[0]).find("504 TYPE I not allowed here"), std::string::npos);
}

// Waits until the fake server has received exactly these commands.
bool waitUntilCommands(FakeFtpServer& server, const Lines& want, int timeoutMs) {
  const std::int64_t deadline = monotonicMs() + timeoutMs;
  while (server.commands() != want && monotonicMs() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return server.commands() == want;
}

// A protocol text that names no known protocol, from servers.xml or from
// config.xml's ftpProtocol, is an error naming it and the known ones, and
// the server hears nothing (the password never goes out in the clear to a
// server meant to be reached securely).
TEST_F(LyingServerTest, UnknownProtocolIsAnErrorAndNothingIsSent) {
  writeFile(local.path + "/p.bin", makeBytes(3000, 4));
  const std::string serversFile = local.path + "/servers.xml";
  const std::string configFile = local.path + "/config.xml";
  for (const char16_t* text : {u"ftpes", u"tls", u"explicit-tls", u"ftp+tls", u"FTPS-explicit"}) {
    SCOPED_TRACE(toUtf8(text));
    FakeFtpServer server;
    ServerEntry e;
    e.name = u"typo";
    e.host = u"127.0.0.1";
    e.user = u"tester";
    e.password = u"s3cret-pw";
    e.port = server.port;
    e.protocol = text;
    ::unlink(serversFile.c_str());
    {
      ServerStore store;
      store.open(fromUtf8(serversFile));
      store.add(e);
      store.save();
    }
    ServerStore store;
    store.open(fromUtf8(serversFile));
    ServerEntry fromServers;
    store.findByName(u"typo", fromServers);
    UploadConfig config;
    config.ftpHost = u"127.0.0.1";
    config.ftpPort = server.port;
    config.ftpProtocol = text;
    ASSERT_EQ(config.save(fromUtf8(configFile)), XmlError::None);
    const ServerEntry fromConfig = UploadConfig::load(fromUtf8(configFile)).builtinServer(1);
    const std::string want = "5:Неизвестный протокол сервера \"" + toUtf8(text) +
                             "\" (известны: ftp, ftps, sftp, dav, davs). Выгрузка прервана...";
    for (const ServerEntry& entry : {fromServers, fromConfig}) {
      runOneUpload(workers, recorder, local.path + "/p.bin", entry);
      EXPECT_EQ(recorder.lines(), Lines{want});
      const std::vector<UploadEvent> events = recorder.events();
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].failure, UploadFailure::Other);
      const std::vector<std::u16string> logged = takeLoggedLines();
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_NE(logged[0].find(text), std::u16string::npos);
    }
    EXPECT_TRUE(server.commands().empty());
    EXPECT_FALSE(server.hasFile("p.bin"));
  }
}

// "&#0;" ends a text in the data files' format, so <folder>pub&#0;lic</folder>
// reads as "pub": the upload is refused with the reason instead of going to
// a folder the user never named, from servers.xml and from config.xml's
// ftpFolder; the server hears nothing.
TEST_F(LyingServerTest, FolderWithACharacterZeroIsRefused) {
  FakeFtpServer server;
  writeFile(local.path + "/z.bin", makeBytes(2000, 6));
  const std::string port = std::to_string(server.port);
  writeFile(local.path + "/servers.xml",
            "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<servers version=\"1.0\"><server><name>nul</name>"
            "<ftp>127.0.0.1</ftp><user>tester</user><password>s3cret-pw</password><websrv></websrv><port>" +
                port + "</port><folder>pub&#0;lic</folder></server></servers>\n");
  writeFile(local.path + "/config.xml", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<config version=\"1.0\"><ftpHost>127.0.0.1"
                                        "</ftpHost><ftpPort>" + port + "</ftpPort><ftpFolder>up&#x0;load</ftpFolder>"
                                        "</config>\n");
  ServerStore store;
  store.open(fromUtf8(local.path + "/servers.xml"));
  ServerEntry fromServers;
  store.findByName(u"nul", fromServers);
  ASSERT_EQ(fromServers.port, server.port);
  const ServerEntry fromConfig = UploadConfig::load(fromUtf8(local.path + "/config.xml")).builtinServer(0);
  ASSERT_EQ(fromConfig.port, server.port);
  struct Case {
    const ServerEntry& entry;
    const char* shown;
  };
  for (const Case& c : {Case{fromServers, "pub"}, Case{fromConfig, "up"}}) {
    runOneUpload(workers, recorder, local.path + "/z.bin", c.entry);
    EXPECT_EQ(recorder.lines(), Lines{"5:" + toUtf8(remoteFolderNulText(fromUtf8(c.shown)))});
    EXPECT_NE(toUtf8(remoteFolderNulText(u"pub")).find("\"pub...\" содержит символ с кодом 0 (&#0;)"),
              std::string::npos);
    EXPECT_EQ(takeLoggedLines().size(), 1u);
  }
  EXPECT_TRUE(server.commands().empty());
  // A folder without the character is taken as it is.
  ServerEntry plain = fromServers;
  plain.folder = u"";
  runOneUpload(workers, recorder, local.path + "/z.bin", plain);
  EXPECT_EQ(recorder.lines().back(), "7:/z.bin");
}

// RFC 959 wants the STOR right after the REST: the data connection is
// opened before them.
TEST_F(LyingServerTest, ResumeOpensTheDataConnectionThenRestThenStor) {
  FakeFtpServer server;
  const std::string bytes = makeBytes(20000, 5);
  writeFile(local.path + "/order.bin", bytes);
  server.setFile("order.bin", bytes.substr(0, 8192));
  const Lines got = run(server, local.path + "/order.bin", 8192, 20000);
  EXPECT_EQ(got.back(), "7:/order.bin");
  EXPECT_TRUE(server.file("order.bin") == bytes);
  // The logged-in connection waits for a next upload; nobody takes it, and
  // its QUIT follows once its few seconds are up.
  // (The read-back before the resume asks for the 4 KiB before the offset;
  // this server does not send files.)
  const Lines session = {"USER tester", "PASS ****", "FEAT", "TYPE I", "SIZE order.bin", "EPSV",
                         "REST 4096", "RETR order.bin", "EPSV", "REST 8192",
                         "STOR order.bin", "SIZE order.bin"};
  EXPECT_EQ(server.commands(), session);
  EXPECT_EQ(workers.connections().kept(), 1u);
  const std::int64_t deadline = monotonicMs() + FtpConnections::kKeepMs + 2000;
  while (workers.connections().kept() > 0 && monotonicMs() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(workers.connections().kept(), 0u);
  Lines ended = session;
  ended.push_back("QUIT");
  EXPECT_TRUE(waitUntilCommands(server, ended, 2000));
}

// A second upload to the same account within a few seconds goes over the
// first one's logged-in connection: one login, and the server's file is
// each time the local one.
TEST_F(LyingServerTest, TheNextUploadTakesTheFinishedOnesConnection) {
  FakeFtpServer server;
  writeFile(local.path + "/one.bin", makeBytes(5000, 8));
  writeFile(local.path + "/two.bin", makeBytes(7000, 9));
  EXPECT_EQ(run(server, local.path + "/one.bin", -1, -1).back(), "7:/one.bin");
  const Lines second = run(server, local.path + "/two.bin", -1, -1);
  EXPECT_EQ(second.back(), "7:/two.bin");
  // What the user reads is the same as over a new connection.
  EXPECT_EQ(std::count(second.begin(), second.end(), "1:Подключение к серверу..."), 1);
  EXPECT_TRUE(server.file("one.bin") == makeBytes(5000, 8));
  EXPECT_TRUE(server.file("two.bin") == makeBytes(7000, 9));
  const Lines commands = server.commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "USER tester"), 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "STOR two.bin"), 1);
  // A kept connection the server has closed meanwhile is not used: the next
  // upload logs in afresh.
  server.dropSessions();
  EXPECT_EQ(run(server, local.path + "/one.bin", -1, -1).back(), "7:/one.bin");
  const Lines after = server.commands();
  EXPECT_EQ(std::count(after.begin(), after.end(), "USER tester"), 2);
}

}  // namespace
}  // namespace fv::test

namespace fv::test {
namespace {

// Sizes and offsets of files over 2 GiB go to and come from the server in
// full: the SIZE reply is read in 64 bits (a longer number is no size), the
// REST offset is written in 64 bits.
TEST(FtpBigNumbers, SizeRepliesAndRestOffsets) {
  struct Case {
    std::string reply;
    FtpStatus status;
    std::int64_t size;
  };
  const Case cases[] = {
      {"213 3221225472", FtpStatus::Ok, 3221225472},
      {"213 1099511627776", FtpStatus::Ok, 1099511627776},
      {"213 9223372036854775807", FtpStatus::Ok, INT64_MAX},
      {"213 9223372036854775808", FtpStatus::Refused, -1},
      {"213 99999999999999999999999", FtpStatus::Refused, -1},
      {"213 2147483648 bytes", FtpStatus::Ok, 2147483648},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    FakeFtpBehaviour b;
    b.sizeReply = c.reply;
    FakeFtpServer server(b);
    StopSignal stop;
    FtpClient ftp(&stop, ServerTimeouts{});
    ASSERT_EQ(ftp.connect("127.0.0.1", static_cast<std::uint16_t>(server.port)), FtpStatus::Ok);
    ASSERT_EQ(ftp.login("tester", "pw"), FtpStatus::Ok);
    std::int64_t size = 0;
    EXPECT_EQ(ftp.size("big.bin", &size), c.status);
    EXPECT_EQ(size, c.size);
    ftp.quit();
  }
  FakeFtpServer server;
  StopSignal stop;
  FtpClient ftp(&stop, ServerTimeouts{});
  ASSERT_EQ(ftp.connect("127.0.0.1", static_cast<std::uint16_t>(server.port)), FtpStatus::Ok);
  ASSERT_EQ(ftp.login("tester", "pw"), FtpStatus::Ok);
  for (const std::int64_t offset : {std::int64_t{2147483648}, std::int64_t{3221225472}, std::int64_t{1099511627776},
                                    std::int64_t{INT64_MAX}})
    EXPECT_EQ(ftp.restart(offset), FtpStatus::Ok) << offset;
  ftp.quit();
  const Lines commands = server.commands();
  EXPECT_EQ(Lines(commands.begin() + 2, commands.end()),
            (Lines{"REST 2147483648", "REST 3221225472", "REST 1099511627776", "REST 9223372036854775807", "QUIT"}));
}

}  // namespace
}  // namespace fv::test

namespace fv::test {
namespace {

// The resume offset of the last event 3 of a run, or -1.
std::int64_t lastOffset(EventRecorder& recorder) {
  std::int64_t offset = -1;
  for (const UploadEvent& e : recorder.events())
    if (e.code == 3) offset = e.number;
  return offset;
}

bool hasLine(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A quota hit near the end: the server's reason reaches the message and
// standard error, the queue keeps only what the server holds of ours, and
// "Продолжить" sends again rather than taking whatever lies on the server;
// once the quota allows the file it arrives whole.
TEST_F(FtpFallbackTest, QuotaHitNearTheEndThenContinue) {
  FtpServerOptions o;
  o.quotaBytes = 1000000;
  FtpServer server(FtpKind::PureFtpd, o);
  if (!server.unavailable.empty()) GTEST_SKIP() << server.unavailable;
  ASSERT_TRUE(server.ok()) << server.log();
  const std::size_t size = 1200000;
  const std::string bytes = makeBytes(size, 31);
  const std::string path = local.path + "/quota.bin";
  writeFile(path, bytes);
  takeLoggedLines();
  std::int64_t offset = -1;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "continued");
    const Lines got = this->run(server, path, offset, run == 0 ? -1 : static_cast<std::int32_t>(size));
    ASSERT_FALSE(got.empty());
    const auto [first, reply] = splitMessage(got.back());
    EXPECT_TRUE(first == "5:Ошибка Выгрузки :( (1)" || first == "5:Ошибка Выгрузки :( (2)") << first;
    EXPECT_TRUE(std::regex_match(reply, std::regex("[45][0-9][0-9] .*quota.*"))) << reply;
    EXPECT_FALSE(hasLine(got, "2:100"));
    EXPECT_FALSE(hasLine(got, "1:Файл уже на сервере"));
    // The queue's offset is what the server holds of ours: pure-ftpd keeps
    // nothing of a file over the quota.
    const std::string held = readFile(server.root + "/quota.bin");
    offset = lastOffset(recorder);
    EXPECT_EQ(offset, static_cast<std::int64_t>(held.size()));
    EXPECT_EQ(held, bytes.substr(0, held.size()));
    const std::vector<std::u16string> logged = takeLoggedLines();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(toUtf8(logged[0]).find(reply), std::string::npos) << toUtf8(logged[0]);
  }
  ASSERT_TRUE(server.setQuota(10000000));
  const Lines got = run(server, path, offset, static_cast<std::int32_t>(size));
  EXPECT_EQ(got.back(), "7:/quota.bin");
  EXPECT_TRUE(hasLine(got, "2:100"));
  EXPECT_TRUE(readFile(server.root + "/quota.bin") == bytes);
}

// A server that stalls at the end (no 226 comes): the run fails below
// 100 % and the queue never holds the whole size; "Продолжить" sends the
// tail again and ends with the file whole, never with "already there"
// untested.
TEST_F(FtpFallbackTest, StalledEndThenContinue) {
  FtpServer server(FtpKind::Pyftpdlib);
  ASSERT_TRUE(server.ok());
  std::vector<int> ports = {server.port};
  for (int p = server.pasvMin; p <= server.pasvMax; ++p) ports.push_back(p);
  auto relay = std::make_unique<Relay>("127.0.0.2", ports);
  ASSERT_TRUE(relay->ok());
  ServerTimeouts t;
  t.dataStallMs = 500;
  t.finalReplyMs = 500;
  workers.setTimeouts(t);
  const std::size_t size = 3 * 1024 * 1024;
  const std::string bytes = makeBytes(size, 32);
  const std::string path = local.path + "/stallend.bin";
  writeFile(path, bytes);
  recorder.onEvent = [&](const UploadEvent& e) {
    if (e.code == 1 && e.text == u"Завершение...") relay->freeze(true);
  };
  runOneUpload(workers, recorder, path, loopbackRecord(server, u"myftp", "127.0.0.2"));
  recorder.onEvent = nullptr;
  const Lines first = recorder.lines();
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first.back() == "5:Ошибка Выгрузки :( (2)") << first.back();
  EXPECT_FALSE(hasLine(first, "2:100"));
  const std::int64_t offset = lastOffset(recorder);
  EXPECT_GE(offset, 0);
  EXPECT_LT(offset, static_cast<std::int64_t>(size));
  relay->freeze(false);
  relay.reset();
  workers.setTimeouts(ServerTimeouts{});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const Lines second = run(server, path, offset, static_cast<std::int32_t>(size));
  EXPECT_EQ(second.back(), "7:/stallend.bin");
  EXPECT_TRUE(hasLine(second, "1:Завершение..."));
  EXPECT_TRUE(hasLine(second, "2:100"));
  EXPECT_FALSE(hasLine(second, "1:Файл уже на сервере"));
  EXPECT_TRUE(readFile(server.root + "/stallend.bin") == bytes);
}

// pure-ftpd -r keeps the older file and stores a new one as name.1: the
// size check fails with a message that says so, no link is ever reported,
// and "Продолжить" sends the whole file again rather than resuming into a
// file that is not ours.
TEST_F(FtpFallbackTest, RenamingServerGetsNoLink) {
  FtpServerOptions o;
  o.extra = {"-r"};
  FtpServer server(FtpKind::PureFtpd, o);
  if (!server.unavailable.empty()) GTEST_SKIP() << server.unavailable;
  ASSERT_TRUE(server.ok()) << server.log();
  const std::string path = local.path + "/ren.bin";
  const std::string older = makeBytes(10000, 41), newer = makeBytes(12000, 42);
  writeFile(path, older);
  EXPECT_EQ(run(server, path, -1, -1).back(), "7:/ren.bin");
  writeFile(path, newer);
  const std::string want =
      "5:Размер файла на сервере не совпадает (10000 байт из 12000): сервер мог сохранить файл под другим именем";
  std::int64_t offset = -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const Lines got = run(server, path, offset, attempt == 0 ? -1 : 12000);
    EXPECT_EQ(got.back(), want);
    for (const std::string& line : got) EXPECT_NE(line[0], '7');
    EXPECT_FALSE(hasLine(got, "2:100"));
    offset = lastOffset(recorder);
    EXPECT_EQ(offset, 0);
  }
  // Ours as large as the older file: the sizes agree, the bytes read back
  // do not.
  const std::string same = makeBytes(10000, 43);
  writeFile(path, same);
  const Lines got = run(server, path, -1, -1);
  EXPECT_EQ(got.back(), "5:Файл на сервере не совпадает с выгруженным: сервер мог сохранить файл под другим именем");
  for (const std::string& line : got) EXPECT_NE(line[0], '7');
  EXPECT_FALSE(hasLine(got, "2:100"));
  EXPECT_EQ(lastOffset(recorder), 0);
  // What the server did: the older file kept, ours under new names.
  EXPECT_TRUE(readFile(server.root + "/ren.bin") == older);
  EXPECT_TRUE(readFile(server.root + "/ren.bin.1") == newer);
  EXPECT_TRUE(readFile(server.root + "/ren.bin.2") == newer);
  EXPECT_TRUE(readFile(server.root + "/ren.bin.3") == same);
}

// A server that overwrites: a fresh upload over a file of the same size is
// read back, found to be ours and linked.
TEST_F(FtpFallbackTest, OverwritingServerPassesTheReadBack) {
  FtpServer server(FtpKind::Pyftpdlib);
  ASSERT_TRUE(server.ok());
  const std::string path = local.path + "/over.bin";
  const std::string ours = makeBytes(10000, 44);
  writeFile(path, ours);
  server.put("over.bin", makeBytes(10000, 45));
  const Lines got = run(server, path, -1, -1);
  EXPECT_EQ(got.back(), "7:/over.bin");
  EXPECT_TRUE(hasLine(got, "2:100"));
  EXPECT_TRUE(readFile(server.root + "/over.bin") == ours);
}

}  // namespace
}  // namespace fv::test
