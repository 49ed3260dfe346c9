// The plain records the stores fill: text limits and item replacement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/ListItem.h"
#include "records/ListSection.h"
#include "records/MenuItem.h"

namespace fv {
namespace {

// clipListText keeps at most 99 UTF-16 units. A pair behind 98 units makes 100, and a cut at 99
// would leave half of it, so the result drops to 98.
TEST(ClipText, CutsAtTheLimitWithoutSplittingASurrogatePair) {
  const std::u16string pair = u"\U0001F600";  // two units
  struct Case {
    std::u16string text;
    std::size_t expectedSize;
  };
  const Case cases[] = {
      {std::u16string(99, u'a'), 99},
      {std::u16string(100, u'a'), 99},
      {std::u16string(98, u'a') + pair, 98},          // the pair would straddle the cut
      {std::u16string(97, u'a') + pair + u"b", 99},   // the pair fits whole
      {std::u16string(200, u'ж'), 99},
      {u"", 0},
  };
  for (const Case& c : cases) {
    std::u16string out = clipListText(c.text);
    EXPECT_EQ(out.size(), c.expectedSize) << c.text.size();
    // The result must equal the front of the input, so a right length with altered units fails
    // too.
    EXPECT_EQ(out, c.text.substr(0, c.expectedSize));
  }
  EXPECT_EQ(clipText(std::u16string(300, u'x'), kMenuTextMax).size(), 259u);
}

TEST(ListSectionRecord, SetItemsReplacesTheRowsAndCutsLongTexts) {
  ListSection s;
  // Five rows stand here first, so a setItems that appended would give 7 rather than 2.
  s.items.resize(5);
  EXPECT_EQ(s.count(), 5);
  std::vector<ListItem> rows(2);
  rows[0].text = std::u16string(150, u'a');
  rows[1].subText = u"ftp://host/file";
  rows[1].data = 42;
  s.setItems(rows);
  ASSERT_EQ(s.count(), 2);
  EXPECT_EQ(s.items[0].text.size(), kListTextMax);
  EXPECT_EQ(s.items[1].subText, u"ftp://host/file");
  EXPECT_EQ(s.items[1].data, 42u);
  // A row that was given neither progress nor icon carries -1 for both.
  EXPECT_EQ(s.items[1].progress, -1);
  EXPECT_EQ(s.items[1].iconIndex, -1);
}

TEST(MenuItemListRecord, SetItemsMakesPlainItemsAndKeepsSelectionAndOffset) {
  MenuItemList list;
  // The old item has both flags set, so flags left over from it would show up below.
  list.items.push_back({u"old", true, true});
  list.selected = 0;
  list.offset = -40;
  std::vector<std::u16string> names{u"Tessarin", u"default_0", u"default_1"};
  list.setItems(names);
  ASSERT_EQ(list.count(), 3);
  for (const MenuItem& item : list.items) {
    EXPECT_FALSE(item.isCheckable);
    EXPECT_FALSE(item.isChecked);
  }
  EXPECT_EQ(list.items[2].text, u"default_1");
  // setItems leaves selection and scroll position alone, even though row 0 is now another item; a
  // caller that wants them reset does so itself.
  EXPECT_EQ(list.selected, 0);
  EXPECT_EQ(list.offset, -40);
}

}  // namespace
}  // namespace fv
