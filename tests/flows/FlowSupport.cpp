/*
 * Drives the running program as a user would: send a tap or keys, then poll screenshots, the log
 * or files on disk until the expected state appears or a time-out ends the wait. FlowFtp supplies
 * the server that uploads land on, and the folders.xml helpers write and read back the recent
 * folders. The larger gestures of Flow are built from tapTab, waitMenuOf and chooseFromMenu. Where
 * a wait looks for a changed picture, its reference shot is taken before the tap, since a later
 * one could already hold the change. A failed ASSERT leaves only the helper it is in, so callers
 * wrap helpers in ASSERT_NO_FATAL_FAILURE.
 */
#include "tests/flows/FlowSupport.h"
#include "shell/StoreRecords.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "records/MenuItem.h"
#include "stores/FolderStore.h"
#include "text/Text.h"

namespace fv::flows {

using e2e::findMenu;
using e2e::headerBands;
using e2e::stableShot;
using e2e::waitUntil;

// ---- FlowFtp ----

FlowFtp::FlowFtp() {
  // The served tree sits one level below the temporary folder, which keeps ftpd.log out of it.
  root = dir.path + "/root";
  ::mkdir(root.c_str(), 0755);
  // The control port and the passive range port + 1 to port + 40 take 41 ports, so this count must
  // grow along with --pasv-max. Without a port, ok stays false.
  port = test::freePortRange(42, {"127.0.0.1"});
  if (port <= 0) return;
  ok = child_.spawn(
           {"/usr/bin/python3", std::string(FV_SOURCE_DIR) + "/tests/e2e/e2e_ftpd.py", "--port", std::to_string(port),
            "--root", root, "--account", "velmorant:pw0-e2e:velmorant", "--account", "ferrovox-public:pw1-e2e:public",
            "--account", "dacha:dacha-pw:dacha", "--account", "dacha2:pw-two:dacha2", "--pasv-min",
            std::to_string(port + 1), "--pasv-max", std::to_string(port + 40)},
           {}, dir.path + "/ftpd.log") &&
       test::waitForFtpGreeting(port, 15000);
}

std::string FlowFtp::fileOf(const std::string& folder, const std::string& name) const {
  return root + "/" + folder + "/" + name;
}

bool FlowFtp::waitFile(const std::string& folder, const std::string& name, const std::string& bytes,
                       int timeoutMs) const {
  // Compares the whole content on each poll, so a half-written upload simply fails the comparison
  // and is read again 50 ms later.
  return waitUntil([&] { return test::readFile(fileOf(folder, name)) == bytes; }, timeoutMs, 50);
}

std::vector<std::string> FlowFtp::filesOf(const std::string& folder) const {
  std::vector<std::string> names;
  // A folder that cannot be opened gives the same empty list as an empty one.
  if (DIR* d = ::opendir((root + "/" + folder).c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  // readdir promises no order; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// ---- folders.xml ----

void writeFolders(const std::string& path, const std::vector<RecentFolder>& folders) {
  std::string t = "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<lastfolders version=\"1.0\">\n";
  for (const RecentFolder& f : folders)
    t += "\t<lastfolder>\n\t\t<name>" + f.name + "</name>\n\t\t<folder>" + f.folder + "</folder>\n\t</lastfolder>\n";
  t += "</lastfolders>\n";
  e2e::writeUtf16File(path, t);
}

std::vector<RecentFolder> readFolders(const std::string& path) {
  FolderStore store;
  store.open(fromUtf8(path));
  MenuItemList names;
  fillNameMenu(names, store.names());
  std::vector<RecentFolder> out;
  for (int i = 0; i < store.count(); ++i) {
    std::u16string folder;
    store.folderAt(i, folder);
    // Name i of the menu is paired with folder i of the store; if the menu is shorter, the name is
    // left empty instead of reading past its end.
    out.push_back({i < static_cast<int>(names.items.size()) ? toUtf8(names.items[static_cast<size_t>(i)].text) : "",
                   toUtf8(folder)});
  }
  return out;
}

// ---- Flow ----

void Flow::SetUp() {
  // GTEST_SKIP returns from this function only, so an overriding SetUp must check IsSkipped()
  // before going on.
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
}

void Flow::launch(Program& p, const std::vector<std::string>& args) {
  p.extraEnv["FERROVOX_NO_MESSAGE_BOX"] = "1";
  ASSERT_TRUE(p.start(args));
  ASSERT_TRUE(p.waitWindow()) << p.log();
}

void Flow::quit(Program& p) {
  p.tapLeftSoftKey();
  const auto menu = chooseFromMenu(p, 4, 3);  // "Выход"
  ASSERT_TRUE(menu) << "no main menu";
  EXPECT_EQ(p.waitExit(30000), 0) << p.log();
}

int Flow::messageCount(const Program& p, const std::string& text) {
  const std::string log = p.log();
  // The closing newline keeps a message from matching a longer one that begins with it; trailing
  // blanks in the text count too.
  const std::string line = "ferrovox: " + text + "\n";
  int n = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) ++n;
  return n;
}

bool Flow::waitMessageCount(const Program& p, const std::string& text, int n, int timeoutMs) {
  // The count runs over the whole log, so waiting for a second showing of the same message takes n
  // = 2, not 1.
  return waitUntil([&] { return messageCount(p, text) >= n; }, timeoutMs, 30);
}

// Aims at the middle of either half of the strip: at width 240, x is 60 for tab 0 and 180 for any
// other value.
void Flow::tapTab(const Program& p, int tab) const { p.tap(tab == 0 ? p.width / 4 : p.width * 3 / 4, kTabHeight / 2); }

Box Flow::listArea(const Image& s) const { return Box{0, kTabHeight, s.width, e2e::barTopOf(s)}; }

bool Flow::waitFilesTab(const Program& p) const {
  return p.waitShot([&](const Image& s) { return !findMenu(s) && headerBands(s).empty(); }, 10000);
}

bool Flow::waitUploadsTab(const Program& p) const {
  return p.waitShot([&](const Image& s) { return !findMenu(s) && headerBands(s).size() == 2; }, 10000);
}

std::optional<Box> Flow::waitMenuOf(const Program& p, int n, const std::optional<Box>& previous, int timeoutMs) const {
  std::optional<Box> menu;
  const bool found = p.waitShot(
      [&](const Image& s) {
        menu = findMenu(s);
        if (!menu) return false;
        // A following menu with exactly the same box as the previous one would be taken for it,
        // and the wait would time out.
        if (previous && menu->left == previous->left && menu->right == previous->right && menu->top == previous->top &&
            menu->bottom == previous->bottom)
          return false;
        // Rounding absorbs a few pixels of border: a height of 163 is 4.075 rows and counts as 4.
        return static_cast<int>(std::lround(static_cast<double>(menu->height()) / kRowHeight)) == n;
      },
      timeoutMs);
  // After a time-out, menu may still hold a box that was rejected, so it must not be returned.
  if (!found) return std::nullopt;
  return menu;
}

std::optional<Box> Flow::chooseFromMenu(const Program& p, int n, int i, const std::optional<Box>& previous) const {
  const auto menu = waitMenuOf(p, n, previous);
  if (!menu) {
    ADD_FAILURE() << "no menu of " << n << " items";
    return std::nullopt;
  }
  p.tapMenuItem(*menu, n, i);
  return menu;
}

void Flow::settingsItem(const Program& p, int i) {
  p.tapLeftSoftKey();
  const auto main = chooseFromMenu(p, 4, 2);  // "Настройки"
  ASSERT_TRUE(main);
  // Passing main keeps the first menu, if still on screen, from being considered as the settings
  // menu.
  ASSERT_TRUE(chooseFromMenu(p, 6, i, main));
}

std::optional<Box> Flow::openFileMenu(const Program& p, int row) {
  const Image before = p.shot();
  const int top = kTabHeight + kRowHeight * row;
  p.tap(p.width / 2, rowY(row));
  // A row selected already opens the menu at once; otherwise it shows as
  // selected and the second tap activates it.
  std::optional<Box> menu;
  const bool changed = p.waitShot(
      [&](const Image& s) {
        menu = findMenu(s);
        // Only the strip of this row is compared, for row 2 the pixels from y = 130 to 170, so
        // changes elsewhere do not count as a selection.
        return menu || !s.sameRegion(before, 0, top, s.width, top + kRowHeight);
      },
      10000);
  if (menu) return menu;
  if (!changed) return std::nullopt;
  p.tap(p.width / 2, rowY(row));
  return p.waitMenu();
}

Image Flow::waitListChange(const Program& p, const Image& before) {
  const Box area = listArea(before);
  const bool changed = p.waitShot(
      [&](const Image& s) {
        // Shots with a menu open are passed over, because a menu covering the list would look like
        // a new listing.
        return !findMenu(s) && !s.sameRegion(before, area.left, area.top, area.right, area.bottom);
      },
      10000);
  EXPECT_TRUE(changed) << "the list did not change";
  return stableShot(p);
}

void Flow::enterFolder(const Program& p, int row) {
  const Image before = p.shot();
  const int top = kTabHeight + kRowHeight * row;
  p.tap(p.width / 2, rowY(row));
  ASSERT_TRUE(
      p.waitShot([&](const Image& s) { return !s.sameRegion(before, 0, top, s.width, top + kRowHeight); }, 10000))
      << "row " << row << " not selected";
  // The highlight has already altered the list area, so the wait for the new listing needs this
  // second reference; against the first shot it would succeed at once.
  const Image selected = p.shot();
  p.tap(p.width / 2, rowY(row));
  waitListChange(p, selected);
}

void Flow::uploadRow(const Program& p, int row, int target, int targets) {
  const auto fileMenu = openFileMenu(p, row);
  ASSERT_TRUE(fileMenu) << "no file menu for row " << row;
  p.tapMenuItem(*fileMenu, 2, 1);  // "Выгрузить"
  // Both menus can follow on the same tap position, so the file menu's box is excluded while
  // waiting for the destinations.
  ASSERT_TRUE(chooseFromMenu(p, targets, target, fileMenu));
  ASSERT_TRUE(waitUploadsTab(p)) << "the upload did not select the uploads tab";
}

void Flow::openRecent(const Program& p, int n, int i) {
  const Image before = stableShot(p);
  tapTab(p, 1);  // the selected tab again: the recent folders
  ASSERT_TRUE(chooseFromMenu(p, n, i));
  waitListChange(p, before);
}

void Flow::goUp(const Program& p) {
  const Image before = stableShot(p);
  p.tapRightSoftKey();
  waitListChange(p, before);
}

void Flow::typeText(const Program& p, const std::string& text) {
  // xdotool types into whichever window has the focus, hence the synchronous focus change first.
  x.tool({"xdotool", "windowfocus", "--sync", p.window()});
  x.tool({"xdotool", "type", "--delay", "20", text});
}

void Flow::typeRussian(const Program& p, const std::string& text) {
  // xdotool would type Cyrillic on the US layout by remapping a spare key
  // per letter, which a client reading the keymap late loses; a Russian
  // layout has the letters on keys of their own.
  x.tool({"setxkbmap", "ru"});
  typeText(p, text);
  // Later typeText calls rely on the US layout for Latin text such as hosts and passwords.
  x.tool({"setxkbmap", "us"});
}

void Flow::keys(const Program& p, const std::string& name, int repeat) {
  x.tool({"xdotool", "windowfocus", "--sync", p.window()});
  x.tool({"xdotool", "key", "--delay", "20", "--repeat", std::to_string(repeat), name});
}

void Flow::keep(const Image& shot, const std::string& name) {
  const char* folder = std::getenv("FV_FLOW_SHOTS");
  if (!folder || !*folder || shot.empty()) return;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The test's name goes in front, so equal shot names from different tests do not overwrite each
  // other.
  shot.savePng(std::string(folder) + "/" + (info ? std::string(info->name()) + "-" : "") + name + ".png");
}

std::string Flow::makeFile(const std::string& path, size_t size, std::uint32_t seed) {
  const std::string bytes = test::makeBytes(size, seed);
  test::writeFile(path, bytes);
  // The caller keeps the content to compare with what arrives on the server, as waitFile does.
  return bytes;
}

}  // namespace fv::flows
