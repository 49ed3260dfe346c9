// The "Файлы" tab as a user meets it: the order of a folder's rows, entering
// folders and going up, the recent folders menu, a vanished recent folder,
// and uploading the chosen file to a built-in server, under its
// transliterated name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/flows/FlowSupport.h"

namespace fv::flows {
namespace {

using e2e::Image;
using e2e::stableShot;
using test::readFile;

class BrowserFlow : public Flow {};

// The rows are told apart by what they lead to: each file row uploads a
// file of its own bytes, each folder row opens a folder whose only file is
// uploaded from there.
TEST_F(BrowserFlow, RowsInOrderFoldersUpAndUploadsUnderTransliteratedNames) {
  FlowFtp ftp;
  ASSERT_TRUE(ftp.ok);
  e2e::writeConfig(box, ftp.port);
  const std::string tree = box.files + "/tree";
  for (const std::string& d : {tree, tree + "/b", tree + "/A"}) ::mkdir(d.c_str(), 0755);
  const std::string aTxt = makeFile(tree + "/a.txt", 1000, 1);
  const std::string cTxt = makeFile(tree + "/c.TXT", 1536, 2);
  const std::string inA = makeFile(tree + "/A/Ёлка.png", 3000, 3);
  const std::string inB = makeFile(tree + "/b/Мой файл (1).JPG", 4000, 4);
  writeFolders(box.file("folders.xml"), {{"tree", tree + "/"}});

  Program p(x, box);
  ASSERT_NO_FATAL_FAILURE(launch(p));

  // The first visit lists the root; "Вверх" there keeps the root. The menu
  // that follows proves the soft key was handled; the right soft key closes
  // that menu without going up.
  tapTab(p, 1);
  ASSERT_TRUE(waitFilesTab(p));
  const Image root = stableShot(p);
  const Box area = listArea(root);
  p.tapRightSoftKey();
  tapTab(p, 1);
  ASSERT_TRUE(waitMenuOf(p, 1));
  p.tapRightSoftKey();
  ASSERT_TRUE(p.waitNoMenu());
  Image again = stableShot(p);
  EXPECT_TRUE(again.sameRegion(root, area.left, area.top, area.right, area.bottom)) << "the root changed after Вверх";
  EXPECT_TRUE(p.running());

  // The recent folder: A, b, a.txt, c.TXT. With the folder menu open, the
  // right soft key only closes the menu: the folder stays.
  ASSERT_NO_FATAL_FAILURE(openRecent(p, 1, 0));
  const Image listed = stableShot(p);
  tapTab(p, 1);
  ASSERT_TRUE(waitMenuOf(p, 1));
  p.tapRightSoftKey();
  ASSERT_TRUE(p.waitNoMenu());
  EXPECT_TRUE(stableShot(p).sameRegion(listed, area.left, area.top, area.right, area.bottom))
      << "the right soft key went up while the menu was open";
  ASSERT_NO_FATAL_FAILURE(uploadRow(p, 2, 2));  // "Ferrovox сервер": default_1
  EXPECT_TRUE(ftp.waitFile("public", "a.txt", aTxt)) << p.log();
  tapTab(p, 1);
  ASSERT_TRUE(waitFilesTab(p));
  ASSERT_NO_FATAL_FAILURE(uploadRow(p, 3, 2));
  EXPECT_TRUE(ftp.waitFile("public", "c.txt", cTxt)) << p.log();

  tapTab(p, 1);
  ASSERT_TRUE(waitFilesTab(p));
  ASSERT_NO_FATAL_FAILURE(enterFolder(p, 0));
  ASSERT_NO_FATAL_FAILURE(uploadRow(p, 0, 2));
  EXPECT_TRUE(ftp.waitFile("public", "jolka.png", inA)) << p.log();

  tapTab(p, 1);
  ASSERT_TRUE(waitFilesTab(p));
  ASSERT_NO_FATAL_FAILURE(goUp(p));
  ASSERT_NO_FATAL_FAILURE(enterFolder(p, 1));
  ASSERT_NO_FATAL_FAILURE(uploadRow(p, 0, 2));
  EXPECT_TRUE(ftp.waitFile("public", "moj_fajl_1.jpg", inB)) << p.log();
  EXPECT_EQ(ftp.filesOf("public"), (std::vector<std::string>{"a.txt", "c.txt", "jolka.png", "moj_fajl_1.jpg"}));
  EXPECT_TRUE(ftp.filesOf("velmorant").empty());

  // Up from tree/b/ to the root and past it: the root's listing again.
  tapTab(p, 1);
  ASSERT_TRUE(waitFilesTab(p));
  int depth = 0;
  for (char c : tree + "/b/") depth += c == '/';
  for (int i = 1; i < depth; ++i) ASSERT_NO_FATAL_FAILURE(goUp(p)) << "level " << i;
  const Image top = stableShot(p);
  EXPECT_TRUE(top.sameRegion(root, area.left, area.top, area.right, area.bottom)) << "not the root";

  // Uploading remembered b and A, newest first, before the older tree; A
  // (item 1) lists its one file, which goes to "Velmorant сервер" now.
  ASSERT_NO_FATAL_FAILURE(openRecent(p, 3, 1));
  ASSERT_NO_FATAL_FAILURE(uploadRow(p, 0, 1));
  EXPECT_TRUE(ftp.waitFile("velmorant", "jolka.png", inA)) << p.log();

  std::vector<e2e::HistoryEntryText> history;
  EXPECT_TRUE(e2e::waitUntil(
      [&] { return e2e::readUploads(box.file("uploads.xml"), nullptr, &history) && history.size() == 5; }, 20000));
  ASSERT_NO_FATAL_FAILURE(quit(p));
  ASSERT_TRUE(e2e::readUploads(box.file("uploads.xml"), nullptr, &history));
  std::vector<std::string> links;
  for (const auto& h : history) links.push_back(h.link);
  EXPECT_EQ(links, (std::vector<std::string>{e2e::webOf(0) + "/jolka.png", e2e::webOf(1) + "/moj_fajl_1.jpg",
                                             e2e::webOf(1) + "/jolka.png", e2e::webOf(1) + "/c.txt",
                                             e2e::webOf(1) + "/a.txt"}));
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.front().path, tree + "/A/Ёлка.png");
  const auto folders = readFolders(box.file("folders.xml"));
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0].name, "b");
  EXPECT_EQ(folders[0].folder, tree + "/b/");
  EXPECT_EQ(folders[1].name, "A");
  EXPECT_EQ(folders[1].folder, tree + "/A/");
  EXPECT_EQ(folders[2].name, "tree");
  EXPECT_EQ(folders[2].folder, tree + "/");
}

// Names the rows cannot show as they are: longer than a row's 99
// characters, or bytes that are not UTF-8. Each is uploaded from its real
// path, under the transliteration of what the name reads as.
TEST_F(BrowserFlow, LongAndNonUtf8NamesUploadFromTheirRealPaths) {
  FlowFtp ftp;
  ASSERT_TRUE(ftp.ok);
  e2e::writeConfig(box, ftp.port);
  const std::string odd = box.files + "/odd";
  ::mkdir(odd.c_str(), 0755);
  const std::string longName = std::string(140, 'l') + ".txt";
  const std::string bad = makeFile(odd + "/bad\xff name.txt", 2500, 21);
  const std::string longer = makeFile(odd + "/" + longName, 3500, 22);
  writeFolders(box.file("folders.xml"), {{"odd", odd + "/"}});
  Program p(x, box);
  ASSERT_NO_FATAL_FAILURE(launch(p));
  tapTab(p, 1);
  ASSERT_TRUE(waitFilesTab(p));
  ASSERT_NO_FATAL_FAILURE(openRecent(p, 1, 0));
  ASSERT_NO_FATAL_FAILURE(uploadRow(p, 0, 2));
  EXPECT_TRUE(ftp.waitFile("public", "bad_name.txt", bad)) << p.log();
  tapTab(p, 1);
  ASSERT_TRUE(waitFilesTab(p));
  ASSERT_NO_FATAL_FAILURE(uploadRow(p, 1, 2));
  EXPECT_TRUE(ftp.waitFile("public", longName, longer)) << p.log();
  EXPECT_EQ(ftp.filesOf("public"), (std::vector<std::string>{"bad_name.txt", longName}));
  EXPECT_EQ(p.log().find("Файл недоступен"), std::string::npos) << p.log();
  ASSERT_NO_FATAL_FAILURE(quit(p));
}

// "Открыть файл" hands the file's exact path to the desktop's opener, with
// no shell between: names with quotes, blanks and shell characters, and
// names that are not UTF-8. The opener is a stand-in first on PATH that
// records its arguments (there is no desktop to open files here), from the
// file menu and from the history row's menu.
TEST_F(BrowserFlow, OpenFileHandsTheExactPathToTheOpener) {
  FlowFtp ftp;
  ASSERT_TRUE(ftp.ok);
  e2e::writeConfig(box, ftp.port);
  const std::string bin = box.dir.path + "/bin";
  ::mkdir(bin.c_str(), 0755);
  const std::string opened = box.dir.path + "/opened";
  test::writeFile(bin + "/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done >> \"$FV_OPENED\"\n");
  ::chmod((bin + "/xdg-open").c_str(), 0755);
  const std::string odd = box.files + "/odd";
  ::mkdir(odd.c_str(), 0755);
  const std::vector<std::string> names = {"a \"quoted\" 'name'; $(touch x) `y`.txt", "bad\xff.txt"};
  for (const std::string& n : names) makeFile(odd + "/" + n, 100, 5);
  writeFolders(box.file("folders.xml"), {{"odd", odd + "/"}});

  Program p(x, box);
  const char* path = std::getenv("PATH");
  p.extraEnv["PATH"] = bin + ":" + (path ? path : "/usr/bin:/bin");
  p.extraEnv["FV_OPENED"] = opened;
  ASSERT_NO_FATAL_FAILURE(launch(p));
  tapTab(p, 1);
  ASSERT_TRUE(waitFilesTab(p));
  ASSERT_NO_FATAL_FAILURE(openRecent(p, 1, 0));
  std::string expected;
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    const auto menu = openFileMenu(p, row);
    ASSERT_TRUE(menu);
    p.tapMenuItem(*menu, 2, 0);  // "Открыть файл"
    expected += odd + "/" + names[static_cast<size_t>(row)] + "|";
    EXPECT_TRUE(e2e::waitUntil([&] { return readFile(opened) == expected; }, 10000))
        << "opened: " << readFile(opened) << "\nlog: " << p.log();
    ASSERT_TRUE(p.waitNoMenu());
  }

  // Uploaded, the file opens from its history row as well.
  ASSERT_NO_FATAL_FAILURE(uploadRow(p, 1, 1));
  ASSERT_TRUE(ftp.waitFile("velmorant", "bad.txt", readFile(odd + "/bad\xff.txt")));
  Image s;
  ASSERT_TRUE(p.waitShot(
      [&](const Image& img) {
        return e2e::headerBands(img).size() == 2 &&
               e2e::headerBands(img)[1].first - e2e::headerBands(img)[0].second < kRowHeight / 2;
      },
      30000, &s))
      << "the upload did not reach the history";
  const auto bands = e2e::headerBands(s);
  const int rowCentre = bands[1].second + kRowHeight / 2;
  p.tap(s.width / 2, rowCentre);
  auto menu = p.waitMenu(1500);
  if (!menu) {
    p.tap(s.width / 2, rowCentre);
    menu = p.waitMenu();
  }
  ASSERT_TRUE(menu);
  p.tapMenuItem(*menu, 6, 3);  // "Открыть файл"
  expected += odd + "/bad\xff.txt|";
  EXPECT_TRUE(e2e::waitUntil([&] { return readFile(opened) == expected; }, 10000))
      << "opened: " << readFile(opened) << "\nlog: " << p.log();
  ASSERT_NO_FATAL_FAILURE(quit(p));
}

// A recent folder that is gone lists as an empty folder with its path in
// the path bar: the same screen as the empty folder made at that path later.
// No program can open the file: the opener writes a dozen English lines and
// fails. The user reads one short Russian line; the opener's words go to
// standard error only.
TEST_F(BrowserFlow, OpenFileWithNoProgramSaysSoInOneLine) {
  const std::string bin = box.dir.path + "/bin";
  ::mkdir(bin.c_str(), 0755);
  test::writeFile(bin + "/xdg-open",
                  "#!/bin/sh\nfor i in 1 2 3 4 5 6 7 8 9 10 11 12; do\n"
                  "  echo \"xdg-open: no method available for opening '$1' (line $i)\" >&2\ndone\nexit 3\n");
  ::chmod((bin + "/xdg-open").c_str(), 0755);
  const std::string odd = box.files + "/odd";
  ::mkdir(odd.c_str(), 0755);
  makeFile(odd + "/thing.zzz", 100, 5);
  writeFolders(box.file("folders.xml"), {{"odd", odd + "/"}});

  Program p(x, box);
  const char* path = std::getenv("PATH");
  p.extraEnv["PATH"] = bin + ":" + (path ? path : "/usr/bin:/bin");
  ASSERT_NO_FATAL_FAILURE(launch(p));
  tapTab(p, 1);
  ASSERT_TRUE(waitFilesTab(p));
  ASSERT_NO_FATAL_FAILURE(openRecent(p, 1, 0));
  const auto menu = openFileMenu(p, 0);
  ASSERT_TRUE(menu);
  p.tapMenuItem(*menu, 2, 0);  // "Открыть файл"
  const std::string shown = "Не удалось открыть файл: нет программы для файлов этого типа";
  ASSERT_TRUE(waitMessageCount(p, shown, 1)) << p.log();
  const std::string log = p.log();
  // The details are on standard error, after the file's path, but in no message.
  EXPECT_NE(log.find("ferrovox: open " + odd + "/thing.zzz: xdg-open: no method available"),
            std::string::npos)
      << log;
  EXPECT_EQ(messageCount(p, "xdg-open: no method available for opening '" + odd +
                                "/thing.zzz' (line 1)"),
            0);
  ASSERT_NO_FATAL_FAILURE(quit(p));
}

TEST_F(BrowserFlow, VanishedRecentFolderListsEmptyWithItsPath) {
  const std::string gone = box.files + "/gone";
  const std::string other = box.files + "/other";
  ::mkdir(other.c_str(), 0755);
  makeFile(other + "/x.bin", 10, 1);
  writeFolders(box.file("folders.xml"), {{"gone", gone + "/"}, {"other", other + "/"}});
  Program p(x, box);
  ASSERT_NO_FATAL_FAILURE(launch(p));
  tapTab(p, 1);
  ASSERT_TRUE(waitFilesTab(p));
  const Image root = stableShot(p);
  ASSERT_NO_FATAL_FAILURE(openRecent(p, 2, 0));
  const Image missing = stableShot(p);
  keep(root, "root");
  keep(missing, "missing");
  const Box area = listArea(missing);

  // The path bar (the bottom 14 rows of the list) differs from the root's.
  EXPECT_FALSE(missing.sameRegion(root, 0, area.bottom - 14, missing.width, area.bottom));

  // Another folder (one row), then the same path again, now an empty
  // folder.
  ASSERT_NO_FATAL_FAILURE(openRecent(p, 2, 1));
  const Image oneRow = stableShot(p);
  EXPECT_FALSE(oneRow.sameRegion(missing, area.left, area.top, area.right, area.top + kRowHeight));
  ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(openRecent(p, 2, 0));
  const Image empty = stableShot(p);
  keep(oneRow, "one-row");
  keep(empty, "empty");
  EXPECT_TRUE(empty.sameRegion(missing, area.left, area.top, area.right, area.bottom));
  ASSERT_NO_FATAL_FAILURE(quit(p));
}

}  // namespace
}  // namespace fv::flows
