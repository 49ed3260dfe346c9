// Listing a folder until its first screen is shown, icons included, against
// `ls -lU` of the same folder in the same run (a stat per entry, as the
// browser needs for the sizes; its process start, timed with `true`, taken
// off) and `ls -f`, and the shell icon lookups a listing costs (one per key
// on the first screen; a full scroll to the end adds one per new key and one
// per program or shortcut file reached).
//
// Usage: browser_bench [--runs N] [files...]   (default: 1000 10000 100000,
// 15 runs)
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "controls/ControlHost.h"
#include "controls/ListView.h"
#include "controls/DrawingResources.h"
#include "gfx/Canvas.h"
#include "desktop/MimeIcons.h"
#include "shell/FileBrowser.h"
#include "shell/IconCache.h"
#include "text/NumberText.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Host : fv::ControlHost {
  void setTimer(int, std::uint32_t) override {}
  void killTimer(int) override {}
  void invalidate(const fv::Rect*, bool) override {}
  void updateWindow() override {}
  int clientWidth() const override { return 480; }
  int clientHeight() const override { return 800; }
  const fv::DrawingResources& drawing() const override { return resources; }
  fv::DrawingResources resources;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A command with its output thrown away; the time includes starting the
// process, as a user of ls pays it too. The start of `true` alone is
// measured as well, so the enumeration part can be told apart.
double runCommand(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto t0 = Clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return msSince(t0);
}

// The figures for one folder of `files` files; false when it cannot be made.
bool figures(int files, int runs) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fv-browser-bench-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return false;
  const std::string folder = std::string(buf.data()) + "/";

  const char* kinds[] = {".txt", ".jpg", ".png", ".pdf", ".mp3", ".avi", ".zip", ".html",
                         ".c",   ".py",  ".odt", ".xml", ".iso", ".gz",  ".exe", ".desktop"};
  const int kindCount = static_cast<int>(sizeof kinds / sizeof *kinds);
  for (int i = 0; i < files; ++i) {
    std::string name = folder + "file" + std::to_string(i) + kinds[i % kindCount];
    int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) {
      if (ftruncate(fd, i * 37) != 0) {}
      close(fd);
    }
  }

  Host host;
  host.resources.build(96, 100, false);
  fv::ListView list;
  list.create(&host, 1504, nullptr);
  list.rect = fv::Rect{0, host.resources.scaling.S(50), 480, 800};
  list.addSection(u"explorer");
  list.sectioned = false;
  fv::IconCache cache;
  std::atomic<int> shellCalls{0};
  cache.shell = [&](const std::string& path, fv::IconKind kind, int size) {
    shellCalls.fetch_add(1);
    return cache.mimeIcons->shellIcon(path, kind, size);
  };
  fv::FileBrowser browser(list, cache);
  browser.setCurrentFolderBytes(folder);

  fv::MemoryCanvas screen(list.viewWidth(), list.viewHeight());
  // The first listing reads the MIME database and indexes the themes.
  auto c0 = Clock::now();
  browser.refreshFolder();
  list.paint(screen.canvas());
  const double coldMs = msSince(c0);

  std::vector<double> listing, ls, lsLong, spawnOnly;
  int firstScreenCalls = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    browser.refreshFolder();
    list.paint(screen.canvas());  // the first screen, drawn
    listing.push_back(msSince(t0));
    firstScreenCalls = cache.shellCalls;
    ls.push_back(runCommand({"ls", "-f", folder}));
    lsLong.push_back(runCommand({"ls", "-lU", folder}));
    spawnOnly.push_back(runCommand({"true"}));
  }
  const int lastVisible = list.lastVisibleRow();
  std::set<std::u16string> firstScreenKeys;
  for (int i = 0; i <= lastVisible && i < browser.rowCount(); ++i) {
    std::u16string key = fv::extensionKey(list.sections[0].items[i].text);
    firstScreenKeys.insert(fv::hasOwnIconSlot(key) ? key + fv::numberText(i) : key);
  }

  // Scroll through the whole folder as a drag does, then end the scroll.
  shellCalls = 0;
  browser.refreshFolder();
  const int listingCalls = shellCalls.load();
  const int R = list.rowHeight();
  auto s0 = Clock::now();
  int steps = 0;
  while (list.offset > list.viewHeight() - list.contentHeight()) {
    list.offset = std::max(list.offset - R, list.viewHeight() - list.contentHeight());
    browser.onScrolling();
    for (int spin = 0; spin < 1000 && !browser.worker().isIdle(); ++spin) {
      if (browser.applyIconResults()) break;
      std::this_thread::yield();
    }
    ++steps;
  }
  browser.onScrollEnded();
  const double scrollMs = msSince(s0);
  int ownSlotRows = 0, resolved = 0;
  std::set<std::u16string> keys;
  for (const fv::ListItem& item : list.sections[0].items) {
    std::u16string key = fv::extensionKey(item.text);
    if (!fv::hasOwnIconSlot(key)) keys.insert(key);
    ownSlotRows += fv::hasOwnIconSlot(key) && item.iconIndex >= 0;
    resolved += item.iconIndex >= 0;
  }

  // As the window lists: the folder lister hands the rows over and the UI
  // loop adds them between frames, a batch per turn.
  fv::FileBrowserHooks hooks;
  hooks.listingReady = [] {};
  fv::FileBrowser background(list, cache, hooks);
  background.setCurrentFolderBytes(folder);
  std::vector<double> held, whole, longestTurn;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    background.refreshFolder();
    list.paint(screen.canvas());
    held.push_back(msSince(t0));
    double longest = 0;
    while (background.isListing()) {
      auto t1 = Clock::now();
      if (background.applyListing()) longest = std::max(longest, msSince(t1));
      else std::this_thread::yield();
    }
    whole.push_back(msSince(t0));
    longestTurn.push_back(longest);
  }

  const double lm = median(listing), lsm = median(ls), sp = median(spawnOnly), llm = median(lsLong);
  std::printf("folder of %d files, %d runs, medians\n", files, runs);
  std::printf("  listFolder + first screen painted with its icons (%d rows): %.2f ms (first, cold: %.2f ms)\n",
              lastVisible + 1, lm, coldMs);
  std::printf("  ls -lU (a stat per entry, as sizes need), process start included: %.2f ms (start of `true` alone: "
              "%.2f ms)\n",
              llm, sp);
  std::printf("  ratio listing / (ls -lU - start):  %.2f (goal at 10,000 files: at most 1.0)\n",
              llm - sp > 0 ? lm / (llm - sp) : 0.0);
  std::printf("  ls -f (process start included):     %.2f ms, ratio listing / (ls -f - start): %.2f\n", lsm,
              lsm - sp > 0 ? lm / (lsm - sp) : 0.0);
  std::printf("  shell lookups per listing: %d for %zu keys on the first screen (own-slot files counted each)\n",
              firstScreenCalls, firstScreenKeys.size());
  std::printf("  full scroll, %d steps in %.1f ms: %d shell lookups (listing %d + scrolling %d) for %zu keys"
              " and %d program/shortcut rows; %d of %d rows with icons\n",
              steps, scrollMs, shellCalls.load(), listingCalls, shellCalls.load() - listingCalls,
              keys.size(), ownSlotRows, resolved, browser.rowCount());
  std::printf("  icon pictures decoded so far: %d\n", cache.mimeIcons->decodedIconCount());
  std::printf("  in the window (rows read in the background): the UI thread held %.2f ms until the first screen"
              " was painted, at most %.2f ms per turn adding rows; all %d rows listed after %.1f ms\n",
              median(held), median(longestTurn), background.rowCount(), median(whole));

  nftw(folder.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
       FTW_DEPTH | FTW_PHYS);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else sizes.push_back(std::max(1, std::atoi(a.c_str())));
  }
  if (sizes.empty()) sizes = {1000, 10000, 100000};
  bool ok = true;
  for (const int files : sizes) ok = figures(files, runs) && ok;
  return ok ? 0 : 1;
}
