// The window in the user's language: the usual variables choose the
// catalogue (Russian, C and POSIX keep the original texts), and the English
// texts fit where the Russian ones do: the menus, the server dialog's
// labels, a row's status.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/ServerDialog.h"
#include "tests/e2e/E2eSupport.h"

namespace fv::e2e {
namespace {

// ru_RU.UTF-8 and en_US.UTF-8 compiled into a folder of the test's own
// (LOCPATH), so that no locale of the machine is needed or touched. Empty
// when localedef cannot make them (the locales package is missing).
std::string privateLocales(const test::TempDir& dir) {
  const std::string path = dir.path + "/locales";
  ::mkdir(path.c_str(), 0755);
  for (const char* name : {"en_US", "ru_RU"}) {
    std::string out;
    if (runTool({"localedef", "--no-archive", "-c", "-i", name, "-f", "UTF-8", path + "/" + name + ".UTF-8"}, {},
                &out) > 1)  // 1: warnings only
      return {};
  }
  return path;
}

class E2eLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  }
  void launch(Program& p) {
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitWindow()) << p.log();
  }
  void quit(Program& p) {
    p.tapRightSoftKey();
    EXPECT_EQ(p.waitExit(20000), 0) << p.log();
  }
  // The text of item i of the open menu of n items, among candidates.
  static std::string itemText(const Image& s, const Box& menu, int n, int i,
                              const std::vector<std::string>& candidates) {
    const int h = menu.height() / n;
    // The item's text only: a check box at its right end is left out.
    // Its separator lines are left out too.
    const Box item{menu.left + 2, menu.top + h * i + 3, menu.right - h, menu.top + h * (i + 1) - 3};
    return closestText(inkWidth(s, item), candidates, false, 14, 700);
  }

  XServer x{1024, 1024};
};

TEST_F(E2eLanguage, TheUsualVariablesChooseTheCatalogue) {
  test::TempDir dir;
  const std::string locales = privateLocales(dir);
  const struct {
    Env env;
    bool english;
    bool needsLocales;
  } cases[] = {
      {{{"LANG", "C.UTF-8"}}, false, false},
      {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "en"}}, true, false},
      // gettext reads no LANGUAGE under the C and POSIX locales.
      {{{"LC_ALL", "C"}, {"LANGUAGE", "en"}}, false, false},
      {{{"LANG", "POSIX"}, {"LANGUAGE", "en"}}, false, false},
      {{{"LANG", "en_US.UTF-8"}}, true, true},
      {{{"LANG", "ru_RU.UTF-8"}}, false, true},
      {{{"LANG", "ru_RU.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}}, true, true},
      {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "ru_RU.UTF-8"}}, false, true},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "ru"}}, false, true},
  };
  int skipped = 0;
  for (const auto& c : cases) {
    if (c.needsLocales && locales.empty()) {
      ++skipped;
      continue;
    }
    Sandbox box;
    Program p(x, box);
    for (const auto& [k, v] : c.env) p.extraEnv[k] = v;
    if (c.needsLocales) p.extraEnv["LOCPATH"] = locales;
    std::string described;
    for (const auto& [k, v] : c.env) described += k + "=" + v + " ";
    launch(p);
    p.tapLeftSoftKey();
    const auto menu = p.waitMenu();
    ASSERT_TRUE(menu) << described;
    EXPECT_EQ(itemText(p.shot(), *menu, 4, 0, {"О программе", "About"}), c.english ? "About" : "О программе")
        << described;
    p.tapMenuItem(*menu, 4, 3);  // "Выход"
    EXPECT_EQ(p.waitExit(20000), 0) << described << p.log();
  }
  if (skipped) std::printf("note: %d case(s) need localedef (the locales package) and were left out\n", skipped);
}

TEST_F(E2eLanguage, EnglishMenusFitWithEveryItemWhole) {
  Sandbox box;
  Program p(x, box);
  p.extraEnv["LANGUAGE"] = "en";
  launch(p);
  p.tapLeftSoftKey();
  auto menu = p.waitMenu();
  ASSERT_TRUE(menu);
  const std::vector<std::string> main = {"About", "Camera", "Settings", "Exit"};
  const Image shot = p.shot();
  // Each item's ink is as wide as its whole text (English texts of about the
  // same width tell apart no better than that).
  for (int i = 0; i < 4; ++i) {
    const std::string& text = main[static_cast<size_t>(i)];
    EXPECT_EQ(itemText(shot, *menu, 4, i, {text}), text) << "item " << i;
  }
  p.tapMenuItem(*menu, 4, 2);
  ASSERT_TRUE(p.waitShot(
      [&](const Image& s) {
        menu = findMenu(s);
        return menu && menu->height() == 6 * 40;
      },
      10000));
  // Whole texts, none cut short with an ellipsis.
  const std::vector<std::string> settings = {"Black colour scheme", "Add server", "Delete server",
                                             "Edit server", "Camera shortcuts", "Auto-copy IM link"};
  const Image second = p.shot();
  for (int i = 0; i < 6; ++i) {
    const std::string& text = settings[static_cast<size_t>(i)];
    EXPECT_EQ(itemText(second, *menu, 6, i, {text}), text) << "item " << i;
  }
  p.kill9();
}

TEST_F(E2eLanguage, EnglishDialogLabelsAreWholeAndTheRussianOnesAsBefore) {
  struct Label {
    int x, y, w, h;
    const char* russian;
    const char* english;
  };
  // The labels left of the fields, in dialog units, as the dialog lays them out.
  const Label labels[] = {{7, 10, 25, 8, "Имя", "Name"},     {7, 28, 26, 8, "Ftp", "Ftp"},
                          {7, 46, 25, 8, "Логин", "Login"},  {7, 64, 26, 8, "Пароль", "Password"},
                          {7, 81, 27, 8, "Web*", "Web*"},    {7, 123, 25, 8, "Папка", "Folder"}};
  for (const bool english : {false, true}) {
    Sandbox box;
    Program p(x, box);
    if (english) p.extraEnv["LANGUAGE"] = "en";
    launch(p);
    p.tapLeftSoftKey();
    auto menu = p.waitMenu();
    ASSERT_TRUE(menu);
    p.tapMenuItem(*menu, 4, 2);
    ASSERT_TRUE(p.waitShot(
        [&](const Image& s) {
          menu = findMenu(s);
          return menu && menu->height() == 6 * 40;
        },
        10000));
    p.tapMenuItem(*menu, 6, 1);  // add a server
    Image dialog;
    ASSERT_TRUE(p.waitShot([](const Image& s) { return s.at(2, 0) == 0x2B5BB7; }, 10000, &dialog));
    dialog = stableShot(p);
    const DialogUnits units = DialogUnits::fromFont(dialogFont(96));
    for (const Label& l : labels) {
      const Rect r = units.rect(l.x, l.y, l.w, l.h, 0, 26);
      // From the window's left edge: a label that grew to the left is read
      // whole; one cut at its box would be narrower than its text.
      const Box area{0, r.top, r.right, r.bottom};
      const std::string text = english ? l.english : l.russian;
      EXPECT_EQ(closestText(inkWidth(dialog, area), {text}, true, -11, 400), text)
          << "ink " << inkWidth(dialog, area) << " px";
    }
    p.tapRightSoftKey();  // "Отмена"
    ASSERT_TRUE(p.waitShot([](const Image& s) { return s.at(2, 0) != 0x2B5BB7; }, 10000));
    quit(p);
  }
}

TEST_F(E2eLanguage, AQueuedRowSaysStoppedInTheUsersLanguage) {
  for (const bool english : {false, true}) {
    Sandbox box;
    const std::string file = box.files + "/notes.txt";
    test::writeFile(file, std::string(5000, 'n'));
    QueuedEntry q;
    q.path = file;
    q.server = "default_0";
    q.total = 5000;
    writeUploads(box.file("uploads.xml"), {q}, {});
    Program p(x, box);
    if (english) p.extraEnv["LANGUAGE"] = "en";
    launch(p);
    const Image s = stableShot(p);
    const auto bands = headerBands(s);
    ASSERT_EQ(bands.size(), 2u);
    const Box row = rowBox(bands, 0, 1, 0, p.width);
    const Box second{row.left, row.top + row.height() / 2, row.right - 2, row.bottom - 1};
    EXPECT_EQ(closestText(inkWidth(s, second), {"остановлено", "stopped"}, true, 12, 0),
              english ? "stopped" : "остановлено");
    quit(p);
  }
}

// The command line's status lines are the uploaders' texts: in English
// under an English locale, the originals otherwise, byte for byte.
TEST(E2eLanguageCli, StatusLinesOnAPipeAreInTheUsersLanguage) {
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  for (const bool english : {false, true}) {
    Sandbox box;
    writeConfig(box, ftp.port);
    const std::string file = box.files + "/a.txt";
    test::writeFile(file, std::string(3000, 'a'));
    const std::string errPath = box.dir.path + "/stderr";
    Env env = box.env();
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    env["FV_TEST_ERR"] = errPath;
    if (english) env["LANGUAGE"] = "en";
    std::string out;
    ASSERT_EQ(runTool({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$FV_TEST_ERR\"", programPath(), "upload", file},
                      env, &out, 60000),
              0);
    const std::string err = test::readFile(errPath);
    const std::vector<std::string> lines =
        english ? std::vector<std::string>{"Connecting to the server...", "Uploading...", "Finishing...",
                                           "Uploaded 3000 bytes"}
                : std::vector<std::string>{"Подключение к серверу...", "Выгрузка...", "Завершение...",
                                           "Выгружено 3000 байт"};
    for (const std::string& line : lines) EXPECT_NE(err.find(line + "\n"), std::string::npos) << line << "\n" << err;
    EXPECT_EQ(out, webOf(0) + "/a.txt\n");
  }
}

}  // namespace
}  // namespace fv::e2e
