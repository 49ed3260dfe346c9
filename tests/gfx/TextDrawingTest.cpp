#include "gfx/Canvas.h"
#include "gfx/Font.h"

#include <gtest/gtest.h>

#include <string>

namespace fv {
namespace {

constexpr std::uint32_t kWhite = 0xFFFFFFFFu;

// Ink = a pixel that text changed from the white background.
struct InkBox {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
  int count = 0;
  bool any() const { return count > 0; }
};

InkBox inkIn(const Bitmap& b, const Rect& r) {
  InkBox box;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (b.at(x, y) != kWhite) {
        ++box.count;
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, y + 1);
      }
  return box;
}

class TextTest : public ::testing::Test {
 protected:
  Bitmap bitmap{200, 60, kWhite};
  Canvas canvas{bitmap};
  Font regular = Font::create(u"Tahoma", 14, FW_NORMAL);
  Font bold = Font::create(u"Tahoma", 14, FW_BOLD);
};

TEST_F(TextTest, TahomaFromWineResolvesInBothWeights) {
  ASSERT_FALSE(regular.isEmpty());
  EXPECT_NE(regular.fileName().find("tahoma.ttf"), std::string::npos) << regular.fileName();
  // Bold is the regular outline emboldened, never Wine's letter-spaced
  // tahomabd.ttf.
  EXPECT_NE(bold.fileName().find("/tahoma.ttf"), std::string::npos) << bold.fileName();
  EXPECT_TRUE(bold.isBold());
  EXPECT_FALSE(regular.isBold());
  // A positive height is the cell height.
  EXPECT_EQ(regular.cellHeight(), 14);
  EXPECT_GT(regular.ascent(), 9);
  EXPECT_LT(regular.ascent(), 14);
  // A negative height is the em size, so its cell is taller.
  EXPECT_GT(Font::create(u"Tahoma", -14, FW_NORMAL).cellHeight(), 14);
}

TEST_F(TextTest, AbsurdHeightsAreCappedAndZeroIsTheDefault) {
  EXPECT_EQ(Font::create(u"Tahoma", 1000000, FW_NORMAL).cellHeight(), 2048);
  EXPECT_EQ(Font::create(u"Tahoma", 0, FW_NORMAL).cellHeight(), 12);
  EXPECT_EQ(Font::defaultFont().cellHeight(), 12);
  // An empty Font draws with the default one.
  Rect r{0, 0, 100, 20};
  EXPECT_EQ(canvas.drawText(u"x", r, DT_NOPREFIX), 12);
}

TEST_F(TextTest, UnknownFaceFallsBackToDejaVuSans) {
  Font f = Font::create(u"No Such Face Anywhere", 12, FW_NORMAL);
  ASSERT_FALSE(f.isEmpty());
  EXPECT_NE(f.fileName().find("DejaVuSans"), std::string::npos) << f.fileName();
}

TEST_F(TextTest, LineThatFitsIsDrawnInsideItsRectangle) {
  const Rect r{10, 10, 190, 30};
  const Font::Extent e = regular.measure(u"Hello");
  EXPECT_GT(e.width, 20);
  EXPECT_LT(e.width, 60);
  EXPECT_EQ(e.height, 14);
  canvas.drawText(u"Hello", r, DT_WORD_ELLIPSIS | DT_NOPREFIX | DT_VCENTER, regular, 0);
  const InkBox ink = inkIn(bitmap, {0, 0, 200, 60});
  ASSERT_TRUE(ink.any());
  EXPECT_GE(ink.left, 10);
  EXPECT_LE(ink.left, 12);                 // left-aligned
  EXPECT_LE(ink.right, 10 + e.width + 1);  // no ellipsis added
  // Vertically centred: the 14-pixel cell starts at 13 in a 20-pixel box.
  EXPECT_GE(ink.top, 13);
  EXPECT_LE(ink.bottom, 27);
  // Dark ink: anti-aliased glyph cores reach (near) black.
  bool dark = false;
  for (int y = ink.top; y < ink.bottom; ++y)
    for (int x = ink.left; x < ink.right; ++x) dark |= (bitmap.at(x, y) & 0xFF) < 0x40;
  EXPECT_TRUE(dark);
}

TEST_F(TextTest, TooLongLineIsCutWithAnEllipsis) {
  const std::u16string text = u"A very long line of text that cannot fit";
  const Rect r{0, 0, 80, 20};
  ASSERT_GT(regular.measure(text).width, 80);
  canvas.drawText(text, r, DT_WORD_ELLIPSIS | DT_NOPREFIX | DT_VCENTER, regular, 0);
  const InkBox ink = inkIn(bitmap, {0, 0, 200, 60});
  ASSERT_TRUE(ink.any());
  EXPECT_LE(ink.right, 80);  // nothing past the rectangle
  // The line ends in three dots: the last columns hold small blobs near the
  // baseline only, nothing in the upper half of the cell.
  const Font::Extent dots = regular.measure(u"...");
  const Rect tail{ink.right - dots.width + 1, 0, ink.right, 20};
  const InkBox tailInk = inkIn(bitmap, tail);
  ASSERT_TRUE(tailInk.any());
  EXPECT_GE(tailInk.top, 3 + regular.ascent() - 4);
  // The same text without the ellipsis flag fills the box to its edge.
  Bitmap plain(200, 60, kWhite);
  Canvas c2(plain);
  c2.drawText(text, r, DT_NOPREFIX | DT_VCENTER, regular, 0);
  const InkBox cut = inkIn(plain, {0, 0, 200, 60});
  EXPECT_LE(cut.right, 80);
  EXPECT_GE(cut.right, 76);
  EXPECT_GT(inkIn(plain, {ink.right - dots.width + 1, 0, 80, 20}).count, tailInk.count);
}

TEST_F(TextTest, CentredAndRightAligned) {
  const Font::Extent e = regular.measure(u"Mid");
  canvas.drawText(u"Mid", Rect{0, 0, 200, 20}, DT_NOPREFIX | DT_VCENTER | DT_CENTER, regular, 0);
  InkBox ink = inkIn(bitmap, {0, 0, 200, 20});
  ASSERT_TRUE(ink.any());
  const int centre = (ink.left + ink.right) / 2;
  EXPECT_NEAR(centre, 100, 2);
  EXPECT_NEAR(ink.right - ink.left, e.width, 3);

  canvas.drawText(u"/path/to/end", Rect{0, 30, 150, 50}, DT_NOPREFIX | DT_RIGHT | DT_VCENTER,
                  regular, 0);
  ink = inkIn(bitmap, {0, 30, 200, 60});
  ASSERT_TRUE(ink.any());
  EXPECT_LE(ink.right, 150);
  EXPECT_GE(ink.right, 147);
  // A right-aligned text longer than its box keeps its end and loses its start.
  Bitmap b(200, 20, kWhite);
  Canvas c(b);
  const std::u16string longPath = u"/a/very/long/folder/name/that/goes/on/file.txt";
  ASSERT_GT(regular.measure(longPath).width, 100);
  c.drawText(longPath, Rect{50, 0, 150, 20}, DT_NOPREFIX | DT_RIGHT | DT_VCENTER, regular, 0);
  ink = inkIn(b, {0, 0, 200, 20});
  EXPECT_GE(ink.left, 50);
  EXPECT_LE(ink.left, 51);  // cut at the box's left edge, not shortened
  EXPECT_LE(ink.right, 150);
}

TEST_F(TextTest, CyrillicRendersWithTahomaGlyphs) {
  const std::u16string text = u"Выгрузка Файлы ЖЩЯ";
  const Font::Extent e = regular.measure(text);
  EXPECT_GT(e.width, 60);
  canvas.drawText(text, Rect{0, 0, 200, 20}, DT_WORD_ELLIPSIS | DT_NOPREFIX | DT_VCENTER, bold,
                  hexColour(0x373737));
  const InkBox ink = inkIn(bitmap, {0, 0, 200, 20});
  ASSERT_TRUE(ink.any());
  EXPECT_GT(ink.count, 150);
  // Glyphs for every letter: each visible letter of "Ж" alone leaves ink.
  for (char16_t ch : std::u16string(u"ВыгрузкаФайлЖЩЯё")) {
    Bitmap one(30, 20, kWhite);
    Canvas c(one);
    c.drawText(std::u16string(1, ch), Rect{2, 0, 30, 20}, DT_NOPREFIX | DT_VCENTER, regular, 0);
    EXPECT_GT(inkIn(one, {0, 0, 30, 20}).count, 5) << int(ch);
  }
  // The ink has the text colour at its darkest: never darker than #373737.
  for (int y = ink.top; y < ink.bottom; ++y)
    for (int x = ink.left; x < ink.right; ++x) EXPECT_GE(bitmap.at(x, y) & 0xFF, 0x37u);
}

TEST_F(TextTest, CharactersTahomaLacksComeFromDejaVuSans) {
  // Tahoma has no arrows or snowmen; DejaVu Sans of the same height does.
  const Font dejavu = Font::create(u"DejaVu Sans", 14, FW_NORMAL);
  for (std::u16string ch : {std::u16string(u"\u2192"), std::u16string(u"\u2603")}) {
    EXPECT_EQ(regular.measure(ch).width, dejavu.measure(ch).width);
    EXPECT_NE(regular.measure(ch).width, regular.measure(u"\uE000").width);  // not the empty box
  }
  // Mixed text: the Tahoma part keeps Tahoma's widths.
  EXPECT_NEAR(regular.measure(u"Ж\u2192").width,
              regular.measure(u"Ж").width + dejavu.measure(u"\u2192").width, 1);
}

TEST_F(TextTest, TransparentBackgroundAndClipToTheRectangle) {
  canvas.fillRect({0, 0, 200, 60}, hexColour(0x0000FF));  // blue background
  canvas.drawText(u"Clip me please", Rect{20, 5, 60, 25}, DT_NOPREFIX | DT_VCENTER, regular,
                  hexColour(0xFFFFFF));
  int white = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) {
      const std::uint32_t p = bitmap.at(x, y);
      if (p == 0xFF0000FFu) continue;  // untouched blue
      EXPECT_TRUE((Rect{20, 5, 60, 25}.contains(x, y))) << x << "," << y;
      if (((p >> 16) & 0xFF) > 0xC0) ++white;  // white ink over blue
    }
  EXPECT_GT(white, 10);
}

TEST_F(TextTest, PrefixCharactersWithoutNoPrefix) {
  canvas.selectFont(regular);
  Rect prefixed{0, 0, 0, 0};
  canvas.drawText(u"&Save", prefixed, DT_CALCRECT);
  EXPECT_EQ(prefixed.right, regular.measure(u"Save").width);
  Rect r{0, 0, 0, 0};
  canvas.drawText(u"A&&B", r, DT_CALCRECT | DT_NOPREFIX);
  EXPECT_EQ(r.right, regular.measure(u"A&&B").width);
  EXPECT_EQ(r.bottom, 14);
}

TEST_F(TextTest, SelectedFontAndColourDrawText) {
  canvas.selectFont(bold);
  canvas.setTextColour(hexColour(0xFF0000));
  Rect r{0, 0, 100, 20};
  EXPECT_EQ(canvas.drawText(u"Red", r, DT_NOPREFIX | DT_VCENTER), 14);
  bool red = false;
  for (auto p : bitmap.pixels) red |= p == 0xFFFF0000u;
  EXPECT_TRUE(red);
}

TEST(GlyphCache, StaysBounded) {
  Font f = Font::create(u"Tahoma", 12, FW_NORMAL);
  Bitmap b(12000, 20);
  Canvas c(b);
  std::u16string text;
  for (char16_t ch = 0x21; ch < 0x500; ++ch) text.push_back(ch);
  for (int size : {10, 11, 12, 13, 14, 15, 16}) {
    Font s = Font::create(u"Tahoma", size, FW_NORMAL);
    c.drawText(text, Rect{0, 0, 12000, 20}, DT_NOPREFIX, s, 0);
  }
  const GlyphCacheStats stats = glyphCacheStats();
  EXPECT_LE(stats.glyphs, stats.capacity);
  EXPECT_GT(stats.renders, stats.capacity);
}

}  // namespace
}  // namespace fv
