/*
 * Runs the upload store against an uploads.xml on disk and checks the entries, the bytes written
 * and the list rows made from them. Tests put a file in place or fill the store through its add
 * calls, then read back through the same store or a second one opened on that path. Additions go
 * to the top, so index 0 is the newest entry, while a file's own entries keep their order. Byte
 * comparisons after changes come after close, because that is when the whole file is written.
 */
#include "stores/UploadStore.h"
#include "shell/StoreRecords.h"

#include <gtest/gtest.h>

#include "tests/stores/StoreTestSupport.h"

namespace fv {
namespace {

using test::TempDir;

// Gives each test its own directory and one file in it, named both as a byte string for the test
// helpers and as UTF-16 for the store. The member dir must stay declared before file and path,
// since their initializers call it and members are built in declaration order.
class UploadStoreTest : public ::testing::Test {
 protected:
  // The store of the golden file: two queued uploads and one finished one.
  void fillTwoAndOne(UploadStore& store) {
    store.addUpload(u"default_1", u"/home/anna/Photos/Мой файл (1).JPG", 0, 10000);
    // Index 0 is the upload added on the line above. Moved below the next addUpload, this call
    // would give the offset to report.pdf instead.
    store.setPartial(0, 4096);
    store.addUpload(u"Домашний", u"/home/anna/report.pdf", 0, 2048);
    store.addHistory(u"http://files.example.org/jolka.png", u"/home/anna/Ёлка.png", 2500000);
  }
  TempDir dir;
  std::string file = dir.file("uploads.xml");
  std::u16string path = dir.wide("uploads.xml");
};

TEST_F(UploadStoreTest, FirstStartWritesEmptyQueueAndHistory) {
  // A file of zero bytes counts as a first start: open itself writes the empty document, with no
  // save or close needed before the comparison.
  test::writeBytes(file, "");
  UploadStore store;
  store.open(path);
  EXPECT_EQ(test::readBytes(file), test::golden("uploads_fresh.xml")) << test::fileText(file);
  EXPECT_EQ(store.uploadCount(), 0);
  EXPECT_EQ(store.historyCount(), 0);

  ListSection unfinished, history;
  // One placeholder row, so that a section left alone (count 1) can be told from one that was
  // cleared (count 0).
  unfinished.setItems({ListItem{}});
  fillUnfinishedSection(unfinished, store);
  fillHistorySection(history, store);
  EXPECT_EQ(unfinished.count(), 1) << "an empty queue leaves the section as it is";
  EXPECT_EQ(history.count(), 0);
}

TEST_F(UploadStoreTest, TwoUploadsAndAHistoryEntryNewestFirst) {
  UploadStore store;
  store.open(path);
  fillTwoAndOne(store);
  EXPECT_EQ(store.uploadCount(), 2);
  EXPECT_EQ(store.historyCount(), 1);

  // The upload added last comes first, so default_1, added earlier, is found at index 1.
  const UploadEntry first = store.uploadAt(0);
  EXPECT_EQ(first.serverName, u"Домашний");
  EXPECT_EQ(first.filePath, u"/home/anna/report.pdf");
  EXPECT_EQ(first.partial, 0);
  EXPECT_EQ(first.totalSize, 2048);
  const UploadEntry second = store.uploadAt(1);
  EXPECT_EQ(second.serverName, u"default_1");
  EXPECT_EQ(second.partial, 4096);
  const HistoryEntry done = store.historyAt(0);
  EXPECT_EQ(done.link, u"http://files.example.org/jolka.png");
  EXPECT_EQ(done.filePath, u"/home/anna/Ёлка.png");
  EXPECT_EQ(done.totalSize, 2500000);

  store.close();
  EXPECT_EQ(test::readBytes(file), test::golden("uploads_two_one.xml")) << test::fileText(file);
}

TEST_F(UploadStoreTest, SectionsAreFilledFromTheFile) {
  test::writeBytes(file, test::golden("uploads_two_one.xml"));
  UploadStore store;
  store.open(path);
  ListSection unfinished, history;
  fillUnfinishedSection(unfinished, store);
  fillHistorySection(history, store);

  ASSERT_EQ(unfinished.count(), 2);
  EXPECT_EQ(unfinished.items[0].text, u"report.pdf");
  EXPECT_EQ(unfinished.items[0].progress, 0);
  // Titles of unfinished uploads are the file name without its folder, transliterated and in lower
  // case; the space and the bracket before the 1 together become one underscore.
  EXPECT_EQ(unfinished.items[1].text, u"moj_fajl_1.jpg");
  // The exact share is 40.96 percent; the fraction is cut off, not rounded.
  EXPECT_EQ(unfinished.items[1].progress, 40);  // 4096 / 10000
  for (const ListItem& row : unfinished.items) {
    EXPECT_EQ(row.subText, u"остановлено");
    EXPECT_EQ(row.iconIndex, -1);
    EXPECT_EQ(row.data, 0u);
    EXPECT_EQ(row.kind, 0);
  }
  ASSERT_EQ(history.count(), 1);
  EXPECT_EQ(history.items[0].text, u"Ёлка.png - 2M") << "history titles are not transliterated";
  EXPECT_EQ(history.items[0].subText, u"http://files.example.org/jolka.png");
  EXPECT_EQ(history.items[0].progress, 0);
  EXPECT_EQ(history.items[0].iconIndex, -1);

  // Reading and closing an unchanged file reproduces it byte for byte.
  store.close();
  EXPECT_EQ(test::readBytes(file), test::golden("uploads_two_one.xml"));
}

// Percentages stay within 0 to 100: 500 of 100 gives 100, and -5 of 100 gives 0. A total of zero
// or less gives 0 whatever the offset, so 4096 of 0 is no division by zero. The pair 2147483647
// and 1 would overflow 32 bits once multiplied by 100, yet must still end at 100. The text 12abc
// reads as 12, and 12 of 48 is 25.
TEST_F(UploadStoreTest, ProgressAndTitleCases) {
  struct Case {
    const char16_t* partial;
    const char16_t* total;
    int progress;
  } cases[] = {
      {u"0", u"0", 0},          {u"25", u"100", 25},         {u"1024", u"4096", 25},
      {u"99", u"100", 99},      {u"100", u"100", 100},       {u"4096", u"0", 0},
      {u"500", u"100", 100},    {u"-5", u"100", 0},          {u"50", u"-100", 0},
      {u"2147483647", u"1", 100}, {u"12abc", u"48", 25},     {u"", u"", 0},
  };
  std::u16string text = std::u16string(test::kHeader) + u"<ftpuploads version=\"1.0\"><uploads>";
  // The entries are written straight into the file, top to bottom, so row i belongs to case i with
  // no reversal.
  for (const auto& c : cases)
    text += u"<upload><SERVERNAME>s</SERVERNAME><FILENAME>/a/b/Щука Ю.TXT</FILENAME><PARTIAL>" +
            std::u16string(c.partial) + u"</PARTIAL><TOTALSIZE>" + c.total + u"</TOTALSIZE></upload>";
  text += u"</uploads><historys/></ftpuploads>";
  test::writeUtf16(file, text);
  UploadStore store;
  store.open(path);
  ListSection section;
  fillUnfinishedSection(section, store);
  ASSERT_EQ(section.count(), static_cast<int>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(section.items[i].progress, cases[i].progress) << i;
    EXPECT_EQ(section.items[i].text, u"schuka_yu.txt");
  }
}

TEST_F(UploadStoreTest, HistorySizeTexts) {
  // Sizes are cut down to whole units: 2500000 / 1048576 is about 2.38 and shows as 2M, 1536 /
  // 1024 is 1.5 and shows as 1K. Exactly 1048576 still shows as 1024K, so the step to M comes
  // above that value, not at it.
  struct Case {
    std::int32_t size;
    const char16_t* title;
  } cases[] = {
      {2500000, u"f - 2M"}, {1000, u"f - 1000B"}, {1536, u"f - 1K"}, {1048576, u"f - 1024K"},
      {0, u"f - 0B"},
  };
  UploadStore store;
  store.open(path);
  for (const auto& c : cases) store.addHistory(u"link", u"f", c.size);
  ListSection section;
  fillHistorySection(section, store);
  ASSERT_EQ(section.count(), static_cast<int>(std::size(cases)));
  // addHistory puts new entries on top, so the rows run against the table: with five cases, case 0
  // is in row 4 and case 4 in row 0.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(section.items[std::size(cases) - 1 - i].text, cases[i].title);
}

// Sizes and offsets of files over 2 GiB survive a save and a new start
// whole, as plain decimal text in the file.
TEST_F(UploadStoreTest, SixtyFourBitSizesRoundTripThroughTheFile) {
  const std::int64_t tera = 1099511627776;        // 2^40
  // Three times 2^30 is past the signed 32-bit limit but would fit an unsigned one; 2^40 fits
  // neither, so the two values catch different kinds of narrowing.
  const std::int64_t threeGiB = 3221225472;
  {
    UploadStore store;
    store.open(path);
    // The third argument is the starting offset, stored as PARTIAL just as setPartial would store
    // it: 3221225472 - 4096 = 3221221376.
    store.addUpload(u"myftp", u"/data/disk.img", threeGiB - 4096, threeGiB);
    store.addUpload(u"myftp", u"/data/huge.img", 0, tera + 12345);
    store.setPartial(0, tera + 4096);
    store.addHistory(u"http://files.example/disk.img", u"/data/disk.img", threeGiB);
    store.close();
  }
  const std::string text = test::fileText(file);
  for (const char* number : {"<PARTIAL>1099511631872</PARTIAL>", "<TOTALSIZE>1099511640121</TOTALSIZE>",
                             "<PARTIAL>3221221376</PARTIAL>", "<TOTALSIZE>3221225472</TOTALSIZE>"})
    EXPECT_NE(text.find(number), std::string::npos) << number << "\n" << text;
  UploadStore store;
  store.open(path);
  EXPECT_EQ(store.uploadAt(0).partial, tera + 4096);
  EXPECT_EQ(store.uploadAt(0).totalSize, tera + 12345);
  EXPECT_EQ(store.uploadAt(1).partial, threeGiB - 4096);
  EXPECT_EQ(store.uploadAt(1).totalSize, threeGiB);
  EXPECT_EQ(store.historyAt(0).totalSize, threeGiB);
  ListSection unfinished, history;
  fillUnfinishedSection(unfinished, store);
  fillHistorySection(history, store);
  ASSERT_EQ(unfinished.count(), 2);
  // Just short of complete must show 99, since rounding up would present an unfinished upload as
  // done.
  EXPECT_EQ(unfinished.items[0].progress, 99);  // (2^40 + 4096) / (2^40 + 12345)
  EXPECT_EQ(unfinished.items[1].progress, 99);
  ASSERT_EQ(history.count(), 1);
  // M is the largest unit used here: 3221225472 / 1048576 = 3072, with no step to gigabytes.
  EXPECT_EQ(history.items[0].text, u"disk.img - 3072M");
}

// Values of a 32-bit version's file read as they were; text that is no
// number reads as 0 by the leading-digits rule, and a number too large for
// 64 bits as 0 as well (a resume from 0 is always right).
TEST_F(UploadStoreTest, OldAndDamagedNumbersReadSafely) {
  // Leading digits count up to the first other character, so "4096 bytes" gives 4096 and "x12"
  // gives 0; blanks in front of 8192 do no harm. INT64_MAX itself is kept, but one more turns into
  // 0 and is not held at the limit, and the same goes for a negative number that is too long.
  struct Case {
    const char16_t* partial;
    const char16_t* total;
    std::int64_t wantPartial, wantTotal;
  } cases[] = {
      {u"2147483647", u"2147483647", 2147483647, 2147483647},
      {u"-1", u"-2147483648", -1, -2147483648LL},
      {u"4096 bytes", u"x12", 4096, 0},
      {u"", u"   8192", 0, 8192},
      {u"9223372036854775807", u"9223372036854775808", INT64_MAX, 0},
      {u"123456789012345678901234567890", u"-99999999999999999999", 0, 0},
  };
  std::u16string entries;
  for (const auto& c : cases)
    entries += u"<upload><SERVERNAME>s</SERVERNAME><FILENAME>/f</FILENAME><PARTIAL>" + std::u16string(c.partial) +
               u"</PARTIAL><TOTALSIZE>" + std::u16string(c.total) + u"</TOTALSIZE></upload>";
  test::writeUtf16(file, std::u16string(test::kHeader) + u"<ftpuploads version=\"1.0\"><uploads>" + entries +
                             u"</uploads><historys/></ftpuploads>");
  UploadStore store;
  store.open(path);
  ASSERT_EQ(store.uploadCount(), static_cast<int>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const UploadEntry e = store.uploadAt(static_cast<int>(i));
    EXPECT_EQ(e.partial, cases[i].wantPartial) << i;
    EXPECT_EQ(e.totalSize, cases[i].wantTotal) << i;
  }
}

// Names match without regard to case at each level, from the root down to the values, and LINK may
// stand before FILENAME.
TEST_F(UploadStoreTest, LowerCaseElementNamesReadLikeUpperCase) {
  test::writeUtf16(file, std::u16string(test::kHeader) +
                             u"<FtpUploads version=\"1.0\"><UPLOADS><upload><servername>default_0</servername>"
                             u"<filename>/x/a.jpg</filename><partial>10</partial><totalsize>40</totalsize>"
                             u"</upload></UPLOADS><Historys><history><link>L</link><filename>/x/b.png</filename>"
                             u"<totalsize>3</totalsize></history></Historys></FtpUploads>");
  UploadStore store;
  store.open(path);
  const UploadEntry e = store.uploadAt(0);
  EXPECT_EQ(e.serverName, u"default_0");
  EXPECT_EQ(e.filePath, u"/x/a.jpg");
  EXPECT_EQ(e.partial, 10);
  EXPECT_EQ(e.totalSize, 40);
  const HistoryEntry h = store.historyAt(0);
  EXPECT_EQ(h.link, u"L");
  EXPECT_EQ(h.totalSize, 3);
  // An update has to find the lower-case element too, not just the read.
  store.setPartial(0, 20);
  EXPECT_EQ(store.uploadAt(0).partial, 20);
}

TEST_F(UploadStoreTest, MissingIndicesChangeNothing) {
  test::writeBytes(file, test::golden("uploads_two_one.xml"));
  UploadStore store;
  store.open(path);
  for (int index : {-1, 2, 1000}) {
    const UploadEntry e = store.uploadAt(index);
    EXPECT_TRUE(e.serverName.empty() && e.filePath.empty() && e.partial == 0 && e.totalSize == 0);
    // The file has two uploads but one history entry, so 2 becomes 1 here to test the first index
    // past the end of the history as well; -1 is passed on as it is.
    const HistoryEntry h = store.historyAt(index >= 2 ? index - 1 : index);
    EXPECT_TRUE(h.link.empty() && h.filePath.empty() && h.totalSize == 0);
    store.setPartial(index, 1);
    store.removeUpload(index);
    store.removeHistory(index >= 2 ? index - 1 : index);
  }
  store.close();
  // Equal bytes after close show that setPartial and both removals did nothing for a missing
  // index, rather than falling back to a neighbouring entry.
  EXPECT_EQ(test::readBytes(file), test::golden("uploads_two_one.xml"));
}

TEST_F(UploadStoreTest, EndOfAnUploadMovesItToTheHistory) {
  test::writeBytes(file, test::golden("uploads_two_one.xml"));
  UploadStore store;
  store.open(path);
  // Held in a local of its own, so the path and size remain usable whatever happens to the queue.
  // Index 1 is the older upload, default_1.
  const UploadEntry finished = store.uploadAt(1);
  store.addHistory(u"ftp-link", finished.filePath, finished.totalSize);
  store.removeUpload(1);
  // One save covers both the new history entry and the removal. The store is not closed, so the
  // second one must find the changes from what save alone has put on disk.
  store.save();
  UploadStore reopened;
  reopened.open(path);
  EXPECT_EQ(reopened.uploadCount(), 1);
  EXPECT_EQ(reopened.uploadAt(0).filePath, u"/home/anna/report.pdf");
  ASSERT_EQ(reopened.historyCount(), 2);
  EXPECT_EQ(reopened.historyAt(0).link, u"ftp-link");
  EXPECT_EQ(reopened.historyAt(1).link, u"http://files.example.org/jolka.png");
}

TEST_F(UploadStoreTest, DeletedHistoryEntryIsGoneAfterCloseButNotBefore) {
  test::writeBytes(file, test::golden("uploads_two_one.xml"));
  UploadStore store;
  store.open(path);
  store.removeHistory(0);
  EXPECT_EQ(test::readBytes(file), test::golden("uploads_two_one.xml")) << "power lost here keeps it";
  // There is no save before this; close by itself must write the removal out.
  store.close();
  UploadStore reopened;
  reopened.open(path);
  EXPECT_EQ(reopened.historyCount(), 0);
  EXPECT_EQ(reopened.uploadCount(), 2);
}

TEST_F(UploadStoreTest, MissingQueueOrHistoryElementIsCreatedWhenNeeded) {
  test::writeUtf16(file, std::u16string(test::kHeader) + u"<ftpuploads version=\"1.0\"/>");
  UploadStore store;
  store.open(path);
  EXPECT_EQ(store.uploadCount(), 0);
  EXPECT_EQ(store.historyCount(), 0);
  // The history entry comes first on purpose: its element is created while the queue element is
  // still absent, and the queue element must then be placed in front of it for the bytes to match.
  store.addHistory(u"http://files.example.org/jolka.png", u"/home/anna/Ёлка.png", 2500000);
  store.addUpload(u"default_1", u"/home/anna/Photos/Мой файл (1).JPG", 0, 10000);
  store.setPartial(0, 4096);
  store.addUpload(u"Домашний", u"/home/anna/report.pdf", 0, 2048);
  store.close();
  EXPECT_EQ(test::readBytes(file), test::golden("uploads_two_one.xml"))
      << "uploads goes before historys\n" << test::fileText(file);
}

TEST_F(UploadStoreTest, FileWithoutHeaderLineIsReplacedAndKeptAside) {
  // Well-formed apart from the absent XML declaration, and that alone is enough for open to refuse
  // it: the upload inside does not reach the queue.
  const std::u16string bare =
      u"<ftpuploads version=\"1.0\"><uploads><upload><SERVERNAME>s</SERVERNAME></upload></uploads></ftpuploads>";
  test::writeUtf16(file, bare);
  UploadStore store;
  store.open(path);
  EXPECT_EQ(store.uploadCount(), 0);
  EXPECT_EQ(test::readBytes(file), test::golden("uploads_fresh.xml"));
  const auto aside = dir.names("uploads.xml.bad-");
  ASSERT_EQ(aside.size(), 1u);
  // The file set aside must hold the rejected content byte for byte, so the entry that was not
  // loaded can still be recovered by hand.
  EXPECT_EQ(test::readBytes(dir.file(aside[0])), test::utf16File(bare));
}

}  // namespace
}  // namespace fv
