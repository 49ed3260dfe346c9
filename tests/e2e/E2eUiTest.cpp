// The program as a user meets it: first start and quit, the tabs and the
// soft keys, the menus, the colour scheme, a rotation.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"

namespace fv::e2e {
namespace {

using test::readFile;
using test::writeFile;

std::string golden(const std::string& name) {
  return readFile(std::string(FV_SOURCE_DIR) + "/tests/stores/golden/" + name);
}

class E2eUi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  }

  // Starts the program and waits for its first frame.
  void launch(Program& p, const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(p.start(args));
    ASSERT_TRUE(p.waitWindow()) << p.log();
  }
  // The right soft key on the uploads tab ends the program.
  void quit(Program& p) {
    p.tapRightSoftKey();
    EXPECT_EQ(p.waitExit(20000), 0) << p.log();
  }
  void tapTab(const Program& p, int tab) const { p.tap(tab == 0 ? p.width / 4 : p.width * 3 / 4, 20); }

  XServer x{1024, 1024};
  Sandbox box;
};

// ---- data files ------------------------------------------------------------

TEST_F(E2eUi, FirstStartCreatesTheDataFilesAndQuitWritesWhatItMust) {
  Program p(x, box);
  launch(p);
  // While the window is up: each store has written its empty root, the
  // settings their empty element (the defaults are written at exit).
  EXPECT_EQ(readFile(box.file("settings.xml")), golden("settings_empty.xml"));
  EXPECT_EQ(readFile(box.file("servers.xml")), golden("servers_empty.xml"));
  EXPECT_EQ(readFile(box.file("uploads.xml")), golden("uploads_fresh.xml"));
  EXPECT_EQ(readFile(box.file("folders.xml")), golden("folders_empty.xml"));
  const FileStamp settings = stampOf(box.file("settings.xml"));
  const FileStamp servers = stampOf(box.file("servers.xml"));
  const FileStamp uploads = stampOf(box.file("uploads.xml"));
  const FileStamp folders = stampOf(box.file("folders.xml"));
  ASSERT_TRUE(settings.exists && servers.exists && uploads.exists && folders.exists);
  // The window carries the application icon.
  std::string icon;
  ASSERT_EQ(x.tool({"xprop", "-id", p.window(), "_NET_WM_ICON"}, &icon), 0);
  EXPECT_NE(icon.find("Icon (64 x 64)"), std::string::npos) << icon.substr(0, 200);
  // Its class is the desktop entry's name and StartupWMClass.
  std::string wmClass;
  ASSERT_EQ(x.tool({"xprop", "-id", p.window(), "WM_CLASS"}, &wmClass), 0);
  EXPECT_EQ(wmClass, "WM_CLASS(STRING) = \"ferrovox\", \"ferrovox\"\n");
  const std::string entry = readFile(std::string(FV_SOURCE_DIR) + "/resources/ferrovox.desktop");
  EXPECT_NE(entry.find("\nStartupWMClass=ferrovox\n"), std::string::npos);

  quit(p);
  // settings.xml is written at every exit (a rename: a new inode);
  // servers.xml, folders.xml and uploads.xml only when they changed, and no
  // journal is left beside uploads.xml.
  const FileStamp settings2 = stampOf(box.file("settings.xml"));
  const FileStamp uploads2 = stampOf(box.file("uploads.xml"));
  EXPECT_EQ(settings2.bytes, golden("settings_defaults_96dpi.xml"));
  EXPECT_NE(settings2.inode, settings.inode);
  EXPECT_EQ(uploads2.bytes, golden("uploads_fresh.xml"));
  EXPECT_EQ(uploads2.inode, uploads.inode);
  EXPECT_FALSE(stampOf(box.file("uploads.xml.journal")).exists);
  EXPECT_EQ(stampOf(box.file("servers.xml")).inode, servers.inode);
  EXPECT_EQ(stampOf(box.file("servers.xml")).bytes, servers.bytes);
  EXPECT_EQ(stampOf(box.file("folders.xml")).inode, folders.inode);
  EXPECT_EQ(stampOf(box.file("folders.xml")).bytes, folders.bytes);
  // The window kept the size it opened at: no size to remember.
  EXPECT_FALSE(stampOf(box.file("window.xml")).exists);

  // The second start reads what the first left and changes nothing of it.
  Program again(x, box);
  launch(again);
  EXPECT_EQ(stampOf(box.file("settings.xml")).inode, settings2.inode);
  EXPECT_EQ(stampOf(box.file("uploads.xml")).inode, uploads2.inode);
  quit(again);
  EXPECT_EQ(readFile(box.file("settings.xml")), golden("settings_defaults_96dpi.xml"));
  EXPECT_EQ(readFile(box.file("uploads.xml")), golden("uploads_fresh.xml"));
  EXPECT_EQ(stampOf(box.file("servers.xml")).inode, servers.inode);
  EXPECT_EQ(stampOf(box.file("folders.xml")).inode, folders.inode);
}

// ---- tabs and soft keys ------------------------------------------------------

TEST_F(E2eUi, TabsSwitchByTapWithOnePulseAndTheRightSoftKeyFollows) {
  // Two recent folders: a folder and its subfolder, each with files of its
  // own, so that "up" shows a listing of its own.
  const std::string top = box.files + "/top";
  const std::string inner = top + "/inner";
  ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
  writeFile(top + "/alpha.txt", "alpha");
  writeFile(top + "/beta.txt", "beta");
  writeFile(inner + "/only.txt", "only");
  writeUtf16File(box.file("folders.xml"),
                 "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<lastfolders version=\"1.0\">\n"
                 "\t<lastfolder>\n\t\t<name>inner</name>\n\t\t<folder>" + inner + "/</folder>\n\t</lastfolder>\n"
                 "\t<lastfolder>\n\t\t<name>top</name>\n\t\t<folder>" + top + "/</folder>\n\t</lastfolder>\n"
                 "</lastfolders>\n");
  LedRecorder led(box.leds);
  Program p(x, box);
  launch(p);
  const Image start = p.shot();
  const int barTop = p.barTop();
  const int w = p.width, h = p.height;
  ASSERT_TRUE(led.values().empty());

  // To the files tab: one pulse (on, then off), and the right soft key
  // changes its text ("Вверх"); the left one keeps "Меню".
  tapTab(p, 1);
  ASSERT_TRUE(led.waitFor(2, 5000));
  Image files;
  ASSERT_TRUE(p.waitShot([&](const Image& s) { return !s.sameRegion(start, w / 2 + 2, barTop + 2, w, h); }, 10000,
                         &files));
  EXPECT_TRUE(files.sameRegion(start, 0, barTop + 2, w / 2 - 2, h));
  // The list changed too: the uploads list's section headers are gone.
  EXPECT_EQ(headerBands(files).size(), 0u);
  EXPECT_EQ(headerBands(start).size(), 2u);

  // Back: one more pulse and the original soft key ("Выход").
  tapTab(p, 0);
  ASSERT_TRUE(led.waitFor(4, 5000));
  Image back;
  ASSERT_TRUE(p.waitShot([&](const Image& s) { return s.sameRegion(start, 0, barTop, w, h); }, 10000, &back));
  EXPECT_EQ(headerBands(back).size(), 2u);
  tapTab(p, 1);
  ASSERT_TRUE(led.waitFor(6, 5000));
  // Exactly one pulse per change, nothing more after a while.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(led.values(), (std::vector<std::string>{"1", "0", "1", "0", "1", "0"}));

  // Reselecting the files tab opens the recent folders; "inner" is first.
  ASSERT_TRUE(p.waitShot([&](const Image& s) { return !s.sameRegion(start, w / 2 + 2, barTop + 2, w, h); }, 10000));
  tapTab(p, 1);
  auto menu = p.waitMenu();
  ASSERT_TRUE(menu);
  p.tapMenuItem(*menu, 2, 0);
  ASSERT_TRUE(p.waitNoMenu());
  const Image innerList = stableShot(p);
  // "Вверх" goes up one folder: the listing is the one of "top" as the
  // recent folders menu shows it.
  p.tapRightSoftKey();
  ASSERT_TRUE(p.waitShot([&](const Image& s) { return !s.sameRegion(innerList, 0, 50, w, barTop); }, 10000));
  const Image upList = stableShot(p);
  tapTab(p, 1);
  menu = p.waitMenu();
  ASSERT_TRUE(menu);
  p.tapMenuItem(*menu, 2, 1);
  ASSERT_TRUE(p.waitNoMenu());
  const Image topList = stableShot(p);
  EXPECT_TRUE(topList.sameRegion(upList, 0, 0, w, h));
  EXPECT_FALSE(topList.sameRegion(innerList, 0, 50, w, barTop));
  EXPECT_TRUE(p.running());
  EXPECT_EQ(led.values().size(), 6u);  // a reselection is no change

  // With a menu open the right soft key only closes the menu: no folder up,
  // no exit.
  p.tapLeftSoftKey();
  ASSERT_TRUE(p.waitMenu());
  p.tapRightSoftKey();
  ASSERT_TRUE(p.waitNoMenu());
  const Image afterMenu = stableShot(p);
  EXPECT_TRUE(afterMenu.sameRegion(topList, 0, 0, w, h));

  // On the uploads tab the same holds, and without a menu "Выход" ends the
  // program.
  tapTab(p, 0);
  ASSERT_TRUE(p.waitShot([&](const Image& s) { return s.sameRegion(start, 0, barTop, w, h); }, 10000));
  p.tapLeftSoftKey();
  ASSERT_TRUE(p.waitMenu());
  p.tapRightSoftKey();
  ASSERT_TRUE(p.waitNoMenu());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(p.running());
  quit(p);
}

// ---- the main menu -------------------------------------------------------------

TEST_F(E2eUi, AboutShowsTheVersionInAMessageBox) {
  Program p(x, box);
  launch(p);
  p.tapLeftSoftKey();
  const auto menu = p.waitMenu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(closestText(inkWidth(p.shot(), Box{menu->left, menu->top, menu->right, menu->top + menu->height() / 4}),
                        {"О программе", "Камера", "Настройки", "Выход"}, false, 14, 700),
            "О программе");
  p.tapMenuItem(*menu, 4, 0);
  ASSERT_TRUE(p.waitLog("ferrovox: Ferrovox v0.0.2b1\n", 10000)) << p.log();
  // The box is modal: the program waits in it until Return closes it.
  ASSERT_TRUE(p.dismissMessageBox());
  EXPECT_TRUE(p.running());
  ASSERT_TRUE(p.waitNoMenu());
  quit(p);
}

TEST_F(E2eUi, BlackSchemeChangesTheColoursAtOnceAndStays) {
  Program p(x, box);
  launch(p);
  // A point of the list's empty area, below the two section headers.
  const auto bands = headerBands(p.shot());
  ASSERT_EQ(bands.size(), 2u);
  const int ex = p.width / 2, ey = (bands[1].second + p.barTop()) / 2;
  EXPECT_EQ(p.shot().at(ex, ey), 0x969696u);

  p.tapLeftSoftKey();
  auto menu = p.waitMenu();
  ASSERT_TRUE(menu);
  p.tapMenuItem(*menu, 4, 2);  // "Настройки"
  // The settings menu (six rows of 40 pixels) replaces the main menu (four).
  ASSERT_TRUE(p.waitShot(
      [&](const Image& s) {
        menu = findMenu(s);
        return menu && menu->height() == 6 * 40;
      },
      10000))
      << "six items";
  p.tapMenuItem(*menu, 6, 0);  // "Черная цв. схема"
  ASSERT_TRUE(p.waitShot([&](const Image& s) { return s.at(ex, ey) == 0x0A0A0Au; }, 10000));
  // Written only at exit.
  EXPECT_EQ(settingOf(box.file("settings.xml"), "BlackTheme"), "");
  quit(p);
  EXPECT_EQ(settingOf(box.file("settings.xml"), "BlackTheme"), "1");

  Program again(x, box);
  launch(again);
  EXPECT_EQ(again.shot().at(ex, ey), 0x0A0A0Au);
  quit(again);
  EXPECT_EQ(settingOf(box.file("settings.xml"), "BlackTheme"), "1");
}

// ---- rotation --------------------------------------------------------------------

TEST_F(E2eUi, RotationClosesTheMenuAndLaysTheWindowOutAgain) {
  Program p(x, box);
  launch(p);
  ASSERT_EQ(p.width, 240);
  ASSERT_EQ(p.height, 400);
  p.tapLeftSoftKey();
  ASSERT_TRUE(p.waitMenu());

  x.tool({"xdotool", "windowsize", p.window(), "400", "240"});
  Image turned;
  ASSERT_TRUE(p.waitShot(
      [&](const Image& s) { return s.width == 400 && s.height == 240 && !findMenu(s) && headerBands(s).size() == 2; },
      10000, &turned));
  // The lists and the tab strip span the new width: the empty area reaches
  // the right edge, the two tabs are 200 pixels wide each (the selected one
  // differs from the other all along the top row), the soft-key bar's
  // divider spans it all.
  const auto bands = headerBands(turned);
  const int barTop = p.barTop();
  EXPECT_GT(barTop, bands[1].second);
  const int ey = (bands[1].second + barTop) / 2;
  EXPECT_EQ(turned.at(395, ey), 0x969696u);
  EXPECT_EQ(turned.count(0, ey, 400, ey + 1, 0x969696u), 400);
  EXPECT_EQ(turned.count(0, barTop, 400, barTop + 1, 0x8A96A8u), 400);
  EXPECT_NE(turned.at(100, 2), turned.at(300, 2));
  EXPECT_EQ(turned.at(20, 2), turned.at(180, 2));
  EXPECT_EQ(turned.at(220, 2), turned.at(380, 2));
  // The header bands run across the whole width.
  const int hy = (bands[0].first + bands[0].second) / 2;
  EXPECT_EQ(turned.at(2, hy), turned.at(397, hy));

  // And back to portrait, with a menu open again.
  p.tapLeftSoftKey();
  ASSERT_TRUE(p.waitMenu());
  x.tool({"xdotool", "windowsize", p.window(), "240", "400"});
  ASSERT_TRUE(p.waitShot([&](const Image& s) { return s.width == 240 && s.height == 400 && !findMenu(s); }, 10000));
  EXPECT_TRUE(p.running());
  quit(p);
}

// ---- the desktop: a remembered size, the wheel --------------------------------

TEST_F(E2eUi, OnADesktopTheWindowOpensAtTheSizeTheUserLastGaveIt) {
  Program p(x, box);
  launch(p);
  ASSERT_EQ(p.width, 240);
  x.tool({"xdotool", "windowsize", p.window(), "500", "700"});
  ASSERT_TRUE(p.waitShot([&](const Image& s) { return s.width == 500 && s.height == 700 && headerBands(s).size() == 2; },
                         10000));
  quit(p);
  // Kept beside the data files, not in settings.xml, whose bytes stay.
  EXPECT_EQ(readFile(box.file("settings.xml")), golden("settings_defaults_96dpi.xml"));
  EXPECT_TRUE(stampOf(box.file("window.xml")).exists);

  Program again(x, box);
  launch(again);
  EXPECT_EQ(again.width, 500);
  EXPECT_EQ(again.height, 700);
  quit(again);

  // FERROVOX_WINDOW_SIZE still rules.
  Program sized(x, box);
  sized.extraEnv["FERROVOX_WINDOW_SIZE"] = "300x420";
  launch(sized);
  EXPECT_EQ(sized.width, 300);
  EXPECT_EQ(sized.height, 420);
  quit(sized);
}

// A history longer than the screen: the rows below the first screen are made
// after the first frame, and scrolled to they show what the file holds, the
// oldest entry last.
TEST_F(E2eUi, ALongHistoryScrolledToTheEndShowsItsOldestEntryLast) {
  const int n = 300;
  std::vector<HistoryEntryText> history;
  for (int i = 0; i < n - 1; ++i)
    history.push_back({"/home/u/p" + std::to_string(n - i) + ".jpg", "http://l.example/p" + std::to_string(i), 1024});
  history.push_back({"/home/u/the_very_oldest_picture_of_all.jpg", "http://l.example/oldest", 1024});
  writeUploads(box.file("uploads.xml"), {}, history);
  Program p(x, box);
  p.extraEnv["FERROVOX_WINDOW_SIZE"] = "480x600";  // room for the longest title
  launch(p);
  const Image top = stableShot(p);
  const auto bands = headerBands(top);
  ASSERT_EQ(bands.size(), 2u);
  // The title line of a row (below the line between rows).
  const int kRow = 40;
  auto title = [&](int rowTop) { return Box{4, rowTop + 3, p.width - 12, rowTop + kRow / 2}; };
  // The first history row, on the first frame already.
  const Box first = title(bands[1].second);
  EXPECT_EQ(closestText(inkWidth(top, first), {"p300.jpg - 1024B", "the_very_oldest_picture_of_all.jpg - 1024B"}, true,
                        14, 700),
            "p300.jpg - 1024B");

  // Down to the end with the wheel (a notch glides three rows).
  x.tool({"xdotool", "mousemove", "--window", p.window(), std::to_string(p.width / 2), "200", "click", "--repeat",
          std::to_string(n / 3 + 20), "--delay", "2", "5"});
  const int barTop = p.barTop();
  const Box last = title(barTop - kRow);
  Image end;
  ASSERT_TRUE(p.waitShot(
      [&](const Image& s) {
        return !s.sameRegion(top, 0, barTop - kRow, s.width, barTop) && inkWidth(s, last) > 0;
      },
      15000, &end));
  end = stableShot(p);
  EXPECT_EQ(closestText(inkWidth(end, last), {"p2.jpg - 1024B", "the_very_oldest_picture_of_all.jpg - 1024B"}, true, 14,
                        700),
            "the_very_oldest_picture_of_all.jpg - 1024B");
  // Every row on the screen has its title: no row was left blank.
  const Box aboveLast = title(barTop - 2 * kRow);
  EXPECT_GT(inkWidth(end, aboveLast), 0);
  EXPECT_LT(inkWidth(end, aboveLast), inkWidth(end, last));
  quit(p);
}

TEST_F(E2eUi, OneWheelNotchMovesTheFileListThreeRowsAndBackUp) {
  const std::string folder = box.files + "/many";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  for (int i = 0; i < 40; ++i) writeFile(folder + "/file_" + std::to_string(100 + i) + ".txt", "x");
  writeUtf16File(box.file("folders.xml"),
                 "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<lastfolders version=\"1.0\">\n"
                 "\t<lastfolder>\n\t\t<name>many</name>\n\t\t<folder>" + folder + "/</folder>\n\t</lastfolder>\n"
                 "</lastfolders>\n");
  Program p(x, box);
  launch(p);
  tapTab(p, 1);
  ASSERT_TRUE(p.waitShot([&](const Image& s) { return headerBands(s).empty(); }, 10000));
  tapTab(p, 1);
  auto menu = p.waitMenu();
  ASSERT_TRUE(menu);
  p.tapMenuItem(*menu, 1, 0);
  ASSERT_TRUE(p.waitNoMenu());
  const Image top = stableShot(p);
  const int listTop = 50, barTop = p.barTop();
  // Wheel down (button 5) over the list: the rows move up by 3 x 40 px,
  // gliding to rest there.
  x.tool({"xdotool", "mousemove", "--window", p.window(), "120", "200", "click", "5"});
  Image moved;
  ASSERT_TRUE(p.waitShot(
      [&](const Image& s) {
        return !s.sameRegion(top, 0, listTop, s.width, barTop);
      },
      10000));
  moved = stableShot(p);
  // Row y of the moved list shows the ink (texts, icons' outlines) that row
  // y + 120 showed before; the stripes follow the screen rows and the
  // scroll indicator its own position, so those are left out, as is the
  // folder path drawn over the bottom of the list.
  auto ink = [](const Image& s, int x, int y) {
    const std::uint32_t c = s.at(x, y);
    return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 3 * 110;
  };
  const int bottom = barTop - 24;
  int match = 0, inked = 0;
  std::string differing;
  // (The list's top ten rows carry the shadow it draws under its top edge,
  // which darkens the moved ink there.)
  const int shadow = 10;
  for (int y = listTop + shadow; y + 120 < bottom; ++y) {
    bool same = true;
    for (int xx = 0; xx < moved.width - 12 && same; ++xx) {
      same = ink(moved, xx, y) == ink(top, xx, y + 120);
      if (ink(moved, xx, y)) ++inked;
    }
    if (same) ++match;
    else differing += " " + std::to_string(y);
  }
  EXPECT_GT(inked, 500);
  EXPECT_EQ(match, bottom - 120 - listTop - shadow) << differing;
  // And up again (button 4): back where it started.
  x.tool({"xdotool", "mousemove", "--window", p.window(), "120", "200", "click", "4"});
  ASSERT_TRUE(p.waitShot([&](const Image& s) { return s.sameRegion(top, 0, listTop, s.width, barTop); }, 10000));
  tapTab(p, 0);
  quit(p);
}

}  // namespace
}  // namespace fv::e2e
