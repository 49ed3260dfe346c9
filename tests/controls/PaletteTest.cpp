#include "controls/DrawingTools.h"
#include "controls/Palette.h"

#include <gtest/gtest.h>

namespace fv {
namespace {

TEST(Palette, MixExamples) {
  struct Case { std::uint32_t a, b; double t; std::uint32_t expected; } cases[] = {
      {0x80A5E3, 0xFAFAFA, 0.2, 0x98B6E7},
      {0x80A5E3, 0x000000, 0.2, 0x6784B6},
      {0x80A5E3, 0x000000, 0.3, 0x5A749F},
      {0x323232, 0xFFFFFF, 0.05, 0x3C3C3C},
      {0x000000, 0xFFFFFF, 0.05, 0x0C0C0C},
      {0x8CF08C, 0x000000, 0.3, 0x62A862},  // header lines: 140 - int(42.0), 240 - int(72.0)
  };
  for (const auto& c : cases)
    EXPECT_EQ(Palette::mix(hexColour(c.a), hexColour(c.b), c.t), hexColour(c.expected))
        << std::hex << c.a << " " << c.b << " " << c.t;
  for (std::uint32_t c : {0x000000u, 0x80A5E3u, 0xFFFFFFu, 0x123456u})
    for (double t : {0.0, 0.05, 0.2, 0.3, 0.5, 1.0})
      EXPECT_EQ(Palette::mix(hexColour(c), hexColour(c), t), hexColour(c));
  // The top byte is always 0.
  EXPECT_EQ(Palette::mix(0xFF000000u | hexColour(0x101010), hexColour(0x202020), 0.5) >> 24, 0u);
}

TEST(Palette, SchemesAndTheSlotAlias) {
  Palette p;
  p.applyScheme(false);
  EXPECT_EQ(p.colour(0), hexColour(0xFFFFFF));
  EXPECT_EQ(p.colour(1), hexColour(0x373737));
  EXPECT_EQ(p.colour(4), hexColour(0x80A5E3));
  EXPECT_EQ(p.colour(17), hexColour(0x969696));
  const Colour tabLabel = p.colour(13);
  p.applyScheme(true);
  EXPECT_TRUE(p.isBlack());
  EXPECT_EQ(p.colour(0), hexColour(0x000000));
  EXPECT_EQ(p.colour(1), hexColour(0xFFFFFF));
  EXPECT_EQ(p.colour(8), hexColour(0x969696));
  EXPECT_EQ(p.colour(12), hexColour(0xDCDCDC));
  EXPECT_EQ(p.colour(16), hexColour(0x28648C));
  EXPECT_EQ(p.colour(17), hexColour(0x0A0A0A));
  EXPECT_EQ(p.colour(13), tabLabel);  // the tab strip looks the same in both
  EXPECT_EQ(p.colour(11), p.colour(2));
  EXPECT_EQ(p.colour(-1), 0u);
  EXPECT_EQ(p.colour(18), 0u);
  p.applyScheme(false);
  EXPECT_EQ(p.colour(0), hexColour(0xFFFFFF));
}

TEST(DrawingTools, TwoBandGradientOddHeight) {
  // Rows 3..9 (height 7): mid = bottom - 7 / 2 = 7, so the upper band is
  // rows 3..6 and the lower band the 3 rows 7..9.
  Bitmap b(6, 12, 0xFF010203u);
  Canvas c(b);
  const Colour base = hexColour(0x8CF08C);
  twoBandGradient(c, Rect{2, 3, 5, 10}, base);
  const Colour upperTop = Palette::mix(base, hexColour(0xFAFAFA), 0.2);
  const Colour upperEnd = Palette::mix(base, 0, 0.2);
  const Colour lowerTop = Palette::mix(base, 0, 0.3);
  EXPECT_EQ(b.at(0, 3), opaquePixel(upperTop));  // left edge is always 0
  EXPECT_EQ(b.at(4, 3), opaquePixel(upperTop));
  EXPECT_EQ(b.at(5, 3), 0xFF010203u);            // right edge respected
  EXPECT_EQ(b.at(0, 7), opaquePixel(lowerTop));  // the lower band starts at mid
  EXPECT_NE(b.at(0, 6), opaquePixel(lowerTop));
  EXPECT_EQ(b.at(0, 2), 0xFF010203u);
  EXPECT_EQ(b.at(0, 10), 0xFF010203u);
  // Upper band rows step from upperTop towards upperEnd (4 rows).
  const int r0 = redOf(upperTop), r1 = redOf(upperEnd);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(colourOfPixel(b.at(1, 3 + k)) & 0xFF, static_cast<std::uint32_t>((r0 * (4 - k) + r1 * k) / 4)) << k;
}

TEST(DrawingTools, PatternBrushFillAndBlend) {
  Bitmap tile(2, 1);
  tile.pixels = {0xFFA2A2A2u, 0xFFCCCCCCu};
  PatternBrush brush(tile);
  tile.pixels[0] = 0;  // the brush keeps its own copy
  Bitmap b(5, 2, 0xFF000000u);
  Canvas c(b);
  fillRect(c, Rect{1, 0, 5, 1}, brush);
  EXPECT_EQ(b.at(0, 0), 0xFF000000u);
  EXPECT_EQ(b.at(1, 0), 0xFFCCCCCCu);  // x = 1 is the tile's second column
  EXPECT_EQ(b.at(2, 0), 0xFFA2A2A2u);
  fillRect(c, Rect{0, 1, 5, 2}, SolidBrush(hexColour(0x102030)));
  EXPECT_EQ(b.at(4, 1), 0xFF102030u);
  // Blended solid brush = the canvas's constant-alpha fill.
  Bitmap w(2, 1, 0xFFFFFFFFu);
  Canvas cw(w);
  EXPECT_TRUE(alphaFill(cw, Rect{0, 0, 1, 1}, SolidBrush(hexColour(0x323232)), 100));
  EXPECT_EQ(w.at(0, 0), opaquePixel(rgb(175, 175, 175)));  // round((50*100 + 255*155)/255)
  EXPECT_EQ(w.at(1, 0), 0xFFFFFFFFu);
  EXPECT_FALSE(alphaFill(cw, Rect{1, 0, 1, 1}, SolidBrush(0), 100));  // nothing to blend
}

TEST(DrawingTools, PlainFontHasTheAskedWeight) {
  EXPECT_FALSE(plainFont(14, 700).isEmpty());
  EXPECT_TRUE(plainFont(14, 700).isBold());
}

TEST(DrawingTools, CachedBitmapLifecycle) {
  CachedBitmap cache;
  EXPECT_FALSE(cache.exists());
  cache.create(30, 10, 16);
  EXPECT_TRUE(cache.exists());
  EXPECT_FALSE(cache.valid);
  EXPECT_EQ(cache.width, 30);
  EXPECT_EQ(cache.bitmap().height, 10);
  cache.canvas().fillRect({0, 0, 30, 10}, hexColour(0x00FF00));
  cache.valid = true;
  cache.create(8, 8, 16);  // re-creation starts over
  EXPECT_FALSE(cache.valid);
  EXPECT_EQ(cache.bitmap().at(7, 7), 0u);
  cache.release();
  EXPECT_FALSE(cache.exists());
  cache.release();  // twice is harmless
}

}  // namespace
}  // namespace fv
