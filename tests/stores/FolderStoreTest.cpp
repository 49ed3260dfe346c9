/*
 * Checks the stored list of upload folders from first creation to reopening, with folders.xml in a
 * temporary directory made anew for each test. A test opens a store on that path, changes it
 * through remember and removeAt, and then compares the file with a golden copy, opens it again or
 * asks the live store. Order is checked through the menu the names are put into, newest first. The
 * store itself sets no limit of ten; the helper that imitates the caller does, so tests that call
 * remember directly see the list untrimmed.
 */
#include "stores/FolderStore.h"
#include "shell/StoreRecords.h"

#include <gtest/gtest.h>

#include "tests/stores/StoreTestSupport.h"

namespace fv {
namespace {

using test::TempDir;

std::vector<std::u16string> menuTexts(const MenuItemList& list) {
  std::vector<std::u16string> out;
  for (const auto& item : list.items) out.push_back(item.text);
  return out;
}

std::vector<std::u16string> names(const FolderStore& store) {
  // A fresh menu each time, because fillNameMenu leaves old items in place when there are no
  // names.
  MenuItemList menu;
  fillNameMenu(menu, store.names());
  return menuTexts(menu);
}

// What the upload start does: remember, then keep the list at ten entries.
int rememberAsUploadStartDoes(FolderStore& store, std::u16string_view name, std::u16string_view folder) {
  const int added = store.remember(name, folder);
  // Runs even when remember returned 0, and takes off one entry at most. Fifteen entries and a
  // known name therefore end at 14, not at 10.
  if (store.count() > 10) store.removeAt(store.count() - 1);
  return added;
}

class FolderStoreTest : public ::testing::Test {
 protected:
  // Must stay declared before file and path: members are initialized in declaration order, and
  // both initializers use dir.
  TempDir dir;
  std::string file = dir.file("folders.xml");
  std::u16string path = dir.wide("folders.xml");
};

TEST_F(FolderStoreTest, MissingFileIsCreatedEmpty) {
  FolderStore store;
  store.open(path);
  EXPECT_EQ(store.count(), 0);
  EXPECT_FALSE(store.dirty);
  // Compared while the store is still open, so it is open() that writes the empty list, not
  // close().
  EXPECT_EQ(test::readBytes(file), test::golden("folders_empty.xml")) << test::fileText(file);
}

TEST_F(FolderStoreTest, ThreeFoldersNewestFirstAndWrittenAtClose) {
  FolderStore store;
  store.open(path);
  EXPECT_EQ(rememberAsUploadStartDoes(store, u"Photos", u"/home/anna/Photos/"), 1);
  EXPECT_EQ(rememberAsUploadStartDoes(store, u"Музыка", u"/home/anna/Музыка/"), 1);
  EXPECT_EQ(rememberAsUploadStartDoes(store, u"/", u"/"), 1);
  EXPECT_TRUE(store.dirty);
  EXPECT_EQ(test::readBytes(file), test::golden("folders_empty.xml")) << "nothing written before close";

  // Uploading again from the first folder does not move it.
  EXPECT_EQ(rememberAsUploadStartDoes(store, u"Photos", u"/home/anna/Photos/"), 0);
  EXPECT_EQ(names(store), (std::vector<std::u16string>{u"/", u"Музыка", u"Photos"}));
  std::u16string folder;
  ASSERT_TRUE(store.folderAt(0, folder));
  EXPECT_EQ(folder, u"/");
  ASSERT_TRUE(store.folderAt(2, folder));
  EXPECT_EQ(folder, u"/home/anna/Photos/");
  store.close();
  EXPECT_FALSE(store.dirty);
  EXPECT_EQ(test::readBytes(file), test::golden("folders_three.xml")) << test::fileText(file);
}

TEST_F(FolderStoreTest, NamesAreTheKeyAndLetterCaseCounts) {
  FolderStore store;
  store.open(path);
  EXPECT_EQ(store.remember(u"Photos", u"/home/anna/Photos/"), 1);
  EXPECT_EQ(store.remember(u"Photos", u"/media/card/Photos/"), 0);
  // Differs from the stored name only in its first letter, and still becomes an entry of its own.
  EXPECT_EQ(store.remember(u"photos", u"/media/card/photos/"), 1);
  EXPECT_EQ(names(store), (std::vector<std::u16string>{u"photos", u"Photos"}));
  std::u16string folder;
  ASSERT_TRUE(store.folderAt(1, folder));
  EXPECT_EQ(folder, u"/home/anna/Photos/") << "the first folder of that name stays";
}

TEST_F(FolderStoreTest, CallerKeepsTenEntries) {
  FolderStore store;
  store.open(path);
  // The eleventh call brings the count to 11, so index 10, the oldest entry f1, is erased and f2
  // becomes the last.
  for (int i = 1; i <= 11; ++i) {
    const std::u16string name = u"f" + fromUtf8(std::to_string(i));
    rememberAsUploadStartDoes(store, name, u"/data/" + name + u"/");
  }
  EXPECT_EQ(store.count(), 10);
  const auto list = names(store);
  EXPECT_EQ(list.front(), u"f11");
  EXPECT_EQ(list.back(), u"f2");
}

TEST_F(FolderStoreTest, HandEditedFileWithFifteenEntriesShrinksByOnePerUpload) {
  std::u16string text = std::u16string(test::kHeader) + u"<lastfolders version=\"1.0\">";
  for (int i = 0; i < 15; ++i) {
    const std::u16string n = fromUtf8(std::to_string(i));
    text += u"<lastfolder><name>n" + n + u"</name><folder>/d" + n + u"/</folder></lastfolder>";
  }
  text += u"</lastfolders>";
  test::writeUtf16(file, text);
  FolderStore store;
  store.open(path);
  ASSERT_EQ(store.count(), 15);
  rememberAsUploadStartDoes(store, u"new", u"/new/");   // added, then the last erased
  EXPECT_EQ(store.count(), 15);
  rememberAsUploadStartDoes(store, u"n3", u"/d3/");     // present, the last still erased
  EXPECT_EQ(store.count(), 14);
  const auto list = names(store);
  EXPECT_EQ(list.front(), u"new");
  // The entries were n0 to n14. The first call erased n14, the second n13, which leaves n12 at the
  // end.
  EXPECT_EQ(list.back(), u"n12");
}

TEST_F(FolderStoreTest, EntryWithoutFolderOpensTheRoot) {
  // Element names in capitals or mixed case are read like the usual ones. The first entry lacks a
  // folder, the second a name.
  test::writeUtf16(file, std::u16string(test::kHeader) +
                             u"<lastfolders version=\"1.0\"><LASTFOLDER><NAME>x</NAME></LASTFOLDER>"
                             u"<lastfolder><Folder>/only/folder/</Folder></lastfolder></lastfolders>");
  FolderStore store;
  store.open(path);
  // A marker value: success must overwrite it, while an index outside the list must return false
  // and leave it alone.
  std::u16string folder = u"unchanged";
  ASSERT_TRUE(store.folderAt(0, folder));
  EXPECT_EQ(folder, u"/");
  ASSERT_TRUE(store.folderAt(1, folder));
  EXPECT_EQ(folder, u"/only/folder/");
  folder = u"unchanged";
  EXPECT_FALSE(store.folderAt(2, folder));
  EXPECT_FALSE(store.folderAt(-1, folder));
  EXPECT_EQ(folder, u"unchanged");
  EXPECT_EQ(names(store), (std::vector<std::u16string>{u"x", u""}));
  // The nameless entry counts as the empty name.
  EXPECT_EQ(store.remember(u"", u"/e/"), 0);
}

TEST_F(FolderStoreTest, CloseWritesOnlyWhenChanged) {
  test::writeBytes(file, test::golden("folders_three.xml"));
  // Equal bytes would not reveal a needless rewrite. A save puts a new file in place of the old
  // one, so an unchanged inode shows that none took place.
  const ino_t original = test::inodeOf(file);
  {
    FolderStore store;
    store.open(path);
    store.remember(u"Photos", u"/elsewhere/");
    // Three entries have the indexes 0 to 2, so 3 and -1 lie just outside. Both calls are ignored
    // and do not mark the store as changed.
    store.removeAt(3);
    store.removeAt(-1);
    EXPECT_FALSE(store.dirty);
    store.close();
  }
  EXPECT_EQ(test::inodeOf(file), original);
  {
    FolderStore store;
    store.open(path);
    store.removeAt(0);
    EXPECT_TRUE(store.dirty);
    store.close();
  }
  // A third store reads the list from disk, which shows that the removal of "/" at index 0 was
  // written by close().
  FolderStore store;
  store.open(path);
  EXPECT_EQ(names(store), (std::vector<std::u16string>{u"Музыка", u"Photos"}));
}

TEST_F(FolderStoreTest, FillNameListLeavesAnEmptyStoreMenuAsItIs) {
  FolderStore store;
  store.open(path);
  MenuItemList menu;
  menu.setItems({u"a", u"b"});
  fillNameMenu(menu, store.names());
  EXPECT_EQ(menu.count(), 2);
}

}  // namespace
}  // namespace fv
