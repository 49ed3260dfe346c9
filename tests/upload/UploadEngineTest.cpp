// The engine on its own, as a front end without a window drives it: its
// table of jobs and its reports, with real stores and a real FTP peer; no
// list, no widget.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "system/Message.h"
#include "shell/StoreRecords.h"
#include "tests/upload/EngineParts.h"
#include "tests/upload/UploadFixtures.h"
#include "text/Text.h"
#include "net/Resolver.h"
#include "upload/UploadDispatch.h"
#include "upload/UploadWorkers.h"

namespace fv::test {
namespace {

// Every report as one line.
struct RecordingReports : UploadReports {
  std::vector<std::string> lines;
  void jobsLoaded(const std::vector<QueuedUpload>& jobs) override {
    lines.push_back("loaded " + std::to_string(jobs.size()));
  }
  void jobAdded(const QueuedUpload& job) override {
    lines.push_back("added " + toUtf8(job.title) + " | " + toUtf8(job.status));
  }
  void jobChanged(int index, const QueuedUpload& job) override {
    lines.push_back("changed " + std::to_string(index) + " " + toUtf8(job.status) + " " +
                    std::to_string(job.progress));
  }
  void historyAdded(const std::u16string& title, const std::u16string& link) override {
    lines.push_back("history " + toUtf8(title) + " | " + toUtf8(link));
  }
  void jobRemoved(int index) override { lines.push_back("removed " + std::to_string(index)); }
};

struct QuietUi : UploadUi {
  std::vector<std::u16string> told;
  void tell(const std::u16string& message) override { told.push_back(message); }
  void setClipboardText(const std::u16string&) override {}
  void displayOn() override {}
  void vibrate(int, int, int) override {}
  void setKeepAwake(bool) override {}
  void showUploads() override {}
  // These tests meet no server that needs vouching for; a question is a no.
  bool askYesNo(const std::u16string&) override { return false; }
};

class UploadEngineTest : public ::testing::Test, protected EngineParts {
 protected:
  void SetUp() override {
    config.ftpHost = u"127.0.0.1";
    config.default0Web = u"http://d0.example";
    engine = &attach(reports, ui);
  }
  void TearDown() override { EXPECT_TRUE(workers.waitIdle(10000)); }

  RecordingReports reports;
  QuietUi ui;
  UploadDispatch* engine = nullptr;
};

TEST_F(UploadEngineTest, AJobFromQueuedToHistory) {
  FtpServer server(FtpKind::Pyftpdlib);
  ASSERT_TRUE(server.ok());
  config.ftpPort = server.port;
  config.default0User = fromUtf8(server.user);
  config.default0Password = fromUtf8(server.password);
  engine->connectUploaders();
  const std::string path = local.path + "/Фото 1.jpg";
  writeFile(path, makeBytes(2900, 3));

  engine->startUpload(fromUtf8(path), u"default_0");
  ASSERT_EQ(engine->jobs().size(), 1u);
  const QueuedUpload& job = engine->jobs()[0];
  EXPECT_EQ(job.destination, u"default_0");
  EXPECT_EQ(job.path, fromUtf8(path));
  EXPECT_EQ(job.totalSize, 2900);
  EXPECT_EQ(job.offset, 0);
  EXPECT_EQ(job.state, JobState::Queued);
  EXPECT_NE(job.worker, 0u);
  EXPECT_EQ(engine->indexOfWorker(job.worker), 0);
  EXPECT_EQ(job.title, u"foto_1.jpg");
  EXPECT_EQ(reports.lines, std::vector<std::string>{"added foto_1.jpg | В очереди..."});

  // The worker's events, handled one by one: the first status makes the job
  // run; at the end it goes to the history and leaves the table.
  ASSERT_TRUE(workers.waitIdle(60000));
  UploadEvent e;
  bool sawRunning = false;
  while (queue.pop(&e)) {
    engine->onUploadEvent(e);
    if (!engine->jobs().empty() && engine->jobs()[0].state == JobState::Running) sawRunning = true;
  }
  EXPECT_TRUE(sawRunning);
  EXPECT_TRUE(engine->jobs().empty());
  ASSERT_GE(reports.lines.size(), 4u);
  EXPECT_EQ(reports.lines[reports.lines.size() - 2], "history foto_1.jpg - 2K | http://d0.example/foto_1.jpg");
  EXPECT_EQ(reports.lines.back(), "removed 0");
  EXPECT_EQ(uploads.uploadCount(), 0);
  EXPECT_EQ(uploads.historyAt(0).link, u"http://d0.example/foto_1.jpg");
  EXPECT_TRUE(ui.told.empty());
  EXPECT_TRUE(takeShownMessages().empty());  // messages go through the front end only
}

TEST_F(UploadEngineTest, QueueLoadedAtStartIsStoppedWithTheStoreRowValues) {
  uploads.addUpload(u"default_1", u"/data/Фото 2.jpg", 300, 1200);
  uploads.addUpload(u"Tessarin", u"/data/" + std::u16string(120, u'я') + u".bin", 5, 0);
  uploads.addUpload(u"mine", u"/data/over.bin", 900, 600);
  engine->loadQueue();
  EXPECT_EQ(reports.lines, std::vector<std::string>{"loaded 3"});
  // The rows the store itself would list at start-up.
  ListSection rows;
  fillUnfinishedSection(rows, uploads);
  ASSERT_EQ(engine->jobs().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const QueuedUpload& job = engine->jobs()[static_cast<size_t>(i)];
    const UploadEntry entry = uploads.uploadAt(i);
    EXPECT_EQ(job.destination, entry.serverName);
    EXPECT_EQ(job.path, entry.filePath);
    EXPECT_EQ(job.offset, entry.partial);
    EXPECT_EQ(job.totalSize, entry.totalSize);
    EXPECT_EQ(job.state, JobState::Stopped);
    EXPECT_EQ(job.worker, 0u);
    EXPECT_EQ(job.title, rows.items[static_cast<size_t>(i)].text);
    EXPECT_EQ(job.status, rows.items[static_cast<size_t>(i)].subText);
    EXPECT_EQ(job.progress, rows.items[static_cast<size_t>(i)].progress);
  }
  EXPECT_EQ(engine->jobs()[0].progress, 100);
  EXPECT_EQ(engine->jobs()[1].title.size(), 99u);
  EXPECT_EQ(engine->jobs()[2].title, u"foto_2.jpg");
  EXPECT_EQ(engine->jobs()[2].progress, 25);

  // An empty queue reports nothing.
  TempDir other;
  Settings otherSettings;
  UploadEngine none(setupIn(other, otherSettings), UploadFrontEnd{&reports, &ui});
  none.open();
  EXPECT_TRUE(none.jobs().empty());
  EXPECT_EQ(reports.lines.size(), 1u);
}

TEST_F(UploadEngineTest, EventsFindTheirJobByWorkerIdentity) {
  UploadEntry a;
  a.serverName = u"default_1";
  a.filePath = u"/tmp/a.bin";
  a.totalSize = 100;
  UploadEntry b = a;
  b.filePath = u"/tmp/b.bin";
  engine->addJob(a, u"a.bin");
  engine->attachWorker(0, 41);
  engine->addJob(b, u"b.bin");
  engine->attachWorker(0, 42);
  // b is job 0, a job 1.
  EXPECT_EQ(engine->indexOfWorker(41), 1);
  EXPECT_EQ(engine->indexOfWorker(42), 0);
  EXPECT_EQ(engine->indexOfWorker(0), -1);
  engine->onUploadEvent(UploadEvent{41, 3, {}, 4096});
  engine->onUploadEvent(UploadEvent{41, 2, {}, 250});
  EXPECT_EQ(engine->jobs()[1].offset, 4096);
  EXPECT_EQ(uploads.uploadAt(1).partial, 4096);
  EXPECT_EQ(engine->jobs()[1].progress, 100);
  EXPECT_EQ(engine->jobs()[0].offset, 0);
  engine->onUploadEvent(UploadEvent{42, 5, u"failed", 0});
  EXPECT_EQ(engine->jobs()[0].state, JobState::Failed);
  EXPECT_EQ(engine->jobs()[0].worker, 0u);
  EXPECT_EQ(engine->indexOfWorker(42), -1);
  engine->onUploadEvent(UploadEvent{41, 6, u"refused", 0});
  ASSERT_EQ(engine->jobs().size(), 1u);
  EXPECT_EQ(engine->jobs()[0].path, u"/tmp/b.bin");
  EXPECT_EQ(uploads.uploadAt(0).filePath, u"/tmp/b.bin");
  EXPECT_EQ(ui.told, std::vector<std::u16string>{u"refused"});
  EXPECT_EQ(reports.lines, (std::vector<std::string>{"added a.bin | В очереди...", "added b.bin | В очереди...",
                                                     "changed 1 В очереди... 100", "changed 0 failed 0",
                                                     "removed 1"}));
}

// Sizes and offsets of a file over 2 GiB pass through the engine whole: the
// queue entry of a real (sparse) 3 GiB file, the offsets its worker reports,
// and the history entry at the end.
TEST_F(UploadEngineTest, FilesOver2GiBKeepTheirSizesAndOffsets) {
  constexpr std::int64_t kThreeGiB = 3221225472;
  const std::string path = local.path + "/big.img";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kThreeGiB), 0);
  ::close(fd);
  engine->startUpload(fromUtf8(path), u"default_0");
  ASSERT_EQ(engine->jobs().size(), 1u);
  EXPECT_EQ(engine->jobs()[0].totalSize, kThreeGiB);
  EXPECT_EQ(uploads.uploadAt(0).totalSize, kThreeGiB);
  // (Its worker refuses it for the shared server's limit; the events of a
  // worker of our own follow.)
  engine->stopWorker(engine->jobs()[0].worker);
  engine->attachWorker(0, 77);
  for (const std::int64_t offset : {std::int64_t{2147483648}, kThreeGiB - 4096}) {
    engine->onUploadEvent(UploadEvent{77, 3, {}, offset});
    EXPECT_EQ(engine->jobs()[0].offset, offset);
    EXPECT_EQ(uploads.uploadAt(0).partial, offset);
  }
  engine->onUploadEvent(UploadEvent{77, 7, u"http://d0.example/big.img", 0});
  EXPECT_TRUE(engine->jobs().empty());
  ASSERT_EQ(uploads.historyCount(), 1);
  EXPECT_EQ(uploads.historyAt(0).totalSize, kThreeGiB);
  ASSERT_GE(reports.lines.size(), 2u);
  EXPECT_EQ(reports.lines[reports.lines.size() - 2], "history big.img - 3072M | http://d0.example/big.img");
  EXPECT_EQ(reports.lines.back(), "removed 0");
}

// What the stores and config.xml have to say when the engine opens them (a
// file too large to read, set aside; a journal of another uploads.xml) and
// later (a server record that is not there) goes to the front end's tell,
// word for word, and nowhere else: a front end that handed its upload to a
// window hears it, a command line prints it once.
TEST(UploadEngineMessages, StoreMessagesReachTheFrontEndsTellAndNothingElse) {
  setMessagesToStderr(false);
  takeShownMessages();
  struct Case {
    const char* file;    // the data file made unreadable
    std::uint64_t size;  // sparse size; 0: a few bytes of garbage
    // The expected text around the name the file was set aside as.
    std::u16string before, after;
  };
  const Case cases[] = {
      {"uploads.xml", kUploadsMaxBytes + 2, u"Файл uploads.xml больше 1 ГБ и не прочитан; он отложен как ",
       u", начат новый."},
      {"servers.xml", kDataFileMaxBytes + 2, u"Файл servers.xml больше 256 МБ и не прочитан; он отложен как ",
       u", начат новый."},
      {"folders.xml", kDataFileMaxBytes + 2, u"Файл folders.xml больше 256 МБ и не прочитан; он отложен как ",
       u", начат новый."},
      {"config.xml", kDataFileMaxBytes + 2, u"Файл config.xml больше 256 МБ и не прочитан; он отложен как ",
       u", начат новый."},
      {"uploads.xml.journal", 0, u"Журнал uploads.xml.journal не относится к uploads.xml и не применён; он отложен как ",
       u"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir folder;
    const std::string path = folder.file(c.file);
    writeFile(path, "not a file of ours");
    if (c.size > 0) ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
    Settings settings;
    UploadEngineSetup setup = EngineParts::setupIn(folder, settings);
    setup.config.reset();  // config.xml is read by the engine itself
    RecordingReports reports;
    QuietUi ui;
    UploadEngine engine(std::move(setup), UploadFrontEnd{&reports, &ui});
    engine.open();
    const std::vector<std::string> aside = folder.names(std::string(c.file) + ".bad-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ui.told, std::vector<std::u16string>{c.before + fromUtf8(aside[0]) + c.after});
    EXPECT_TRUE(takeShownMessages().empty()) << "a message went past the front end";

    // Later: a record the server dialog asks for is not there.
    ui.told.clear();
    EXPECT_FALSE(engine.serverStore().update(3, ServerEntry()));
    EXPECT_EQ(ui.told, std::vector<std::u16string>{u"Сервер в конфигурационном файле отсутствует"});
    EXPECT_TRUE(takeShownMessages().empty());
  }
  setResolveOverrides({});
}

}  // namespace
}  // namespace fv::test
