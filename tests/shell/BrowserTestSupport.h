// Fixture folders on disk, an owner window that records, and a browser
// wired to a list the way the main window wires explorerList.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "controls/ControlHost.h"
#include "controls/ListView.h"
#include "controls/DrawingResources.h"
#include "shell/FileBrowser.h"
#include "shell/IconCache.h"
#include "text/NumberText.h"
#include "xml/XmlNode.h"

namespace fv::testing {

// A fresh folder under $TMPDIR (or /tmp), removed with all it holds.
class TempTree {
 public:
  TempTree() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/fv-browser-XXXXXX";
    std::unique_ptr<char[]> buf(new char[pattern.size() + 1]);
    std::copy(pattern.begin(), pattern.end(), buf.get());
    buf[pattern.size()] = '\0';
    if (mkdtemp(buf.get())) root_ = std::string(buf.get()) + "/";
  }
  ~TempTree() {
    if (root_.empty()) return;
    nftw(root_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
         16, FTW_DEPTH | FTW_PHYS);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // Ends with "/".
  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + rel; }

  void folder(const std::string& rel) const { ASSERT_EQ(0, mkdir(path(rel).c_str(), 0755)) << rel; }
  // A file of the given size (sparse, so large sizes cost nothing).
  void file(const std::string& rel, off_t size = 0) const {
    int fd = open(path(rel).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << rel;
    ASSERT_EQ(0, ftruncate(fd, size));
    close(fd);
  }
  void text(const std::string& rel, const std::string& content) const {
    int fd = open(path(rel).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << rel;
    ASSERT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
    close(fd);
  }

 private:
  std::string root_;
};

// The index held by a dictionary entry, -1 for none.
inline int textNumberOf(const XmlNode& entry) {
  const char16_t* text = entry.textAt(0);
  return text ? textNumber(text) : -1;
}

struct QuietHost : ControlHost {
  int invalidations = 0;
  void setTimer(int, std::uint32_t) override {}
  void killTimer(int) override {}
  void invalidate(const Rect*, bool) override { ++invalidations; }
  void updateWindow() override {}
  int clientWidth() const override { return 240; }
  int clientHeight() const override { return 320; }
  const DrawingResources& drawing() const override { return resources; }
  DrawingResources resources;
};

// explorerList as the main window makes it (96 dpi, zoom 100: rows of 40
// pixels, a 270-pixel view below the 50-pixel tab strip), with its cache
// and browser. The shell is counted.
struct BrowserRig {
  QuietHost host;
  ListView list;
  IconCache cache;
  std::atomic<int> shellCalls{0};
  std::unique_ptr<FileBrowser> browser;
  int menuX = 0, menuY = -100, menuOpens = 0;
  std::string opened;

  explicit BrowserRig(bool countShell = true) {
    host.resources.build(96, 100, false);
    list.create(&host, 1504, nullptr);
    list.rect = Rect{0, 50, 240, 320};
    list.showSeparators = false;
    list.addSection(u"explorer");
    list.appendItem(0, kBrowserPlaceholder, u"", -1, -1, false);
    list.sectioned = false;
    list.pathRightAligned = true;
    if (countShell) {
      cache.shell = [this](const std::string& path, IconKind kind, int size) {
        shellCalls.fetch_add(1);
        return cache.mimeIcons->shellIcon(path, kind, size);
      };
    }
    FileBrowserHooks hooks;
    hooks.openFileMenu = [this](int x, int y) {
      menuX = x;
      menuY = y;
      ++menuOpens;
    };
    hooks.openFile = [this](const std::string& p) { opened = p; };
    browser = std::make_unique<FileBrowser>(list, cache, std::move(hooks));
  }

  std::vector<std::u16string> texts() {
    std::vector<std::u16string> out;
    for (const ListItem& item : list.sections[0].items) out.push_back(item.text);
    return out;
  }
  int indexOf(std::u16string_view text) {
    auto& items = list.sections[0].items;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].text == text) return static_cast<int>(i);
    return -1;
  }
  void select(int row) {
    list.selection.section = 0;
    list.selection.item = row;
    list.selection.isHeader = false;
  }
  const ListItem& row(int i) { return list.sections[0].items[static_cast<std::size_t>(i)]; }
};

}  // namespace fv::testing
