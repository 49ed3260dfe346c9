/*
 * Checks a software drawing surface pixel by pixel. A typical test fills a small bitmap with a
 * marker, draws through a canvas bound to that bitmap, then reads the bitmap back and compares it
 * with values worked out by hand. The canvas holds the translation, clip, pen and path position
 * between calls, while the bitmap holds the result, so the order of calls within a test matters.
 * Rectangles are left, top, right, bottom with the right and bottom edges excluded. Colours passed
 * to drawing calls have red in the lowest byte, but stored pixels have blue there and alpha on
 * top.
 */
#include "gfx/Canvas.h"

#include <gtest/gtest.h>

#include <cmath>

namespace fv {
namespace {

constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
// Its alpha byte is 0x12, so it can't equal a px() value with the default alpha of 255, and a
// stray write of an opaque pixel shows up.
constexpr std::uint32_t kMarker = 0x12345678u;  // "never touched"

// Packs a pixel as stored in a bitmap, alpha in the top byte and blue in the lowest. The arguments
// aren't masked, so each must be 0..255 or it spills into its neighbours.
std::uint32_t px(int r, int g, int b, int a = 255) {
  return (std::uint32_t(a) << 24) | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
}
int redOfPixel(std::uint32_t p) { return (p >> 16) & 0xFF; }
int blueOfPixel(std::uint32_t p) { return p & 0xFF; }

TEST(CanvasColour, ColourRefPacking) {
  EXPECT_EQ(rgb(0x80, 0xA5, 0xE3), 0x00E3A580u);  // red in the lowest byte
  EXPECT_EQ(hexColour(0x80A5E3), rgb(0x80, 0xA5, 0xE3));
  EXPECT_EQ(opaquePixel(hexColour(0x80A5E3)), 0xFF80A5E3u);
  EXPECT_EQ(colourOfPixel(0xFF80A5E3u), hexColour(0x80A5E3));
}

TEST(CanvasClip, FillStopsAtTheTargetEdges) {
  Bitmap b(8, 4, kMarker);
  Canvas c(b);
  // Starts off the bitmap, so columns 0..2 of rows 0..1 remain after clipping. The next fill
  // leaves just (6,3) and (7,3).
  c.fillRect({-5, -5, 3, 2}, hexColour(0xFF0000));
  c.fillRect({6, 3, 100, 100}, hexColour(0x0000FF));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      std::uint32_t want = kMarker;
      if (x < 3 && y < 2) want = px(255, 0, 0);
      if (x >= 6 && y >= 3) want = px(0, 0, 255);
      EXPECT_EQ(b.at(x, y), want) << x << "," << y;
    }
}

TEST(CanvasClip, TranslationAndClipStackRestore) {
  Bitmap b(10, 10, kMarker);
  Canvas c(b);
  c.save();
  c.translate(2, 3);
  c.clipTo({0, 0, 4, 2});              // device (2,3)-(6,5)
  // The clip is reported in the translated coordinates, not as device (2,3)-(6,5).
  EXPECT_EQ(c.clipRect(), (Rect{0, 0, 4, 2}));
  c.fillRect({-10, -10, 100, 100}, 0);  // black, only inside the clip
  c.restore();
  // One restore() must undo both the translation and the clip set since save().
  EXPECT_EQ(c.clipRect(), (Rect{0, 0, 10, 10}));
  c.fillRect({9, 9, 10, 10}, hexColour(0xFFFFFF));  // back in device coordinates
  c.restore();                                      // unbalanced: ignored
  int black = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 3 && y < 5;
      if (inside) {
        ++black;
        EXPECT_EQ(b.at(x, y), px(0, 0, 0));
      } else if (x == 9 && y == 9) EXPECT_EQ(b.at(x, y), kWhite);
      else EXPECT_EQ(b.at(x, y), kMarker) << x << "," << y;
    }
  EXPECT_EQ(black, 8);
}

TEST(CanvasClip, TargetResizedAfterwardsIsNeverOverrun) {
  Bitmap b(50, 50);
  Canvas c(b);
  // The canvas was built on a 50x50 bitmap that is now 4x4. Drawing has to use the size at the
  // time of the call, since bounds kept from construction would write past the new pixels.
  b = Bitmap(4, 4, kMarker);
  c.fillRect({0, 0, 50, 50}, 0);
  c.alphaFill({0, 0, 50, 50}, 0, 100);
  EXPECT_EQ(b.at(3, 3), px(0, 0, 0));
}

TEST(CanvasGradient, VerticalRampAndClippingKeepsIt) {
  // GradientFill: row pos of len gets (c0 * (len - pos) + c1 * pos) / len of
  // the 16-bit channels, cut to 8 bits: 0, 63, 127, 191 for 0 -> 255 over 4.
  const int expected[4] = {0, 63, 127, 191};
  Bitmap b(3, 6, kMarker);
  Canvas c(b);
  c.gradientFill({0, 1, 2, 5}, true, hexColour(0x000000), hexColour(0xFF0000));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 3; ++x) {
      if (x == 2 || y == 0 || y == 5) EXPECT_EQ(b.at(x, y), kMarker);
      else EXPECT_EQ(b.at(x, y), px(expected[y - 1], 0, 0)) << y;
    }
  // The same rectangle clipped to its lower half: the rows keep their values.
  Bitmap b2(3, 6, kMarker);
  Canvas c2(b2);
  // Row 3 is still position 2 of 4 and gets 127. A ramp restarted at the clip edge would give it
  // 0.
  c2.clipTo({0, 3, 3, 6});
  c2.gradientFill({0, 1, 2, 5}, true, hexColour(0x000000), hexColour(0xFF0000));
  EXPECT_EQ(b2.at(0, 2), kMarker);
  EXPECT_EQ(b2.at(0, 3), px(127, 0, 0));
  EXPECT_EQ(b2.at(1, 4), px(191, 0, 0));
}

TEST(CanvasGradient, HorizontalAndBothWays) {
  Bitmap b(3, 2);
  Canvas c(b);
  c.gradientFill({0, 0, 3, 2}, false, hexColour(0x0000FF), hexColour(0x000000));
  // The end colour is never reached: the last column is position 2 of 3, so blue is 255 * (3 - 2)
  // / 3 = 85.
  const int expected[3] = {255, 170, 85};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(blueOfPixel(b.at(x, y)), expected[x]) << x;
  // A decreasing ramp on a mid-grey pair: 200 -> 100 over 5 rows.
  Bitmap v(1, 5);
  Canvas cv(v);
  cv.gradientFill({0, 0, 1, 5}, true, rgb(200, 200, 200), rgb(100, 100, 100));
  const int down[5] = {200, 180, 160, 140, 120};
  for (int y = 0; y < 5; ++y) EXPECT_EQ(v.at(0, y), px(down[y], down[y], down[y])) << y;
}

TEST(CanvasBlend, ConstantAlphaFillMatchesRoundedFormula) {
  // dst = round((src * a + dst * (255 - a)) / 255), over a grid of values.
  const int values[] = {0, 1, 2, 50, 100, 127, 128, 129, 200, 254, 255};
  for (int s : values)
    for (int d : values)
      for (int a : values) {
        // Each combination needs a fresh target, because the blend reads what is already there.
        Bitmap b(1, 1, px(d, d, d));
        Canvas c(b);
        EXPECT_TRUE(c.alphaFill({0, 0, 1, 1}, rgb(s, s, 0), a));
        // For s = 200, d = 50, a = 128: (25600 + 6350) / 255 = 125.3, so 125. An exact half can't
        // occur, as 255 is odd, so the way ties are rounded doesn't matter.
        const int want = static_cast<int>(std::lround((s * a + d * (255.0 - a)) / 255.0));
        const int wantB = static_cast<int>(std::lround((0 * a + d * (255.0 - a)) / 255.0));
        ASSERT_EQ(b.at(0, 0), px(want, want, wantB)) << s << " " << d << " " << a;
      }
}

TEST(CanvasBlend, SelectionOverWhite) {
  Bitmap b(4, 4, kWhite);
  Canvas c(b);
  c.alphaFill({1, 1, 3, 3}, hexColour(0x80A5E3), 150);
  // Red is (128 * 150 + 255 * 105) / 255 = 180.3, so 180; blue is (227 * 150 + 255 * 105) / 255 =
  // 238.5 and a little more, so it rounds up to 239.
  EXPECT_EQ(b.at(1, 1), px(180, 202, 239));
  EXPECT_EQ(b.at(2, 2), px(180, 202, 239));
  EXPECT_EQ(b.at(0, 0), kWhite);
  EXPECT_EQ(b.at(3, 3), kWhite);
}

TEST(CanvasBlend, PerPixelAlphaWithConstantAlpha) {
  Bitmap src(1, 1, px(64, 0, 128, 128));  // premultiplied half-transparent
  Bitmap dst(2, 1, px(200, 200, 200));
  Canvas c(dst);
  ASSERT_TRUE(c.alphaBlend({0, 0, 1, 1}, src, {0, 0, 1, 1}, 255, true));
  // 64 + round(200 * 127 / 255) = 164; 0 + 100 = 100; 128 + 100 = 228.
  EXPECT_EQ(dst.at(0, 0), px(164, 100, 228));
  // The constant alpha scales the source's alpha as well as its colours, 128 * 128 / 255 = 64,
  // before the target is weighted by 255 - 64 = 191.
  ASSERT_TRUE(c.alphaBlend({1, 0, 2, 1}, src, {0, 0, 1, 1}, 128, true));
  // s' = (32, 0, 64, a 64); 200 * 191 / 255 = 149.8 -> 150.
  EXPECT_EQ(dst.at(1, 0), px(182, 150, 214));
}

TEST(CanvasBlend, TransparentPixelsLeaveTheTargetAlone) {
  Bitmap src(2, 1);
  // With alpha 0 and colour 0 the first pixel adds nothing and keeps the target at 255 / 255; the
  // second is opaque and replaces it.
  src.pixels = {0x00000000u, 0xFF102030u};
  Bitmap dst(2, 1, kMarker | 0xFF000000u);
  Canvas c(dst);
  ASSERT_TRUE(c.alphaBlend({0, 0, 2, 1}, src, {0, 0, 2, 1}, 255, true));
  EXPECT_EQ(dst.at(0, 0), kMarker | 0xFF000000u);
  EXPECT_EQ(dst.at(1, 0), 0xFF102030u);
}

TEST(CanvasBlend, StretchesByNearestPixel) {
  const std::uint32_t A = px(255, 0, 0), B = px(0, 0, 255);
  Bitmap src(2, 1);
  src.pixels = {A, B};
  Bitmap dst(7, 2, kMarker);
  Canvas c(dst);
  ASSERT_TRUE(c.alphaBlend({0, 0, 4, 2}, src, {0, 0, 2, 1}, 255, true));
  ASSERT_TRUE(c.alphaBlend({4, 0, 7, 1}, src, {0, 0, 2, 1}, 255, true));
  // The last three pixels show two source pixels stretched over three. Sampling at pixel centres
  // gives 0.5 * 2 / 3 = 0.33, then 1.0 and 1.67, hence A, B, B; sampling at left edges would give
  // A, A, B.
  const std::uint32_t row0[7] = {A, A, B, B, A, B, B};
  for (int x = 0; x < 7; ++x) EXPECT_EQ(dst.at(x, 0), row0[x]) << x;
  EXPECT_EQ(dst.at(3, 1), B);
  EXPECT_EQ(dst.at(4, 1), kMarker);
  // A right half only (the ticked frame of a two-frame picture).
  Bitmap one(1, 1, kMarker);
  Canvas c1(one);
  ASSERT_TRUE(c1.alphaBlend({0, 0, 1, 1}, src, {1, 0, 2, 1}, 255, true));
  EXPECT_EQ(one.at(0, 0), B);
}

TEST(CanvasBlend, FailsLikeAlphaBlendOnBadRectangles) {
  Bitmap src(4, 4, 0xFFFFFFFFu);
  Bitmap dst(4, 4, kMarker);
  Canvas c(dst);
  EXPECT_FALSE(c.alphaBlend({0, 0, 2, 2}, src, {2, 2, 5, 4}, 255, true));   // past the source
  // A source rectangle outside its bitmap is an error and isn't clipped, unlike a target rectangle
  // that lies off the canvas.
  EXPECT_FALSE(c.alphaBlend({0, 0, 2, 2}, src, {-1, 0, 2, 2}, 255, true));
  EXPECT_FALSE(c.alphaBlend({2, 0, 0, 2}, src, {0, 0, 2, 2}, 255, true));   // negative width
  EXPECT_TRUE(c.alphaBlend({0, 0, 0, 0}, src, {0, 0, 2, 2}, 255, true));    // empty target
  EXPECT_TRUE(c.alphaBlend({-10, -10, -2, -2}, src, {0, 0, 2, 2}, 255, true));  // clipped away
  for (auto p : dst.pixels) EXPECT_EQ(p, kMarker);
}

TEST(CanvasPattern, TileAnchoredAtTheDeviceOrigin) {
  Bitmap tile(3, 2);
  // Six different reds, so a tile shifted by even one pixel is noticed.
  for (int i = 0; i < 6; ++i) tile.pixels[i] = px(i * 10, 0, 0);
  Bitmap b(9, 5, kMarker);
  Canvas c(b);
  c.translate(1, 0);
  c.patternFill({1, 1, 7, 4}, tile);  // device (2,1)-(8,4)
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x) {
      const bool inside = x >= 2 && x < 8 && y >= 1 && y < 4;
      // The tile follows device coordinates, not the rectangle or the translation: device (2,1)
      // shows tile pixel (2,1), red 50, not tile pixel (0,0).
      EXPECT_EQ(b.at(x, y), inside ? tile.at(x % 3, y % 2) : kMarker) << x << "," << y;
    }
}

TEST(CanvasLines, EndPointExcludedAndPenWidth) {
  Bitmap b(8, 8, kMarker);
  Canvas c(b);
  c.drawLine(0, 2, 5, 2, 0, 1);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(b.at(x, 2), x < 5 ? px(0, 0, 0) : kMarker) << x;
  EXPECT_EQ(b.at(0, 1), kMarker);
  EXPECT_EQ(b.at(0, 3), kMarker);
  // Two pixels wide: the row above the path and the path's own row.
  c.selectPen(Pen{PS_SOLID, 2, hexColour(0xFF0000)});
  c.moveTo(0, 6);
  c.lineTo(8, 6);
  for (int y = 4; y < 8; ++y) EXPECT_EQ(b.at(3, y), (y == 5 || y == 6) ? px(255, 0, 0) : kMarker) << y;
  // Vertical, drawn upwards: the start is drawn, the end is not.
  Bitmap v(3, 5, kMarker);
  Canvas cv(v);
  cv.drawLine(1, 4, 1, 1, 0, 1);
  for (int y = 0; y < 5; ++y) EXPECT_EQ(v.at(1, y), y >= 2 ? px(0, 0, 0) : kMarker) << y;
  // A diagonal runs pixel by pixel, end excluded; one far outside is skipped.
  Bitmap d(4, 4, kMarker);
  Canvas cd(d);
  cd.drawLine(0, 0, 3, 3, 0, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.at(i, i), i < 3 ? px(0, 0, 0) : kMarker) << i;
  // The pixel beside the diagonal stays unpainted, so a one-pixel line isn't thickened at its
  // steps.
  EXPECT_EQ(d.at(1, 0), kMarker);
  cd.drawLine(100000, 100000, 200000, 300000, 0, 1);
  // A null pen draws nothing.
  cv.selectPen(Pen{PS_NULL, 1, 0});
  cv.moveTo(0, 0);
  cv.lineTo(0, 5);
  // The earlier vertical line ran in column 1, so this pixel still holds the marker unless the
  // null pen painted it.
  EXPECT_EQ(v.at(0, 0), kMarker);
}

TEST(CanvasCopy, BitBltClipsToSourceAndTarget) {
  Bitmap src(3, 3);
  for (int i = 0; i < 9; ++i) src.pixels[i] = px(i, i, i);
  Bitmap dst(4, 4, kMarker);
  Canvas c(dst);
  c.bitBlt(2, -1, 5, 5, src, 0, 0);  // only src rows 1..2, columns 0..1 land
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      std::uint32_t want = kMarker;
      // The copy starts one row above the target, which drops source row 0: target (2,0) gets
      // source (0,1), value 3.
      if (x >= 2 && y <= 1) want = src.at(x - 2, y + 1);
      EXPECT_EQ(dst.at(x, y), want) << x << "," << y;
    }
}

TEST(CanvasCopy, OverlappingCopyWithinOneBitmap) {
  Bitmap b(2, 4);
  for (int i = 0; i < 8; ++i) b.pixels[i] = px(i, 0, 0);
  Canvas c(b);
  c.bitBlt(0, 1, 2, 3, b, 0, 0);  // scroll down by one row
  // Copying from the top row down without care would read rows already overwritten and give 0, 0,
  // 0, 0.
  const int want[4] = {0, 0, 2, 4};
  for (int y = 0; y < 4; ++y) EXPECT_EQ(redOfPixel(b.at(0, y)), want[y]) << y;
}

TEST(CanvasCopy, BlendOntoItsOwnSourceReadsTheOriginal) {
  // Stretch rows 0..1 over rows 0..3 of the same bitmap: every target row
  // must come from the rows as they were before the blend.
  Bitmap b(1, 4);
  b.pixels = {px(10, 0, 0), px(20, 0, 0), px(30, 0, 0), px(40, 0, 0)};
  Canvas c(b);
  ASSERT_TRUE(c.alphaBlend({0, 0, 1, 4}, b, {0, 0, 1, 2}, 255, true));
  // Rows 0 and 1 come from old row 0, rows 2 and 3 from old row 1. Blending in place from the top
  // would overwrite row 1 with 10 before row 2 reads it, giving 10 throughout.
  const int want[4] = {10, 10, 20, 20};
  for (int y = 0; y < 4; ++y) EXPECT_EQ(redOfPixel(b.at(0, y)), want[y]) << y;
}

TEST(CanvasMemory, MemoryCanvasStartsClearAndResets) {
  MemoryCanvas m(5, 3);
  EXPECT_EQ(m.width(), 5);
  EXPECT_EQ(m.bitmap().at(4, 2), 0u);
  m.canvas().fillRect({0, 0, 100, 100}, hexColour(0xFFFFFF));
  m.reset(7, 2);
  EXPECT_EQ(m.width(), 7);
  EXPECT_EQ(m.bitmap().at(6, 1), 0u);
  // Pixel (6,1) lies outside the former width of 5, so white there shows that the canvas draws to
  // the new size after reset().
  m.canvas().fillRect({0, 0, 100, 100}, hexColour(0xFFFFFF));
  EXPECT_EQ(m.bitmap().at(6, 1), kWhite);
}

}  // namespace
}  // namespace fv
