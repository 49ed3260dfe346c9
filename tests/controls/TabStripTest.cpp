// The tab strip driven by messages: selection by keys and presses, the
// notifications, and the eased slide of the highlight.
#include "controls/TabStrip.h"

#include <gtest/gtest.h>

#include "tests/controls/ControlTestSupport.h"

namespace fv {
namespace {

using namespace fv::testing;

struct StripRig {
  RecordingHost host;
  Notes notes;
  TabStrip strip;
  explicit StripRig(int tabs = 2, int width = 480) {
    host.width = width;
    strip.create(&host, 0, notes.sink());
    strip.rect = {0, 0, width, 50};
    for (int i = 0; i < tabs; ++i) strip.appendTab(i == 0 ? u"Выгрузка" : u"Файлы", 8 - i % 2);
    strip.relayout();
  }
  // Runs slide ticks until the timer stops; returns the x after each tick.
  std::vector<int> slide(int maxTicks = 1000) {
    std::vector<int> xs;
    while (host.running(TabStrip::kSlideTimer) && static_cast<int>(xs.size()) < maxTicks) {
      fire(strip, TabStrip::kSlideTimer);
      xs.push_back(strip.highlightX);
    }
    return xs;
  }
};

TEST(TabStripKeys, LeftAndRightWrapAround) {
  struct Case {
    int from;
    std::uint32_t vk;
    int to;
  };
  const Case cases[] = {{1, VK_RIGHT, 0}, {0, VK_LEFT, 1}, {0, VK_RIGHT, 1}, {1, VK_LEFT, 0}};
  for (const Case& c : cases) {
    StripRig r;
    r.strip.selected = c.from;
    key(r.strip, c.vk);
    EXPECT_EQ(r.strip.selectedTab(), c.to);
    EXPECT_EQ(r.notes.codes(), std::vector<int>{TabChanged});
    EXPECT_TRUE(r.host.running(TabStrip::kSlideTimer));
    EXPECT_EQ(r.host.timers[TabStrip::kSlideTimer], 50u);
  }
  StripRig three(3, 480);
  three.strip.selected = 2;
  key(three.strip, VK_RIGHT);
  EXPECT_EQ(three.strip.selectedTab(), 0);
  key(three.strip, VK_LEFT);
  EXPECT_EQ(three.strip.selectedTab(), 2);
}

TEST(TabStripPress, InsideOutsideAndReselect) {
  StripRig r;
  down(r.strip, 300, 20);  // second tab
  EXPECT_EQ(r.notes.codes(), (std::vector<int>{TabPressedInside, TabChanged}));
  EXPECT_EQ(r.strip.selectedTab(), 1);
  r.slide();
  ASSERT_EQ(r.strip.highlightX, 240);

  r.notes.clear();
  down(r.strip, 479, 49);  // the selected tab again
  EXPECT_EQ(r.notes.codes(), (std::vector<int>{TabPressedInside, TabReselected}));
  EXPECT_FALSE(r.host.running(TabStrip::kSlideTimer));
  EXPECT_EQ(r.strip.highlightX, 240);

  r.notes.clear();
  down(r.strip, 100, 50);  // just below the strip
  up(r.strip, 100, 20);    // releases do nothing
  EXPECT_EQ(r.notes.codes(), std::vector<int>{TabPressedOutside});
  EXPECT_EQ(r.strip.selectedTab(), 1);
}

TEST(TabStripPress, ThePixelsRightOfTheLastTabBelongToIt) {
  StripRig r(2, 481);  // tabs of 240, one pixel left over
  ASSERT_EQ(r.strip.tabWidth, 240);
  down(r.strip, 480, 10);
  EXPECT_EQ(r.strip.selectedTab(), 1);
}

TEST(TabStripPress, HiddenOrEmptyStripIgnoresEverything) {
  StripRig r;
  r.strip.visible = false;
  down(r.strip, 300, 20);
  key(r.strip, VK_RIGHT);
  EXPECT_TRUE(r.notes.log.empty());
  StripRig empty(0);
  down(empty.strip, 300, 20);
  EXPECT_TRUE(empty.notes.log.empty());
}

TEST(TabStripSelect, SelectingTheSelectedTabStillNotifiesAndStopsAtTheFirstTick) {
  StripRig r;
  r.strip.selectTab(0);
  EXPECT_EQ(r.notes.codes(), std::vector<int>{TabChanged});
  ASSERT_TRUE(r.host.running(TabStrip::kSlideTimer));
  EXPECT_EQ(r.slide(), std::vector<int>{0});
  r.notes.clear();
  r.strip.selectTab(2);  // no such tab
  r.strip.selectTab(-1);
  EXPECT_TRUE(r.notes.log.empty());
}

TEST(TabStripSlide, RightwardSlidesEndExactlyOnTheTarget) {
  struct Case {
    int tabs;
    int width;
    int to;
    std::vector<int> expected;  // highlightX after each tick; empty: just check the end
  };
  const Case cases[] = {
      // step = 50: 0.5 of the remaining share plus one pixel each tick.
      {2, 480, 1, {51, 91, 123, 148, 168, 184, 196, 206, 214, 220, 225, 229, 232, 234, 236, 237, 238, 239, 240}},
      // 4-pixel tabs on a 480-pixel strip: the step truncates to 0, and the
      // extra pixel alone carries the highlight there.
      {120, 480, 1, {1, 2, 3, 4}},
      {3, 241, 2, {}},
  };
  for (const Case& c : cases) {
    StripRig r(c.tabs, c.width);
    r.strip.selectTab(c.to);
    std::vector<int> xs = r.slide();
    ASSERT_FALSE(xs.empty());
    EXPECT_EQ(xs.back(), r.strip.tabWidth * c.to) << c.tabs << " tabs";
    for (size_t i = 1; i < xs.size(); ++i) EXPECT_GT(xs[i], xs[i - 1]);
    if (!c.expected.empty()) EXPECT_EQ(xs, c.expected) << c.tabs << " tabs";
    EXPECT_FALSE(r.host.running(TabStrip::kSlideTimer));
  }
}

TEST(TabStripSlide, LeftwardSlideEasesAndStopsAtTheTarget) {
  StripRig r;
  r.strip.selectTab(1);
  r.slide();
  r.strip.selectTab(0);
  std::vector<int> xs = r.slide();
  EXPECT_EQ(xs, (std::vector<int>{190, 150, 118, 93, 73, 57, 45, 35, 27, 21, 16, 12, 9, 7, 5, 3, 2, 1, 0}));
}

TEST(TabStripSlide, AfterARotationTheHighlightSlidesFromItsOldPlace) {
  StripRig r;
  r.strip.selectTab(1);
  r.slide();
  ASSERT_EQ(r.strip.highlightX, 240);

  r.host.width = 800;
  r.strip.relayout();
  EXPECT_EQ(r.strip.tabWidth, 400);
  EXPECT_EQ(r.strip.highlightX, 240);  // not moved by the relayout
  EXPECT_FALSE(r.strip.stripCache.valid);
  r.strip.handleMessage(WM_SIZE, 0, 0);
  std::vector<int> xs = r.slide();
  ASSERT_GE(xs.size(), 2u);
  EXPECT_GT(xs.front(), 240);
  EXPECT_EQ(xs.back(), 400);

  r.host.width = 480;
  r.strip.relayout();
  r.strip.handleMessage(WM_SIZE, 0, 0);
  xs = r.slide();
  EXPECT_EQ(xs.back(), 240);
  EXPECT_LT(xs.front(), 400);
}

TEST(TabStripSlide, ARelayoutThatPutsTheTargetOnTheSlideStartEndsAtOnce) {
  StripRig r;
  r.strip.selectTab(1);
  r.slide();
  r.strip.selectTab(1);  // slideStart = 240
  r.slide();
  r.host.width = 800;
  r.strip.relayout();
  r.strip.handleMessage(WM_SIZE, 0, 0);
  r.slide();
  ASSERT_EQ(r.strip.highlightX, 400);
  // Back to 480: the target is 240 again, which is where the slide started,
  // so there is no distance to ease over.
  r.host.width = 480;
  r.strip.relayout();
  r.strip.handleMessage(WM_SIZE, 0, 0);
  EXPECT_EQ(r.slide(), std::vector<int>{240});
}

}  // namespace
}  // namespace fv
