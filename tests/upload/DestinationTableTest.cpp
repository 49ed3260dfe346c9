// The destination table: its entries and kinds as the menu, the dispatch
// and the command line read them, the protocols of server records, and the
// dispatch starting each kind's worker (against pyftpdlib on loopback), or
// telling the user through its UI when no worker thread can be made.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "records/MenuItem.h"
#include "stores/UploadConfig.h"
#include "tests/upload/EngineParts.h"
#include "tests/upload/UploadFixtures.h"
#include "text/Text.h"
#include "stores/UploaderStore.h"
#include "upload/Destinations.h"
#include "upload/HttpUploader.h"
#include "upload/ServerUploader.h"
#include "upload/UploadDispatch.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FV_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FV_UNDER_SANITIZER 1
#endif

namespace fv::test {
namespace {

struct NoReports : UploadReports {
  void jobsLoaded(const std::vector<QueuedUpload>&) override {}
  void jobAdded(const QueuedUpload&) override {}
  void jobChanged(int, const QueuedUpload&) override {}
  void historyAdded(const std::u16string&, const std::u16string& link) override { links.push_back(link); }
  void jobRemoved(int) override {}
  std::vector<std::u16string> links;
};

// Keeps what the dispatch tells the user.
struct TellingUi : UploadUi {
  std::vector<std::u16string> told;
  void tell(const std::u16string& message) override { told.push_back(message); }
  void setClipboardText(const std::u16string&) override {}
  void displayOn() override {}
  void vibrate(int, int, int) override {}
  void setKeepAwake(bool) override {}
  void showUploads() override {}
  bool askYesNo(const std::u16string&) override { return false; }
};

ServerEntry serverNamed(const std::u16string& name, const std::u16string& protocol = u"") {
  ServerEntry e;
  e.name = name;
  e.host = u"127.0.0.1";
  e.port = 9;
  e.protocol = protocol;
  e.websrv = u"http://" + name + u".example";
  return e;
}

TEST(DestinationTable, EntriesKeepTheirKindAndWholeNameInMenuOrder) {
  TempDir dir;
  ServerStore servers;
  servers.open(fromUtf8(dir.path + "/servers.xml"));
  // Longer than a menu item holds: the menu shortens the label, never the
  // name the upload goes to.
  const std::u16string longName(kMenuTextMax + 40, u'я');
  servers.add(serverNamed(u"Дача", u"sftp"));
  servers.add(serverNamed(longName));
  Destinations table;
  table.rebuild(servers, {"Dock"});

  struct Expected {
    std::u16string name;
    DestinationKind kind;
    int index;
  };
  const std::vector<Expected> expected = {
      {u"Tessarin", DestinationKind::Web, -1},     {u"default_0", DestinationKind::Builtin, 0},
      {u"default_1", DestinationKind::Builtin, 1}, {u"Дача", DestinationKind::Server, 0},
      {longName, DestinationKind::Server, 1},      {u"Dock", DestinationKind::Custom, -1},
  };
  ASSERT_EQ(table.count(), static_cast<int>(expected.size()));
  for (int i = 0; i < table.count(); ++i) {
    SCOPED_TRACE(i);
    const Destination* d = table.at(i);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name, expected[static_cast<size_t>(i)].name);
    EXPECT_EQ(d->kind, expected[static_cast<size_t>(i)].kind);
    EXPECT_EQ(d->index, expected[static_cast<size_t>(i)].index);
    EXPECT_EQ(table.find(d->name), d);
  }
  EXPECT_EQ(table.at(-1), nullptr);
  EXPECT_EQ(table.at(table.count()), nullptr);
  EXPECT_EQ(table.find(u"nobody"), nullptr);
  EXPECT_EQ(table.labels()[1], u"Velmorant сервер");
  EXPECT_EQ(table.labels()[2], u"Ferrovox сервер");

  MenuItemList menu;
  menu.setItems(table.labels());
  EXPECT_EQ(menu.items[4].text.size(), kMenuTextMax);

  // The names an imported uploader may not take: every entry's but the
  // uploaders'.
  EXPECT_EQ(reservedDestinationNames(servers),
            (std::vector<std::string>{"Tessarin", "default_0", "default_1", "Дача", toUtf8(longName)}));
}

TEST(DestinationTable, BuiltinServerNamesAndNumbersGoBothWays) {
  for (int i = 0; i < kBuiltinServerCount; ++i) {
    EXPECT_EQ(builtinServerIndex(builtinServerName(i)), i);
    EXPECT_EQ(UploadConfig().builtinServer(i).name, builtinServerName(i));
  }
  for (const std::u16string_view other : {u"", u"default_", u"default_2", u"Default_0", u"default_0 ", u"Tessarin"})
    EXPECT_EQ(builtinServerIndex(other), -1) << toUtf8(std::u16string(other));
}

// Each protocol of the worker table is one the server store reads back from
// its own text, and the record's protocol picks exactly that worker.
TEST(DestinationTable, EveryProtocolOfTheWorkerTableIsReadBackFromItsText) {
  ASSERT_FALSE(serverProtocolWorkers().empty());
  for (const ServerProtocolWorker& w : serverProtocolWorkers()) {
    SCOPED_TRACE(toUtf8(w.text));
    EXPECT_EQ(protocolOf(w.text), w.protocol);
    EXPECT_EQ(serverWorkerFor(w.protocol), w.run);
    EXPECT_NE(w.run, nullptr);
    EXPECT_NE(unknownProtocolText(u"x").find(w.text), std::u16string::npos);
  }
  EXPECT_EQ(serverWorkerFor(ServerProtocol::Unknown), nullptr);
}

class DestinationDispatchTest : public ::testing::Test, protected EngineParts {
 protected:
  void SetUp() override {
    config.ftpHost = u"127.0.0.1";
    config.default0Web = u"http://d0.example";
    dispatch = &attach(reports, ui);
    dispatch->connectUploaders();
  }
  void TearDown() override { EXPECT_TRUE(workers.waitIdle(20000)); }

  std::string localFile(const std::string& name, std::size_t size) {
    const std::string path = local.path + "/" + name;
    writeFile(path, makeBytes(size, 9));
    return path;
  }
  // Handles the events until the job table is empty (or time runs out).
  bool runToEnd() {
    for (int waited = 0; waited < 30000; waited += 10) {
      dispatch->drainEvents();
      if (dispatch->jobs().empty()) return true;
      usleep(10000);
    }
    return false;
  }

  NoReports reports;
  TellingUi ui;
  UploadDispatch* dispatch = nullptr;
};

// The menu hands over the entry itself: a server whose name is longer than
// a menu item still gets its upload (the name is never read back from the
// menu), and its restart from the queue finds it by the name kept there.
TEST_F(DestinationDispatchTest, TheChosenEntryUploadsToItsServerWhateverTheMenuShows) {
  FtpServer server(FtpKind::Pyftpdlib);
  ASSERT_TRUE(server.ok()) << server.unavailable;
  const std::u16string longName(kMenuTextMax + 40, u'z');
  ServerEntry record = serverNamed(longName);
  record.port = server.port;
  record.user = fromUtf8(server.user);
  record.password = fromUtf8(server.password);
  record.websrv = u"http://long.example";
  servers.add(record);
  dispatch->rebuildDestinations();
  MenuItemList menu;
  menu.setItems(dispatch->destinations().labels());
  ASSERT_EQ(menu.count(), 4);
  const Destination* chosen = dispatch->destinations().at(3);
  ASSERT_NE(chosen, nullptr);

  const std::string path = localFile("chosen.bin", 7000);
  dispatch->startUpload(fromUtf8(path), *chosen);
  EXPECT_TRUE(ui.told.empty()) << toUtf8(ui.told.front());
  ASSERT_EQ(uploads.uploadCount(), 1);
  EXPECT_EQ(uploads.uploadAt(0).serverName, longName);
  ASSERT_TRUE(runToEnd());
  EXPECT_EQ(reports.links, std::vector<std::u16string>{u"http://long.example/chosen.bin"});
  EXPECT_EQ(readFile(server.root + "/chosen.bin"), readFile(path));
}

// An uploader removed after the menu was made: its entry is taken by name,
// as a queue entry's would be, and the upload goes where that name leads
// (no server of the name: the first built-in one, with its message).
TEST_F(DestinationDispatchTest, AnUploaderGoneSinceTheMenuWasMadeIsTakenByItsName) {
  // The engine's own uploaders folder and worker, in its data folder.
  uploaders.open(fromUtf8(data.path + "/"));
  dispatch = &attach(reports, ui);
  dispatch->connectUploaders();
  const UploaderStore::Imported imported = uploaders.importText(
      R"({"Version": "16.1.0", "Name": "Gone", "RequestMethod": "POST", "RequestURL": "http://127.0.0.1:9/up",
          "Body": "MultipartFormData", "FileFormName": "file", "URL": "{json:url}"})",
      {});
  ASSERT_TRUE(imported.ok) << imported.reason;
  dispatch->rebuildDestinations();
  ASSERT_EQ(dispatch->destinations().count(), 4);
  const Destination entry = *dispatch->destinations().at(3);
  ASSERT_EQ(entry.kind, DestinationKind::Custom);
  ASSERT_TRUE(uploaders.remove("Gone"));

  dispatch->startUpload(fromUtf8(localFile("late.bin", 100)), entry);
  EXPECT_EQ(ui.told, std::vector<std::u16string>{u"указан несуществующий сервер, запускаю отправку на \"default_0\" "});
  ASSERT_EQ(uploads.uploadCount(), 1);
  EXPECT_EQ(uploads.uploadAt(0).serverName, builtinServerName(0));
  workers.stopAll();
}

#ifndef FV_UNDER_SANITIZER
// The process's address space in bytes, from /proc.
std::uint64_t addressSpaceNow() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}
#endif

// With no room left for a worker thread's stack, no worker starts: the
// dispatch tells the user once through its UI (so a command that handed the
// upload over hears it), and the entry stays queued for a later start. Each
// kind's start is tried in a child process whose address space is capped.
TEST_F(DestinationDispatchTest, AWorkerThatCannotStartIsToldThroughTheUiAndTheEntryStays) {
#ifdef FV_UNDER_SANITIZER
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address space limit";
#else
  servers.add(serverNamed(u"ssh", u"sftp"));
  const std::string path = localFile("stays.bin", 3000);
  for (const std::u16string& name : {std::u16string(u"Tessarin"), builtinServerName(0), std::u16string(u"ssh")}) {
    SCOPED_TRACE(toUtf8(name));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A thread's stack (8 MiB) no longer fits; the heap keeps some room.
      const rlim_t cap = addressSpaceNow() + 2 * 1024 * 1024;
      const rlimit limit{cap, cap};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
      dispatch->startUpload(fromUtf8(path), name);
      if (ui.told != std::vector<std::u16string>{u"Поток не создается"}) _exit(11);
      if (dispatch->jobs().size() != 1 || dispatch->jobs()[0].worker != 0) _exit(12);
      if (uploads.uploadCount() != 1 || uploads.uploadAt(0).serverName != name) _exit(13);
      // The user's own restart from the queue is told the same.
      if (dispatch->restartJob(0) != 0) _exit(14);
      if (ui.told.size() != 2 || ui.told[1] != u"Поток не создается") _exit(15);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // The parent's own start, with no cap, runs its worker.
  dispatch->startUpload(fromUtf8(path), builtinServerName(0));
  EXPECT_TRUE(ui.told.empty());
  ASSERT_EQ(dispatch->jobs().size(), 1u);
  EXPECT_NE(dispatch->jobs()[0].worker, 0u);
  workers.stopAll();
#endif
}

}  // namespace
}  // namespace fv::test
