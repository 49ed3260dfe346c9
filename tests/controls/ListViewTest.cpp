// The sectioned list driven by messages: taps, long press, keys and their
// wrap rules, and the data operations the owners use.
#include "controls/ListView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/controls/ControlTestSupport.h"

namespace fv {
namespace {

using namespace fv::testing;

// At 96 dpi rows are 40 px and headers 25 px; the list fills (0, 50) to
// (480, 800), a view of 750 px.
struct ListRig {
  RecordingHost host;
  FakeClock clock{host};
  Notes notes;
  ListView list;
  ListRig() {
    list.create(&host, 1502, notes.sink());
    list.rect = {0, 50, 480, 800};
  }
  // The uploads list: "Незавершенные" with `queued` rows, "История" with
  // `history` rows.
  static void uploads(ListRig& r, int queued, int history) {
    r.list.addSection(u"Незавершенные");
    r.list.addSection(u"История");
    for (int i = 0; i < queued; ++i) r.list.appendItem(0, u"file.jpg", u"В очереди...", -1, 0, false);
    for (int i = 0; i < history; ++i) r.list.appendItem(1, u"photo.jpg", u"http://link", -1, -1, false);
  }
  // The file browser list: one section, no headers.
  static void files(ListRig& r, int rows) {
    r.list.sectioned = false;
    r.list.showSeparators = false;
    r.list.addSection(u"");
    for (int i = 0; i < rows; ++i) r.list.appendItem(0, u"name", u"12K", 0, -1, false);
  }
  // Client y of the middle of a header / row in content coordinates.
  int clientY(int contentY) const { return list.rect.top + list.offset + contentY; }
  void tapAt(int y) {
    down(list, 100, y);
    up(list, 100, y);
  }
  bool selectionIs(int section, int item, bool header) const {
    return list.selection.section == section && list.selection.item == item &&
           list.selection.isHeader == header;
  }
};

TEST(ListViewData, CreateDefaults) {
  ListRig r;
  EXPECT_TRUE(r.list.sections.empty());
  EXPECT_EQ(r.list.offset, 0);
  EXPECT_EQ(r.list.selection.section, -1);
  EXPECT_TRUE(r.list.visible);
  EXPECT_TRUE(r.list.sectioned);
  EXPECT_TRUE(r.list.showSeparators);
  EXPECT_TRUE(r.list.pathText.empty());
  EXPECT_EQ(r.host.invalidations, 0);  // laid out without a repaint
  EXPECT_EQ(r.list.selectedItem(), nullptr);
}

TEST(ListViewData, InsertAppendAndLookups) {
  ListRig r;
  r.list.insertItem(0, 0, u"x", u"", -1, -1, false);  // no sections: nothing
  EXPECT_EQ(r.list.totalItemCount(), 0);
  ListRig::uploads(r, 2, 3);
  r.list.insertItem(5, 0, u"x", u"", -1, -1, false);  // no such section
  r.list.insertItem(-1, 0, u"x", u"", -1, -1, false);
  EXPECT_EQ(r.list.totalItemCount(), 5);

  r.list.sections[1].expanded = false;
  r.list.insertItem(1, 1, u"middle", std::u16string(120, u'я'), 3, 50, false);
  EXPECT_TRUE(r.list.sections[1].expanded);  // inserting unfolds
  ListItem* row = r.list.itemAt(1, 1);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text, u"middle");
  EXPECT_EQ(row->subText.size(), kListTextMax);
  EXPECT_EQ(row->iconIndex, 3);
  EXPECT_EQ(row->progress, 50);
  EXPECT_EQ(row->kind, 0);
  EXPECT_EQ(row->data, 0u);
  r.list.insertItem(1, 99, u"last", u"", -1, -1, false);
  EXPECT_EQ(r.list.itemAt(1, 4)->text, u"last");
  r.list.appendItem(1, u"after", u"", -1, -1, false);
  EXPECT_EQ(r.list.itemAt(1, 5)->text, u"after");
  EXPECT_EQ(r.list.itemAt(1, 6), nullptr);
  EXPECT_EQ(r.list.itemAt(2, 0), nullptr);
  EXPECT_EQ(r.list.itemAt(-1, 0), nullptr);
  EXPECT_EQ(r.list.totalItemCount(), 2 + 6);

  r.list.itemAt(0, 1)->data = 0xBEEF;
  EXPECT_EQ(r.list.findByData(0, 0xBEEF), r.list.itemAt(0, 1));
  EXPECT_EQ(r.list.indexOfData(0, 0xBEEF), 1);
  EXPECT_EQ(r.list.findByData(1, 0xBEEF), nullptr);
  EXPECT_EQ(r.list.indexOfData(1, 0xBEEF), -1);
  EXPECT_EQ(r.list.findByData(7, 0xBEEF), nullptr);
  r.list.addSection(u"empty");
  EXPECT_EQ(r.list.indexOfData(2, 0), -1);  // an empty section
  EXPECT_EQ(r.list.indexOfData(9, 0), -1);
}

TEST(ListViewData, RemoveItemAlwaysLeavesNothingSelected) {
  ListRig r;
  ListRig::uploads(r, 2, 3);
  r.list.selection = r.list.hitTest(r.clientY(130 + 45));  // history row 1
  ASSERT_TRUE(r.selectionIs(1, 1, false));
  r.list.removeItem(1, 7);  // out of range: nothing, selection kept
  r.list.removeItem(4, 0);
  EXPECT_TRUE(r.selectionIs(1, 1, false));
  r.list.removeItem(0, 0);  // another section's row
  EXPECT_EQ(r.list.selection.section, -1);
  EXPECT_EQ(r.list.selection.item, -1);
  EXPECT_FALSE(r.list.selection.isHeader);
  EXPECT_EQ(r.list.totalItemCount(), 4);
}

TEST(ListViewData, QueueRowInsertedAtTheTopWhileScrolledComesIntoView) {
  struct Case {
    int offset;
    int expected;
  };
  // offset 0: the new row is in view, nothing moves; scrolled down: the row
  // goes to the top of the view with its header just above it (-Hh).
  const Case cases[] = {{0, 0}, {-400, -25}, {-26, -25}, {-1, -25}};
  for (const Case& c : cases) {
    ListRig r;
    ListRig::uploads(r, 1, 30);
    r.list.offset = c.offset;
    r.list.insertItem(0, 0, u"photo.jpg", u"В очереди...", -1, 0, true);
    EXPECT_EQ(r.list.offset, c.expected) << c.offset;
    Rect row;
    ASSERT_TRUE(r.list.rowRect(0, 0, row));
    if (c.offset != 0) EXPECT_EQ(row.top, 0);
  }
}

TEST(ListViewData, SelectedItemIsNoneForHeadersAndFoldedSections) {
  ListRig r;
  ListRig::uploads(r, 2, 3);
  r.list.selection = r.list.hitTest(r.clientY(30));
  ASSERT_NE(r.list.selectedItem(), nullptr);
  EXPECT_EQ(r.list.selectedItem(), r.list.itemAt(0, 0));
  r.list.sections[0].expanded = false;
  EXPECT_EQ(r.list.selectedItem(), nullptr);
  r.list.sections[0].expanded = true;
  r.list.selection = r.list.hitTest(r.clientY(110));  // the history header
  EXPECT_TRUE(r.list.selection.isHeader);
  EXPECT_EQ(r.list.selectedItem(), nullptr);
}

TEST(ListViewLayout, HitTestRowRectAndLastVisibleRow) {
  ListRig r;
  ListRig::uploads(r, 2, 3);
  struct Case {
    int contentY;
    int section, item;
    bool header;
    int top, bottom;
  };
  const Case cases[] = {
      {-30, 0, -1, true, 0, 25},  // above the content: the first header
      {25, 0, -1, true, 0, 25},   // a bottom edge belongs to the row above
      {26, 0, 0, false, 25, 65},  {105, 0, 1, false, 65, 105}, {106, 1, -1, true, 105, 130},
      {249, 1, 2, false, 210, 250},
  };
  for (const Case& c : cases) {
    RowHit hit = r.list.hitTest(r.clientY(c.contentY));
    EXPECT_EQ(hit.section, c.section) << c.contentY;
    EXPECT_EQ(hit.item, c.item) << c.contentY;
    EXPECT_EQ(hit.isHeader, c.header) << c.contentY;
    EXPECT_EQ(hit.rect, (Rect{0, c.top, 480, c.bottom})) << c.contentY;
  }
  EXPECT_EQ(r.list.hitTest(r.clientY(251)).section, -1);  // below the last row
  r.list.sections[0].expanded = false;
  EXPECT_EQ(r.list.hitTest(r.clientY(30)).section, 1);  // folded rows take no room
  EXPECT_TRUE(r.list.hitTest(r.clientY(30)).isHeader);
  EXPECT_EQ(r.list.contentHeight(), 25 + 25 + 120);

  ListRig f;
  ListRig::files(f, 100);
  EXPECT_EQ(f.list.lastVisibleRow(), 18);  // top 720 <= 750; row 19 starts at 760
  f.list.offset = -100;
  EXPECT_EQ(f.list.lastVisibleRow(), 21);
  f.list.offset = -(4000 - 750);
  EXPECT_EQ(f.list.lastVisibleRow(), 99);
  ListRig empty;
  EXPECT_EQ(empty.list.lastVisibleRow(), 0);
}

TEST(ListViewTaps, FirstTapSelectsSecondActivates) {
  ListRig r;
  ListRig::uploads(r, 2, 3);
  r.tapAt(r.clientY(45));
  EXPECT_EQ(r.notes.codes(), std::vector<int>{ListSelected});
  EXPECT_EQ(r.notes.log[0].second, 1502);
  EXPECT_TRUE(r.selectionIs(0, 0, false));
  r.tapAt(r.clientY(50));
  EXPECT_EQ(r.notes.codes(), (std::vector<int>{ListSelected, ListActivated}));
  r.tapAt(r.clientY(150));  // another row
  EXPECT_EQ(r.notes.codes().back(), ListSelected);
  EXPECT_TRUE(r.selectionIs(1, 0, false));
  EXPECT_FALSE(r.host.running(ListView::kLongPressTimer));
}

TEST(ListViewTaps, LongPressThenReleaseHoldsAndSelectsButNeverActivates) {
  ListRig r;
  ListRig::uploads(r, 2, 3);
  r.tapAt(r.clientY(80));  // row (0, 1) selected beforehand
  r.notes.clear();
  down(r.list, 100, r.clientY(80));
  ASSERT_TRUE(r.host.running(ListView::kLongPressTimer));
  EXPECT_EQ(r.host.timers[ListView::kLongPressTimer], 500u);
  r.clock.advance(500);
  fire(r.list, ListView::kLongPressTimer);
  EXPECT_FALSE(r.host.running(ListView::kLongPressTimer));
  EXPECT_TRUE(r.list.heldFired);
  up(r.list, 100, r.clientY(80));
  EXPECT_EQ(r.notes.codes(), (std::vector<int>{ListHeld, ListSelected}));
  EXPECT_TRUE(r.selectionIs(0, 1, false));
  r.tapAt(r.clientY(80));  // a plain second tap activates again
  EXPECT_EQ(r.notes.codes().back(), ListActivated);
}

TEST(ListViewTaps, LongPressOnNothingSelectsNothingAndADragCancelsIt) {
  ListRig r;
  ListRig::uploads(r, 1, 0);
  r.tapAt(r.clientY(30));
  r.notes.clear();
  down(r.list, 100, r.clientY(400));  // below the rows
  fire(r.list, ListView::kLongPressTimer);
  EXPECT_EQ(r.notes.codes(), std::vector<int>{ListHeld});
  EXPECT_EQ(r.list.selection.section, -1);
  up(r.list, 100, r.clientY(400));
  EXPECT_EQ(r.notes.codes(), std::vector<int>{ListHeld});  // a tap below the rows changes nothing

  ListRig d;
  ListRig::files(d, 100);
  d.notes.clear();
  down(d.list, 100, 400);
  moveTo(d.list, 100, 300);
  fire(d.list, ListView::kLongPressTimer);
  EXPECT_EQ(d.notes.countOf(ListHeld), 0);
}

TEST(ListViewTaps, HeaderTapFoldsAndSelectsTheHeader) {
  ListRig r;
  ListRig::uploads(r, 2, 3);
  r.tapAt(r.clientY(115));
  EXPECT_FALSE(r.list.sections[1].expanded);
  EXPECT_TRUE(r.selectionIs(1, -1, true));
  EXPECT_EQ(r.list.selectedItem(), nullptr);
  EXPECT_TRUE(r.notes.log.empty());
  r.tapAt(r.clientY(115));
  EXPECT_TRUE(r.list.sections[1].expanded);

  // Folding while scrolled clamps the offset back into range.
  ListRig s;
  ListRig::uploads(s, 2, 30);
  s.list.offset = -100;  // the history header at 5..30 of the view
  s.tapAt(s.clientY(105 + 10));
  EXPECT_FALSE(s.list.sections[1].expanded);
  EXPECT_EQ(s.list.offset, 0);
}

TEST(ListViewKeys, DownFromTheLastRowWrapsToTheTop) {
  ListRig r;
  ListRig::uploads(r, 2, 30);
  r.list.offset = r.list.viewHeight() - r.list.contentHeight();
  r.list.selection.section = 1;
  r.list.selection.item = 29;
  key(r.list, VK_DOWN);
  EXPECT_TRUE(r.selectionIs(0, -1, true));
  EXPECT_EQ(r.list.offset, 0);
  EXPECT_EQ(r.notes.codes(), std::vector<int>{ListScrolling});  // a header: no ListSelected

  ListRig f;
  ListRig::files(f, 30);
  f.list.offset = f.list.viewHeight() - f.list.contentHeight();
  f.list.selection.section = 0;
  f.list.selection.item = 29;
  key(f.list, VK_DOWN);
  EXPECT_TRUE(f.selectionIs(0, 0, false));
  EXPECT_EQ(f.list.offset, 0);
  EXPECT_EQ(f.notes.codes(), (std::vector<int>{ListScrolling, ListSelected}));
}

TEST(ListViewKeys, DownWalksRowsAndHeadersAndKeepsTheSelectionInView) {
  ListRig r;
  ListRig::uploads(r, 2, 30);
  std::vector<std::pair<int, int>> walk;
  for (int i = 0; i < 5; ++i) {
    key(r.list, VK_DOWN);
    walk.emplace_back(r.list.selection.section, r.list.selection.item);
  }
  // Nothing selected: the header at the top edge; then its rows, the next
  // header and its first row.
  EXPECT_EQ(walk, (std::vector<std::pair<int, int>>{{0, -1}, {0, 0}, {0, 1}, {1, -1}, {1, 0}}));
  for (int i = 0; i < 20; ++i) key(r.list, VK_DOWN);
  // (1, 20) has its bottom at 25 + 80 + 25 + 840 = 970: aligned to the bottom.
  EXPECT_TRUE(r.selectionIs(1, 20, false));
  EXPECT_EQ(r.list.offset, 750 - 970);
  EXPECT_EQ(r.list.selection.rect.bottom, 750);

  // A folded section is passed by its header.
  ListRig folded;
  ListRig::uploads(folded, 2, 3);
  folded.list.sections[0].expanded = false;
  key(folded.list, VK_DOWN);
  key(folded.list, VK_DOWN);
  EXPECT_TRUE(folded.selectionIs(1, -1, true));
}

TEST(ListViewKeys, DownWithNothingSelectedTakesTheRowAtTheTopEdge) {
  struct Case {
    bool sectioned;
    int offset;
    int section, item;
    bool header;
    int newOffset;
  };
  const Case cases[] = {
      {false, -100, 0, 2, false, -80},  // row 2 spans 80..120, 20 px hidden: shown whole
      {false, -81, 0, 2, false, -80},   // 1 px hidden
      // Row 1 ends exactly on the top edge: the edge belongs to it, so it is
      // the row taken and scrolled in.
      {false, -80, 0, 1, false, -40},
      {true, -30, 0, 0, false, -25},
      {true, 0, 0, -1, true, 0},
  };
  for (const Case& c : cases) {
    ListRig r;
    if (c.sectioned)
      ListRig::uploads(r, 2, 30);
    else
      ListRig::files(r, 50);
    r.list.offset = c.offset;
    key(r.list, VK_DOWN);
    EXPECT_TRUE(r.selectionIs(c.section, c.item, c.header)) << c.offset;
    EXPECT_EQ(r.list.offset, c.newOffset) << c.offset;
    EXPECT_EQ(r.notes.countOf(ListSelected), c.item >= 0 ? 1 : 0);
  }
}

TEST(ListViewKeys, UpFromTheFirstHeaderWrapsToTheLastRow) {
  struct Case {
    int history;
    bool folded;
    int item;
    bool header;
  };
  const Case cases[] = {{30, false, 29, false}, {30, true, -1, true}, {0, false, -1, true}};
  for (const Case& c : cases) {
    ListRig r;
    ListRig::uploads(r, 2, c.history);
    r.list.sections[1].expanded = !c.folded;
    r.list.selection.section = 0;
    r.list.selection.isHeader = true;
    key(r.list, VK_UP);
    EXPECT_TRUE(r.selectionIs(1, c.item, c.header)) << c.history << " " << c.folded;
    EXPECT_EQ(r.notes.countOf(ListSelected), c.header ? 0 : 1);
    if (!c.header) {
      EXPECT_EQ(r.list.offset, r.list.viewHeight() - r.list.contentHeight());
    } else {
      EXPECT_EQ(r.list.offset, 0);
    }
  }
}

TEST(ListViewKeys, UpWalksBackThroughRowsAndHeaders) {
  ListRig r;
  ListRig::uploads(r, 2, 3);
  r.list.selection.section = 1;
  r.list.selection.item = 1;
  std::vector<std::pair<int, int>> walk;
  for (int i = 0; i < 5; ++i) {
    key(r.list, VK_UP);
    walk.emplace_back(r.list.selection.section, r.list.selection.item);
  }
  EXPECT_EQ(walk, (std::vector<std::pair<int, int>>{{1, 0}, {1, -1}, {0, 1}, {0, 0}, {0, -1}}));

  // Into a folded previous section: its header.
  ListRig f;
  ListRig::uploads(f, 2, 3);
  f.list.sections[0].expanded = false;
  f.list.selection.section = 1;
  f.list.selection.isHeader = true;
  key(f.list, VK_UP);
  EXPECT_TRUE(f.selectionIs(0, -1, true));
  EXPECT_EQ(f.notes.countOf(ListSelected), 0);

  // Scrolled: the row above the view comes in at the top.
  ListRig s;
  ListRig::files(s, 50);
  s.list.offset = -400;
  s.list.selection.section = 0;
  s.list.selection.item = 10;  // spans 400..440: at the top edge
  key(s.list, VK_UP);
  EXPECT_TRUE(s.selectionIs(0, 9, false));
  EXPECT_EQ(s.list.offset, -360);
  // From the first row of a list without headers: the last row.
  s.list.selection.item = 0;
  key(s.list, VK_UP);
  EXPECT_TRUE(s.selectionIs(0, 49, false));
  EXPECT_EQ(s.list.offset, 750 - 2000);
}

TEST(ListViewKeys, ActivationKeysAndNotifications) {
  ListRig r;
  ListRig::uploads(r, 2, 3);
  key(r.list, VK_RETURN);  // nothing selected still activates
  EXPECT_EQ(r.notes.codes(), (std::vector<int>{ListScrolling, ListActivated}));
  r.notes.clear();
  r.list.selection.section = 1;
  r.list.selection.isHeader = true;
  key(r.list, VK_SPACE);  // on a header: folds it
  EXPECT_FALSE(r.list.sections[1].expanded);
  EXPECT_EQ(r.notes.codes(), std::vector<int>{ListScrolling});
  key(r.list, VK_EXECUTE);
  EXPECT_TRUE(r.list.sections[1].expanded);
  keyUp(r.list, VK_EXECUTE);
  EXPECT_EQ(r.notes.codes().back(), ListScrollEnded);
  r.notes.clear();
  key(r.list, 'A');  // any key reports scrolling and stops a flick
  EXPECT_EQ(r.notes.codes(), std::vector<int>{ListScrolling});
  r.list.visible = false;
  key(r.list, VK_RETURN);
  EXPECT_EQ(r.notes.codes(), std::vector<int>{ListScrolling});
}

TEST(ListViewRepaint, InvalidateIsIgnoredWhileDraggingMovingOrHidden) {
  ListRig r;
  ListRig::files(r, 100);
  r.list.invalidate();
  EXPECT_EQ(r.host.invalidations, 1);
  EXPECT_EQ(r.host.lastRect, r.list.rect);
  r.list.scroller.dragging = true;
  r.list.invalidate();
  r.list.scroller.dragging = false;
  r.list.scroller.moving = true;
  r.list.invalidate();
  r.list.scroller.moving = false;
  r.list.visible = false;
  r.list.invalidate();
  EXPECT_EQ(r.host.invalidations, 1);
}

TEST(ListViewHidden, AHiddenListOnlyForgetsItsDrag) {
  ListRig r;
  ListRig::files(r, 100);
  down(r.list, 100, 400);
  moveTo(r.list, 100, 300);
  ASSERT_TRUE(r.list.scroller.dragging);
  r.notes.clear();
  r.list.visible = false;
  moveTo(r.list, 100, 200);
  EXPECT_FALSE(r.list.scroller.dragging);
  EXPECT_FALSE(r.list.scroller.moving);
  int offset = r.list.offset;
  down(r.list, 100, 400);
  up(r.list, 100, 400);
  key(r.list, VK_DOWN);
  keyUp(r.list, VK_DOWN);
  fire(r.list, ListView::kLongPressTimer);
  r.list.handleMessage(WM_SIZE, 0, 0);
  EXPECT_TRUE(r.notes.log.empty());
  EXPECT_EQ(r.list.offset, offset);
  EXPECT_EQ(r.list.selection.section, -1);
}

TEST(ListViewTaps, PressesOutsideTheListAreNotItsOwn) {
  ListRig r;
  ListRig::files(r, 10);
  down(r.list, 100, 20);  // on the tab strip above the list
  EXPECT_FALSE(r.list.scroller.pressed);
  EXPECT_FALSE(r.host.running(ListView::kLongPressTimer));
  up(r.list, 100, 100);
  EXPECT_TRUE(r.notes.log.empty());
}

TEST(ListViewRepaint, RelayoutTakesTheClientSizeAndClamps) {
  ListRig r;
  ListRig::files(r, 30);  // 1200 px of rows
  r.list.offset = -450;   // the end for a 750 px view
  r.host.width = 800;
  r.host.height = 480;  // a 430 px view now
  r.list.relayout();
  EXPECT_EQ(r.list.rect, (Rect{0, 50, 800, 480}));
  EXPECT_EQ(r.list.offset, -450);
  r.host.height = 1000;
  r.list.handleMessage(WM_SIZE, 0, 0);
  EXPECT_EQ(r.list.offset, -250);
  EXPECT_GE(r.host.invalidations, 2);

  r.list.scroller.moving = true;
  r.host.setTimer(ListView::kFlickTimer, 10);
  r.list.stopFlick();
  EXPECT_FALSE(r.list.scroller.moving);
  EXPECT_FALSE(r.host.running(ListView::kFlickTimer));
  EXPECT_EQ(r.notes.codes().back(), ListScrollEnded);
}

}  // namespace
}  // namespace fv
