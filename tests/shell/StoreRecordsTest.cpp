// The records made from the stores' data: name menus and the history section,
// whole, in the two steps of the first frame and as rows come into view.
#include "shell/StoreRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "controls/ListView.h"
#include "tests/stores/StoreTestSupport.h"

namespace fv {
namespace {

using test::TempDir;

std::vector<std::u16string> texts(const ListSection& s) {
  std::vector<std::u16string> out;
  for (const ListItem& row : s.items) out.push_back(row.text + u"|" + row.subText);
  return out;
}

void expectSameRows(const ListSection& got, const ListSection& want) {
  ASSERT_EQ(got.count(), want.count());
  for (int i = 0; i < got.count(); ++i) {
    const ListItem& a = got.items[static_cast<size_t>(i)];
    const ListItem& b = want.items[static_cast<size_t>(i)];
    EXPECT_EQ(a.text, b.text) << i;
    EXPECT_EQ(a.subText, b.subText) << i;
    EXPECT_EQ(a.progress, b.progress) << i;
    EXPECT_EQ(a.iconIndex, b.iconIndex) << i;
    EXPECT_EQ(a.data, b.data) << i;
    EXPECT_EQ(a.kind, b.kind) << i;
  }
}

class StoreRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store.open(dir.wide("uploads.xml"));
    // Oldest first, so entry 0 (the newest) is the last added. Names and
    // links past the row limit, a name without a folder, no link.
    for (int i = 0; i < 300; ++i) {
      const std::u16string n = fromUtf8(std::to_string(i));
      std::u16string path = u"/home/u/" + n + (i % 7 == 0 ? std::u16string(120, u'ж') : u"") + u".jpg";
      if (i % 11 == 0) path = u"bare" + n;
      const std::u16string link = i % 13 == 0 ? u"" : u"https://h.example/" + std::u16string(i % 5 == 0 ? 150 : 3, u'l') + n;
      store.addHistory(link, path, static_cast<std::int64_t>(i) * 1537);
    }
  }
  TempDir dir;
  UploadStore store;
};

TEST_F(StoreRecordsTest, HistoryRowsAreTitledAndCut) {
  ListSection whole;
  fillHistorySection(whole, store);
  ASSERT_EQ(whole.count(), 300);
  const ListItem& second = whole.items[1];  // entry 298
  EXPECT_EQ(second.text, u"298.jpg - 447K");
  EXPECT_EQ(second.subText, u"https://h.example/lll298");
  EXPECT_EQ(second.progress, 0);
  EXPECT_EQ(second.iconIndex, -1);
  EXPECT_EQ(whole.items[299 - 286].text, u"bare286 - 429K") << "a path without a folder is its own name";
  EXPECT_EQ(whole.items[299 - 286].subText, u"") << "an entry without a link";
  for (const ListItem& row : whole.items) {
    EXPECT_LE(row.text.size(), kListTextMax);
    EXPECT_LE(row.subText.size(), kListTextMax);
  }
  EXPECT_EQ(whole.items[299 - 280].text.size(), kListTextMax) << "a long name is cut to the row's limit";

  ListSection kept;
  kept.setItems({ListItem{}});
  UploadStore empty;
  TempDir other;
  empty.open(other.wide("uploads.xml"));
  fillHistorySection(kept, empty);
  EXPECT_EQ(kept.count(), 1) << "an empty history leaves the section as it is";
}

// Whatever the number made first, the finished section is the whole one;
// before the finish the made rows are already right and the others blank.
TEST_F(StoreRecordsTest, TwoStepsGiveTheWholeSection) {
  ListSection whole;
  fillHistorySection(whole, store);
  for (int made : {0, 1, 25, 299, 300, 5000, -3}) {
    ListSection s;
    const int blank = startHistorySection(s, store, made);
    const int madeRows = std::clamp(made, 0, 300);
    ASSERT_EQ(s.count(), 300) << made;
    EXPECT_EQ(blank, 300 - madeRows) << made;
    for (int i = 0; i < 300; ++i) {
      if (i < madeRows)
        EXPECT_EQ(s.items[static_cast<size_t>(i)].text, whole.items[static_cast<size_t>(i)].text) << made << " " << i;
      else
        EXPECT_TRUE(s.items[static_cast<size_t>(i)].text.empty()) << made << " " << i;
    }
    finishHistorySection(s, store, blank);
    expectSameRows(s, whole);
  }
}

// Between the two steps a finished upload adds a row at the top and the user
// deletes a made row: the blank rows are still the last ones and get the
// right texts.
TEST_F(StoreRecordsTest, RowsAddedAndRemovedAboveTheBlankOnes) {
  ListView list;
  list.sections.resize(1);
  const int blank = startHistorySection(list.sections[0], store, 20);
  ASSERT_EQ(blank, 280);

  store.addHistory(u"https://h.example/new", u"/n/new.png", 10);
  list.insertItem(0, 0, u"new.png - 10B", u"https://h.example/new", -1, 0, false);
  store.removeHistory(5);
  list.removeItem(0, 5);
  store.addHistory(u"https://h.example/newer", u"/n/newer.png", 20);
  list.insertItem(0, 0, u"newer.png - 20B", u"https://h.example/newer", -1, 0, false);

  finishHistorySection(list.sections[0], store, blank);
  ListSection whole;
  fillHistorySection(whole, store);
  EXPECT_EQ(texts(list.sections[0]), texts(whole));
}

// Rows made as they come into view, in any order and overlapping, while
// uploads add rows at the top and the user deletes rows: each range makes
// only its blank rows, every made row is the row the whole section has, and
// ranges beyond the ends make nothing wrong.
TEST_F(StoreRecordsTest, RowsMadeWhereTheyAreShown) {
  ListView list;
  list.sections.resize(1);
  ASSERT_EQ(startHistorySection(list.sections[0], store, 20), 280);
  ListSection& s = list.sections[0];
  const struct {
    int first, count;
  } ranges[] = {{150, 23}, {140, 15}, {-5, 8}, {290, 40}, {-1000, 3}, {400, 10}, {170, 0}, {160, -4}, {0, 100000}};
  int step = 0;
  for (const auto& r : ranges) {
    SCOPED_TRACE(std::to_string(r.first) + " +" + std::to_string(r.count));
    const std::vector<std::u16string> before = texts(s);
    makeHistoryRows(s, store, r.first, r.count);
    ListSection whole;
    fillHistorySection(whole, store);
    ASSERT_EQ(s.count(), whole.count());
    const long long end = static_cast<long long>(r.first) + std::max(r.count, 0);
    for (int i = 0; i < s.count(); ++i) {
      const ListItem& row = s.items[static_cast<size_t>(i)];
      const bool inRange = i >= r.first && i < end;
      if (inRange || before[static_cast<size_t>(i)] != u"|") {
        EXPECT_EQ(row.text, whole.items[static_cast<size_t>(i)].text) << i;
        EXPECT_EQ(row.subText, whole.items[static_cast<size_t>(i)].subText) << i;
      } else {
        EXPECT_TRUE(row.text.empty() && row.subText.empty()) << i << " made outside the range";
      }
    }
    // Between the views, an upload finishes and a made row is deleted.
    const std::u16string n = fromUtf8(std::to_string(step++));
    store.addHistory(u"https://h.example/new" + n, u"/n/new" + n + u".png", 10);
    list.insertItem(0, 0, u"new" + n + u".png - 10B", u"https://h.example/new" + n, -1, 0, false);
    store.removeHistory(3);
    list.removeItem(0, 3);
  }
}

TEST(NameMenuTest, ItemsFromNamesOrTheMenuAsItWas) {
  MenuItemList menu;
  menu.setItems({u"keep"});
  menu.selected = 0;
  fillNameMenu(menu, {});
  ASSERT_EQ(menu.count(), 1);
  EXPECT_EQ(menu.items[0].text, u"keep");

  const std::u16string longName(400, u'ю');
  fillNameMenu(menu, {u"Work", u"", longName});
  ASSERT_EQ(menu.count(), 3);
  EXPECT_EQ(menu.items[0].text, u"Work");
  EXPECT_EQ(menu.items[1].text, u"");
  EXPECT_EQ(menu.items[2].text, longName.substr(0, kMenuTextMax));
  EXPECT_FALSE(menu.items[2].isCheckable);
  EXPECT_EQ(menu.selected, 0) << "the selection is the owner's";
}

}  // namespace
}  // namespace fv
