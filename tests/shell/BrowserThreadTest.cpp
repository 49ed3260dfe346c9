// The icon worker beside the UI thread: scrolling a 5,000-entry folder while
// icons load, relisting in the middle of a pass, and a clean stop. Run under
// ThreadSanitizer in CI (LABELS threaded): the UI thread paints, scrolls and
// stores icons while the worker fetches, and no access may race.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/shell/BrowserTestSupport.h"
#include "shell/FolderLister.h"
#include "system/FileSystem.h"
#include "gfx/Canvas.h"
#include "text/Text.h"

namespace fv::testing {
namespace {

const char* const kExtensions[] = {".txt", ".jpg", ".png", ".pdf", ".mp3", ".avi", ".zip", ".gz",
                                   ".html", ".c", ".py", ".odt", ".xml", ".iso", ".exe", ".desktop"};

// A wake-up signal as the main window's loop gets one from iconsReady.
struct Wakeups {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  void post() {
    std::lock_guard<std::mutex> lock(m);
    ++count;
    cv.notify_all();
  }
  bool waitBeyond(int seen, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, limit, [&] { return count > seen; });
  }
  int now() {
    std::lock_guard<std::mutex> lock(m);
    return count;
  }
};

// What painting reads: every visible row's texts, icon index and picture.
std::uint64_t paintLikeTheList(BrowserRig& rig, MemoryCanvas& screen) {
  rig.list.paint(screen.canvas());
  std::uint64_t sum = 0;
  const int R = rig.list.rowHeight();
  const auto& items = rig.list.sections[0].items;
  int first = std::max(0, -rig.list.offset / R);
  for (int i = first; i <= rig.list.lastVisibleRow() && i < static_cast<int>(items.size()); ++i) {
    sum += items[i].text.size() + items[i].subText.size();
    if (const Bitmap* icon = rig.list.icons ? rig.list.icons(items[i].iconIndex) : nullptr)
      for (std::uint32_t px : icon->pixels) sum += px >> 24;
  }
  return sum;
}

TEST(BrowserThreads, ScrollingAFolderOf5000WhileIconsLoad) {
  TempTree t;
  for (int i = 0; i < 5000; ++i)
    t.file("item" + std::to_string(i) + kExtensions[i % (sizeof kExtensions / sizeof *kExtensions)], i);
  Wakeups wake;
  BrowserRig rig;
  // The rig's browser has no wake-up hook: make one that has.
  FileBrowserHooks hooks;
  hooks.iconsReady = [&] { wake.post(); };
  rig.browser = std::make_unique<FileBrowser>(rig.list, rig.cache, std::move(hooks));
  rig.browser->listFolder(t.root());
  ASSERT_EQ(5000, rig.browser->rowCount());
  const int firstScreenCalls = rig.shellCalls.load();

  MemoryCanvas screen(rig.list.viewWidth(), rig.list.viewHeight());
  const int R = rig.list.rowHeight();
  std::uint64_t painted = 0;
  int applied = 0;
  // Drag down the folder a few pixels per step, as ListScrolling comes in,
  // draining the worker's results whenever it woke us.
  for (int step = 0; step < 1500; ++step) {
    rig.list.offset -= R / 3;
    rig.browser->onScrolling();
    if (step % 4 == 0) wake.waitBeyond(wake.now(), std::chrono::milliseconds(2));
    applied += rig.browser->applyIconResults();
    painted += paintLikeTheList(rig, screen);
  }
  // Wait for the last pass and finish the scroll as a release does.
  for (int i = 0; i < 200 && !rig.browser->worker().isIdle(); ++i) {
    wake.waitBeyond(wake.now() - 1, std::chrono::milliseconds(10));
    rig.browser->applyIconResults();
  }
  rig.browser->onScrollEnded();
  painted += paintLikeTheList(rig, screen);

  EXPECT_GT(rig.browser->worker().passes(), 10);
  EXPECT_GT(applied, 10);
  EXPECT_GT(painted, 0u);
  // Rows the worker reached have their icons; programs and shortcuts each
  // got a slot of their own, every other key at most one shell call.
  const int last = rig.list.lastVisibleRow();
  for (int i = std::max(1, last - 8); i <= last; ++i) EXPECT_GE(rig.row(i).iconIndex, 0) << i;
  // Every type seen on the way down is in the dictionary now, so the end of
  // the scroll gave every row of those types its icon.
  for (int i = 0; i < 5000; ++i) {
    std::u16string ext = extensionKey(rig.row(i).text);
    if (!hasOwnIconSlot(ext)) {
      ASSERT_GE(rig.row(i).iconIndex, 0) << i;
    }
  }
  EXPECT_LE(rig.cache.count, 5000);
  EXPECT_LE(rig.cache.count, rig.cache.capacity);
  EXPECT_GT(rig.browser->worker().shellCalls(), 0);
  EXPECT_GT(rig.shellCalls.load(), firstScreenCalls);
}

TEST(BrowserThreads, RelistingDuringAPassDropsItsResults) {
  TempTree t;
  t.folder("a");
  for (int i = 0; i < 40; ++i) t.file("a/f" + std::to_string(i) + ".k" + std::to_string(i), 1);
  t.folder("b");
  for (int i = 0; i < 40; ++i) t.file("b/g" + std::to_string(i) + ".txt", 1);
  // A slow shell, so the relist surely lands in the middle of the pass.
  std::mutex gate;
  gate.lock();
  BrowserRig rig(false);
  std::atomic<bool> armed{false};
  const std::thread::id ui = std::this_thread::get_id();
  rig.cache.shell = [&, ui](const std::string& path, IconKind kind, int size) {
    if (std::this_thread::get_id() != ui && armed.exchange(false)) {
      std::lock_guard<std::mutex> wait(gate);
    }
    return MimeIcons().drawnIcon(kind, size);
  };
  Wakeups wake;
  FileBrowserHooks hooks;
  hooks.iconsReady = [&] { wake.post(); };
  rig.browser = std::make_unique<FileBrowser>(rig.list, rig.cache, std::move(hooks));
  rig.browser->listFolder(t.path("a/"));
  armed = true;  // the worker's first call waits at the gate
  rig.list.offset = -10 * rig.list.rowHeight();
  rig.browser->onScrolling();
  ASSERT_FALSE(rig.browser->worker().isIdle());
  rig.browser->listFolder(t.path("b/"));  // the worker is still in its first call
  const int countAfterRelist = rig.cache.count;
  gate.unlock();
  ASSERT_TRUE(wake.waitBeyond(0, std::chrono::seconds(10)));
  EXPECT_FALSE(rig.browser->applyIconResults());  // an older listing's pass
  EXPECT_TRUE(rig.browser->worker().isIdle());
  EXPECT_EQ(countAfterRelist, rig.cache.count);
  for (int i = 0; i < rig.browser->rowCount(); ++i) {
    int index = rig.row(i).iconIndex;
    EXPECT_TRUE(index == -1 || index < rig.cache.count) << i;
  }
}

TEST(BrowserThreads, StopsCleanlyInTheMiddleOfAPass) {
  TempTree t;
  for (int i = 0; i < 60; ++i) t.file("x" + std::to_string(i) + ".e" + std::to_string(i), 1);
  std::atomic<int> wakeups{0};
  std::atomic<bool> entered{false};
  {
    BrowserRig rig(false);
    const std::thread::id ui = std::this_thread::get_id();
    rig.cache.shell = [ui, &entered](const std::string&, IconKind kind, int size) {
      // Slow on the worker only, so the stop surely comes mid-pass.
      if (std::this_thread::get_id() != ui) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      return MimeIcons().drawnIcon(kind, size);
    };
    FileBrowserHooks hooks;
    hooks.iconsReady = [&] { wakeups.fetch_add(1); };
    rig.browser = std::make_unique<FileBrowser>(rig.list, rig.cache, std::move(hooks));
    rig.browser->listFolder(t.root());
    rig.list.offset = -20 * rig.list.rowHeight();
    rig.browser->onScrolling();
    EXPECT_FALSE(rig.browser->worker().isIdle());
    for (int i = 0; i < 2000 && !entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(entered);
    rig.browser.reset();  // joins the worker in the middle of its first call
  }
  EXPECT_EQ(0, wakeups.load());  // the cut pass sent nothing
}

TEST(BrowserThreads, ResumeWhileBusyIsLost) {
  IconWorker worker([](const std::string&, IconKind kind, int size) { return MimeIcons().drawnIcon(kind, size); },
                    nullptr);
  IconJob job;
  job.requests.push_back({1, u".txt", "/x/a.txt", true});
  EXPECT_TRUE(worker.isIdle());
  EXPECT_TRUE(worker.resume(job));
  EXPECT_FALSE(worker.resume(job));  // not idle until its results are taken
  IconBatch batch;
  for (int i = 0; i < 1000 && !worker.takeResults(batch); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(1u, batch.results.size());
  EXPECT_TRUE(batch.results[0].fetched);
  EXPECT_NE(nullptr, batch.results[0].icon);
  EXPECT_TRUE(worker.isIdle());
  EXPECT_TRUE(worker.resume(job));
  worker.stop();
  EXPECT_FALSE(worker.resume(job));
}

// The browser as the main window wires it: the folder lister's wake-ups
// posted to the "UI loop" (this thread), which adds the rows and paints.
struct BackgroundListing {
  Wakeups wake;
  int cursorOn = 0, cursorOff = 0;
  explicit BackgroundListing(BrowserRig& rig) {
    FileBrowserHooks hooks;
    hooks.listingReady = [this] { wake.post(); };
    hooks.waitCursor = [this](bool on) { (on ? cursorOn : cursorOff)++; };
    rig.browser = std::make_unique<FileBrowser>(rig.list, rig.cache, std::move(hooks));
  }
  // Turns of the loop until the listing is read; false on time-out.
  bool pump(BrowserRig& rig, MemoryCanvas& screen) {
    for (int turn = 0; turn < 20000 && rig.browser->isListing(); ++turn) {
      const int seen = wake.now();
      if (!rig.browser->applyListing()) wake.waitBeyond(seen, std::chrono::milliseconds(5));
      paintLikeTheList(rig, screen);
    }
    return !rig.browser->isListing();
  }
};

// The names of a folder in the order the file system gives them.
std::vector<std::u16string> enumerationOrder(const std::string& folder) {
  std::vector<std::u16string> names;
  forEachFolderEntry(folder, false, [&](const FolderEntry& e) {
    names.push_back(displayName(e.name));
    return true;
  });
  return names;
}

TEST(BrowserThreads, ALargeFolderIsReadInTheBackgroundAndEveryRowArrivesOnceInOrder) {
  TempTree t;
  for (int i = 0; i < 30000; ++i) t.file("f" + std::to_string(i) + kExtensions[i % 16], i);
  BrowserRig rig;
  BackgroundListing ui(rig);
  MemoryCanvas screen(rig.list.viewWidth(), rig.list.viewHeight());
  rig.browser->firstWaitMs = 0;  // the rows read so far at once, the rest as they come
  rig.browser->listFolder(t.root());
  const int shownAtOnce = rig.browser->rowCount();
  const bool stillReading = rig.browser->isListing();
  paintLikeTheList(rig, screen);
  ASSERT_TRUE(ui.pump(rig, screen));
  // 500 entries or more keep the file system's order, now as before.
  EXPECT_EQ(rig.texts(), enumerationOrder(t.root()));
  EXPECT_EQ(ui.cursorOn, 1);
  EXPECT_EQ(ui.cursorOff, 1);
  EXPECT_TRUE(stillReading);
  EXPECT_LT(shownAtOnce, 30000);
  EXPECT_GT(ui.wake.now(), 0);
  // The first screen has its icons, and each row its size text.
  for (int i = 0; i <= rig.list.lastVisibleRow(); ++i) EXPECT_GE(rig.row(i).iconIndex, 0) << i;
  const int row = rig.indexOf(u"f1040.txt");
  ASSERT_GE(row, 0);
  EXPECT_EQ(rig.row(row).subText, u"1K");
  EXPECT_EQ(rig.cache.capacity, 30000);
}

TEST(BrowserThreads, ANewListingWhileAFolderIsReadShowsOnlyTheNewFolder) {
  TempTree t;
  t.folder("big");
  for (int i = 0; i < 30000; ++i) t.file("big/n" + std::to_string(i) + ".txt");
  t.folder("small");
  t.file("small/b.txt");
  t.file("small/A.txt");
  t.folder("small/z");
  BrowserRig rig;
  BackgroundListing ui(rig);
  MemoryCanvas screen(rig.list.viewWidth(), rig.list.viewHeight());
  rig.browser->firstWaitMs = 0;
  rig.browser->listFolder(t.root() + "big/");
  rig.browser->applyListing();
  EXPECT_TRUE(rig.browser->isListing());
  rig.browser->listFolder(t.root() + "small/");
  ASSERT_TRUE(ui.pump(rig, screen));
  // Later wake-ups of the old listing add nothing.
  for (int i = 0; i < 20; ++i) {
    rig.browser->applyListing();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(rig.texts(), (std::vector<std::u16string>{u"z", u"A.txt", u"b.txt"}));
  EXPECT_EQ(rig.browser->rowPathBytes(1), t.root() + "small/A.txt");
  EXPECT_EQ(ui.cursorOn, ui.cursorOff);
}

TEST(BrowserThreads, TheListerHandsOverInBatchesAndDropsAnOldListing) {
  TempTree t;
  for (int i = 0; i < 3000; ++i) t.file("e" + std::to_string(i));
  Wakeups wake;
  FolderLister lister([&] { wake.post(); });
  lister.start(7, t.root());
  std::vector<std::u16string> names;
  FolderBatch batch;
  bool done = false;
  for (int turn = 0; turn < 100000 && !done; ++turn) {
    const int seen = wake.now();
    if (!lister.take(batch, 100)) {
      wake.waitBeyond(seen, std::chrono::milliseconds(5));
      continue;
    }
    EXPECT_EQ(batch.generation, 7u);
    EXPECT_LE(batch.entries.size(), 100u);
    for (const FolderEntry& e : batch.entries) names.push_back(displayName(e.name));
    done = batch.done;
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(names, enumerationOrder(t.root()));
  EXPECT_FALSE(lister.take(batch, 100)) << "the end goes over once";

  // A new listing at once drops what the old one read.
  t.folder("one");
  t.file("one/only");
  lister.start(8, t.root());
  lister.start(9, t.root() + "one/");
  lister.waitFor(SIZE_MAX, 5000);
  std::vector<std::string> got;
  while (lister.take(batch, SIZE_MAX)) {
    EXPECT_EQ(batch.generation, 9u);
    for (const FolderEntry& e : batch.entries) got.push_back(e.name);
    if (batch.done) break;
  }
  EXPECT_EQ(got, std::vector<std::string>{"only"});
}

}  // namespace
}  // namespace fv::testing
