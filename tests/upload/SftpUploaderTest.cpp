// The uploader with records whose protocol is "sftp", against OpenSSH's sshd
// run by the test on loopback with its own host key and account: the FTP
// path's events and bytes, the host key's trust (pinned, unknown, changed),
// a refused login, resume after a cut connection, and the wire as a relay in
// between sees it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "system/Message.h"
#include "tests/upload/SshFixtures.h"
#include "tests/upload/UploadRun.h"
#include "text/Text.h"
#include "upload/FtpUploader.h"
#include "upload/UploadEventQueue.h"
#include "upload/UploadTrust.h"
#include "upload/UploadWorkers.h"

namespace fv::test {
namespace {

using Lines = std::vector<std::string>;

const Lines kHead = {"0", "0", "1:Проверка соединения...", "1:Открытие соединения...",
                     "1:Открытие подключения...", "1:Подключение к серверу...", "1:Инициализация выгрузки...",
                     "1:Выгрузка..."};

Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class SftpUploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setMessagesToStderr(false);
    takeLoggedLines();
    server = std::make_unique<SshServer>();
    if (!server->unavailable.empty()) GTEST_SKIP() << server->unavailable;
    ASSERT_TRUE(server->ok()) << server->log();
  }
  void TearDown() override { EXPECT_TRUE(workers.waitIdle(10000)); }

  // A record with the server's key pinned.
  ServerEntry record(const std::string& host = "127.0.0.1") const {
    ServerEntry e;
    e.name = u"mysftp";
    e.host = fromUtf8(host);
    e.user = fromUtf8(server->user);
    e.password = fromUtf8(server->password);
    e.websrv = u"https://files.example/up";
    e.port = server->port;
    e.protocol = u"sftp";
    e.fingerprint = fromUtf8(server->fingerprint);
    return e;
  }

  // A record for rclone's SFTP server, its key pinned.
  ServerEntry rcloneRecord(const RcloneSftpServer& r, const std::string& host = "127.0.0.1") const {
    ServerEntry e = record(host);
    e.user = fromUtf8(r.user);
    e.password = fromUtf8(r.password);
    e.port = r.port;
    e.fingerprint = fromUtf8(r.fingerprint);
    return e;
  }

  std::string localFile(const std::string& name, std::size_t size, std::uint32_t seed = 3) {
    const std::string path = local.path + "/" + name;
    writeFile(path, makeBytes(size, seed));
    return path;
  }

  // Runs one upload to its end; a trust question is answered with answer
  // and kept (its text and the fingerprint it would pin).
  Lines upload(const std::string& path, const ServerEntry& entry, std::int64_t resume = -1,
               std::int64_t expected = -1, bool answer = false) {
    recorder.onEvent = answerQuestions(answer, questions, pins);
    runOneUpload(workers, recorder, path, entry, resume, expected);
    Lines lines;
    for (const UploadEvent& e : recorder.events())
      if (e.code != kUploadQuestion) lines.push_back(eventLine(e));
    return lines;
  }

  // Whether sshd saw a password attempt (either outcome).
  bool passwordTried() const {
    const std::string log = server->log();
    return log.find("password for") != std::string::npos;
  }

  std::unique_ptr<SshServer> server;
  TempDir local;
  EventRecorder recorder;
  std::vector<std::u16string> questions, pins;
  UploadWorkers workers;  // stops and joins every worker before the rest goes
};

TEST_F(SftpUploaderTest, ExactEventSequencesAndBytes) {
  struct Case {
    std::string name;    // the local name
    std::string remote;  // the name on the server
    std::size_t size;
    Lines body;
  };
  const Case cases[] = {
      {"f1000.bin", "f1000.bin", 1000,
       {"1:Выгружено 0 байт / 0%", "2:0", "3:0", "1:Завершение...", "1:Выгружено 1000 байт", "2:100", "3:1000"}},
      // The offsets are the ones the server has confirmed: these small files
      // go in one write request, answered only at the end, so the resume
      // point stays 0 until then.
      {"f8192.bin", "f8192.bin", 8192,
       {"1:Выгружено 0 байт / 0%", "2:0", "3:0", "1:Выгружено 4096 байт / 50%", "2:50",
        "1:Завершение...", "1:Выгружено 8192 байт", "2:100", "3:8192"}},
      {"Фото 1.jpg", "foto_1.jpg", 10000,
       {"1:Выгружено 0 байт / 0%", "2:0", "3:0", "1:Выгружено 8192 байт / 81%", "2:81",
        "1:Завершение...", "1:Выгружено 10000 байт", "2:100", "3:10000"}},
  };
  for (const Case& c : cases) {
    const std::string path = localFile(c.name, c.size, static_cast<std::uint32_t>(c.size));
    Lines want = concat(kHead, c.body);
    want.push_back("7:https://files.example/up/" + c.remote);
    EXPECT_EQ(upload(path, record()), want) << c.name;
    EXPECT_TRUE(server->file(c.remote) == readFile(path)) << c.name;
  }
  EXPECT_TRUE(questions.empty()) << "a pinned key needs no question";
  // A 5 MB limit for the shared servers, whatever the protocol.
  const std::string over = localFile("over.bin", 5242881);
  EXPECT_EQ(upload(over, record()).back(), "7:https://files.example/up/over.bin");
  ServerEntry shared = record();
  shared.name = u"default_0";
  EXPECT_EQ(upload(over, shared), (Lines{"0", "6:Размер файла более пяти мегабайт, что для общего сервера "
                                              "недопустимо! Выгрузка прервана..."}));
}

// The host key decides before the password goes out: pinned and equal goes
// on; no pin asks (yes goes on and hands the fingerprint to pin, no fails);
// a pin of another key fails and never asks; a certificate's pin vouches for
// no host key, so the user is asked.
TEST_F(SftpUploaderTest, HostKeyTrust) {
  const std::string oldKey = server->fingerprint;
  const std::string path = localFile("trust.bin", 6000);
  const std::string untrusted = std::string("5:") + toUtf8(kHostKeyUntrusted);
  const std::string changed = std::string("5:") + toUtf8(kHostKeyChanged);
  const std::string link = "7:https://files.example/up/trust.bin";
  struct Case {
    const char* label;
    std::string pin;
    bool answer;
    bool asked;
    std::string last;
  };
  std::vector<Case> cases = {
      {"pinned", oldKey, false, false, link},
      {"unknown, yes", "", true, true, link},
      {"unknown, no", "", false, true, untrusted},
      {"certificate pin", "sha256:" + std::string(64, 'a'), false, true, untrusted},
      {"other key", "SHA256:" + std::string(42, 'A') + "E", true, false, changed},
      {"damaged pin", "SHA256:not-a-fingerprint", false, true, untrusted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ServerEntry e = record();
    e.fingerprint = fromUtf8(c.pin);
    ::truncate((server->dir.path + "/sshd.log").c_str(), 0);
    const Lines got = upload(path, e, -1, -1, c.answer);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), c.last);
    ASSERT_EQ(questions.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      // The question names the server and shows the fingerprint as
      // ssh-keygen -lf prints it; that is what a yes pins.
      EXPECT_NE(toUtf8(questions[0]).find("127.0.0.1"), std::string::npos);
      EXPECT_NE(toUtf8(questions[0]).find(oldKey), std::string::npos) << toUtf8(questions[0]);
      EXPECT_EQ(toUtf8(pins[0]), oldKey);
    }
    if (c.last != link) {
      EXPECT_FALSE(passwordTried()) << "the password went to an untrusted server:\n" << server->log();
      EXPECT_EQ(Lines(got.begin(), got.end() - 1), Lines(kHead.begin(), kHead.begin() + 6));
    }
  }

  // The server's key replaced: the old pin no longer matches.
  ASSERT_TRUE(server->replaceHostKey());
  ASSERT_TRUE(server->start()) << server->log();
  ASSERT_NE(server->fingerprint, oldKey);
  ::truncate((server->dir.path + "/sshd.log").c_str(), 0);
  ServerEntry e = record();
  e.fingerprint = fromUtf8(oldKey);
  EXPECT_EQ(upload(path, e, -1, -1, true).back(), changed);
  EXPECT_TRUE(questions.empty());
  EXPECT_FALSE(passwordTried());
  EXPECT_TRUE(takeShownMessages().empty());
}

TEST_F(SftpUploaderTest, RefusedLoginsAndUnreachableServers) {
  const std::string path = localFile("login.bin", 100);
  ServerEntry badPassword = record();
  badPassword.password = u"wrong-password";
  ServerEntry badUser = record();
  badUser.user = u"nobody-here";
  ServerEntry refusedPort = record();
  refusedPort.port = freePort();
  ServerEntry lineBreak = record();
  lineBreak.password += u"\nexit";
  // Whether the server itself refused (its words go on a second line).
  const std::vector<std::pair<ServerEntry, bool>> cases = {
      {badPassword, true}, {badUser, true}, {refusedPort, false}, {lineBreak, false}};
  for (const auto& [e, refused] : cases) {
    SCOPED_TRACE(toUtf8(e.user) + " " + std::to_string(e.port));
    const Lines got = upload(path, e);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(Lines(got.begin(), got.end() - 1), Lines(kHead.begin(), kHead.begin() + 6));
    const std::string& last = got.back();
    const std::size_t br = last.find('\n');
    EXPECT_EQ(last.substr(0, br), "5:Ошибка подключения к серверу");
    EXPECT_EQ(br != std::string::npos, refused) << last;
    if (refused) EXPECT_GT(last.size(), br + 1);
    const std::vector<std::u16string> logged = takeLoggedLines();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(toUtf8(logged[0]).find("login.bin"), std::string::npos) << toUtf8(logged[0]);
    for (const std::string& secret : {toUtf8(e.password), server->password}) {
      EXPECT_EQ(last.find(secret), std::string::npos);
      EXPECT_EQ(toUtf8(logged[0]).find(secret), std::string::npos);
    }
  }
  EXPECT_EQ(server->file("login.bin"), "");
  EXPECT_TRUE(takeShownMessages().empty());
}

// The record's folder below the account's home: the file lands there, the
// link stays the web address and the name; a level that is missing or no
// folder fails naming the folder, with the server's words.
TEST_F(SftpUploaderTest, RecordFolderBelowTheHome) {
  ASSERT_EQ(::mkdir((server->home + "/www").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((server->home + "/www/files").c_str(), 0755), 0);
  server->put("www/plain.txt", "not a folder");
  const std::string path = localFile("into.bin", 5000);
  struct Case {
    std::u16string folder;
    std::string where;  // "" when the upload fails
  };
  const Case cases[] = {{u"www/files", "www/files"}, {u"./www/", "www"}, {u"www/missing", ""}, {u"www/plain.txt", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.folder));
    ServerEntry e = record();
    e.folder = c.folder;
    const Lines got = upload(path, e);
    ASSERT_GT(got.size(), 7u);
    EXPECT_EQ(Lines(got.begin(), got.begin() + 6), Lines(kHead.begin(), kHead.begin() + 6));
    EXPECT_EQ(got[6], "1:Переход в папку на сервере...");
    if (!c.where.empty()) {
      EXPECT_EQ(got[7], "1:Инициализация выгрузки...");
      EXPECT_EQ(got.back(), "7:https://files.example/up/into.bin");
      EXPECT_TRUE(server->file(c.where + "/into.bin") == readFile(path));
      ::unlink((server->home + "/" + c.where + "/into.bin").c_str());
    } else {
      const std::string& last = got.back();
      const std::size_t br = last.find('\n');
      EXPECT_EQ(last.substr(0, br),
                "5:Папка \"" + toUtf8(c.folder) + "\" на сервере не найдена или недоступна! Выгрузка прервана...");
      EXPECT_NE(br, std::string::npos) << "the server's words on a second line";
      EXPECT_EQ(takeLoggedLines().size(), 1u);
    }
    EXPECT_NE(::access((server->home + "/into.bin").c_str(), F_OK), 0) << "stored in the home folder";
  }
}

// Resume: the offset is checked against the server's size and writing
// starts there, keeping the bytes before it.
TEST_F(SftpUploaderTest, ResumeWritesAtTheVerifiedRemoteSize) {
  struct Case {
    const char* label;
    std::size_t size;
    std::int64_t resume;
    std::size_t held;   // bytes of the local file the server holds
    std::string tail;   // and what follows them there
    std::size_t index;  // of the line that shows where it started
    std::string line;
  };
  const Case cases[] = {
      {"at offset", 20000, 8192, 8192, std::string(4096, 'X'), 8, "1:Выгружено 8192 байт / 40%"},
      {"server shorter", 30000, 16384, 5000, "", 8, "1:Выгружено 5000 байт / 16%"},
      {"server longer", 9000, 4096, 9000, std::string(5000, 'Z'), 7, "1:Докачка невозможна - выгрузка с начала..."},
      {"no server file", 9000, 4096, 0, "", 7, "1:Докачка невозможна - выгрузка с начала..."},
      {"whole", 5000, 5000, 5000, "", 8, "1:Файл уже на сервере"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string name = std::string("r") + std::to_string(c.size) + "_" + std::to_string(c.held) + ".bin";
    const std::string path = localFile(name, c.size, static_cast<std::uint32_t>(c.size + c.held));
    const std::string bytes = readFile(path);
    if (c.held > 0 || !c.tail.empty()) server->put(name, bytes.substr(0, c.held) + c.tail);
    const Lines got = upload(path, record(), c.resume, static_cast<std::int64_t>(c.size));
    ASSERT_GT(got.size(), c.index);
    EXPECT_EQ(got[c.index], c.line);
    EXPECT_EQ(got.back(), "7:https://files.example/up/" + name);
    EXPECT_TRUE(server->file(name) == bytes);
  }
}

// A resume goes on from the offset only when the server's bytes before it
// are ours: the last chunk before the offset is read back (a same-sized
// file with other bytes there starts again from the beginning), and a
// server that cannot write at an offset starts again from the beginning at
// once. Against sshd, and rclone's SFTP server with and without its write
// cache (which empties the file when it is opened for writing: its cache
// would fill the gap with zeros, and without the cache it refuses the write
// at the offset, "can't seek").
TEST_F(SftpUploaderTest, ResumeReadsBackAndStartsOverWhereTheServerCannotResume) {
  RcloneSftpServer cached(true), plain(false);
  for (const RcloneSftpServer* r : {&cached, &plain}) {
    if (!r->unavailable.empty()) GTEST_SKIP() << r->unavailable;
    ASSERT_TRUE(r->ok()) << r->log();
  }
  const std::string restart = "1:Докачка невозможна - выгрузка с начала...";
  const std::string refused = "1:Сервер не поддерживает докачку - выгрузка с начала...";
  struct Case {
    const char* label;
    const RcloneSftpServer* rclone;  // nullptr: sshd
    bool changed;                    // the server's bytes before the offset are not ours
    std::string status;              // "" when it resumes at the offset
  };
  const Case cases[] = {
      {"sshd, ours", nullptr, false, ""},
      {"sshd, changed", nullptr, true, restart},
      {"rclone cache, ours", &cached, false, restart},
      {"rclone, ours", &plain, false, refused},
  };
  const std::size_t size = 3 * 1024 * 1024 + 777, offset = 1024 * 1024;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "resume" + std::to_string(++n) + ".bin";
    const std::string path = localFile(name, size, static_cast<std::uint32_t>(n));
    const std::string bytes = readFile(path);
    std::string held = bytes.substr(0, offset);
    if (c.changed) held[offset - 100] ^= 0x5A;
    if (c.rclone) c.rclone->put(name, held);
    else server->put(name, held);
    const Lines got = upload(path, c.rclone ? rcloneRecord(*c.rclone) : record(), static_cast<std::int64_t>(offset),
                             static_cast<std::int64_t>(size));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "7:https://files.example/up/" + name) << (c.rclone ? c.rclone->log() : server->log());
    const auto start = std::find(got.begin(), got.end(), "1:Выгрузка...");
    ASSERT_NE(start, got.end());
    if (c.status.empty()) {
      EXPECT_EQ(*(start + 1), "1:Выгружено " + std::to_string(offset) + " байт / 33%");
      EXPECT_EQ(std::count(got.begin(), got.end(), restart) + std::count(got.begin(), got.end(), refused), 0);
    } else {
      EXPECT_EQ(*(start - 1), c.status);
      EXPECT_EQ(*(start + 1), "1:Выгружено 0 байт / 0%");
    }
    const std::string stored = c.rclone ? c.rclone->file(name, size) : server->file(name);
    EXPECT_EQ(stored.size(), size);
    EXPECT_TRUE(stored == bytes) << "the server's file is not ours";
  }
}

// The way a user meets it: rclone's SFTP server with its write cache, the
// connection cut at a third of the file, then the upload resumed. rclone
// keeps the file's length but not its bytes; the resume finds that out and
// sends the whole file again, and the server ends with our file, not zeros.
TEST_F(SftpUploaderTest, CutThenResumedAgainstRclonesWriteCache) {
  RcloneSftpServer rclone(true);
  if (!rclone.unavailable.empty()) GTEST_SKIP() << rclone.unavailable;
  ASSERT_TRUE(rclone.ok()) << rclone.log();
  Relay relay("127.0.0.2", {rclone.port});
  ASSERT_TRUE(relay.ok());
  const std::string path = localFile("cached.bin", 12 * 1024 * 1024, 77);
  const std::string bytes = readFile(path);
  const ServerEntry e = rcloneRecord(rclone, "127.0.0.2");
  std::atomic<bool> cut{false};
  {
    recorder.clear();
    CountTrigger cutter([&] { return recorder.counted(); }, static_cast<std::int64_t>(bytes.size()) * 35 / 100,
                        [&] { cut = true, relay.cut(); });
    FtpUploader uploader(workers);
    uploader.setEventSink(recorder.sink());
    ASSERT_NE(uploader.start(fromUtf8(path), e, -1, -1, true), 0u);
    ASSERT_TRUE(recorder.waitEnd(60000));
    ASSERT_TRUE(workers.waitIdle(10000));
  }
  ASSERT_TRUE(cut.load());
  std::int64_t offset = -1;
  for (const UploadEvent& ev : recorder.events())
    if (ev.code == kUploadOffset) offset = ev.number;
  ASSERT_EQ(recorder.events().back().code, kUploadFailed);
  EXPECT_LE(offset, static_cast<std::int64_t>(bytes.size()) * 35 / 100);

  const Lines second = upload(path, e, offset, static_cast<std::int64_t>(bytes.size()));
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.back(), "7:https://files.example/up/cached.bin") << rclone.log();
  const std::string stored = rclone.file("cached.bin", bytes.size());
  EXPECT_EQ(stored.size(), bytes.size());
  EXPECT_TRUE(stored == bytes) << "the server's file is not ours";
}

// A connection cut once mid-transfer (by a relay that also keeps every byte
// the client sent): the run fails with the offset the server confirmed,
// never past what it holds, and the next run resumes from exactly there;
// the file ends identical. Neither the password nor the file's bytes ever
// cross the wire in the clear.
TEST_F(SftpUploaderTest, CutConnectionThenResumedAndNothingInTheClear) {
  Relay relay("127.0.0.2", {server->port});
  ASSERT_TRUE(relay.ok());
  std::string content;
  while (content.size() < 12 * 1024 * 1024) content += "PLAINTEXT-MARKER-" + std::to_string(content.size()) + "\n";
  const std::string path = local.path + "/cut.txt";
  writeFile(path, content);
  std::atomic<bool> cut{false};
  const ServerEntry viaRelay = record("127.0.0.2");
  Lines first;
  {
    recorder.clear();
    // Cut once half the file has been counted: more than the pipeline
    // holds, so some of it is confirmed, and many write requests are in
    // flight.
    CountTrigger cutter([&] { return recorder.counted(); }, 6 * 1024 * 1024, [&] { cut = true, relay.cut(); });
    FtpUploader uploader(workers);
    uploader.setEventSink(recorder.sink());
    ASSERT_NE(uploader.start(fromUtf8(path), viaRelay, -1, -1, true), 0u);
    ASSERT_TRUE(recorder.waitEnd(60000));
    ASSERT_TRUE(workers.waitIdle(10000));
    first = recorder.lines();
  }
  ASSERT_TRUE(cut.load());
  EXPECT_TRUE(first.back() == "5:Ошибка Выгрузки :( (1)" || first.back() == "5:Ошибка Выгрузки :( (2)")
      << first.back();
  std::int64_t offset = -1;
  for (const UploadEvent& e : recorder.events())
    if (e.code == kUploadOffset) offset = e.number;
  const auto held = static_cast<std::int64_t>(server->file("cut.txt").size());
  EXPECT_GT(offset, 0);
  EXPECT_LE(offset, held) << "the queued offset ran ahead of the server";
  EXPECT_LE(offset, static_cast<std::int64_t>(content.size()) / 2);

  const Lines second = upload(path, viaRelay, offset, static_cast<std::int64_t>(content.size()));
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.back(), "7:https://files.example/up/cut.txt");
  EXPECT_TRUE(server->file("cut.txt") == content);
  EXPECT_EQ(std::count(second.begin(), second.end(), "1:Докачка невозможна - выгрузка с начала..."), 0);
  const auto firstOffset = std::find_if(second.begin(), second.end(), [](const std::string& l) { return l.rfind("3:", 0) == 0; });
  ASSERT_NE(firstOffset, second.end());
  EXPECT_EQ(*firstOffset, "3:" + std::to_string(offset));

  const std::string wire = relay.clientBytes();
  ASSERT_GT(wire.size(), content.size()) << "the relay saw too little";
  EXPECT_EQ(wire.rfind("SSH-2.0-", 0), 0u);
  EXPECT_EQ(wire.find(server->password), std::string::npos) << "the password crossed the wire in the clear";
  EXPECT_EQ(wire.find("PLAINTEXT-MARKER"), std::string::npos) << "file data crossed the wire in the clear";
}

// A write the server refuses in the middle of the pipeline (a file size
// limit: EFBIG, as on a full disk or over a quota) fails the upload as a
// refusal with the server's words, the queue keeps only what the server
// confirmed, and the rest of the file is never claimed.
TEST_F(SftpUploaderTest, RefusedWriteInThePipeline) {
  server->kill();
  server->fileSizeLimit = 1024 * 1024;
  ASSERT_TRUE(server->start()) << server->log();
  const std::string path = localFile("limit.bin", 5 * 1024 * 1024);
  const Lines got = upload(path, record());
  ASSERT_FALSE(got.empty());
  const std::string& last = got.back();
  const std::size_t br = last.find('\n');
  EXPECT_EQ(last.substr(0, br), "5:Ошибка Выгрузки :( (1)");
  EXPECT_NE(br, std::string::npos) << "the server's words on a second line: " << last;
  EXPECT_EQ(recorder.events().back().failure, UploadFailure::Other) << "a refusal is no network failure";
  std::int64_t offset = -1;
  for (const UploadEvent& e : recorder.events())
    if (e.code == kUploadOffset) offset = e.number;
  const std::string held = server->file("limit.bin");
  EXPECT_LE(held.size(), 1024u * 1024u);
  EXPECT_GE(offset, 0);
  EXPECT_LE(offset, static_cast<std::int64_t>(held.size()));
  EXPECT_TRUE(held.substr(0, static_cast<std::size_t>(offset)) == readFile(path).substr(0, static_cast<std::size_t>(offset)));
  EXPECT_EQ(std::count(got.begin(), got.end(), "2:100"), 0);
  EXPECT_EQ(takeLoggedLines().size(), 1u);
}

// Every upload's connection is closed when it ends, done or failed: no
// socket stays in the program and no server process for it stays behind
// (each connection holds two: sshd's and its session's).
TEST_F(SftpUploaderTest, ConnectionsClosedAfterEachUpload) {
  auto sockets = [] {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
      while (dirent* e = ::readdir(d)) {
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target).rfind("socket:", 0) == 0) ++n;
      }
      ::closedir(d);
    }
    return n;
  };
  auto settled = [&](int processes, int sockets_) {
    for (int i = 0; i < 250 && (server->processes() != processes || sockets() != sockets_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return server->processes() == processes && sockets() == sockets_;
  };
  // sshd (started with -D) is the fixture's child itself: below it there
  // are only the processes of connections.
  const int idleProcesses = 0;
  const int idleSockets = sockets();
  const std::string path = localFile("closed.bin", 300000);
  ServerEntry badPassword = record();
  badPassword.password = u"wrong";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(upload(path, record()).back(), "7:https://files.example/up/closed.bin");
  EXPECT_EQ(upload(path, badPassword).back().substr(0, 2), "5:");
  EXPECT_TRUE(settled(idleProcesses, idleSockets))
      << "server processes " << server->processes() << " (idle " << idleProcesses << "), sockets " << sockets()
      << " (idle " << idleSockets << ")";
}

TEST_F(SftpUploaderTest, StopEndsTheWorkerAtOnceAndSilencesIt) {
  // Through a relay that is frozen once the count has begun: the worker is
  // then stuck in the middle of its transfer, as on a stalled network.
  Relay relay("127.0.0.2", {server->port});
  ASSERT_TRUE(relay.ok());
  const std::string path = localFile("stop.bin", 8 * 1024 * 1024);
  UploadEventQueue queue;
  FtpUploader uploader(workers);
  std::mutex mutex;
  std::shared_ptr<const UploadProgress> progress;
  uploader.setEventSink([&](const UploadEvent& e) {
    if (e.code == kUploadCounting) {
      std::lock_guard<std::mutex> lock(mutex);
      progress = e.progress;
    }
    queue.push(e);
  });
  auto counted = [&]() -> std::int64_t {
    std::lock_guard<std::mutex> lock(mutex);
    return progress ? progress->bytes() : -1;
  };
  std::int64_t frozenAt = -1;
  std::uintptr_t id = 0;
  {
    CountTrigger freezer(counted, 1, [&] { relay.freeze(true); });
    id = uploader.start(fromUtf8(path), record("127.0.0.2"), -1, -1, true);
    ASSERT_NE(id, 0u);
    const std::int64_t deadline = monotonicMs() + 30000;
    while (!freezer.fired() && monotonicMs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(freezer.fired());
    frozenAt = counted();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(workers.running(id));
  const std::int64_t start = monotonicMs();
  queue.markStopped(id);
  ASSERT_TRUE(workers.stop(id));
  while (workers.running(id)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LT(monotonicMs() - start, 300);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_LT(frozenAt, 8 * 1024 * 1024);
}

}  // namespace
}  // namespace fv::test
