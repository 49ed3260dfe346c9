// The engine's dispatch and event handling with real stores, real peers
// (pyftpdlib and the reference web host) and the shell's real rows of the
// uploads list (UploadRows); the clipboard, display, vibration, keep-awake
// tick and tab strip are recorded behind UploadUi, messages go to the
// platform's message sink.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "system/FileSystem.h"
#include "upload/ResolveOverrides.h"
#include "system/Message.h"
#include "net/Resolver.h"
#include "tests/upload/SshFixtures.h"
#include "tests/upload/DavFixtures.h"
#include "tests/upload/EngineParts.h"
#include "tests/upload/UploadFixtures.h"
#include "upload/UploadTrust.h"
#include "text/Text.h"
#include "shell/UploadRows.h"
#include "upload/UploadDispatch.h"
#include "upload/UploadWorkers.h"
#include "tests/upload/NullControlHost.h"

namespace fv::test {
namespace {

// Records the effects as the main window carries them out: keep-awake is its
// timer 3 with a period of 7000 ms, showing the uploads selects tab 0.
struct RecordingUi : UploadUi {
  std::vector<std::string> calls;
  std::vector<std::u16string> clipboard;
  void tell(const std::u16string& message) override { showMessage(message); }
  void setClipboardText(const std::u16string& text) override {
    clipboard.push_back(text);
    calls.push_back("clipboard");
  }
  void displayOn() override { calls.push_back("display"); }
  void vibrate(int count, int onMs, int offMs) override {
    calls.push_back("vibrate " + std::to_string(count) + "x" + std::to_string(onMs) + "/" + std::to_string(offMs));
  }
  void setKeepAwake(bool on) override { calls.push_back(on ? "start 3 7000" : "stop 3"); }
  void showUploads() override { calls.push_back("tab 0"); }
  bool askYesNo(const std::u16string& question) override {
    questions.push_back(question);
    calls.push_back("ask");
    return answer;
  }
  bool answer = false;
  // The delays the engine asked for a waiting offset's save.
  std::vector<std::uint32_t> saveRequests;
  void saveQueueIn(std::uint32_t delayMs) override { saveRequests.push_back(delayMs); }
  std::vector<std::u16string> questions;
  // The calls other than repaints, which come with nearly every event.
  std::vector<std::string> effects() const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c != "repaint") out.push_back(c);
    return out;
  }
};

class UploadDispatchTest : public ::testing::Test, protected EngineParts {
 protected:
  void SetUp() override {
    list.create(&host, 1502, {});
    list.addSection(u"Незавершенные");
    list.addSection(u"История");
    config.ftpHost = u"127.0.0.1";
    config.default0Web = u"http://d0.example";
    config.default1Web = u"http://d1.example";
    front = UploadFrontEnd{&rows, &ui};
    dispatch = &attach(front);
  }
  void TearDown() override {
    EXPECT_TRUE(workers.waitIdle(10000));
    setResolveOverrides({});
  }

  void useFtpServer(const FtpServer& s) {
    config.ftpPort = s.port;
    config.default0User = config.default1User = fromUtf8(s.user);
    config.default0Password = config.default1Password = fromUtf8(s.password);
    dispatch->connectUploaders();
  }

  std::string localFile(const std::string& name, std::size_t size, std::uint32_t seed = 5) {
    const std::string path = local.path + "/" + name;
    writeFile(path, makeBytes(size, seed));
    return path;
  }

  // Lets the workers end, then handles their events as the UI loop would.
  void settle() {
    ASSERT_TRUE(workers.waitIdle(60000));
    dispatch->drainEvents();
  }

  // A queued job (entry and row) with a made-up identity and no worker, as
  // after a start.
  void fakeRow(std::uintptr_t identity, const std::u16string& title, std::int32_t size) {
    UploadEntry entry;
    entry.serverName = u"default_1";
    entry.filePath = u"/tmp/" + title;
    entry.totalSize = size;
    dispatch->addJob(entry, title);
    dispatch->attachWorker(0, identity);
  }

  // The worker identity of job (and row) index.
  std::uintptr_t workerOf(int index) {
    const QueuedUpload* job = dispatch->jobAt(index);
    return job ? job->worker : 0;
  }

  NullHost host;
  ListView list;
  UploadRows rows{list};
  RecordingUi ui;
  // The front end the dispatch is attached with (a test may change it and
  // attach again).
  UploadFrontEnd front;
  UploadDispatch* dispatch = nullptr;
};

TEST_F(UploadDispatchTest, UnknownServerFallsBackToDefault0AndFinishes) {
  FtpServer server(FtpKind::Pyftpdlib);
  ASSERT_TRUE(server.ok());
  useFtpServer(server);
  const std::string path = localFile("Фото 1.jpg", 2900);
  dispatch->startUpload(fromUtf8(path), u"no such server");
  EXPECT_EQ(takeShownMessages(),
            std::vector<std::u16string>{u"указан несуществующий сервер, запускаю отправку на \"default_0\" "});
  ASSERT_EQ(list.sections[0].count(), 1);
  EXPECT_EQ(list.itemAt(0, 0)->text, u"foto_1.jpg");
  EXPECT_EQ(list.itemAt(0, 0)->subText, u"В очереди...");
  EXPECT_NE(workerOf(0), 0u);
  EXPECT_EQ(uploads.uploadAt(0).serverName, u"default_0");
  EXPECT_EQ(uploads.uploadAt(0).totalSize, 2900);
  EXPECT_EQ(ui.effects(), std::vector<std::string>{"tab 0"});

  settle();
  EXPECT_EQ(list.sections[0].count(), 0);
  EXPECT_EQ(uploads.uploadCount(), 0);
  ASSERT_EQ(list.sections[1].count(), 1);
  EXPECT_EQ(list.itemAt(1, 0)->text, u"foto_1.jpg - 2K");
  EXPECT_EQ(list.itemAt(1, 0)->subText, u"http://d0.example/foto_1.jpg");
  EXPECT_EQ(uploads.historyAt(0).link, u"http://d0.example/foto_1.jpg");
  EXPECT_EQ(uploads.historyAt(0).filePath, fromUtf8(path));
  EXPECT_EQ(ui.clipboard, std::vector<std::u16string>{u"foto_1.jpg - 2K\r\nhttp://d0.example/foto_1.jpg"});
  EXPECT_EQ(ui.effects(), (std::vector<std::string>{"tab 0", "start 3 7000", "start 3 7000", "clipboard", "display",
                                                    "vibrate 4x200/70", "stop 3"}));
  EXPECT_EQ(readFile(server.root + "/foto_1.jpg"), readFile(path));
  // The history reached the file.
  UploadStore reread;
  reread.open(fromUtf8(data.path + "/uploads.xml"));
  EXPECT_EQ(reread.historyCount(), 1);
  EXPECT_EQ(reread.uploadCount(), 0);
}

TEST_F(UploadDispatchTest, NameThatIsNotUtf8UploadsByItsRealBytes) {
  FtpServer server(FtpKind::Pyftpdlib);
  ASSERT_TRUE(server.ok());
  useFtpServer(server);
  // The file browser hands over such a path in its lossless text form.
  const std::string path = localFile("caf\xe9 2.txt", 1500);
  dispatch->startUpload(pathText(path), u"default_1");
  EXPECT_TRUE(takeShownMessages().empty());
  settle();
  ASSERT_EQ(list.sections[1].count(), 1);
  EXPECT_EQ(list.itemAt(1, 0)->subText, u"http://d1.example/caf_2.txt");
  EXPECT_EQ(readFile(server.root + "/caf_2.txt"), readFile(path));
}

TEST_F(UploadDispatchTest, WebUploadKeepsThePlainNameAndDownloads) {
  WebHost webHost;
  ASSERT_TRUE(webHost.ok());
  config.webPort = webHost.port;
  config.resolve = {u"tessarin.example=127.0.0.1", u"*.tessarin.example=127.0.0.1"};
  ASSERT_EQ(applyResolveOverrides(config), 2);
  dispatch->connectUploaders();
  settings.autocopyimlink = 0;
  const std::string path = localFile("Фото 1.jpg", 500);
  dispatch->startUpload(fromUtf8(path), u"Tessarin");
  EXPECT_EQ(list.itemAt(0, 0)->text, u"Фото 1.jpg");
  EXPECT_EQ(uploads.uploadAt(0).serverName, u"Tessarin");
  settle();
  ASSERT_EQ(list.sections[1].count(), 1);
  EXPECT_EQ(list.itemAt(1, 0)->text, u"Фото 1.jpg - 500B");
  const std::string link = toUtf8(list.itemAt(1, 0)->subText);
  ASSERT_EQ(link.rfind("http://tessarin.example/", 0), 0u);
  EXPECT_EQ(webHost.get("/" + link.substr(24)), readFile(path));
  EXPECT_TRUE(ui.clipboard.empty());
}

// The web host over TLS through the engine: yes to its certificate pins it
// in config.xml, and the next upload, from the same uploader, asks nothing.
TEST_F(UploadDispatchTest, WebHostCertificatePinnedOnceAsksNoMore) {
  TestCertificates certs;
  ASSERT_TRUE(certs.ok());
  const auto pair = certs.make("webdispatch", "DNS:tessarin.example,DNS:*.tessarin.example", false);
  ASSERT_FALSE(pair.fingerprint.empty());
  WebHost webHost;
  ASSERT_TRUE(webHost.ok());
  TlsTerminator tls(pair, webHost.port);
  ASSERT_TRUE(tls.ok()) << tls.dir.path;
  config.webPort = tls.port;
  config.webTls = 1;
  config.resolve = {u"tessarin.example=127.0.0.1", u"*.tessarin.example=127.0.0.1"};
  ASSERT_EQ(applyResolveOverrides(config), 2);
  dispatch->connectUploaders();
  settings.autocopyimlink = 0;
  auto run = [&] {
    for (int i = 0; i < 6000 && (workers.runningCount() > 0 || queue.size() > 0); ++i) {
      dispatch->drainEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    settle();
  };
  ui.answer = true;
  for (const char* name : {"one.bin", "two.bin"}) {
    const std::string path = localFile(name, 4000);
    dispatch->startUpload(fromUtf8(path), u"Tessarin");
    run();
    EXPECT_EQ(ui.questions.size(), 1u) << name;
  }
  ASSERT_EQ(list.sections[1].count(), 2);
  const std::string link = toUtf8(list.itemAt(1, 0)->subText);
  ASSERT_EQ(link.rfind("http://tessarin.example/", 0), 0u) << link;
  EXPECT_EQ(webHost.get("/" + link.substr(24)), readFile(localFile("two.bin", 4000)));
  EXPECT_EQ(config.webFingerprint, fromUtf8(pair.fingerprint));
  EXPECT_EQ(UploadConfig::load(fromUtf8(data.path + "/config.xml")).webFingerprint, fromUtf8(pair.fingerprint));
}

TEST_F(UploadDispatchTest, FailureKeepsTheEntryWithItsOffsetAndRestartCompletes) {
  // No automatic retry: the failure stands and the user restarts.
  config.retryCount = 0;
  FtpServer server(FtpKind::Pyftpdlib);
  ASSERT_TRUE(server.ok());
  useFtpServer(server);
  // The first run goes through a relay that freezes at 1 MiB while the
  // server dies. (With the server gone the offset goes back by the window
  // that may have been in flight: an offset past 512 KiB.)
  std::vector<int> ports = {server.port};
  for (int p = server.pasvMin; p <= server.pasvMax; ++p) ports.push_back(p);
  Relay relay("127.0.0.2", ports);
  ASSERT_TRUE(relay.ok());
  relay.planFaults({{1024 * 1024, false, true}});
  ServerEntry mine;
  mine.name = u"myftp";
  mine.host = u"127.0.0.2";
  mine.user = fromUtf8(server.user);
  mine.password = fromUtf8(server.password);
  mine.websrv = u"http://mine.example";
  mine.port = server.port;
  servers.add(mine);
  // Far more than the sockets hold, so that the worker is stuck in the
  // middle of its file while the relay is frozen.
  const std::size_t size = 32 * 1024 * 1024 + 123;
  const std::string path = localFile("big.bin", size);
  std::atomic<bool> killed{false};
  std::thread killer([&] {
    const std::int64_t deadline = monotonicMs() + 30000;
    while (relay.faultsDone() == 0 && monotonicMs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (relay.faultsDone() == 0) return;
    server.kill();
    killed = true;
    relay.freeze(false);
  });
  dispatch->startUpload(fromUtf8(path), u"myftp");
  settle();
  killer.join();
  ASSERT_TRUE(killed.load());
  ASSERT_EQ(list.sections[0].count(), 1);
  const ListItem& row = *list.itemAt(0, 0);
  EXPECT_EQ(workerOf(0), 0u);
  EXPECT_EQ(row.subText.substr(0, 16), u"Ошибка Выгрузки ");
  const UploadEntry entry = uploads.uploadAt(0);
  EXPECT_GE(entry.partial, 512 * 1024);
  EXPECT_EQ(entry.partial % 4096, 0);
  EXPECT_EQ(entry.totalSize, static_cast<std::int32_t>(size));
  const auto effects = ui.effects();
  EXPECT_EQ(std::vector<std::string>(effects.end() - 3, effects.end()),
            (std::vector<std::string>{"display", "vibrate 5x50/30", "stop 3"}));

  ASSERT_TRUE(server.start());
  // The second run straight to the server.
  mine.host = u"127.0.0.1";
  for (int i = 0; i < servers.count(); ++i) {
    ServerEntry e;
    if (servers.entryAt(i, e) && e.name == mine.name) ASSERT_TRUE(servers.update(i, mine));
  }
  dispatch->connectUploaders();
  const std::uintptr_t id = dispatch->restartJob(0);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(workerOf(0), id);
  settle();
  EXPECT_EQ(list.sections[0].count(), 0);
  ASSERT_EQ(list.sections[1].count(), 1);
  EXPECT_EQ(list.itemAt(1, 0)->subText, u"http://mine.example/big.bin");
  EXPECT_EQ(readFile(server.root + "/big.bin"), readFile(path));
}

TEST_F(UploadDispatchTest, RefusalDropsTheEntryAndShowsTheMessage) {
  dispatch->connectUploaders();
  const std::string path = localFile("huge.bin", 0);
  ASSERT_EQ(::truncate(path.c_str(), 5242881), 0);
  config.ftpPort = freePort();
  dispatch->startUpload(fromUtf8(path), u"default_1");
  settle();
  EXPECT_EQ(list.sections[0].count(), 0);
  EXPECT_EQ(uploads.uploadCount(), 0);
  EXPECT_EQ(takeShownMessages(),
            std::vector<std::u16string>{
                u"Размер файла более пяти мегабайт, что для общего сервера недопустимо! Выгрузка прервана..."});
  EXPECT_EQ(ui.effects(), (std::vector<std::string>{"tab 0", "start 3 7000", "display", "vibrate 5x50/30", "stop 3"}));
}

TEST_F(UploadDispatchTest, UnreadableFileIsNotQueued) {
  dispatch->startUpload(fromUtf8(local.path + "/missing.jpg"), u"default_0");
  EXPECT_EQ(takeShownMessages(), std::vector<std::u16string>{u"Файл недоступен - 1..."});
  EXPECT_EQ(uploads.uploadCount(), 0);
  EXPECT_EQ(list.sections[0].count(), 0);
  // An empty destination stops before anything is queued or remembered.
  dispatch->startUpload(fromUtf8(localFile("a.jpg", 10)), u"");
  EXPECT_EQ(uploads.uploadCount(), 0);
  EXPECT_EQ(folders.count(), 0);
  EXPECT_TRUE(ui.calls.empty());
}

TEST_F(UploadDispatchTest, EventsOnRowsAndStore) {
  fakeRow(77, u"a.jpg", 2900);
  const std::u16string longText(120, u's');
  const std::u16string longLink = u"http://x/" + std::u16string(111, u'l');
  for (const UploadEvent& e : {UploadEvent{77, 0, {}, 0}, UploadEvent{77, 1, longText, 0}, UploadEvent{77, 2, {}, 40},
                               UploadEvent{77, 3, {}, 8192}, UploadEvent{77, 4, {}, 0}})
    queue.push(e);
  dispatch->drainEvents();
  EXPECT_EQ(list.itemAt(0, 0)->subText, std::u16string(99, u's'));
  EXPECT_EQ(list.itemAt(0, 0)->progress, 40);
  EXPECT_EQ(uploads.uploadAt(0).partial, 8192);
  queue.push(UploadEvent{77, 7, longLink, 0});
  dispatch->drainEvents();
  // Only the drawn row shortens the link; the store and the clipboard keep
  // it whole, so that it still names the file.
  const std::u16string cut = longLink.substr(0, 99);
  EXPECT_EQ(list.itemAt(1, 0)->subText, cut);
  EXPECT_EQ(list.itemAt(1, 0)->text, u"a.jpg - 2K");
  EXPECT_EQ(uploads.historyAt(0).link, longLink);
  EXPECT_EQ(uploads.historyAt(0).totalSize, 2900);
  EXPECT_EQ(ui.clipboard, std::vector<std::u16string>{u"a.jpg - 2K\r\n" + longLink});
  EXPECT_EQ(uploads.uploadCount(), 0);
  EXPECT_EQ(list.sections[0].count(), 0);

  // Code 5: the row loses its worker, shows the message, the entry stays.
  fakeRow(78, u"b.jpg", 10);
  queue.push(UploadEvent{78, 5, u"Ошибка Выгрузки :( (1)", 0});
  dispatch->drainEvents();
  EXPECT_EQ(workerOf(0), 0u);
  EXPECT_EQ(list.itemAt(0, 0)->subText, u"Ошибка Выгрузки :( (1)");
  EXPECT_EQ(uploads.uploadCount(), 1);

  // The server's reply on a message's second line stays out of the row; a
  // refusal's box shows the whole message.
  fakeRow(79, u"c.jpg", 10);
  queue.push(UploadEvent{79, 5, u"Ошибка инициализации выгрузки\n552 Quota exceeded", 0});
  dispatch->drainEvents();
  EXPECT_EQ(list.itemAt(0, 0)->subText, u"Ошибка инициализации выгрузки");
  fakeRow(80, u"d.jpg", 10);
  takeShownMessages();
  queue.push(UploadEvent{80, 6, u"Файл недоступен...\n550 no", 0});
  dispatch->drainEvents();
  EXPECT_EQ(takeShownMessages(), std::vector<std::u16string>{u"Файл недоступен...\n550 no"});
}

TEST_F(UploadDispatchTest, TheQueueReachesTheFileAtEachChangeAndOffsetsAtMostOnceASecond) {
  std::uint32_t now = 50000;
  front.tickSource = [&now] { return now; };
  dispatch = &attach(front);
  // uploads.xml as a crash would leave it: entry count and the offsets.
  auto onDisk = [this] {
    UploadStore file;
    file.read(fromUtf8(data.path + "/uploads.xml"));
    std::vector<std::int64_t> offsets;
    for (int i = 0; i < file.uploadCount(); ++i) offsets.push_back(file.uploadAt(i).partial);
    return offsets;
  };
  using Offsets = std::vector<std::int64_t>;
  auto offset = [this](std::uintptr_t worker, std::int64_t bytes) {
    queue.push(UploadEvent{worker, kUploadOffset, {}, bytes});
    dispatch->drainEvents();
  };

  // A new entry is on disk before its worker reports anything.
  fakeRow(77, u"a.jpg", 100000);
  EXPECT_EQ(onDisk(), Offsets{0});

  // Within a second of the last save an offset waits, and its save is
  // asked for once, for when the second is over.
  offset(77, 4096);
  now += 300;
  offset(77, 8192);
  EXPECT_EQ(onDisk(), Offsets{0});
  EXPECT_EQ(ui.saveRequests, std::vector<std::uint32_t>{1000});
  now += 700;
  dispatch->savePending();
  EXPECT_EQ(onDisk(), Offsets{8192});
  dispatch->savePending();  // nothing waits: no write
  EXPECT_EQ(onDisk(), Offsets{8192});

  // An offset a second or more after the last save goes at once, and takes
  // a waiting one with it.
  now += 200;
  offset(77, 12288);
  EXPECT_EQ(ui.saveRequests, (std::vector<std::uint32_t>{1000, 800}));
  now += 1100;
  offset(77, 16384);
  EXPECT_EQ(onDisk(), Offsets{16384});
  EXPECT_EQ(ui.saveRequests.size(), 2u);

  // A failure saves the offset it stopped at; the entry stays.
  now += 100;
  offset(77, 20480);
  queue.push(UploadEvent{77, kUploadFailed, u"Ошибка Выгрузки :( (1)", 0});
  dispatch->drainEvents();
  EXPECT_EQ(onDisk(), Offsets{20480});

  // A second upload; the user's stop saves its offset too.
  fakeRow(78, u"b.jpg", 100000);
  EXPECT_EQ(onDisk(), (Offsets{0, 20480}));
  now += 10;
  offset(78, 4096);
  EXPECT_EQ(onDisk(), (Offsets{0, 20480}));
  dispatch->stopJob(0);
  EXPECT_EQ(onDisk(), (Offsets{4096, 20480}));

  // A deletion and a finished upload change the file at once.
  dispatch->deleteJob(0);
  EXPECT_EQ(onDisk(), Offsets{20480});
  fakeRow(79, u"c.jpg", 3000);
  queue.push(UploadEvent{79, kUploadFinished, u"http://d1.example/c.jpg", 0});
  dispatch->drainEvents();
  EXPECT_EQ(onDisk(), Offsets{20480});
  UploadStore file;
  file.open(fromUtf8(data.path + "/uploads.xml"));
  ASSERT_EQ(file.historyCount(), 1);
  EXPECT_EQ(file.historyAt(0).link, u"http://d1.example/c.jpg");
}

TEST_F(UploadDispatchTest, RowsComingAndGoingKeepTheUserSelectionOnItsRow) {
  // Three queued rows: c (10), b (11), a (12) from the top.
  fakeRow(12, u"a.jpg", 10);
  fakeRow(11, u"b.jpg", 10);
  fakeRow(10, u"c.jpg", 10);
  auto selected = [this] { return list.selectedItem() ? list.selectedItem()->text : std::u16string(u"(none)"); };

  // The user has a's row selected (its menu open) when c finishes above it.
  list.selection.section = 0;
  list.selection.item = 2;
  queue.push(UploadEvent{10, 7, u"http://x/c", 0});
  dispatch->drainEvents();
  EXPECT_EQ(selected(), u"a.jpg");

  // b is refused above it: still a.
  queue.push(UploadEvent{11, 6, u"refused", 0});
  dispatch->drainEvents();
  EXPECT_EQ(selected(), u"a.jpg");

  // A history row selected stays on its link while new ones arrive on top.
  list.selection.section = 1;
  list.selection.item = 0;
  ASSERT_EQ(selected(), u"c.jpg - 10B");
  queue.push(UploadEvent{12, 7, u"http://x/a", 0});
  dispatch->drainEvents();
  EXPECT_EQ(selected(), u"c.jpg - 10B");
  EXPECT_EQ(list.selectedItem()->subText, u"http://x/c");

  // The removal of the selected row itself still clears the selection.
  fakeRow(13, u"d.jpg", 10);
  list.selection.section = 0;
  list.selection.item = 0;
  queue.push(UploadEvent{13, 6, u"refused", 0});
  dispatch->drainEvents();
  EXPECT_EQ(selected(), u"(none)");
  takeShownMessages();
}

// The byte count is state: each drain (a frame, a tick) shows it as it
// stands and stores it as the offset; the worker's next event ends it as it
// stood then, and nothing it does to the count afterwards is shown.
TEST_F(UploadDispatchTest, TheByteCountIsShownAndStoredAtEachTickUntilTheNextEvent) {
  fakeRow(81, u"e.jpg", 10000);
  auto progress = std::make_shared<UploadProgress>(10000, UploadProgress::Percent::Whole);
  progress->count(0, 0);
  UploadEvent counting{81, kUploadCounting, {}, 0};
  counting.progress = progress;
  queue.push(UploadEvent{81, kUploadStatus, u"Выгрузка...", 0});
  queue.push(counting);
  dispatch->drainEvents();
  EXPECT_TRUE(dispatch->wantsTicks());
  EXPECT_EQ(list.itemAt(0, 0)->subText, u"Выгружено 0 байт / 0%");
  EXPECT_EQ(uploads.uploadAt(0).partial, 0);

  progress->count(4096, 4096);
  EXPECT_EQ(dispatch->drainEvents(), 0u);  // no event, only the tick
  EXPECT_EQ(list.itemAt(0, 0)->subText, u"Выгружено 4096 байт / 40%");
  EXPECT_EQ(list.itemAt(0, 0)->progress, 40);
  EXPECT_EQ(uploads.uploadAt(0).partial, 4096);

  progress->count(8192, 8192);
  queue.push(UploadEvent{81, kUploadStatus, u"Завершение...", 0});
  dispatch->drainEvents();
  EXPECT_FALSE(dispatch->wantsTicks());
  EXPECT_EQ(list.itemAt(0, 0)->subText, u"Завершение...");
  EXPECT_EQ(list.itemAt(0, 0)->progress, 81);
  EXPECT_EQ(uploads.uploadAt(0).partial, 8192);

  progress->count(9999, 9999);
  dispatch->drainEvents();
  EXPECT_EQ(list.itemAt(0, 0)->subText, u"Завершение...");
  EXPECT_EQ(uploads.uploadAt(0).partial, 8192);
}

// The events of a whole small upload as a worker that never waits sends
// them, all at once.
std::vector<UploadEvent> quickUpload(std::uintptr_t worker, const std::shared_ptr<UploadProgress>& progress) {
  UploadEvent counting{worker, kUploadCounting, {}, 0};
  counting.progress = progress;
  return {UploadEvent{worker, kUploadRunning, {}, 0},
          UploadEvent{worker, kUploadStatus, u"Проверка соединения...", 0},
          UploadEvent{worker, kUploadStatus, u"Открытие соединения...", 0},
          UploadEvent{worker, kUploadStatus, u"Выгрузка...", 0},
          counting,
          UploadEvent{worker, kUploadStatus, u"Завершение...", 0},
          UploadEvent{worker, kUploadStatus, u"Выгружено 10000 байт", 0},
          UploadEvent{worker, kUploadProgress, {}, 100},
          UploadEvent{worker, kUploadOffset, {}, 10000},
          UploadEvent{worker, kUploadFinished, u"http://d1.example/e.jpg", 0}};
}

// On the window's rows the connection check stays in view for 500 ms and
// "Завершение..." for 1000 ms while the upload goes on underneath; what
// comes after waits its turn, the end included. The command line's engine
// (no holds) handles it all at once.
TEST_F(UploadDispatchTest, HeldStepsStayInViewForTheirWhileAndTheEndWaitsItsTurn) {
  std::uint32_t now = 10000;
  front.tickSource = [&now] { return now; };
  front.holdSteps = true;
  dispatch = &attach(front);
  fakeRow(82, u"e.jpg", 10000);
  auto progress = std::make_shared<UploadProgress>(10000, UploadProgress::Percent::Whole);
  progress->count(8192, 8192);
  for (const UploadEvent& e : quickUpload(82, progress)) queue.push(e);
  struct Step {
    std::uint32_t at;
    std::u16string row;  // "" once the row is gone
    int history;
  };
  const Step steps[] = {
      {10000, u"Проверка соединения...", 0}, {10499, u"Проверка соединения...", 0},
      {10500, u"Завершение...", 0},          {11499, u"Завершение...", 0},
      {11500, u"", 1},
  };
  for (const Step& step : steps) {
    now = step.at;
    dispatch->drainEvents();
    SCOPED_TRACE(step.at);
    if (step.row.empty()) {
      EXPECT_EQ(list.sections[0].count(), 0);
    } else {
      ASSERT_EQ(list.sections[0].count(), 1);
      EXPECT_EQ(list.itemAt(0, 0)->subText, step.row);
    }
    EXPECT_EQ(list.sections[1].count(), step.history);
    EXPECT_EQ(dispatch->wantsTicks(), step.history == 0);
  }
  // What is stored came through whole, only later.
  EXPECT_EQ(uploads.historyAt(0).link, u"http://d1.example/e.jpg");
  EXPECT_EQ(uploads.uploadCount(), 0);

  // Without holds: the same events, all handled in one drain.
  front.holdSteps = false;
  dispatch = &attach(front);
  fakeRow(83, u"f.jpg", 10000);
  for (const UploadEvent& e : quickUpload(83, progress)) queue.push(e);
  dispatch->drainEvents();
  EXPECT_EQ(list.sections[0].count(), 0);
  EXPECT_EQ(list.sections[1].count(), 2);
  EXPECT_FALSE(dispatch->wantsTicks());
}

// A stop lets through what the worker reported before it (held behind a step
// in view, or its byte count), so the queue keeps the offset reached; the
// program's end handles what waits at once: nothing reported is lost.
TEST_F(UploadDispatchTest, AStopAndTheEndTakeWhatIsHeldAndTheCountReached) {
  std::uint32_t now = 20000;
  front.tickSource = [&now] { return now; };
  front.holdSteps = true;
  dispatch = &attach(front);
  auto progress = std::make_shared<UploadProgress>(100000, UploadProgress::Percent::Whole);
  progress->count(4096, 4096);

  // Stopped while the connection check is held: the count under it went on.
  fakeRow(84, u"g.jpg", 100000);
  UploadEvent counting{84, kUploadCounting, {}, 0};
  counting.progress = progress;
  for (const UploadEvent& e : {UploadEvent{84, kUploadStatus, u"Проверка соединения...", 0},
                               UploadEvent{84, kUploadStatus, u"Выгрузка...", 0}, counting})
    queue.push(e);
  dispatch->drainEvents();
  EXPECT_EQ(list.itemAt(0, 0)->subText, u"Проверка соединения...");
  progress->count(65536, 65536);
  dispatch->stopJob(0);
  now += 5000;
  dispatch->drainEvents();
  ASSERT_EQ(list.sections[0].count(), 1);
  EXPECT_EQ(list.itemAt(0, 0)->subText, kStoppedByUserStatus);
  EXPECT_EQ(uploads.uploadAt(0).partial, 65536);
  EXPECT_FALSE(dispatch->wantsTicks());
  // Nothing of the stopped worker counts any more.
  progress->count(98304, 98304);
  dispatch->drainEvents();
  EXPECT_EQ(uploads.uploadAt(0).partial, 65536);
  EXPECT_EQ(list.itemAt(0, 0)->subText, kStoppedByUserStatus);
  dispatch->deleteJob(0);

  fakeRow(85, u"h.jpg", 10000);
  progress = std::make_shared<UploadProgress>(10000, UploadProgress::Percent::Whole);
  progress->count(8192, 8192);
  for (const UploadEvent& e : quickUpload(85, progress)) queue.push(e);
  dispatch->drainEvents();
  EXPECT_EQ(list.sections[1].count(), 0);
  dispatch->releaseHeld();
  EXPECT_EQ(list.sections[1].count(), 1);
  EXPECT_EQ(uploads.historyAt(0).link, u"http://d1.example/e.jpg");
  EXPECT_FALSE(dispatch->wantsTicks());
}

// A command's upload handed to the window: its steps are shown at once
// (the command prints each as it comes), though the window holds its own.
TEST_F(UploadDispatchTest, AnUploadStartedWithStepsAtOnceIsNeverHeld) {
  FtpServer server(FtpKind::Pyftpdlib);
  ASSERT_TRUE(server.ok());
  useFtpServer(server);
  std::uint32_t now = 30000;  // the clock stands still: a hold would never end
  front.tickSource = [&now] { return now; };
  front.holdSteps = true;
  dispatch = &attach(front);
  dispatch->connectUploaders();
  dispatch->rebuildDestinations();
  dispatch->startUpload(fromUtf8(localFile("a.bin", 9000)), u"default_1", true);
  settle();
  EXPECT_EQ(list.sections[0].count(), 0);
  ASSERT_EQ(list.sections[1].count(), 1);
  dispatch->startUpload(fromUtf8(localFile("b.bin", 9000)), u"default_1");
  settle();
  ASSERT_EQ(list.sections[0].count(), 1);
  EXPECT_EQ(list.itemAt(0, 0)->subText, u"Проверка соединения...");
  EXPECT_EQ(list.sections[1].count(), 1);
  now += 500;
  dispatch->drainEvents();
  now += 1000;
  dispatch->drainEvents();
  EXPECT_EQ(list.sections[0].count(), 0);
  EXPECT_EQ(list.sections[1].count(), 2);
}

TEST_F(UploadDispatchTest, EventsOfADeletedRowChangeNothing) {
  fakeRow(5, u"kept.jpg", 100);
  for (int code : {1, 2, 3, 5}) queue.push(UploadEvent{999, code, u"text", 50});
  dispatch->drainEvents();
  EXPECT_TRUE(ui.calls.empty());
  EXPECT_EQ(list.itemAt(0, 0)->subText, u"В очереди...");
  EXPECT_EQ(uploads.uploadAt(0).partial, 0);
  queue.push(UploadEvent{999, 6, u"refused", 0});
  queue.push(UploadEvent{999, 7, u"http://link", 0});
  dispatch->drainEvents();
  EXPECT_EQ(list.sections[0].count(), 1);
  EXPECT_EQ(list.sections[1].count(), 0);
  EXPECT_EQ(uploads.uploadCount(), 1);
  EXPECT_EQ(uploads.historyCount(), 0);
  EXPECT_EQ(takeShownMessages(), std::vector<std::u16string>{u"refused"});
  EXPECT_EQ(ui.effects(), (std::vector<std::string>{"display", "vibrate 5x50/30", "stop 3", "display",
                                                    "vibrate 4x200/70", "stop 3"}));
}

TEST_F(UploadDispatchTest, FirstFinishedUploadStopsTheKeepAwakeTimer) {
  fakeRow(1, u"one.jpg", 10);
  fakeRow(2, u"two.jpg", 10);
  for (const UploadEvent& e : {UploadEvent{1, 0, {}, 0}, UploadEvent{2, 0, {}, 0}, UploadEvent{1, 7, u"l1", 0}})
    queue.push(e);
  dispatch->drainEvents();
  EXPECT_EQ(ui.effects(), (std::vector<std::string>{"start 3 7000", "start 3 7000", "clipboard", "display",
                                                    "vibrate 4x200/70", "stop 3"}));
  EXPECT_EQ(list.sections[0].count(), 1);
  EXPECT_EQ(workerOf(0), 2u);
}

TEST_F(UploadDispatchTest, TargetMenu) {
  MenuItemList menu;
  auto rebuild = [&] {
    dispatch->rebuildDestinations();
    fillDestinationMenu(menu, dispatch->destinations());
  };
  rebuild();
  rebuild();
  auto texts = [&] {
    std::vector<std::u16string> out;
    for (const MenuItem& i : menu.items) {
      out.push_back(i.text);
      EXPECT_FALSE(i.isCheckable);
      EXPECT_FALSE(i.isChecked);
    }
    return out;
  };
  EXPECT_EQ(texts(), (std::vector<std::u16string>{u"Tessarin", u"Velmorant сервер", u"Ferrovox сервер"}));
  ServerEntry x;
  x.name = u"x";
  servers.add(x);
  rebuild();
  EXPECT_EQ(texts(), (std::vector<std::u16string>{u"Tessarin", u"Velmorant сервер", u"Ferrovox сервер", u"x"}));
  // The dispatch reads the same table: each item's destination name.
  const Destinations& table = dispatch->destinations();
  ASSERT_EQ(table.count(), 4);
  EXPECT_EQ(table.nameAt(0), u"Tessarin");
  EXPECT_EQ(table.nameAt(1), u"default_0");
  EXPECT_EQ(table.nameAt(2), u"default_1");
  EXPECT_EQ(table.nameAt(3), u"x");
  EXPECT_EQ(table.nameAt(4), u"");
  EXPECT_EQ(table.nameAt(-1), u"");
}

TEST_F(UploadDispatchTest, RecentFoldersFromUploads) {
  dispatch->connectUploaders();
  ServerEntry dead;
  dead.name = u"dead";
  dead.host = u"127.0.0.1";
  dead.port = freePort();
  servers.add(dead);
  std::vector<std::string> dirs;
  for (int i = 0; i < 11; ++i) {
    const std::string d = local.path + "/folder" + std::to_string(i);
    ::mkdir(d.c_str(), 0755);
    writeFile(d + "/f.bin", "x");
    dispatch->startUpload(fromUtf8(d + "/f.bin"), u"dead");
    if (i == 0) dispatch->startUpload(fromUtf8(d + "/f.bin"), u"dead");
  }
  settle();
  EXPECT_EQ(folders.count(), 10);
  std::u16string newest, oldest;
  folders.folderAt(0, newest);
  folders.folderAt(9, oldest);
  EXPECT_EQ(newest, fromUtf8(local.path + "/folder10/"));
  EXPECT_EQ(oldest, fromUtf8(local.path + "/folder1/"));
  EXPECT_EQ(uploads.uploadCount(), 12);
}

TEST_F(UploadDispatchTest, StoppedUploadSendsNothingMore) {
  // A server that accepts and never greets: the worker waits for the reply.
  SilentListener peer;
  ASSERT_NE(peer.port, 0);
  ServerEntry silent;
  silent.name = u"silent";
  silent.host = u"127.0.0.1";
  silent.port = peer.port;
  servers.add(silent);
  dispatch->connectUploaders();
  dispatch->startUpload(fromUtf8(localFile("s.bin", 10)), u"silent");
  const std::uintptr_t id = workerOf(0);
  // 0, 0 and four status texts: the worker now waits for the greeting.
  while (queue.pushed() < 6) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::int64_t start = monotonicMs();
  dispatch->stopWorker(id);
  while (workers.running(id)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LT(monotonicMs() - start, 200);
  EXPECT_EQ(dispatch->drainEvents(), 0u);
  EXPECT_EQ(list.itemAt(0, 0)->subText, u"В очереди...");
}

// The user's stop and delete of a running upload, as the upload row's menu
// calls them: the row shows the stop, the worker's later events are dropped,
// and a deletion leaves neither row nor entry (in the file too).
TEST_F(UploadDispatchTest, StopThenRestartThenDelete) {
  SilentListener peer;
  ASSERT_NE(peer.port, 0);
  ServerEntry silent;
  silent.name = u"silent";
  silent.host = u"127.0.0.1";
  silent.port = peer.port;
  servers.add(silent);
  dispatch->connectUploaders();
  dispatch->startUpload(fromUtf8(localFile("s.bin", 10)), u"silent");
  const std::uintptr_t first = workerOf(0);
  ASSERT_NE(first, 0u);
  while (queue.pushed() < 6) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  dispatch->drainEvents();
  ui.calls.clear();

  std::u16string shownWhileStopping;
  dispatch->stopJob(0, [&] { shownWhileStopping = list.itemAt(0, 0)->subText; });
  EXPECT_EQ(shownWhileStopping, u"Остановка...");
  EXPECT_EQ(list.itemAt(0, 0)->subText, u"Остановленно");
  EXPECT_EQ(workerOf(0), 0u);
  EXPECT_EQ(dispatch->jobAt(0)->state, JobState::Stopped);
  EXPECT_EQ(ui.effects(), std::vector<std::string>{"stop 3"});
  while (workers.running(first)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(dispatch->drainEvents(), 0u);
  // A stop without a worker does nothing.
  dispatch->stopJob(0);
  EXPECT_EQ(ui.effects(), std::vector<std::string>{"stop 3"});

  const std::uintptr_t second = dispatch->restartJob(0);
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  EXPECT_EQ(workerOf(0), second);
  EXPECT_EQ(dispatch->jobAt(0)->state, JobState::Queued);
  EXPECT_EQ(dispatch->restartJob(0), 0u);  // it runs already
  while (queue.pushed() < 6) std::this_thread::sleep_for(std::chrono::milliseconds(2));

  dispatch->deleteJob(0);
  EXPECT_EQ(list.sections[0].count(), 0);
  EXPECT_TRUE(dispatch->jobs().empty());
  EXPECT_EQ(uploads.uploadCount(), 0);
  EXPECT_EQ(ui.effects(), (std::vector<std::string>{"stop 3", "stop 3"}));
  while (workers.running(second)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(dispatch->drainEvents(), 0u);
  UploadStore reread;
  reread.open(fromUtf8(data.path + "/uploads.xml"));
  EXPECT_EQ(reread.uploadCount(), 0);
}

}  // namespace
}  // namespace fv::test

namespace fv::test {
namespace {

// The process ends while a worker waits on the network: no crash, no abort,
// no hang (the registry stops and joins the worker on the way out).
TEST(UploadExit, ProcessExitWithARunningWorker) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setMessagesToStderr(false);
        SilentListener peer;
        if (peer.port == 0) std::exit(4);
        static UploadEventQueue queue;  // destroyed at exit, after the registry stopped the worker
        static UploadWorkers workers;
        static FtpUploader uploader(workers);
        uploader.setEventSink(queue.sink());
        TempDir dir;
        writeFile(dir.path + "/f.bin", "abc");
        ServerEntry e;
        e.name = u"silent";
        e.host = u"127.0.0.1";
        e.port = peer.port;
        uploader.start(fromUtf8(dir.path + "/f.bin"), e, -1, -1, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int code = workers.runningCount() == 1 ? 0 : 3;
        std::error_code ignored;
        std::filesystem::remove_all(dir.path, ignored);  // exit skips the destructor
        std::exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace fv::test

namespace fv::test {
namespace {

// The trust question as the window sees it: asked on the UI thread while
// the worker waits; yes pins the fingerprint in the destination's record
// (servers.xml, or config.xml for a built-in server) and later uploads ask
// nothing; no fails the row with the untrusted text and pins nothing.
TEST_F(UploadDispatchTest, TrustQuestionPinsTheCertificateInTheRecord) {
  TestCertificates certs;
  ASSERT_TRUE(certs.ok());
  const auto pair = certs.make("dispatch", "DNS:localhost,IP:127.0.0.1", false);
  ASSERT_FALSE(pair.fingerprint.empty());
  FtpServerOptions o;
  o.tlsCertFile = pair.certFile;
  o.tlsKeyFile = pair.keyFile;
  FtpServer server(FtpKind::Vsftpd, o);
  ASSERT_TRUE(server.ok());
  useFtpServer(server);

  ServerEntry mine;
  mine.name = u"mine";
  mine.host = u"127.0.0.1";
  mine.user = fromUtf8(server.user);
  mine.password = fromUtf8(server.password);
  mine.websrv = u"https://mine.example";
  mine.port = server.port;
  mine.protocol = u"ftps";
  servers.add(mine);
  servers.save();

  // Handles events as the UI loop does until every worker has ended.
  auto run = [&] {
    for (int i = 0; i < 6000 && (workers.runningCount() > 0 || queue.size() > 0); ++i) {
      dispatch->drainEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    settle();
  };

  const std::string path = localFile("pin.bin", 6000);
  ui.answer = false;
  dispatch->startUpload(fromUtf8(path), u"mine");
  run();
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_NE(ui.questions[0].find(fromUtf8(pair.fingerprint)), std::u16string::npos);
  ASSERT_EQ(list.sections[0].count(), 1);
  EXPECT_EQ(list.itemAt(0, 0)->subText, kCertificateUntrusted);
  ServerEntry stored;
  servers.findByName(u"mine", stored);
  EXPECT_EQ(stored.fingerprint, u"");

  // Yes: pinned in servers.xml, on disk.
  ui.answer = true;
  ASSERT_NE(dispatch->restartJob(0), 0u);
  run();
  ASSERT_EQ(ui.questions.size(), 2u);
  EXPECT_EQ(list.sections[0].count(), 0);
  ASSERT_EQ(list.sections[1].count(), 1);
  EXPECT_TRUE(readFile(server.root + "/pin.bin") == readFile(path));
  ServerStore reread;
  reread.open(fromUtf8(data.path + "/servers.xml"));
  reread.findByName(u"mine", stored);
  EXPECT_EQ(stored.fingerprint, fromUtf8(pair.fingerprint));

  // The next upload needs no question.
  dispatch->startUpload(fromUtf8(localFile("again.bin", 3000)), u"mine");
  run();
  EXPECT_EQ(ui.questions.size(), 2u);
  EXPECT_EQ(list.sections[1].count(), 2);

  // A built-in server's pin goes to config.xml.
  config.ftpProtocol = u"ftps";
  dispatch->startUpload(fromUtf8(localFile("builtin.bin", 3000)), u"default_1");
  run();
  EXPECT_EQ(ui.questions.size(), 3u);
  EXPECT_EQ(config.ftpFingerprint, fromUtf8(pair.fingerprint));
  EXPECT_EQ(UploadConfig::load(fromUtf8(data.path + "/config.xml")).ftpFingerprint, fromUtf8(pair.fingerprint));
  EXPECT_EQ(list.sections[1].count(), 3);
}

}  // namespace
}  // namespace fv::test

namespace fv::test {
namespace {

// A WebDAV server over HTTPS through the engine, as the built-in servers
// (config.xml's ftpProtocol "davs") and as a record of servers.xml: the
// certificate question on the UI thread, yes pins it where the record
// lives, and later uploads ask nothing.
TEST_F(UploadDispatchTest, WebDavTrustQuestionPinsTheCertificateInTheRecord) {
  TestCertificates certs;
  ASSERT_TRUE(certs.ok());
  const auto pair = certs.make("dispatch-dav", "IP:127.0.0.1", false);
  ASSERT_FALSE(pair.fingerprint.empty());
  DavServerOptions o;
  o.tlsCertFile = pair.certFile;
  o.tlsKeyFile = pair.keyFile;
  DavServer server(DavKind::Apache, o);
  if (!server.unavailable.empty()) GTEST_SKIP() << server.unavailable;
  ASSERT_TRUE(server.ok()) << server.log();
  server.makeFolder("shared");
  config.ftpPort = server.port;
  config.ftpFolder = u"shared";
  config.ftpProtocol = u"davs";
  config.default1User = fromUtf8(server.user);
  config.default1Password = fromUtf8(server.password);
  dispatch->connectUploaders();
  auto run = [&] {
    for (int i = 0; i < 6000 && (workers.runningCount() > 0 || queue.size() > 0); ++i) {
      dispatch->drainEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    settle();
  };
  ui.answer = true;
  const std::string path = localFile("builtin.bin", 6000);
  dispatch->startUpload(fromUtf8(path), u"default_1");
  run();
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_NE(ui.questions[0].find(fromUtf8(pair.fingerprint)), std::u16string::npos);
  ASSERT_EQ(list.sections[1].count(), 1);
  EXPECT_EQ(list.itemAt(1, 0)->subText, u"http://d1.example/builtin.bin");
  EXPECT_TRUE(server.file("shared/builtin.bin") == readFile(path));
  EXPECT_EQ(config.ftpFingerprint, fromUtf8(pair.fingerprint));
  EXPECT_EQ(UploadConfig::load(fromUtf8(data.path + "/config.xml")).ftpFingerprint, fromUtf8(pair.fingerprint));
  dispatch->startUpload(fromUtf8(localFile("again.bin", 3000)), u"default_1");
  run();
  EXPECT_EQ(ui.questions.size(), 1u);
  EXPECT_EQ(list.sections[1].count(), 2);

  // A record of servers.xml: its own pin, in servers.xml.
  ServerEntry mine;
  mine.name = u"cloud";
  mine.host = u"127.0.0.1";
  mine.user = fromUtf8(server.user);
  mine.password = fromUtf8(server.password);
  mine.websrv = u"https://cloud.example/s";
  mine.port = server.port;
  mine.folder = u"shared";
  mine.protocol = u"davs";
  servers.add(mine);
  servers.save();
  dispatch->startUpload(fromUtf8(localFile("mine.bin", 3000)), u"cloud");
  run();
  ASSERT_EQ(ui.questions.size(), 2u);
  EXPECT_EQ(list.sections[1].count(), 3);
  ServerStore reread;
  reread.open(fromUtf8(data.path + "/servers.xml"));
  ServerEntry stored;
  reread.findByName(u"cloud", stored);
  EXPECT_EQ(stored.fingerprint, fromUtf8(pair.fingerprint));
}

}  // namespace
}  // namespace fv::test

namespace fv::test {
namespace {

// An SSH server through the engine: the host key question is asked on the
// UI thread, yes pins the key as OpenSSH prints it in servers.xml (or in
// config.xml for a built-in server), later uploads ask nothing, and a
// server whose key was replaced fails the row without asking.
TEST_F(UploadDispatchTest, HostKeyQuestionPinsTheKeyAndAChangedKeyFails) {
  SshServer server;
  if (!server.unavailable.empty()) GTEST_SKIP() << server.unavailable;
  ASSERT_TRUE(server.ok()) << server.log();
  ServerEntry mine;
  mine.name = u"mine";
  mine.host = u"127.0.0.1";
  mine.user = fromUtf8(server.user);
  mine.password = fromUtf8(server.password);
  mine.websrv = u"https://mine.example";
  mine.port = server.port;
  mine.protocol = u"sftp";
  servers.add(mine);
  servers.save();
  dispatch->connectUploaders();
  auto run = [&] {
    for (int i = 0; i < 6000 && (workers.runningCount() > 0 || queue.size() > 0); ++i) {
      dispatch->drainEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    settle();
  };
  auto pinOnDisk = [&] {
    ServerStore reread;
    reread.open(fromUtf8(data.path + "/servers.xml"));
    ServerEntry stored;
    reread.findByName(u"mine", stored);
    return toUtf8(stored.fingerprint);
  };

  const std::string path = localFile("key.bin", 6000);
  ui.answer = true;
  dispatch->startUpload(fromUtf8(path), u"mine");
  run();
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_NE(ui.questions[0].find(fromUtf8(server.fingerprint)), std::u16string::npos);
  ASSERT_EQ(list.sections[1].count(), 1);
  EXPECT_TRUE(server.file("key.bin") == readFile(path));
  EXPECT_EQ(pinOnDisk(), server.fingerprint);

  dispatch->startUpload(fromUtf8(localFile("again.bin", 3000)), u"mine");
  run();
  EXPECT_EQ(ui.questions.size(), 1u);
  EXPECT_EQ(list.sections[1].count(), 2);

  // The server's key replaced: the row fails with the changed-key text, the
  // entry stays queued, the pin stays the old one.
  const std::string oldKey = server.fingerprint;
  ASSERT_TRUE(server.replaceHostKey());
  ASSERT_TRUE(server.start()) << server.log();
  dispatch->startUpload(fromUtf8(localFile("swapped.bin", 3000)), u"mine");
  run();
  EXPECT_EQ(ui.questions.size(), 1u);
  ASSERT_EQ(list.sections[0].count(), 1);
  EXPECT_EQ(list.itemAt(0, 0)->subText, kHostKeyChanged);
  EXPECT_EQ(server.file("swapped.bin"), "");
  EXPECT_EQ(pinOnDisk(), oldKey);

  // A built-in server speaking SFTP: its pin goes to config.xml.
  config.ftpProtocol = u"sftp";
  config.ftpPort = server.port;
  config.default1User = fromUtf8(server.user);
  config.default1Password = fromUtf8(server.password);
  dispatch->startUpload(fromUtf8(localFile("builtin.bin", 3000)), u"default_1");
  run();
  EXPECT_EQ(ui.questions.size(), 2u);
  EXPECT_EQ(toUtf8(config.ftpFingerprint), server.fingerprint);
  EXPECT_EQ(toUtf8(UploadConfig::load(fromUtf8(data.path + "/config.xml")).ftpFingerprint), server.fingerprint);
  EXPECT_TRUE(server.file("builtin.bin") == readFile(local.path + "/builtin.bin"));
}

}  // namespace
}  // namespace fv::test
