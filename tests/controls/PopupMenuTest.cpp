// The popup menu driven by messages: opening and layout, taps and drags,
// keys and type-ahead.
#include "controls/PopupMenu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/controls/ControlTestSupport.h"

namespace fv {
namespace {

using namespace fv::testing;

// A menu wired to a recording host, with its notifications collected in notes. The menu is given
// pointers to host and menuOpen, so both are declared before it and outlive it, and clock needs
// host to exist first.
struct MenuRig {
  RecordingHost host;
  FakeClock clock{host};
  Notes notes;
  bool menuOpen = false;
  PopupMenu menu;
  // At 96 dpi on 480 x 800 a menu of 5 items sits at (96, 595, 475, 795).
  explicit MenuRig(std::vector<std::u16string> texts = {u"Выгрузить", u"Удалить", u"Копировать",
                                                         u"Открыть", u"Отмена"},
                   bool leftAligned = false, int dpi = 96) {
    host.useDensity(dpi);
    // 1505 is the id the menu hands back with its notifications, and menuOpen is the flag it sets
    // on opening and clears on closing.
    menu.create(&host, 1505, notes.sink(), &menuOpen, leftAligned);
    for (auto& t : texts) menu.appendItem(t, false, false);
  }
  static std::vector<std::u16string> numbered(int n) {
    std::vector<std::u16string> v;
    // The last letter repeats after 26 items, so texts are not unique in longer lists: item 26
    // ends in "a" again, like item 0.
    for (int i = 0; i < n; ++i) v.push_back(u"пункт " + std::u16string(1, u'a' + i % 26));
    return v;
  }
};

TEST(PopupMenuOpen, OpeningResetsTheSelectionAndSetsTheSharedFlag) {
  MenuRig r;
  r.menu.list.selected = 3;
  r.menu.list.offset = -40;
  r.menu.open();
  EXPECT_TRUE(r.menu.isOpen);
  EXPECT_TRUE(r.menuOpen);
  EXPECT_EQ(r.menu.list.selected, -1);
  EXPECT_EQ(r.menu.list.offset, 0);
  EXPECT_EQ(r.menu.rect, (Rect{96, 595, 475, 795}));
  EXPECT_EQ(r.menu.snapshot.width, 480);
  EXPECT_EQ(r.menu.snapshot.height, 800);
  EXPECT_FALSE(r.menu.snapshot.valid);
  EXPECT_GE(r.host.wholeInvalidations, 1);

  // A selection changed by hand would be lost if a second open ran the reset again, so it shows
  // that both calls return early.
  r.menu.list.selected = 2;
  r.menu.open();  // already open: nothing
  r.menu.openAt(10, 10);
  EXPECT_EQ(r.menu.list.selected, 2);
  EXPECT_EQ(r.menu.rect, (Rect{96, 595, 475, 795}));

  r.menu.close();
  EXPECT_FALSE(r.menu.isOpen);
  EXPECT_FALSE(r.menuOpen);
  EXPECT_EQ(r.menu.list.selected, 2);  // kept for the owner
  EXPECT_TRUE(r.notes.log.empty());
}

// The menu hangs from the bottom margin and grows upwards, one row of 40 px per item at 96 dpi.
// Five items give 795 - 200 = 595 as top. A fifth of the width, 480 / 5 = 96, stays free on the
// left, or on the right when left aligned.
TEST(PopupMenuLayout, DefaultLayouts) {
  struct Case {
    int items;
    bool left;
    int dpi;
    Rect expected;
  };
  const Case cases[] = {
      {5, false, 96, {96, 595, 475, 795}},
      {5, true, 96, {5, 595, 384, 795}},
      {30, false, 96, {96, 40, 475, 795}},    // too long: top at H / 20
      {30, true, 192, {10, 40, 384, 790}},    // rows of 80, margins of 5 x 2
      {1, false, 192, {96, 710, 470, 790}},
  };
  for (const Case& c : cases) {
    MenuRig r(MenuRig::numbered(c.items), c.left, c.dpi);
    r.menu.open();
    EXPECT_EQ(r.menu.rect, c.expected) << c.items << " items, " << c.dpi << " dpi";
  }
}

TEST(PopupMenuLayout, OpenAtAPoint) {
  struct Case {
    int items;
    int dpi;
    int y, x;
    Rect expected;
  };
  // The point is given as y, then x, as openAt takes it. The width is half the screen, 240, except
  // for x = -1, which leaves a fifth free on both sides. At x = 400 the right edge would be 640,
  // so the menu moves left to end at 476. From y = 700 only 95 px remain above 795, less than
  // three rows, so the top becomes 795 - 120 = 675.
  const Case cases[] = {
      {5, 96, 100, 50, {50, 100, 290, 300}},      // fits below the point
      {5, 96, 100, -1, {96, 100, 384, 300}},      // middle band
      {5, 96, 100, 400, {236, 100, 476, 300}},    // near the right edge: 4 px margin
      {5, 192, 100, 400, {232, 100, 472, 500}},   // 8 px margin at 192 dpi
      {10, 96, 600, 0, {0, 600, 240, 795}},       // three rows fit: down to the limit
      {5, 96, 700, 0, {0, 675, 240, 795}},        // little room: three rows at the limit
      {2, 96, 760, 0, {0, 715, 240, 795}},        // little room, short menu: its own height
      {40, 96, -50, 0, {0, 5, 240, 795}},         // above the screen: D(5) from the top
  };
  for (const Case& c : cases) {
    MenuRig r(MenuRig::numbered(c.items), false, c.dpi);
    r.menu.openAt(c.y, c.x);
    EXPECT_EQ(r.menu.rect, c.expected) << c.items << " items at (" << c.x << ", " << c.y << ")";
  }
}

TEST(PopupMenuLayout, CloseIfOpenLaysOutForTheNewSize) {
  MenuRig r;
  r.menu.closeIfOpen();  // closed: nothing
  EXPECT_EQ(r.menu.rect, Rect{});
  r.menu.openAt(100, 50);
  r.host.width = 800;
  r.host.height = 480;
  r.menu.closeIfOpen();
  EXPECT_FALSE(r.menu.isOpen);
  // The point given to openAt is forgotten and the default layout applies to the new size: left
  // 800 / 5 = 160, bottom 480 - 5 = 475, top 475 - 200 = 275.
  EXPECT_EQ(r.menu.rect, (Rect{160, 275, 795, 475}));
  EXPECT_TRUE(r.notes.log.empty());
}

// The press has to start inside for a release to choose, and dismissal needs both ends outside, so
// this mix neither chooses nor closes.
TEST(PopupMenuInput, PressOutsideAndReleaseInsideDoesNothing) {
  MenuRig r;
  r.menu.open();
  down(r.menu, 50, 100);
  up(r.menu, 200, 650);
  EXPECT_TRUE(r.menu.isOpen);
  EXPECT_TRUE(r.notes.log.empty());
}

TEST(PopupMenuInput, PressAndReleaseOutsideDismiss) {
  MenuRig r;
  r.menu.open();
  // Stands for a flick still running, which dismissal has to stop so that no timer outlives the
  // open menu.
  r.host.setTimer(PopupMenu::kFlickTimer, 10);
  down(r.menu, 50, 100);
  up(r.menu, 60, 110);
  EXPECT_EQ(r.notes.codes(), std::vector<int>{MenuDismissed});
  EXPECT_EQ(r.notes.log[0].second, 1505);
  EXPECT_FALSE(r.menu.isOpen);
  EXPECT_FALSE(r.menuOpen);
  EXPECT_FALSE(r.host.running(PopupMenu::kFlickTimer));
}

TEST(PopupMenuInput, ATapChoosesTheItemUnderTheRelease) {
  struct Case {
    int pressY, releaseY;
    int chosen;
  };
  // The item is (release y - 595) / 40 in integer division: 640 gives 45 / 40 = 1, 795 gives 200 /
  // 40 = 5, and 590 gives -5 / 40 = 0.
  const Case cases[] = {
      {600, 600, 0},
      {630, 640, 1},   // moved 10 px, not a drag, ends on the next item
      {794, 794, 4},
      {795, 795, 5},   // the bottom edge is still inside, but no item is there
      {600, 590, 0},   // just above the top still truncates to the first item
  };
  for (const Case& c : cases) {
    MenuRig r;
    r.menu.open();
    down(r.menu, 200, c.pressY);
    if (c.releaseY != c.pressY) moveTo(r.menu, 200, c.releaseY);
    up(r.menu, 200, c.releaseY);
    // A release past the last item still closes the menu and sends MenuChosen, but with selection
    // -1, so an owner has to check the selection before using it as an index.
    int expected = c.chosen >= r.menu.count() ? -1 : c.chosen;
    EXPECT_EQ(r.notes.codes(), std::vector<int>{MenuChosen}) << c.pressY;
    EXPECT_EQ(r.menu.list.selected, expected) << c.pressY << " -> " << c.releaseY;
    EXPECT_FALSE(r.menu.isOpen);
  }
}

TEST(PopupMenuInput, PressHighlightsTheItemUnderTheFinger) {
  MenuRig r;
  r.menu.open();
  // 680 is 85 px below the top edge at 595, and 85 / 40 = 2.
  down(r.menu, 200, 680);
  EXPECT_EQ(r.menu.list.selected, 2);
  moveTo(r.menu, 200, 684);  // the highlight stays where the press was
  EXPECT_EQ(r.menu.list.selected, 2);
}

TEST(PopupMenuInput, ADragNeverChooses) {
  // Thirty rows need 1200 px but only 755 are visible, so the list has room to scroll by the full
  // 100 px of the drag.
  MenuRig r(MenuRig::numbered(30));
  r.menu.open();
  down(r.menu, 200, 500);
  moveTo(r.menu, 200, 400);
  r.clock.advance(5000);  // slow: no flick either
  up(r.menu, 200, 400);
  EXPECT_TRUE(r.menu.isOpen);
  EXPECT_TRUE(r.notes.log.empty());
  EXPECT_EQ(r.menu.list.offset, -100);
  EXPECT_FALSE(r.menu.scroller.pressed);
}

TEST(PopupMenuKeys, UpAndDownWrap) {
  struct Case {
    int from;
    std::uint32_t vk;
    int to;
  };
  // From -1, Up goes to the last of the five items and Down to the first, the same as wrapping
  // from the other end.
  const Case cases[] = {{-1, VK_UP, 4}, {-1, VK_DOWN, 0}, {4, VK_DOWN, 0}, {0, VK_UP, 4}, {2, VK_DOWN, 3}};
  for (const Case& c : cases) {
    MenuRig r;
    r.menu.open();
    r.menu.list.selected = c.from;
    key(r.menu, c.vk);
    EXPECT_EQ(r.menu.list.selected, c.to);
    EXPECT_TRUE(r.notes.log.empty());
  }
  // With no items there is nothing to wrap to, so the selection has to stay at -1.
  MenuRig empty(std::vector<std::u16string>{});
  empty.menu.open();
  key(empty.menu, VK_DOWN);
  EXPECT_EQ(empty.menu.list.selected, -1);
}

TEST(PopupMenuKeys, KeysScrollTheSelectionIntoView) {
  MenuRig r(MenuRig::numbered(30));
  r.menu.open();
  key(r.menu, VK_UP);  // the last item
  EXPECT_EQ(r.menu.list.selected, 29);
  // The view is 795 - 40 = 755 px high and the content 30 * 40 = 1200, so the offset is -445,
  // which shows the very end of the list.
  EXPECT_EQ(r.menu.list.offset, 755 - 1200);
  key(r.menu, VK_DOWN);  // wraps to the first
  EXPECT_EQ(r.menu.list.offset, 0);
  // Nineteen steps from item 0 reach item 19, the first one whose bottom, 800, lies below the 755
  // px view; the offset becomes -46.
  for (int i = 0; i < 19; ++i) key(r.menu, VK_DOWN);
  // Item 19 spans 760..800 of the content: its bottom sits 1 px above the
  // menu's bottom edge.
  EXPECT_EQ(r.menu.list.offset, 755 - 800 - 1);
}

TEST(PopupMenuKeys, ActivationAndDismissal) {
  for (std::uint32_t vk : {VK_TAB, VK_RETURN, VK_SPACE, VK_EXECUTE}) {
    MenuRig r;
    r.menu.open();
    // The activation keys close the menu and send MenuChosen even without a selection, which stays
    // -1 for the owner to see.
    key(r.menu, vk);  // nothing selected
    EXPECT_EQ(r.notes.codes(), std::vector<int>{MenuChosen});
    EXPECT_EQ(r.menu.list.selected, -1);
    EXPECT_FALSE(r.menu.isOpen);
  }
  MenuRig r;
  r.menu.open();
  key(r.menu, VK_DOWN);
  key(r.menu, VK_RETURN);
  EXPECT_EQ(r.menu.list.selected, 0);
  EXPECT_EQ(r.notes.codes(), std::vector<int>{MenuChosen});

  // Left, and Escape as a desktop user expects, dismiss; the selection
  // made before does not count as a choice.
  for (std::uint32_t vk : {VK_LEFT, VK_ESCAPE}) {
    MenuRig left;
    left.menu.open();
    key(left.menu, VK_DOWN);
    key(left.menu, vk);
    EXPECT_EQ(left.notes.codes(), std::vector<int>{MenuDismissed}) << vk;
    EXPECT_FALSE(left.menu.isOpen) << vk;
  }
}

// Commands 1300 and 1301 close the menu without telling the owner, neither as chosen nor as
// dismissed; 1302 leaves it open. Once closed, taps and Return must not produce a notification
// either.
TEST(PopupMenuKeys, SoftKeysCloseSilentlyAndAClosedMenuIgnoresEverything) {
  for (int command : {1300, 1301}) {
    MenuRig r;
    r.menu.open();
    r.menu.handleMessage(WM_COMMAND, wordParam(command, 0), 0);
    EXPECT_FALSE(r.menu.isOpen);
    EXPECT_TRUE(r.notes.log.empty());
  }
  MenuRig r;
  r.menu.open();
  r.menu.handleMessage(WM_COMMAND, wordParam(1302, 0), 0);
  EXPECT_TRUE(r.menu.isOpen);
  r.menu.close();
  down(r.menu, 200, 600);
  up(r.menu, 200, 600);
  key(r.menu, VK_RETURN);
  EXPECT_TRUE(r.notes.log.empty());
  EXPECT_FALSE(r.menu.isOpen);
}

TEST(PopupMenuTypeAhead, CyclesThroughTheItemsStartingWithTheLetter) {
  // Mixed case, an empty text and Cyrillic words are in the list on purpose: the empty one has no
  // first letter to compare and must be passed over.
  MenuRig r({u"Alpha", u"beta", u"apple", u"", u"Avocado", u"Яблоко", u"ягода"});
  r.menu.open();
  std::vector<int> picks;
  for (int i = 0; i < 4; ++i) {
    r.menu.handleMessage(WM_CHAR, u'a', 0);
    picks.push_back(r.menu.list.selected);
  }
  // The search goes on from the item after the selection and wraps at the end, ignoring case, so a
  // fourth "a" comes back to item 0.
  EXPECT_EQ(picks, (std::vector<int>{0, 2, 4, 0}));
  // From item 0 this finds 5, and the small letter then moves on to 6, so case is ignored for
  // Cyrillic too.
  r.menu.handleMessage(WM_CHAR, u'Я', 0);
  EXPECT_EQ(r.menu.list.selected, 5);
  r.menu.handleMessage(WM_CHAR, u'я', 0);
  EXPECT_EQ(r.menu.list.selected, 6);
  r.menu.handleMessage(WM_CHAR, u'z', 0);  // no match: unchanged
  EXPECT_EQ(r.menu.list.selected, 6);
  EXPECT_TRUE(r.notes.log.empty());
}

// With no other match the selection stays on item 0, whichever case the letter is typed in.
TEST(PopupMenuTypeAhead, TheOnlyMatchIsNotFoundAgainOnceSelected) {
  MenuRig r({u"Xeno", u"beta"});
  r.menu.open();
  r.menu.handleMessage(WM_CHAR, u'x', 0);
  EXPECT_EQ(r.menu.list.selected, 0);
  r.menu.list.selected = 0;
  r.menu.handleMessage(WM_CHAR, u'X', 0);
  EXPECT_EQ(r.menu.list.selected, 0);
}

TEST(PopupMenuItems, SetItemsAndSetItem) {
  MenuRig r;
  // Replacing the items leaves selection and offset alone; it is open that resets them. Values
  // other than the defaults make that visible.
  r.menu.list.selected = 1;
  r.menu.list.offset = -3;
  std::vector<std::u16string> names{u"Tessarin", u"default_0", std::u16string(300, u'x')};
  r.menu.setItems(names);
  ASSERT_EQ(r.menu.count(), 3);
  EXPECT_EQ(r.menu.list.items[0].text, u"Tessarin");
  EXPECT_FALSE(r.menu.list.items[0].isCheckable);
  // The 300 character text is cut to kMenuTextMax instead of being refused.
  EXPECT_EQ(r.menu.list.items[2].text.size(), kMenuTextMax);
  EXPECT_EQ(r.menu.list.selected, 1);  // untouched
  EXPECT_EQ(r.menu.list.offset, -3);

  r.menu.setItem(1, u"Сервер", true, true);
  EXPECT_EQ(r.menu.list.items[1].text, u"Сервер");
  EXPECT_TRUE(r.menu.list.items[1].isCheckable);
  EXPECT_TRUE(r.menu.list.items[1].isChecked);
  // With three items the valid indexes are 0 to 2, so index 3 neither changes an item nor appends
  // one.
  r.menu.setItem(3, u"none", false, false);  // out of range: nothing
  EXPECT_EQ(r.menu.count(), 3);
}

}  // namespace
}  // namespace fv
