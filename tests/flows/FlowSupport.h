// What the user-flow tests share: the end-to-end harness of tests/e2e (a
// private Xvfb, the real program, screenshots), an FTP server of their own
// with the two built-in accounts and two more for servers the user adds, and
// the gestures a user makes: tabs, rows, menus, soft keys, typing.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"

namespace fv::flows {

using e2e::Box;
using e2e::Image;
using e2e::Program;

// pyftpdlib on loopback (tests/e2e/e2e_ftpd.py) with the accounts
// velmorant / pw0-e2e (folder "velmorant", default_0), ferrovox-public /
// pw1-e2e ("public", default_1), dacha / dacha-pw ("dacha") and dacha2 /
// pw-two ("dacha2").
class FlowFtp {
 public:
  FlowFtp();
  bool ok = false;
  int port = 0;
  // The path of a file an account's folder holds.
  std::string fileOf(const std::string& folder, const std::string& name) const;
  // Waits until the file there has exactly these bytes.
  bool waitFile(const std::string& folder, const std::string& name, const std::string& bytes,
                int timeoutMs = 30000) const;
  // The names in an account's folder, sorted.
  std::vector<std::string> filesOf(const std::string& folder) const;

  test::TempDir dir;
  std::string root;

 private:
  test::Child child_;
};

// A recent folder for folders.xml.
struct RecentFolder {
  std::string name, folder;
};
void writeFolders(const std::string& path, const std::vector<RecentFolder>& folders);
// folders.xml read back with the program's store: (name, folder), newest first.
std::vector<RecentFolder> readFolders(const std::string& path);

// Layout of the main window at 96 dpi.
inline constexpr int kTabHeight = 50;
inline constexpr int kRowHeight = 40;

class Flow : public ::testing::Test {
 protected:
  void SetUp() override;

  // Starts the program with messages on its standard error only, and waits
  // for its first frame.
  void launch(Program& p, const std::vector<std::string>& args = {});
  // "Меню" → "Выход"; the exit code is 0.
  void quit(Program& p);
  // How many times a message was shown ("ferrovox: <text>" lines).
  static int messageCount(const Program& p, const std::string& text);
  bool waitMessageCount(const Program& p, const std::string& text, int n, int timeoutMs = 10000);

  void tapTab(const Program& p, int tab) const;
  // The file browser is shown (no header bands of the uploads list) or the
  // uploads list is.
  bool waitFilesTab(const Program& p) const;
  bool waitUploadsTab(const Program& p) const;
  // The list area (between the tab strip and the soft-key bar).
  Box listArea(const Image& s) const;
  // The centre of row i of the file browser.
  int rowY(int i) const { return kTabHeight + kRowHeight * i + kRowHeight / 2; }

  // A menu other than `previous` (a menu that follows another on the same
  // tap), with n items (its height in rows); nothing after the time-out.
  std::optional<Box> waitMenuOf(const Program& p, int n, const std::optional<Box>& previous = std::nullopt,
                                int timeoutMs = 10000) const;
  // Waits for a menu of n items and taps item i; the menu's box.
  std::optional<Box> chooseFromMenu(const Program& p, int n, int i,
                                    const std::optional<Box>& previous = std::nullopt) const;
  // "Меню" → "Настройки" → item i of the settings menu.
  void settingsItem(const Program& p, int i);

  // Opens the file menu of row i: a first tap selects the row, a second on
  // the selected row activates it. The menu's box.
  std::optional<Box> openFileMenu(const Program& p, int row);
  // Enters the folder of row i (not selected yet) and waits for its listing.
  void enterFolder(const Program& p, int row);
  // Row i's file → "Выгрузить" → item target of the destination menu of
  // targets items; waits for the uploads tab.
  void uploadRow(const Program& p, int row, int target, int targets = 3);
  // The recent folder i of the folder menu (tap the selected "Файлы" tab),
  // of n items, and waits for its listing.
  void openRecent(const Program& p, int n, int i);
  // "Вверх" and the new listing.
  void goUp(const Program& p);
  // Waits until the list area differs from before and stays still.
  Image waitListChange(const Program& p, const Image& before);

  // Keyboard input to the focused window.
  void typeText(const Program& p, const std::string& text);
  void typeRussian(const Program& p, const std::string& text);
  void keys(const Program& p, const std::string& name, int repeat = 1);

  // With FV_FLOW_SHOTS set to a folder, saves the shot there as <name>.png
  // (for looking at a failing flow).
  static void keep(const Image& shot, const std::string& name);

  std::string makeFile(const std::string& path, size_t size, std::uint32_t seed);

  e2e::XServer x{1024, 1024};
  e2e::Sandbox box;
};

}  // namespace fv::flows
