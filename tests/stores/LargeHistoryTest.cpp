// A history of a million entries (some 400 MB of uploads.xml, beyond the
// 256 MiB other data files may have) loads whole, and a damaged one keeps
// every entry before the damage. Labelled large: it writes that file.
#include <fstream>

#include <gtest/gtest.h>

#include "system/Message.h"
#include "shell/StoreRecords.h"
#include "stores/UploadStore.h"
#include "tests/stores/StoreTestSupport.h"
#include "text/NumberText.h"

namespace fv {
namespace {

using test::TempDir;

void appendUtf16(std::string& out, const std::string& ascii) {
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
}

// uploads.xml with n history entries, written as the program writes it;
// its size in bytes.
std::size_t writeHistory(const std::string& path, int n) {
  std::ofstream out(path, std::ios::binary);
  std::string t = "\xFF\xFE";
  appendUtf16(t, "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<ftpuploads version=\"1.0\">\n\t<uploads/>\n\t<historys>\n");
  std::size_t size = 0;
  for (int i = 0; i < n; ++i) {
    const std::string name = "picture_" + std::to_string(n - 1 - i) + ".jpg";
    appendUtf16(t, "\t\t<history>\n\t\t\t<FILENAME>/home/user/Pictures/" + name + "</FILENAME>\n\t\t\t<LINK>"
                   "http://ftp.ferrovox.example/velmorant/" + name + "</LINK>\n\t\t\t<TOTALSIZE>" +
                   std::to_string(i) + "</TOTALSIZE>\n\t\t</history>\n");
    if (t.size() > (1 << 20)) {
      out.write(t.data(), static_cast<std::streamsize>(t.size()));
      size += t.size();
      t.clear();
    }
  }
  appendUtf16(t, "\t</historys>\n</ftpuploads>\n");
  out.write(t.data(), static_cast<std::streamsize>(t.size()));
  return size + t.size();
}

TEST(LargeHistory, AMillionEntriesLoadAndAreWrittenBackWhole) {
  TempDir dir;
  const std::size_t size = writeHistory(dir.file("uploads.xml"), 1000000);
  ASSERT_GT(size, kDataFileMaxBytes);
  takeShownMessages();
  UploadStore store;
  store.open(dir.wide("uploads.xml"));
  EXPECT_TRUE(takeShownMessages().empty());
  ASSERT_EQ(store.historyCount(), 1000000);
  EXPECT_EQ(store.historyAt(0).link, u"http://ftp.ferrovox.example/velmorant/picture_999999.jpg");
  EXPECT_EQ(store.historyAt(999999).totalSize, 999999);
  ListSection rows;
  fillHistorySection(rows, store);
  EXPECT_EQ(rows.count(), 1000000);
  EXPECT_EQ(rows.items[1].text, u"picture_999998.jpg - 1B");
  store.addHistory(u"http://l/new", u"/new.jpg", 5);
  store.close();
  EXPECT_EQ(test::readBytes(dir.file("uploads.xml")).size(), size + test::utf16File(
      u"\t\t<history>\n\t\t\t<FILENAME>/new.jpg</FILENAME>\n\t\t\t<LINK>http://l/new</LINK>\n"
      u"\t\t\t<TOTALSIZE>5</TOTALSIZE>\n\t\t</history>\n").size() - 2);

  // Cut short at 300 MB: every entry before the damage is kept.
  ::truncate(dir.file("uploads.xml").c_str(), 300 * 1000 * 1000);
  UploadStore damaged;
  damaged.open(dir.wide("uploads.xml"));
  const int kept = damaged.historyCount();
  EXPECT_GT(kept, 700000);
  EXPECT_LT(kept, 1000001);
  EXPECT_EQ(damaged.historyAt(kept - 1).totalSize, kept - 2) << "the entries in order, the new one first";
  const auto messages = takeShownMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(toUtf8(messages[0]).find("Восстановлено записей: " + std::to_string(kept) + "."), std::string::npos);
  damaged.close();
}

}  // namespace
}  // namespace fv
