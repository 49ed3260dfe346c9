// Drag and flick, driven through the two controls that scroll (the list and
// the popup menu) with messages and a fake clock.
#include "controls/KineticScroller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "controls/ListView.h"
#include "controls/PopupMenu.h"
#include "tests/controls/ControlTestSupport.h"

namespace fv {
namespace {

using namespace fv::testing;

// A file-browser-like list (no headers): rows of 40 px at 96 dpi in a view
// of 750 px, so 100 rows give minOffset = 750 - 4000.
struct ListRig {
  RecordingHost host;
  FakeClock clock{host};
  Notes notes;
  ScrollTuning tuning;
  ListView list;
  explicit ListRig(int rows = 100, int dpi = 96) {
    host.useDensity(dpi);
    list.create(&host, 1504, notes.sink());
    list.tuning = &tuning;
    list.sectioned = false;
    list.rect = {0, 50, 480, 800};
    list.addSection(u"");
    for (int i = 0; i < rows; ++i) list.appendItem(0, u"row", u"", -1, -1, false);
  }
  int minOffset() const { return list.viewHeight() - list.contentHeight(); }
  // Press at y0, one move to y1 and release there dt ms after the press.
  void gesture(int y0, int y1, std::uint32_t dt) {
    down(list, 100, y0);
    moveTo(list, 100, y1);
    clock.advance(dt);
    up(list, 100, y1);
  }
  int runFlick(int maxTicks = 10000) {
    int ticks = 0;
    while (host.running(ListView::kFlickTimer) && ticks < maxTicks) {
      clock.advance(10);
      fire(list, ListView::kFlickTimer);
      ++ticks;
    }
    return ticks;
  }
};

// A default-layout menu of 30 items: at 96 dpi it runs from H / 20 = 40 to
// 795 (755 px) over 1200 px of items.
struct MenuRig {
  RecordingHost host;
  FakeClock clock{host};
  Notes notes;
  ScrollTuning tuning;
  bool menuOpen = false;
  PopupMenu menu;
  explicit MenuRig(int items = 30, int dpi = 96) {
    host.useDensity(dpi);
    menu.create(&host, 1500, notes.sink(), &menuOpen, false);
    menu.tuning = &tuning;
    for (int i = 0; i < items; ++i) menu.appendItem(u"item " + std::u16string(1, u'a' + i % 26), false, false);
    menu.open();
  }
  void gesture(int y0, int y1, std::uint32_t dt) {
    down(menu, 200, y0);
    moveTo(menu, 200, y1);
    clock.advance(dt);
    up(menu, 200, y1);
  }
};

struct ThresholdCase {
  int dpi;
  int distance;
  bool listDrags;
  bool menuDrags;
};

TEST(ScrollerThreshold, ListStartsAtTheThresholdMenuOnlyBeyondIt) {
  const ThresholdCase cases[] = {
      {96, 9, false, false},  {96, 10, true, false},  {96, 11, true, true},
      {192, 19, false, false}, {192, 20, true, false}, {192, 21, true, true},
  };
  for (const ThresholdCase& c : cases) {
    ListRig l(100, c.dpi);
    down(l.list, 100, 400);
    moveTo(l.list, 100, 400 - c.distance);
    EXPECT_EQ(l.list.scroller.dragging, c.listDrags) << c.dpi << " dpi, " << c.distance;
    EXPECT_EQ(l.list.scroller.moving, c.listDrags);

    MenuRig m(30, c.dpi);
    down(m.menu, 200, 400);
    moveTo(m.menu, 200, 400 - c.distance);
    EXPECT_EQ(m.menu.scroller.dragging, c.menuDrags) << c.dpi << " dpi, " << c.distance;
  }
}

TEST(ScrollerDrag, ListDoesNotJumpMenuJumpsByTheWholeDistance) {
  struct Case {
    int dy;  // finger movement, threshold included
    int listOffset;
    int menuOffset;
  };
  // Both start at -200; the list threshold (10) is taken off the movement.
  const Case cases[] = {{15, -195, -185}, {-15, -205, -215}, {40, -170, -160}, {-40, -230, -240}};
  for (const Case& c : cases) {
    ListRig l;
    l.list.offset = -200;
    down(l.list, 100, 400);
    moveTo(l.list, 100, 400 + c.dy);
    EXPECT_EQ(l.list.offset, c.listOffset) << c.dy;

    MenuRig m;
    m.menu.list.offset = -200;
    down(m.menu, 200, 400);
    moveTo(m.menu, 200, 400 + c.dy);
    EXPECT_EQ(m.menu.list.offset, c.menuOffset) << c.dy;
  }
}

TEST(ScrollerDrag, MenuClampsWhileDraggingListDoesNot) {
  ListRig l;
  l.gesture(300, 500, 2000);  // slow: no flick
  EXPECT_EQ(l.list.offset, 190);
  MenuRig m;
  m.gesture(300, 500, 2000);
  EXPECT_EQ(m.menu.list.offset, 0);
  m.gesture(700, 50, 2000);
  EXPECT_EQ(m.menu.list.offset, 755 - 1200);
}

TEST(ScrollerDrag, ListReportsEveryDragMoveAndDropsTheSelection) {
  ListRig l;
  l.list.selection.section = 0;
  l.list.selection.item = 3;
  down(l.list, 100, 400);
  moveTo(l.list, 100, 395);  // below the threshold: nothing yet
  EXPECT_EQ(l.notes.countOf(ListScrolling), 0);
  moveTo(l.list, 100, 380);
  moveTo(l.list, 100, 370);
  EXPECT_EQ(l.notes.countOf(ListScrolling), 2);
  EXPECT_EQ(l.list.selection.section, -1);
  l.clock.advance(3000);
  up(l.list, 100, 370);
  EXPECT_EQ(l.notes.codes().back(), ListScrollEnded);
}

struct FlickRuleCase {
  bool menu;
  std::uint32_t dt;
  int dy;
  bool flicks;
};

TEST(ScrollerFlick, FourHundredMillisecondRuleAppliesToTheListOnly) {
  const FlickRuleCase cases[] = {
      {false, 399, -300, true}, {false, 400, -300, false}, {false, 1000, -300, false},
      {true, 400, -300, true},  {true, 2000, -300, true},  // 0.15 px/ms is still fast
      {false, 150, -12, false},  // 0.08 px/ms: too slow for a flick
      {false, 0, -100, true},   // same millisecond: counted as 1 ms
  };
  for (const FlickRuleCase& c : cases) {
    if (c.menu) {
      MenuRig m;
      m.gesture(700, 700 + c.dy, c.dt);
      EXPECT_EQ(m.host.running(PopupMenu::kFlickTimer), c.flicks) << "menu " << c.dt;
      EXPECT_EQ(m.menu.scroller.moving, c.flicks);
    } else {
      ListRig l;
      l.list.offset = -1000;
      l.gesture(600, 600 + c.dy, c.dt);
      EXPECT_EQ(l.host.running(ListView::kFlickTimer), c.flicks) << "list " << c.dt;
      EXPECT_EQ(l.list.scroller.moving, c.flicks);
      if (c.flicks) {
        EXPECT_EQ(l.host.timers[ListView::kFlickTimer], 10u);
      } else {
        EXPECT_EQ(l.notes.codes().back(), ListScrollEnded);
      }
    }
  }
}

TEST(ScrollerFlick, DisabledKineticsEndEveryDragWhereTheFingerLeft) {
  ListRig l;
  l.tuning.enabled = 0;
  l.list.offset = -1000;
  l.gesture(600, 300, 100);  // 3 px/ms
  EXPECT_FALSE(l.host.running(ListView::kFlickTimer));
  EXPECT_FALSE(l.list.scroller.moving);
  EXPECT_EQ(l.list.offset, -1000 + 10 - 300);

  MenuRig m;
  m.tuning.enabled = 0;
  m.gesture(600, 300, 100);
  EXPECT_FALSE(m.host.running(PopupMenu::kFlickTimer));
  EXPECT_EQ(m.menu.list.offset, -300);
}

TEST(ScrollerFlick, EndsExactlyAtTheEnds) {
  // Downward throws reach the top (0); upward ones the bottom (minOffset);
  // content shorter than the view always ends at 0.
  for (int direction : {+1, -1}) {
    ListRig l;
    l.list.offset = -1500;
    l.gesture(400, 400 + direction * 200, 50);
    ASSERT_TRUE(l.host.running(ListView::kFlickTimer));
    int ticks = l.runFlick();
    EXPECT_GT(ticks, 1);
    EXPECT_EQ(l.list.offset, direction > 0 ? 0 : l.minOffset());
    EXPECT_FALSE(l.list.scroller.moving);
    EXPECT_EQ(l.notes.codes().back(), ListScrollEnded);
  }
  ListRig shortList(3);
  shortList.gesture(400, 200, 50);
  shortList.runFlick();
  EXPECT_EQ(shortList.list.offset, 0);
  // Both end conditions held in the last tick: each one reported the stop.
  EXPECT_EQ(shortList.notes.countOf(ListScrollEnded), 2);

  MenuRig m;
  m.gesture(700, 200, 50);
  int ticks = 0;
  while (m.host.running(PopupMenu::kFlickTimer) && ticks++ < 10000) fire(m.menu, PopupMenu::kFlickTimer);
  EXPECT_EQ(m.menu.list.offset, 755 - 1200);
  EXPECT_GT(m.host.updates, 0);
}

TEST(ScrollerFlick, StopsWhenTheSpeedChangesSign) {
  ListRig l;
  l.list.offset = -2000;
  // -60 px in 300 ms: -0.2 px/ms, speed -8 px per tick, losing 3 per tick.
  l.gesture(300, 240, 300);
  EXPECT_EQ(l.list.offset, -2050);
  int ticks = l.runFlick();
  EXPECT_EQ(ticks, 3);  // -5, -2, then +1 stops
  EXPECT_EQ(l.list.offset, -2056);
  EXPECT_FALSE(l.list.scroller.moving);
  EXPECT_EQ(l.notes.countOf(ListScrolling), 1 + 3);  // the drag move, every tick
  EXPECT_EQ(l.host.updates, 3);                      // ticks paint at once
}

TEST(ScrollerFlick, APressStopsARunningFlick) {
  ListRig l;
  l.list.offset = -1500;
  l.gesture(600, 300, 50);
  fire(l.list, ListView::kFlickTimer);
  int where = l.list.offset;
  down(l.list, 100, 400);
  EXPECT_FALSE(l.host.running(ListView::kFlickTimer));
  EXPECT_FALSE(l.list.scroller.moving);
  EXPECT_EQ(l.list.offset, where);
}

TEST(ScrollerDrag, SlowDragPastTheTopLeavesTheGapUntilSomethingClamps) {
  struct Case {
    const char* what;
    void (*clamp)(ListRig&);
  };
  const Case cases[] = {
      {"tap", [](ListRig& r) { down(r.list, 100, 600); up(r.list, 100, 600); }},
      {"activation key", [](ListRig& r) { key(r.list, VK_RETURN); }},
      {"relayout", [](ListRig& r) { r.list.relayout(); }},
  };
  for (const Case& c : cases) {
    ListRig l;
    l.gesture(300, 400, 1000);  // 0.1 px/ms is not faster than the minimum
    EXPECT_FALSE(l.host.running(ListView::kFlickTimer));
    EXPECT_EQ(l.list.offset, 90) << c.what;  // 100 moved, 10 threshold
    c.clamp(l);
    EXPECT_EQ(l.list.offset, 0) << c.what;
  }
}

TEST(ScrollerHidden, AHiddenListOnlyForgetsItsDragAndEndsItsOwnFlick) {
  ListRig l;
  l.list.offset = -1500;
  l.gesture(600, 300, 50);
  ASSERT_TRUE(l.list.scroller.moving);
  l.list.visible = false;
  int where = l.list.offset;
  fire(l.list, ListView::kFlickTimer);
  EXPECT_EQ(l.list.offset, where);
  EXPECT_FALSE(l.list.scroller.moving);
  EXPECT_FALSE(l.host.running(ListView::kFlickTimer));

  // A visible list that is not flicking ignores the shared timer.
  ListRig other;
  other.list.offset = -100;
  fire(other.list, ListView::kFlickTimer);
  EXPECT_EQ(other.list.offset, -100);
}

// ---- the wheel: a glide of the wheel's distance ----------------------------------

void wheel(ListView& list, int delta, int x = 100, int y = 300) {
  list.handleMessage(WM_MOUSEWHEEL, wordParam(0, delta), pointParam(x, y));
}

TEST(ScrollerWheel, ANotchGlidesThreeRowsSlowingToRestExactlyThere) {
  ListRig rig;
  rig.list.offset = -1000;
  wheel(rig.list, -120);  // toward the user: the content moves up
  std::vector<int> offsets;
  int ticks = 0;
  while (rig.host.running(ListView::kFlickTimer) && ticks < 1000) {
    rig.clock.advance(10);
    fire(rig.list, ListView::kFlickTimer);
    offsets.push_back(rig.list.offset);
    ++ticks;
  }
  ASSERT_GT(offsets.size(), 3u);
  EXPECT_EQ(offsets.back(), -1000 - 120);
  // Like a flick: the steps shrink as it comes to rest.
  for (size_t i = 1; i + 1 < offsets.size(); ++i) {
    const int before = i == 1 ? -1000 - offsets[0] : offsets[i - 2] - offsets[i - 1];
    EXPECT_LE(offsets[i - 1] - offsets[i], before + 1) << "tick " << i;
    EXPECT_LT(offsets[i], offsets[i - 1]);
  }
  EXPECT_EQ(rig.notes.countOf(ListScrollEnded), 1);
}

TEST(ScrollerWheel, TurnsAddUpStopAtTheEndsAndJumpWithoutKinesis) {
  struct Case {
    const char* what;
    int start;
    std::vector<int> deltas;  // given one after another before the glide ends
    bool kinesis;
    int end;
  };
  ListRig probe;
  const int minOffset = probe.minOffset();
  const Case cases[] = {
      {"two notches", -1000, {-120, -120}, true, -1240},
      {"down and back", -1000, {-120, 120}, true, -1000},
      {"a touchpad's small steps", -1000, {-12, -12, -12, -12}, true, -1048},  // 12 px each
      {"past the top", -50, {360}, true, 0},
      {"past the bottom", minOffset + 30, {-120}, true, minOffset},
      {"no kinesis: at once", -1000, {-120, -120}, false, -1240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListRig rig;
    rig.tuning.enabled = c.kinesis ? 1 : 0;
    rig.list.offset = c.start;
    for (int d : c.deltas) {
      wheel(rig.list, d);
      // One tick between turns: the next turn finds the glide running.
      if (rig.host.running(ListView::kFlickTimer)) {
        rig.clock.advance(10);
        fire(rig.list, ListView::kFlickTimer);
      }
    }
    if (!c.kinesis) EXPECT_FALSE(rig.host.running(ListView::kFlickTimer));
    rig.runFlick();
    EXPECT_EQ(rig.list.offset, c.end);
    EXPECT_FALSE(rig.host.running(ListView::kFlickTimer));
  }
}

TEST(ScrollerWheel, OutsideTheListOrOnAHiddenListTheWheelDoesNothing) {
  ListRig rig;
  rig.list.offset = -1000;
  wheel(rig.list, -120, 100, 20);  // above the list (the tab strip)
  EXPECT_FALSE(rig.host.running(ListView::kFlickTimer));
  rig.list.visible = false;
  wheel(rig.list, -120);
  rig.runFlick();
  EXPECT_EQ(rig.list.offset, -1000);
}

}  // namespace
}  // namespace fv
