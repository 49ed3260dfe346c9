// What the controls draw, read back from the pixels of a memory canvas at
// places where no text lands.
#include <gtest/gtest.h>

#include <string>

#include "controls/ListView.h"
#include "controls/DrawingResources.h"
#include "controls/PopupMenu.h"
#include "controls/TabStrip.h"
#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "tests/controls/ControlTestSupport.h"

namespace fv {
namespace {

using namespace fv::testing;

std::uint32_t pixelOf(std::uint32_t rrggbb) { return opaquePixel(hexColour(rrggbb)); }

// The colour an alpha fill of `c` gives over a pixel of `under`.
std::uint32_t blended(std::uint32_t under, Colour c, int alpha) {
  Bitmap b(1, 1, under);
  Canvas canvas(b);
  canvas.alphaFill({0, 0, 1, 1}, c, alpha);
  return b.at(0, 0);
}

struct ListPaintRig {
  RecordingHost host;
  FakeClock clock{host};
  Notes notes;
  ListView list;
  Bitmap screen{480, 800, 0xFF00FF00u};
  Canvas canvas{screen};
  ListPaintRig() {
    list.create(&host, 1504, notes.sink());
    list.rect = {0, 50, 480, 800};
  }
  void files(int rows, int progress = -1) {
    list.sectioned = false;
    list.showSeparators = false;
    list.addSection(u"");
    for (int i = 0; i < rows; ++i) list.appendItem(0, u"", u"", -1, progress, false);
  }
  // A pixel of the list in its own coordinates.
  std::uint32_t at(int x, int y) {
    return screen.at(list.rect.left + x, list.rect.top + y);
  }
  void paint() { list.paint(canvas); }
};

TEST(ListViewPaint, RowsShadingAndTheEmptyAreaBelow) {
  ListPaintRig r;
  r.files(3);
  r.paint();
  EXPECT_EQ(r.screen.at(10, 10), 0xFF00FF00u);  // above the list: untouched
  EXPECT_EQ(r.at(2, 30), pixelOf(0xFFFFFF));    // row 0: background
  EXPECT_EQ(r.at(2, 70), pixelOf(0xE6E6E6));    // row 1: odd shading
  EXPECT_EQ(r.at(2, 110), pixelOf(0xFFFFFF));
  EXPECT_EQ(r.at(2, 200), pixelOf(0x969696));   // below the rows: colour 17
  EXPECT_EQ(r.at(479, 749), pixelOf(0x969696));
}

TEST(ListViewPaint, PatternBackgroundTilesTheAreaBelowTheRows) {
  ListPaintRig r;  // its host holds the pictures for 96 dpi
  const ImageObject& tile = r.host.resources.pictures.image(kTileSlot);
  ASSERT_TRUE(tile.hasBitmap);
  ASSERT_EQ(tile.width, 6);
  r.list.patternBackground = true;
  r.files(2);
  r.paint();
  // The tile is anchored at the list's own top left corner.
  for (int y : {120, 121, 333, 749})
    for (int x = 0; x < 14; ++x)
      EXPECT_EQ(r.at(x, y), tile.bitmap.at(x % tile.width, y % tile.height)) << x << "," << y;
  EXPECT_NE(r.at(0, 200), r.at(2, 200));  // the stripes are there
  EXPECT_EQ(r.at(2, 30), pixelOf(0xFFFFFF));

  ListPaintRig plain;
  plain.files(2);
  plain.paint();
  EXPECT_EQ(plain.at(0, 200), pixelOf(0x969696));
  EXPECT_EQ(plain.at(2, 200), pixelOf(0x969696));
}

TEST(ListViewPaint, ProgressBarWidth) {
  struct Case {
    int progress;
    int colouredUpTo;  // x of the last pixel of the bar, -1 = no bar
  };
  const Case cases[] = {{0, -1}, {50, 239}, {100, 479}, {-1, -1}};
  const std::uint32_t barTop = pixelOf(0xA2D2F2);  // mix(#8CC8F0, #FAFAFA, 0.2)
  for (const Case& c : cases) {
    ListPaintRig r;
    r.files(2, c.progress);
    r.paint();
    // Row 1 (odd) spans 40..80; the bar's top row carries its first colour.
    for (int x : {0, 120, 239, 240, 478, 479}) {
      std::uint32_t want = x <= c.colouredUpTo ? barTop : pixelOf(0xE6E6E6);
      EXPECT_EQ(r.at(x, 40), want) << "progress " << c.progress << " x " << x;
    }
  }
}

TEST(ListViewPaint, SelectionIsBlendedOverItsRow) {
  ListPaintRig r;
  r.files(3);
  key(r.list, VK_DOWN);  // row 0
  r.paint();
  EXPECT_EQ(r.at(2, 30), blended(pixelOf(0xFFFFFF), hexColour(0x80A5E3), 150));
  EXPECT_EQ(r.at(2, 70), pixelOf(0xE6E6E6));
  // While dragging the selection is not drawn (and a drag drops it anyway).
  r.list.scroller.dragging = true;
  r.list.selection.section = 0;
  r.list.selection.item = 0;
  r.paint();
  EXPECT_EQ(r.at(2, 30), pixelOf(0xFFFFFF));
}

TEST(ListViewPaint, SectionHeadersUseTheTwoBandGradient) {
  ListPaintRig r;
  r.list.addSection(u"");
  r.list.addSection(u"");
  r.list.appendItem(0, u"", u"", -1, -1, false);
  r.paint();
  // Header 0 spans 0..25: the upper band starts with mix(#8CF08C, #FAFAFA,
  // 0.2) (row 0 is under the header line), the lower band (from 25 - 12 =
  // 13) with mix(#8CF08C, black, 0.3).
  Colour base = hexColour(0x8CF08C);
  EXPECT_EQ(r.at(200, 13), opaquePixel(Palette::mix(base, 0, 0.3)));
  // The header lines: colour mix(#8CF08C, black, 0.3) above and below
  // each header (the one at y 0 lies under the top shadow).
  EXPECT_EQ(r.at(200, 25), opaquePixel(Palette::mix(base, 0, 0.3)));
  EXPECT_EQ(r.at(200, 65), opaquePixel(Palette::mix(base, 0, 0.3)));
  // The empty area below the content starts on the last header's lower line
  // (under the shadow).
  EXPECT_EQ(r.at(200, 120), pixelOf(0x969696));
  // Row 0 below it with its separator line at its top (colour 6).
  EXPECT_EQ(r.at(200, 26), pixelOf(0xFFFFFF));
  // The second header starts at 65.
  EXPECT_EQ(r.at(200, 65 + 13), opaquePixel(Palette::mix(base, 0, 0.3)));
}

TEST(ListViewPaint, GapAboveContentPulledPastTheTop) {
  ListPaintRig r;
  r.files(50);
  down(r.list, 100, 300);
  moveTo(r.list, 100, 400);
  r.clock.advance(1000);
  up(r.list, 100, 400);
  ASSERT_EQ(r.list.offset, 90);
  r.paint();
  EXPECT_EQ(r.at(2, 45), pixelOf(0x969696));  // the gap: empty list area
  EXPECT_EQ(r.at(2, 89), pixelOf(0x969696));
  EXPECT_EQ(r.at(2, 95), pixelOf(0xFFFFFF));  // row 0 from 90
}

TEST(ListViewPaint, ScrollIndicatorFollowsTheOffset) {
  // 100 rows: 4000 px in a 750 px view; L = 750 * 750 / 4000 = 140; at
  // 96 dpi the bar covers x 473..476 (W - S(3) - S(4) up to W - S(3)).
  struct Case {
    int offset;
    int top;
  };
  const Case cases[] = {{0, 0}, {-3250, 610}, {-1625, 305}};
  for (const Case& c : cases) {
    ListPaintRig r;
    r.files(100);
    r.list.offset = c.offset;
    r.paint();
    int y = c.top + 70;
    std::uint32_t under = r.at(470, y);
    EXPECT_EQ(r.at(473, y), blended(under, hexColour(0x323232), 150)) << c.offset;
    EXPECT_EQ(r.at(477, y), under);
    EXPECT_NE(r.at(473, c.top), under);
    if (c.top + 140 < 750) EXPECT_EQ(r.at(473, c.top + 140), r.at(470, c.top + 140)) << c.offset;
    EXPECT_NE(r.at(473, c.top + 139), r.at(470, c.top + 139));
    if (c.top > 0) EXPECT_EQ(r.at(473, c.top - 1), r.at(470, c.top - 1));
  }
}

TEST(ListViewPaint, PathBarMovesToTheTopAtTheEndOrWhenTheSelectionTouchesTheBottom) {
  struct Case {
    const char* what;
    int offset;
    int selectedItem;  // -1: nothing
    bool top;
  };
  const Case cases[] = {
      {"at the top of the list", 0, -1, false},
      {"scrolled to the end", 750 - 2000, -1, true},
      {"selection at the bottom edge", 0, 17, false},  // 680..720
      {"selection touching the bottom", -(19 * 40 - 750), 18, true},  // 720..760 -> 710..750
  };
  for (const Case& c : cases) {
    ListPaintRig r;
    r.files(50);
    r.list.pathText = u"/home/user/Фото/";
    r.list.pathRightAligned = true;
    r.list.offset = c.offset;
    if (c.selectedItem >= 0) {
      r.list.selection.section = 0;
      r.list.selection.item = c.selectedItem;
    }
    r.paint();
    std::uint32_t barAtTop = r.at(1, 12);
    std::uint32_t barAtBottom = r.at(1, 748);
    // Row pixels at x = 1 are plain background or odd shading (and the
    // selection, which is never at these two rows here).
    auto isBar = [](std::uint32_t p) {
      return p == blended(pixelOf(0xFFFFFF), hexColour(0x323232), 150) ||
             p == blended(pixelOf(0xE6E6E6), hexColour(0x323232), 150);
    };
    EXPECT_EQ(isBar(barAtTop), c.top) << c.what;
    EXPECT_EQ(isBar(barAtBottom), !c.top) << c.what;
  }
}

TEST(ListViewPaint, ASchemeSwitchShowsAtTheNextPaint) {
  ListPaintRig r;
  r.files(2);
  r.paint();
  EXPECT_EQ(r.at(2, 30), pixelOf(0xFFFFFF));
  EXPECT_EQ(r.at(2, 200), pixelOf(0x969696));
  r.host.resources.palette.applyScheme(true);
  r.paint();
  EXPECT_EQ(r.at(2, 30), pixelOf(0x000000));
  EXPECT_EQ(r.at(2, 70), pixelOf(0x1E1E1E));
  EXPECT_EQ(r.at(2, 200), pixelOf(0x0A0A0A));
}

TEST(ListViewPaint, ScrollIndicatorAtHighDensity) {
  // 192 dpi: rows of 80, the bar S(4) = 8 wide and S(3) = 6 from the edge.
  RecordingHost host;
  host.useDensity(192);
  host.width = 960;
  host.height = 1600;
  ListView list;
  list.create(&host, 1504, {});
  list.rect = {0, 100, 960, 1600};
  list.sectioned = false;
  list.showSeparators = false;
  list.addSection(u"");
  for (int i = 0; i < 100; ++i) list.appendItem(0, u"", u"", -1, -1, false);
  Bitmap screen(960, 1600, 0);
  Canvas canvas(screen);
  list.paint(canvas);
  // L = 1500 * 1500 / 8000 = 281, at the top.
  const int y = 100 + 140;
  std::uint32_t under = screen.at(940, y);
  EXPECT_EQ(screen.at(946, y), blended(under, hexColour(0x323232), 150));
  EXPECT_EQ(screen.at(953, y), blended(under, hexColour(0x323232), 150));
  EXPECT_EQ(screen.at(945, y), under);
  EXPECT_EQ(screen.at(954, y), under);
  EXPECT_NE(screen.at(946, 100 + 280), screen.at(940, 100 + 280));
  EXPECT_EQ(screen.at(946, 100 + 281), screen.at(940, 100 + 281));
}

TEST(ListViewPaint, HiddenListPaintsNothing) {
  ListPaintRig r;
  r.files(3);
  r.list.visible = false;
  r.paint();
  EXPECT_EQ(r.at(2, 30), 0xFF00FF00u);
}

TEST(PopupMenuPaint, DimmedScreenFrameItemsAndIndicator) {
  RecordingHost host;  // 96 dpi, the normal scheme
  Notes notes;
  bool menuOpen = false;
  PopupMenu menu;
  menu.create(&host, 1500, notes.sink(), &menuOpen, false);
  for (int i = 0; i < 30; ++i) menu.appendItem(u"", false, false);
  menu.open();
  ASSERT_EQ(menu.rect, (Rect{96, 40, 475, 795}));
  Bitmap screen(480, 800, pixelOf(0xFFFFFF));
  Canvas canvas(screen);
  menu.paint(canvas);
  std::uint32_t dim = blended(pixelOf(0xFFFFFF), hexColour(0x323232), 100);
  EXPECT_EQ(screen.at(10, 400), dim);               // outside: dimmed once
  EXPECT_EQ(screen.at(95, 400), pixelOf(0x000000));  // the frame, D(1) wide
  EXPECT_EQ(screen.at(100, 60), pixelOf(0xFFFFFF));  // an item
  EXPECT_EQ(screen.at(100, 80), pixelOf(0xBCBCBC));  // separator under item 0
  // A long menu shows its indicator: 755 * 755 / 1200 = 475 px at the top.
  std::uint32_t ind = blended(pixelOf(0xFFFFFF), Palette::mix(hexColour(0x323232), hexColour(0xFFFFFF), 0.05), 150);
  EXPECT_EQ(screen.at(96 + 379 - 7, 40 + 10), ind);
  EXPECT_EQ(screen.at(96 + 379 - 7, 40 + 500), pixelOf(0xFFFFFF));

  // The snapshot is taken once per opening: a second paint over a changed
  // screen shows the first capture.
  Bitmap other(480, 800, pixelOf(0x000000));
  Canvas otherCanvas(other);
  key(menu, VK_DOWN);
  menu.paint(otherCanvas);
  EXPECT_EQ(other.at(10, 400), dim);
  Colour sel = hexColour(0x80A5E3);
  EXPECT_EQ(other.at(100, 40), opaquePixel(Palette::mix(sel, hexColour(0xFAFAFA), 0.2)));
}

TEST(TabStripPaint, BackgroundAndHighlight) {
  RecordingHost host;  // 96 dpi
  Notes notes;
  TabStrip strip;
  strip.create(&host, 0, notes.sink());
  strip.rect = {0, 0, 480, 50};
  strip.showLabels = false;
  strip.appendTab(u"Выгрузка", 8);
  strip.appendTab(u"Файлы", 7);
  strip.relayout();
  Bitmap screen(480, 800, 0);
  Canvas canvas(screen);
  strip.paint(canvas);
  EXPECT_EQ(screen.at(100, 0), pixelOf(0xDEDEDE));  // the highlight on tab 0
  EXPECT_EQ(screen.at(400, 0), pixelOf(0xA0A0A0));  // the strip elsewhere
  EXPECT_EQ(screen.at(400, 25), pixelOf(0x282828));
  EXPECT_EQ(screen.at(100, 25), pixelOf(0x3C3C3C));
  EXPECT_TRUE(strip.stripCache.valid);
  EXPECT_TRUE(strip.highlightCache.valid);
  // The strip uses fixed colours (and the label colour, the same in both
  // schemes): a scheme switch leaves it as it is.
  Bitmap before = screen;
  host.resources.palette.applyScheme(true);
  strip.paint(canvas);
  EXPECT_EQ(screen.pixels, before.pixels);
  host.resources.palette.applyScheme(false);

  strip.selectTab(1);
  EXPECT_FALSE(strip.highlightCache.valid);
  while (host.running(TabStrip::kSlideTimer)) fire(strip, TabStrip::kSlideTimer);
  strip.paint(canvas);
  EXPECT_EQ(screen.at(400, 0), pixelOf(0xDEDEDE));
  EXPECT_EQ(screen.at(100, 0), pixelOf(0xA0A0A0));
}

}  // namespace
}  // namespace fv
