// Listing, ordering, size texts, navigation and the real names of rows.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "tests/shell/BrowserTestSupport.h"
#include "system/FileSystem.h"
#include "stores/FolderStore.h"
#include "text/Text.h"

namespace fv::testing {
namespace {

// The folder keeps its closing slash: a trailing slash on the input is ignored, then the path is
// cut after the slash before it, so "/home/user/Photos/" gives "/home/user/". Where no earlier
// slash exists, as in "nofolder/" or "x", the input comes back unchanged.
TEST(BrowserHelpers, ParentFolder) {
  struct Case {
    std::u16string path, parent;
  } cases[] = {
      {u"/", u"/"},
      {u"/home/", u"/"},
      {u"/home/user/Photos/", u"/home/user/"},
      {u"/a/b", u"/a/"},
      {u"nofolder/", u"nofolder/"},
      {u"x", u"x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.parent, parentFolder(std::u16string_view(c.path))) << toUtf8(c.path);
  EXPECT_EQ("/", parentFolder(std::string_view("/")));
  // 0xFF can never occur in UTF-8, so this overload has to cut the path as raw bytes without
  // turning it into text first.
  EXPECT_EQ("/a/", parentFolder(std::string_view("/a/\xff/")));
}

TEST(BrowserHelpers, CompareNamesFoldsLatinOnly) {
  EXPECT_EQ(0, compareNames(u"ABC", u"abc"));
  EXPECT_LT(compareNames(u"a.txt", u"c.TXT"), 0);
  EXPECT_LT(compareNames(u"A", u"b"), 0);
  EXPECT_GT(compareNames(u"b", u"A"), 0);
  EXPECT_LT(compareNames(u"ab", u"abc"), 0);  // a prefix sorts first
  EXPECT_GT(compareNames(u"abc", u"ab"), 0);
  // Cyrillic capitals are not folded: "Я" (U+042F) sorts before "а" (U+0430).
  EXPECT_LT(compareNames(u"Я", u"а"), 0);
  // Equality needs folding, so two cases of one Cyrillic letter count as different names, unlike
  // "ABC" and "abc" above.
  EXPECT_NE(0, compareNames(u"Ж", u"ж"));
  // "_" (0x5F) lies between the capitals and the small letters: folding
  // puts it before "a".
  EXPECT_LT(compareNames(u"_x", u"Ax"), 0);
}

// Entries are created out of order on purpose, with "b" before "A" and "c.TXT" before "a.txt", so
// neither creation order nor a case-sensitive sort gives the expected rows.
TEST(BrowserListing, FoldersFirstThenFilesEachByName) {
  TempTree t;
  t.folder("b");
  t.folder("A");
  t.file("c.TXT", 10);
  t.file("a.txt", 10);
  BrowserRig rig;
  rig.browser->setCurrentFolderBytes(t.root());
  rig.browser->refreshFolder();
  EXPECT_EQ((std::vector<std::u16string>{u"A", u"b", u"a.txt", u"c.TXT"}), rig.texts());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(0, rig.row(i).kind);
    // The second text is the Russian word for folder; file rows carry their size in the same
    // place.
    EXPECT_EQ(u"папка", rig.row(i).subText);
  }
  for (int i = 2; i < 4; ++i) {
    EXPECT_EQ(1, rig.row(i).kind);
    EXPECT_EQ(u"10B", rig.row(i).subText);
  }
  EXPECT_EQ(fromUtf8(t.root()), rig.list.pathText);
  // A fresh listing starts at the top with nothing selected; section -1 stands for no selection.
  EXPECT_EQ(0, rig.list.offset);
  EXPECT_EQ(-1, rig.list.selection.section);
}

// Sizes are divided by 1024 and rounded down, so 1536 reads 1K and 3.5 MiB reads 3M. The larger
// unit starts only above its own size, which is why 1048576 still reads 1024K.
TEST(BrowserListing, SizeTexts) {
  struct Case {
    const char* name;
    off_t size;
    const char16_t* text;
  } cases[] = {
      {"zero", 0, u"0B"},
      {"b1000", 1000, u"1000B"},
      {"b1023", 1023, u"1023B"},
      {"b1024", 1024, u"1024B"},  // exactly 1 KiB stays in bytes, like 1 MiB in K
      {"b1025", 1025, u"1K"},
      {"k1536", 1536, u"1K"},
      {"m1", 1048576, u"1024K"},
      {"m2", 2 * 1048576, u"2M"},
      {"m3half", 3 * 1048576 + 524288, u"3M"},
      // Only the low 32 bits count: 4 GiB + 1000 bytes reads 1000B.
      {"g4", (off_t{1} << 32) + 1000, u"1000B"},
  };
  TempTree t;
  for (const Case& c : cases) t.file(c.name, c.size);
  BrowserRig rig;
  rig.browser->listFolder(t.root());
  for (const Case& c : cases) {
    // The listing sorts its rows, so a case's position in the table is not its row: "zero" is the
    // first case but the last row.
    int i = rig.indexOf(fromUtf8(c.name));
    // This must stop the test, because indexOf gives -1 for a missing name and row() would then
    // index outside the items.
    ASSERT_GE(i, 0) << c.name;
    EXPECT_EQ(std::u16string(c.text), rig.row(i).subText) << c.name;
  }
}

TEST(BrowserListing, BigFolderKeepsEnumerationOrder) {
  TempTree t;
  for (int i = 0; i < 600; ++i) {
    // 7919 and 600 share no factor, so the 600 numbers come out shuffled with no repeats: i = 1
    // gives 119 and i = 2 gives 238. A repeated number could make two entries collide.
    std::string name = "entry" + std::to_string((i * 7919) % 600);
    if (i % 10 == 0)
      t.folder(name + "_dir");
    else
      t.file(name + ".dat");
  }
  std::vector<std::u16string> expected;
  // The expected order comes from a separate readdir pass, made after the last entry is created.
  // The comparison relies on an unchanged folder being enumerated in the same order twice.
  DIR* d = opendir(t.root().c_str());
  ASSERT_NE(nullptr, d);
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
      expected.push_back(fromUtf8(e->d_name));
  closedir(d);
  BrowserRig rig;
  rig.browser->listFolder(t.root());
  EXPECT_EQ(expected, rig.texts());
  // ... and such an order is not the sorted one (folders would lead).
  auto sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_NE(sorted, rig.texts());
}

TEST(BrowserListing, FolderOf499IsSorted) {
  TempTree t;
  // 499 is prime, so each number from 1000 to 1498 turns up once, out of order: i = 17 gives 527 %
  // 499 + 1000 = 1028. The count is one below the 500 entries from which the file system's order
  // is kept.
  for (int i = 0; i < 499; ++i) t.file("f" + std::to_string((i * 31) % 499 + 1000));
  BrowserRig rig;
  rig.browser->listFolder(t.root());
  auto texts = rig.texts();
  ASSERT_EQ(499u, texts.size());
  EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end(),
                             [](auto& a, auto& b) { return compareNames(a, b) < 0; }));
}

TEST(BrowserNavigation, EnterAndGoUpToTheRootAndStay) {
  TempTree t;
  t.folder("sub");
  t.file("sub/inner.txt", 5);
  t.file("top.txt", 1);
  BrowserRig rig;
  rig.browser->setCurrentFolderBytes(t.root());
  rig.browser->refreshFolder();
  rig.select(rig.indexOf(u"sub"));
  // Activating a folder row appends its name and a slash to the current path and lists the result.
  rig.browser->activateRow();
  EXPECT_EQ(t.root() + "sub/", rig.browser->currentFolderBytes());
  EXPECT_EQ((std::vector<std::u16string>{u"inner.txt"}), rig.texts());
  EXPECT_EQ(fromUtf8(t.root() + "sub/"), rig.list.pathText);

  rig.browser->goUp();
  EXPECT_EQ(t.root(), rig.browser->currentFolderBytes());
  EXPECT_EQ((std::vector<std::u16string>{u"sub", u"top.txt"}), rig.texts());

  // All the way up: the root stays "/".
  for (int i = 0; i < 40; ++i) rig.browser->goUp();
  EXPECT_EQ("/", rig.browser->currentFolderBytes());
  EXPECT_EQ(u"/", rig.browser->currentFolder());
  EXPECT_EQ(u"/", rig.list.pathText);
  EXPECT_GT(rig.browser->rowCount(), 0);  // the root has entries
}

TEST(BrowserNavigation, ActivatingAFileOpensTheFileMenuAtTheRow) {
  TempTree t;
  for (int i = 0; i < 5; ++i) t.file("f" + std::to_string(i) + ".txt", 1);
  BrowserRig rig;
  rig.browser->setCurrentFolderBytes(t.root());
  rig.browser->refreshFolder();
  rig.select(3);
  rig.browser->activateRow();
  EXPECT_EQ(1, rig.menuOpens);
  // The rig starts menuX at 0, so -1 can only have come from the hook call.
  EXPECT_EQ(-1, rig.menuX);
  // list top 50 + R / 2 (20) + top of row 3 (120)
  EXPECT_EQ(50 + 20 + 120, rig.menuY);
  EXPECT_EQ(t.root(), rig.browser->currentFolderBytes());

  rig.list.clearSelection();
  rig.browser->activateRow();  // nothing selected: nothing happens
  EXPECT_EQ(1, rig.menuOpens);
}

TEST(BrowserNavigation, PlaceholderListsOnlyOnTheFirstVisit) {
  BrowserRig rig;
  // The rig itself put this one row in; it stands until the first listing replaces it.
  ASSERT_EQ(1, rig.browser->rowCount());
  EXPECT_TRUE(rig.browser->listIfFirstVisit());
  EXPECT_EQ(u"/", rig.list.pathText);
  EXPECT_EQ(-1, rig.indexOf(kBrowserPlaceholder));
  EXPECT_FALSE(rig.browser->listIfFirstVisit());
}

TEST(BrowserFailures, VanishedOrUnreadableFoldersListEmptyWithTheirPath) {
  TempTree t;
  t.folder("gone");
  t.file("gone/x.txt", 1);
  t.file("plain.txt", 1);
  BrowserRig rig;
  rig.browser->setCurrentFolderBytes(t.root());
  rig.browser->refreshFolder();
  rig.select(rig.indexOf(u"gone"));
  // rmdir takes only an empty folder, so the file goes first. The browser still shows the row from
  // its earlier listing.
  ASSERT_EQ(0, remove(t.path("gone/x.txt").c_str()));
  ASSERT_EQ(0, rmdir(t.path("gone").c_str()));
  rig.browser->activateRow();  // the folder vanished after it was listed
  EXPECT_EQ(0, rig.browser->rowCount());
  EXPECT_EQ(fromUtf8(t.root() + "gone/"), rig.list.pathText);

  // A "folder" that is a file, and one that never existed.
  for (std::string folder : {t.root() + "plain.txt/", t.root() + "never/here/"}) {
    rig.browser->setCurrentFolderBytes(folder);
    rig.browser->refreshFolder();
    EXPECT_EQ(0, rig.browser->rowCount()) << folder;
    EXPECT_EQ(fromUtf8(folder), rig.list.pathText);
    // The parent is worked out from the path text, so from never/here/ this goes to never/, which
    // does not exist either.
    rig.browser->goUp();  // and the way back still works
  }
}

// Lists a folder that the calling user may not read; root reads every
// folder, so as root the listing runs in a child that has dropped to nobody.
TEST(BrowserFailures, PermissionDeniedFolderListsEmpty) {
  TempTree t;
  t.folder("locked");
  t.file("locked/secret.txt", 1);
  // mkdtemp makes the folder accessible to its owner only. Without this, the child running as
  // nobody would be stopped here and never reach the locked folder that the test is about.
  ASSERT_EQ(0, chmod(t.root().c_str(), 0755));
  ASSERT_EQ(0, chmod(t.path("locked").c_str(), 0));
  // The result is a number because it may have to travel as a child's exit status, where a failed
  // EXPECT would not reach the parent. 2 means rows were listed, 3 means the path text is wrong.
  auto listLocked = [&]() -> int {
    BrowserRig rig;
    rig.browser->setCurrentFolderBytes(t.path("locked/"));
    rig.browser->refreshFolder();
    if (rig.browser->rowCount() != 0) return 2;
    if (rig.list.pathText != fromUtf8(t.path("locked/"))) return 3;
    return 0;
  };
  if (geteuid() != 0) {
    EXPECT_EQ(0, listLocked());
  } else {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group has to change first: once the user id is dropped, the process no longer has the
      // right to change its group.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(4);
      // _exit skips the destructors of the enclosing test, so the child neither deletes the
      // parent's TempTree nor carries on with the remaining tests.
      _exit(listLocked());
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // A child killed by a signal has no exit status to read, so a crash must fail here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
  }
  // The mode goes back so that TempTree can read and empty the folder when the test does not run
  // as root.
  chmod(t.path("locked").c_str(), 0755);
}

TEST(BrowserRealNames, InvalidUtf8IsShownReadablyAndOpenedByItsBytes) {
  TempTree t;
  // 0xFF and 0xFE are never valid, and 0xC3 opens a two-byte sequence that the dot breaks off.
  // Each bad byte is shown as one U+FFFD.
  const std::string bad = "bad\xff\xfe name\xc3.txt";
  const std::string badDir = "dir\x80";
  t.file(bad, 3);
  t.folder(badDir);
  t.file(badDir + "/in\xff.bin", 1);
  BrowserRig rig;
  rig.browser->setCurrentFolderBytes(t.root());
  rig.browser->refreshFolder();
  int i = rig.indexOf(u"bad\uFFFD\uFFFD name\uFFFD.txt");
  ASSERT_GE(i, 0);
  rig.select(i);
  // Replacement characters lose the original bytes, so the path must come from the name as read
  // from disk, not from the row's text.
  EXPECT_EQ(t.root() + bad, rig.browser->selectedPathBytes());
  EXPECT_EQ(t.root() + bad, pathBytes(rig.browser->selectedPath()));  // lossless text form
  rig.browser->openSelected();
  EXPECT_EQ(t.root() + bad, rig.opened);
  struct stat st;
  EXPECT_EQ(0, stat(rig.opened.c_str(), &st));

  // Entering a folder with such a name reaches the real folder.
  rig.select(rig.indexOf(u"dir\uFFFD"));
  rig.browser->activateRow();
  EXPECT_EQ(t.root() + badDir + "/", rig.browser->currentFolderBytes());
  ASSERT_EQ(1, rig.browser->rowCount());
  EXPECT_EQ(u"in\uFFFD.bin", rig.row(0).text);
  rig.select(0);
  EXPECT_EQ(t.root() + badDir + "/in\xff.bin", rig.browser->selectedPathBytes());
}

TEST(BrowserRealNames, LongNamesKeepTheirRealPath) {
  TempTree t;
  const std::string longFile = std::string(146, 'f') + ".txt";  // 150 characters
  const std::string longDir = std::string(120, 'd');
  t.text(longFile, "hello");
  t.folder(longDir);
  t.file(longDir + "/inside.txt", 1);
  BrowserRig rig;
  rig.browser->setCurrentFolderBytes(t.root());
  rig.browser->refreshFolder();
  // Row text is cut to 99 characters, so the lookup uses the cut name, which no longer has its
  // ".txt".
  int i = rig.indexOf(fromUtf8(longFile.substr(0, 99)));
  ASSERT_GE(i, 0);
  EXPECT_EQ(99u, rig.row(i).text.size());
  rig.select(i);
  EXPECT_EQ(t.root() + longFile, rig.browser->selectedPathBytes());
  EXPECT_EQ(fromUtf8(t.root() + longFile), rig.browser->selectedPath());
  rig.browser->openSelected();
  struct stat st;
  ASSERT_EQ(0, stat(rig.opened.c_str(), &st));
  // Five bytes is the length of "hello", so the path opened leads to the real file despite the
  // shortened row.
  EXPECT_EQ(5, st.st_size);

  rig.select(rig.indexOf(fromUtf8(longDir.substr(0, 99))));
  rig.browser->activateRow();
  EXPECT_EQ(t.root() + longDir + "/", rig.browser->currentFolderBytes());
  EXPECT_EQ((std::vector<std::u16string>{u"inside.txt"}), rig.texts());
}

TEST(BrowserRecentFolders, ChoosingAFolderListsItAndAMissingOneListsEmpty) {
  TempTree t;
  t.folder("photos");
  t.file("photos/p1.jpg", 1);
  FolderStore store;
  store.open(fromUtf8(t.path("folders.xml")));
  // The latest folder remembered comes first: "photos" is entry 0 and "gone" is entry 1.
  store.remember(u"gone", fromUtf8(t.path("gone/")));
  store.remember(u"photos", fromUtf8(t.path("photos/")));
  BrowserRig rig;
  ASSERT_TRUE(rig.browser->openRecentFolder(store, 0));
  EXPECT_EQ(t.path("photos/"), rig.browser->currentFolderBytes());
  EXPECT_EQ((std::vector<std::u16string>{u"p1.jpg"}), rig.texts());
  EXPECT_EQ(fromUtf8(t.path("photos/")), rig.list.pathText);

  // A stored entry counts as opened even though its folder is missing; false is kept for an index
  // without an entry.
  ASSERT_TRUE(rig.browser->openRecentFolder(store, 1));
  EXPECT_EQ(0, rig.browser->rowCount());
  EXPECT_EQ(fromUtf8(t.path("gone/")), rig.list.pathText);

  EXPECT_FALSE(rig.browser->openRecentFolder(store, 7));  // no entry: nothing changes
  EXPECT_EQ(t.path("gone/"), rig.browser->currentFolderBytes());
  store.close();
}

TEST(BrowserPaths, LosslessPathTextRoundTrips) {
  // The broken cases cover a lone 0xFF, a cut-off sequence, an encoded surrogate (ED A0 80 would
  // be U+D800), an overlong slash (C0 AF) and stray continuation bytes.
  const std::string cases[] = {"", "/plain/ascii", "/кириллица/файл.txt", "\xff", "a\xc3", "\xed\xa0\x80",
                               "\xf0\x9f\x98\x80 emoji", "\xc0\xaf overlong", "mixed\x80\xbf\xf5"};
  for (const std::string& bytes : cases) {
    std::u16string text = pathText(bytes);
    EXPECT_EQ(bytes, pathBytes(text)) << bytes;
    // Only valid input can match fromUtf8. For the rest, pathText needs a form that keeps each bad
    // byte recoverable, which U+FFFD could not do.
    if (isValidUtf8(bytes)) {
      EXPECT_EQ(fromUtf8(bytes), text);
    }
  }
}

}  // namespace
}  // namespace fv::testing
