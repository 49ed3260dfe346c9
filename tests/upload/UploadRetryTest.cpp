// Automatic retries after network failures, through the engine with real
// stores, the shell's real rows and real peers: vsftpd and the reference web
// host behind a relay that cuts or stalls the connections at set points,
// pyftpdlib for refusals, a port nobody listens on for a network that is
// not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "system/Message.h"
#include "upload/ResolveOverrides.h"
#include "net/Resolver.h"
#include "shell/UploadRows.h"
#include "tests/upload/DavFixtures.h"
#include "tests/upload/EngineParts.h"
#include "tests/upload/UploadFixtures.h"
#include "text/Text.h"
#include "upload/UploadDispatch.h"
#include "upload/UploadRetry.h"
#include "upload/UploadTrust.h"
#include "upload/UploadWorkers.h"
#include "tests/upload/NullControlHost.h"

namespace fv::test {
namespace {

using Lines = std::vector<std::string>;

// The shell's rows, with every status a row of section 0 showed, in order
// (a status repeated at once is kept once).
struct RecordingRows : UploadRows {
  using UploadRows::UploadRows;
  Lines statuses;
  void jobChanged(int index, const QueuedUpload& job) override {
    UploadRows::jobChanged(index, job);
    const std::string s = toUtf8(job.status);
    if (statuses.empty() || statuses.back() != s) statuses.push_back(s);
  }
};

struct CountingUi : UploadUi {
  std::vector<std::u16string> told;
  int vibrations = 0;
  bool awake = false;
  void tell(const std::u16string& message) override { told.push_back(message); }
  void setClipboardText(const std::u16string&) override {}
  void displayOn() override {}
  void vibrate(int, int, int) override { ++vibrations; }
  void setKeepAwake(bool on) override { awake = on; }
  void showUploads() override {}
  bool askYesNo(const std::u16string&) override { return false; }
};

const std::regex kCountdown("Нет связи - повтор через [0-9]+ с\\.\\.\\.");

class UploadRetryTest : public ::testing::Test, protected EngineParts {
 protected:
  void SetUp() override {
    list.create(&host, 1502, {});
    list.addSection(u"Незавершенные");
    list.addSection(u"История");
    config.retryDelay = 0;
    dispatch = &attach(rows, ui);
  }
  void TearDown() override {
    EXPECT_TRUE(workers.waitIdle(10000));
    setResolveOverrides({});
  }

  // The engine's sinks, with every event of the uploaders' workers counted
  // on its way into the queue: each try of a job is a worker of its own.
  void connect() {
    dispatch->connectUploaders();
    const UploadEventSink tee = [this](const UploadEvent& e) {
      {
        std::lock_guard<std::mutex> lock(triesMutex);
        tryIdentities.insert(e.identity);
      }
      queue.push(e);
    };
    ftp.setEventSink(tee);
    web.setEventSink(tee);
  }
  int tries() {
    std::lock_guard<std::mutex> lock(triesMutex);
    return static_cast<int>(tryIdentities.size());
  }
  void clearTries() {
    std::lock_guard<std::mutex> lock(triesMutex);
    tryIdentities.clear();
  }

  // A server of the user's list named "mine".
  void addServer(const std::string& host, int port, const std::string& user, const std::string& password) {
    ServerEntry e;
    e.name = u"mine";
    e.host = fromUtf8(host);
    e.port = port;
    e.user = fromUtf8(user);
    e.password = fromUtf8(password);
    e.websrv = u"http://mine.example";
    servers.add(e);
  }
  // The web host's two names on address ip.
  void useWebHost(const WebHost& webHost, const std::string& ip) {
    config.webPort = webHost.port;
    config.resolve = {fromUtf8("tessarin.example=" + ip), fromUtf8("*.tessarin.example=" + ip)};
    ASSERT_EQ(applyResolveOverrides(config), 2);
  }

  std::string localFile(const std::string& name, std::size_t size) {
    const std::string path = local.path + "/" + name;
    writeFile(path, makeBytes(size, 11));
    return path;
  }

  // Handles the events as the UI loop does, a few times per frame, until
  // done() holds.
  bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    const std::int64_t deadline = monotonicMs() + timeoutMs;
    while (monotonicMs() < deadline) {
      dispatch->drainEvents();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // ... until no worker runs and nothing waits (a retry starts new workers
  // from inside the handling).
  bool runToEnd(int timeoutMs = 120000) {
    return runUntil([this] { return workers.runningCount() == 0 && queue.size() == 0; }, timeoutMs);
  }
  // ... until job 0 waits for its next try.
  bool runUntilWaiting(int timeoutMs = 30000) {
    return runUntil([this] { return dispatch->jobAt(0) && dispatch->jobAt(0)->state == JobState::Retrying; },
                    timeoutMs);
  }

  // The waits the row counted down (each a run of countdown texts).
  int waits() const {
    int n = 0;
    bool inWait = false;
    for (const std::string& s : rows.statuses) {
      const bool countdown = std::regex_match(s, kCountdown);
      if (countdown && !inWait) ++n;
      inWait = countdown;
    }
    return n;
  }

  NullHost host;
  ListView list;
  RecordingRows rows{list};
  CountingUi ui;
  UploadDispatch* dispatch = nullptr;
  std::mutex triesMutex;
  std::set<std::uintptr_t> tryIdentities;
};

// The relay cuts (or stalls) the transfer once at 30 % and once at 70 %; the
// upload finishes on its own and the server's file is the local one. An FTP
// try resumes where the server's file ends, so about one file's worth of
// bytes crosses the relay; a web try sends the whole file again. With a
// single retry the second fault stands.
TEST_F(UploadRetryTest, CutsAt30And70PercentAreRetriedToTheEnd) {
  struct Case {
    const char* label;
    bool web;
    std::int32_t retryCount;
    bool secondIsStall;
    bool finishes;
  };
  const Case cases[] = {
      {"ftp, three retries", false, 3, false, true},
      {"ftp, one retry", false, 1, false, false},
      {"ftp, a cut and a stall", false, 3, true, true},
      {"web, three retries", true, 3, false, true},
      {"web, one retry", true, 1, false, false},
  };
  if (const std::string why = ftpKindUnavailable(FtpKind::Vsftpd); !why.empty()) GTEST_SKIP() << why;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Whatever an earlier case left behind.
    while (!dispatch->jobs().empty()) dispatch->deleteJob(0);
    rows.statuses.clear();
    clearTries();
    ui = CountingUi{};
    config.retryCount = c.retryCount;
    config.retryDelay = 1;
    std::unique_ptr<FtpServer> server;
    std::unique_ptr<WebHost> webHost;
    std::vector<int> ports;
    if (c.web) {
      webHost = std::make_unique<WebHost>();
      ASSERT_TRUE(webHost->ok());
      useWebHost(*webHost, "127.0.0.2");
      ports = {webHost->port};
      workers.setTimeouts(ServerTimeouts{});
    } else {
      // A stalled session stays open on the server until its own time-out;
      // vsftpd's lock on the file it was storing would hold the next try
      // off for that long.
      FtpServerOptions options;
      if (c.secondIsStall) options.extra = {"lock_upload_files=NO"};
      server = std::make_unique<FtpServer>(FtpKind::Vsftpd, options);
      ASSERT_TRUE(server->ok());
      ports = {server->port};
      for (int p = server->pasvMin; p <= server->pasvMax; ++p) ports.push_back(p);
      servers.removeAt(0);
      addServer("127.0.0.2", server->port, server->user, server->password);
      // A stalled data connection gives up soon.
      ServerTimeouts t;
      t.dataStallMs = 700;
      t.finalReplyMs = 2000;
      workers.setTimeouts(t);
    }
    connect();
    const std::size_t size = c.web ? 2 * 1024 * 1024 : 4 * 1024 * 1024;
    const std::string name = c.web ? "web.bin" : "ftp.bin";
    const std::string path = localFile(name, size);
    auto relay = std::make_unique<Relay>("127.0.0.2", ports);
    ASSERT_TRUE(relay->ok());
    const auto at = [&](double share) { return static_cast<std::uint64_t>(static_cast<double>(size) * share); };
    // After the first fault a web try starts from 0, an FTP try from ~30 %.
    relay->planFaults({{at(0.3)}, {c.web ? at(0.7) : at(0.4), c.secondIsStall}});

    dispatch->startUpload(fromUtf8(path), c.web ? u"Tessarin" : u"mine");
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(relay->faultsDone(), 2);
    std::string shown;
    for (const std::string& line : rows.statuses)
      if (line.rfind("Выгружено", 0) != 0) shown += line + "\n";
    SCOPED_TRACE(shown);
    if (!c.finishes) {
      // Two tries, one wait between them; the failure of the second stands.
      EXPECT_EQ(tries(), 2);
      EXPECT_EQ(waits(), 1);
      ASSERT_EQ(dispatch->jobs().size(), 1u);
      EXPECT_EQ(dispatch->jobs()[0].state, JobState::Failed);
      EXPECT_EQ(dispatch->jobs()[0].worker, 0u);
      EXPECT_FALSE(std::regex_match(toUtf8(list.itemAt(0, 0)->subText), kCountdown));
      EXPECT_EQ(ui.vibrations, 1);
      EXPECT_FALSE(ui.awake);
      dispatch->deleteJob(0);
      continue;
    }
    EXPECT_EQ(tries(), 3);
    EXPECT_EQ(waits(), 2);
    EXPECT_TRUE(ui.told.empty());
    EXPECT_TRUE(dispatch->jobs().empty());
    EXPECT_EQ(uploads.uploadCount(), 0);
    ASSERT_GE(list.sections[1].count(), 1);
    const std::string link = toUtf8(list.itemAt(1, 0)->subText);
    if (c.web) {
      ASSERT_EQ(link.rfind("http://tessarin.example/", 0), 0u) << link;
      EXPECT_TRUE(webHost->get("/" + link.substr(24)) == readFile(path));
      EXPECT_GE(relay->upstream(), 2 * size);
    } else {
      EXPECT_EQ(link, "http://mine.example/" + name);
      EXPECT_TRUE(readFile(server->root + "/" + name) == readFile(path));
      // Without resuming it would be 0.3 + 0.4 + 1 times the file.
      EXPECT_LT(relay->upstream(), size * 3 / 2);
    }
    relay.reset();
  }
}

// A WebDAV upload cut twice is tried again on its own: each try sends the
// whole file from the beginning and says so, and the third lands it whole.
TEST_F(UploadRetryTest, WebDavCutsAreRetriedFromTheBeginning) {
  DavServer server(DavKind::Apache);
  if (!server.unavailable.empty()) GTEST_SKIP() << server.unavailable;
  ASSERT_TRUE(server.ok()) << server.log();
  config.retryCount = 3;
  config.retryDelay = 1;
  ServerEntry e;
  e.name = u"mine";
  e.host = u"127.0.0.2";
  e.port = server.port;
  e.user = fromUtf8(server.user);
  e.password = fromUtf8(server.password);
  e.websrv = u"http://mine.example";
  e.protocol = u"dav";
  servers.add(e);
  // A connection the relay half closed gives up soon.
  ServerTimeouts t;
  t.dataStallMs = 700;
  t.finalReplyMs = 2000;
  workers.setTimeouts(t);
  // The engine's sinks, with every try counted and every status the
  // workers sent kept (the rows show only some of them).
  dispatch->connectUploaders();
  std::vector<std::string> sent;
  ftp.setEventSink([this, &sent](const UploadEvent& ev) {
    {
      std::lock_guard<std::mutex> lock(triesMutex);
      tryIdentities.insert(ev.identity);
      if (ev.code == kUploadStatus) sent.push_back(toUtf8(ev.text));
    }
    queue.push(ev);
  });
  const std::size_t size = 6 * 1024 * 1024;
  const std::string path = localFile("dav.bin", size);
  Relay relay("127.0.0.2", {server.port});
  ASSERT_TRUE(relay.ok());
  relay.planFaults({{size * 3 / 10}, {size * 7 / 10}});
  dispatch->startUpload(fromUtf8(path), u"mine");
  ASSERT_TRUE(runToEnd());
  std::string shown;
  for (const std::string& line : rows.statuses)
    if (line.rfind("Выгружено", 0) != 0) shown += line + "\n";
  SCOPED_TRACE(shown);
  EXPECT_EQ(relay.faultsDone(), 2);
  EXPECT_EQ(tries(), 3);
  EXPECT_EQ(waits(), 2);
  std::lock_guard<std::mutex> lock(triesMutex);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "Сервер не поддерживает докачку - выгрузка с начала..."), 2);
  EXPECT_TRUE(dispatch->jobs().empty());
  ASSERT_GE(list.sections[1].count(), 1);
  EXPECT_EQ(toUtf8(list.itemAt(1, 0)->subText), "http://mine.example/dav.bin");
  EXPECT_TRUE(server.file("dav.bin") == readFile(path));
  EXPECT_GE(relay.upstream(), 2 * size);
}

// Failures that a new try would only repeat are not retried; a network that
// is not there is, retryCount times.
TEST_F(UploadRetryTest, OnlyNetworkFailuresAreRetried) {
  FtpServer open(FtpKind::Pyftpdlib);
  ASSERT_TRUE(open.ok());
  FtpServerOptions ro;
  ro.readOnly = true;
  FtpServer readOnly(FtpKind::Pyftpdlib, ro);
  ASSERT_TRUE(readOnly.ok());
  WebHost webHost;
  ASSERT_TRUE(webHost.ok());
  useWebHost(webHost, "127.0.0.1");
  connect();
  struct Case {
    const char* label;
    std::function<void()> setUp;
    bool web;
    int tries;
    std::string status;  // the row's text at the end
  };
  const Case cases[] = {
      {"wrong password", [&] { addServer("127.0.0.1", open.port, open.user, "wrong-" + open.password); }, false, 1,
       "Ошибка подключения к серверу"},
      {"file refused", [&] { addServer("127.0.0.1", readOnly.port, readOnly.user, readOnly.password); }, false, 1,
       "Ошибка инициализации выгрузки"},
      {"web host refuses the file", [&] { webHost.forceReply("-3"); }, true, 1, "Слишком большой размер файла"},
      {"nobody listens", [&] { addServer("127.0.0.1", freePort(), "u", "p"); }, false, 3,
       "Ошибка подключения к серверу"},
  };
  config.retryCount = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    clearTries();
    servers.removeAt(0);
    c.setUp();
    const std::string path = localFile("f.bin", 5000);
    dispatch->startUpload(fromUtf8(path), c.web ? u"Tessarin" : u"mine");
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(tries(), c.tries);
    ASSERT_EQ(dispatch->jobs().size(), 1u);
    EXPECT_EQ(dispatch->jobs()[0].state, JobState::Failed);
    EXPECT_EQ(toUtf8(list.itemAt(0, 0)->subText), c.status);
    dispatch->deleteJob(0);
    webHost.clearForcedReply();
  }
}

// TLS that can never work with us is not retried: a server that wants a
// client certificate, one that speaks only TLS 1.1 or older, one that goes
// on in plain text after AUTH TLS. One that closes the connection is the
// network's failure, retried as any.
TEST_F(UploadRetryTest, TlsFailuresThatCannotSucceedAreNotRetried) {
  TestCertificates certs;
  ASSERT_TRUE(certs.ok());
  const auto pair = certs.make("refusing", "DNS:localhost,IP:127.0.0.1", false);
  ASSERT_FALSE(pair.fingerprint.empty());
  connect();
  config.retryCount = 2;
  struct Case {
    const char* mode;
    int tries;
  };
  for (const Case& c : {Case{"client-cert", 1}, Case{"old-tls", 1}, Case{"plain", 1}, Case{"close", 3}}) {
    SCOPED_TRACE(c.mode);
    RefusingTlsFtpServer server(c.mode, pair);
    ASSERT_TRUE(server.ok());
    clearTries();
    if (servers.count() > 0) servers.removeAt(0);
    ServerEntry e;
    e.name = u"mine";
    e.host = u"127.0.0.1";
    e.port = server.port;
    e.user = u"u";
    e.password = u"p";
    e.protocol = u"ftps";
    e.fingerprint = fromUtf8(pair.fingerprint);
    servers.add(e);
    dispatch->startUpload(fromUtf8(localFile("tls.bin", 3000)), u"mine");
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(tries(), c.tries);
    EXPECT_EQ(server.connections(), c.tries);
    ASSERT_EQ(dispatch->jobs().size(), 1u);
    EXPECT_EQ(dispatch->jobs()[0].state, JobState::Failed);
    EXPECT_EQ(toUtf8(list.itemAt(0, 0)->subText), toUtf8(kTlsFailed));
    dispatch->deleteJob(0);
  }
}

// retryCount has a ceiling: a huge value (a typo, a script) still ends.
TEST_F(UploadRetryTest, RetryCountIsCappedAtAHundred) {
  addServer("127.0.0.1", freePort(), "u", "p");
  connect();
  config.retryCount = 2000000000;
  dispatch->startUpload(fromUtf8(localFile("cap.bin", 1000)), u"mine");
  ASSERT_TRUE(runToEnd());
  EXPECT_EQ(tries(), kMaxRetryCount + 1);
  EXPECT_EQ(kMaxRetryCount, 100);
  EXPECT_EQ(dispatch->jobs()[0].state, JobState::Failed);
}

// The row counts the wait down in whole seconds; the wait is a worker of the
// job, so "Стоп" and "Удалить" end it at once and no try follows.
TEST_F(UploadRetryTest, CountdownShownAndStopOrDeleteEndsTheWait) {
  addServer("127.0.0.1", freePort(), "u", "p");
  connect();
  const std::string path = localFile("wait.bin", 3000);

  // A short wait counts 2, 1, then the next try.
  config.retryCount = 1;
  config.retryDelay = 2;
  dispatch->startUpload(fromUtf8(path), u"mine");
  ASSERT_TRUE(runUntilWaiting());
  EXPECT_NE(dispatch->jobAt(0)->worker, 0u);
  EXPECT_EQ(toUtf8(list.itemAt(0, 0)->subText), "Нет связи - повтор через 2 с...");
  EXPECT_TRUE(ui.awake);
  EXPECT_EQ(ui.vibrations, 0);
  ASSERT_TRUE(runToEnd());
  const auto wait = std::find(rows.statuses.begin(), rows.statuses.end(), "Нет связи - повтор через 2 с...");
  ASSERT_NE(wait, rows.statuses.end());
  ASSERT_GE(rows.statuses.end() - wait, 3);
  EXPECT_EQ(wait[1], "Нет связи - повтор через 1 с...");
  // Then the second try's steps, none of them a countdown.
  EXPECT_FALSE(std::regex_match(wait[2], kCountdown)) << wait[2];
  EXPECT_EQ(rows.statuses.back(), "Ошибка подключения к серверу");
  EXPECT_EQ(tries(), 2);
  EXPECT_EQ(ui.vibrations, 1);
  dispatch->deleteJob(0);

  // A long wait, ended by the user.
  config.retryCount = 3;
  config.retryDelay = 30;
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "delete" : "stop");
    clearTries();
    dispatch->startUpload(fromUtf8(path), u"mine");
    ASSERT_TRUE(runUntilWaiting());
    EXPECT_TRUE(std::regex_match(toUtf8(list.itemAt(0, 0)->subText), kCountdown));
    if (remove) dispatch->deleteJob(0);
    else dispatch->stopJob(0);
    // The wait of 25 s or more is over at once.
    EXPECT_TRUE(workers.waitIdle(5000));
    EXPECT_EQ(dispatch->drainEvents(), 0u);
    EXPECT_EQ(tries(), 1);
    EXPECT_FALSE(ui.awake);
    if (remove) {
      EXPECT_TRUE(dispatch->jobs().empty());
      EXPECT_EQ(uploads.uploadCount(), 0);
      continue;
    }
    ASSERT_EQ(dispatch->jobs().size(), 1u);
    EXPECT_EQ(dispatch->jobs()[0].state, JobState::Stopped);
    EXPECT_EQ(dispatch->jobs()[0].worker, 0u);
    EXPECT_EQ(list.itemAt(0, 0)->subText, kStoppedByUserStatus);
    EXPECT_EQ(uploads.uploadCount(), 1);
    // The user's own start again: a fresh count of retries.
    ASSERT_NE(dispatch->restartJob(0), 0u);
    ASSERT_TRUE(runUntilWaiting());
    EXPECT_EQ(tries(), 2);
    dispatch->deleteJob(0);
  }
}

}  // namespace
}  // namespace fv::test
