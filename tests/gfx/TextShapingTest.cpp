// Lines laid out by the program against an independent shaper run on the
// same font files (hb-shape, a separate program), and bold text looked at
// pixel by pixel.
#include "gfx/Canvas.h"
#include "gfx/Font.h"
#include "text/Text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace fv {
namespace {

constexpr char kTahoma[] = "/usr/share/wine/fonts/tahoma.ttf";
constexpr char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char kLohit[] = "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf";

bool exists(const char* path) {
  if (FILE* f = std::fopen(path, "rb")) {
    std::fclose(f);
    return true;
  }
  return false;
}

struct Shaped {
  unsigned glyph;
  double x;  // pixels from the start of the segment
};

// hb-shape's glyphs for text in font file at ppem pixels per em, in visual
// order, with positions in pixels. It is asked for an em of kEm units, so
// its positions are fractions of the em whatever the face's own units.
constexpr int kEm = 16384;
std::vector<Shaped> hbShape(const std::string& file, const std::string& utf8, double ppem,
                            double& width) {
  const std::string cmd = "hb-shape --no-glyph-names --output-format=json --font-size=" +
                          std::to_string(kEm) + " '" + file + "' '" + utf8 + "' 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::vector<Shaped> glyphs;
  const std::regex item(R"re(\{"g":(\d+),"cl":\d+,"dx":(-?\d+),"dy":-?\d+,"ax":(-?\d+),"ay":-?\d+\})re");
  double pen = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), item); it != std::sregex_iterator(); ++it) {
    const double scale = ppem / kEm;
    glyphs.push_back(Shaped{static_cast<unsigned>(std::stoul((*it)[1])), pen + std::stod((*it)[2]) * scale});
    pen += std::stod((*it)[3]) * scale;
  }
  width = pen;
  return glyphs;
}

struct Segment {
  const char* utf8;
  const char* file;
};
struct LineCase {
  std::u16string text;
  std::vector<Segment> visual;  // what the line is made of, left to right
};

TEST(TextShaping, GlyphsAndPositionsMatchAnIndependentShaper) {
  if (::system("command -v hb-shape >/dev/null 2>&1") != 0) GTEST_SKIP() << "hb-shape missing";
  ASSERT_TRUE(exists(kTahoma) && exists(kDejaVu));
  const bool lohit = exists(kLohit);
  std::vector<LineCase> cases = {
      // The program's own texts, Tahoma.
      {u"Незавершенные", {{"Незавершенные", kTahoma}}},
      {u"История", {{"История", kTahoma}}},
      {u"Выход", {{"Выход", kTahoma}}},
      {u"Ярлыки на рабочем столе", {{"Ярлыки на рабочем столе", kTahoma}}},
      {u"Копировать ссылку", {{"Копировать ссылку", kTahoma}}},
      {u"Сервер не поддерживает докачку - выгрузка с начала...",
       {{"Сервер не поддерживает докачку - выгрузка с начала...", kTahoma}}},
      // Kerning pairs: the advances are not the glyphs' own.
      {u"AVATAR Wave To", {{"AVATAR Wave To", kTahoma}}},
      // Arabic joins and ligates (Tahoma has Arabic), right to left.
      {u"ملف صوتي", {{"ملف صوتي", kTahoma}}},
      // Hebrew comes from the fallback face, right to left inside a
      // left-to-right name.
      {u"photo_שלום.jpg", {{"photo_", kTahoma}, {"שלום", kDejaVu}, {".jpg", kTahoma}}},
  };
  if (lohit) {
    // Devanagari: neither Tahoma nor DejaVu has it; the vowel sign of "कि"
    // is drawn before its consonant.
    cases.push_back({u"नमस्ते", {{"नमस्ते", kLohit}}});
    cases.push_back({u"कि.txt", {{"कि", kLohit}, {".txt", kTahoma}}});
  }
  for (int height : {12, 14, 28}) {
    const Font font = Font::create(u"Tahoma", height, FW_NORMAL);
    for (const LineCase& c : cases) {
      SCOPED_TRACE(toUtf8(c.text) + " at " + std::to_string(height));
      const std::vector<Font::PlacedGlyphInfo> ours = font.glyphPositions(c.text);
      std::vector<Shaped> expected;
      std::vector<std::string> files;
      double origin = 0;
      for (const Segment& s : c.visual) {
        // Every face of the line is set to the same em as the line's own
        // cell height gives Tahoma (the fallback faces share the LOGFONT
        // height, so their em follows their own metrics).
        const Font faceFont = s.file == std::string(kTahoma) ? font
                              : s.file == std::string(kDejaVu)
                                  ? Font::create(u"DejaVu Sans", height, FW_NORMAL)
                                  : Font::create(u"Lohit Devanagari", height, FW_NORMAL);
        double width = 0;
        for (const Shaped& g : hbShape(s.file, s.utf8, faceFont.pixelsPerEm(), width)) {
          expected.push_back(Shaped{g.glyph, origin + g.x});
          files.push_back(s.file);
        }
        origin += width;
      }
      ASSERT_EQ(ours.size(), expected.size());
      for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].glyph, expected[i].glyph) << "glyph " << i;
        EXPECT_EQ(ours[i].file, files[i]) << "glyph " << i;
        EXPECT_LE(std::abs(ours[i].x - expected[i].x), 1.0) << "glyph " << i << ": " << ours[i].x
                                                            << " vs " << expected[i].x;
      }
    }
  }
}

// The widest run of ink-free columns between the first and the last inked
// column of a word drawn black on white.
int widestGapInside(const std::u16string& word, const Font& font) {
  const int w = font.measure(word).width + 8, h = font.cellHeight() + 4;
  Bitmap bitmap(w, h, 0xFFFFFFFFu);
  Canvas canvas(bitmap);
  canvas.drawText(word, Rect{4, 2, w, h}, DT_NOPREFIX, font, hexColour(0x000000));
  std::vector<bool> inked(w, false);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y)
      // A column counts as ink where some pixel is at least a quarter dark.
      if ((bitmap.at(x, y) & 0xFF) < 0xC0) inked[x] = true;
  int first = -1, last = -1;
  for (int x = 0; x < w; ++x)
    if (inked[x]) {
      if (first < 0) first = x;
      last = x;
    }
  int widest = 0, run = 0;
  for (int x = first; x <= last && first >= 0; ++x) {
    run = inked[x] ? 0 : run + 1;
    widest = std::max(widest, run);
  }
  return widest;
}

TEST(TextShaping, BoldWordsHaveNoGapsAndAreNotLetterSpaced) {
  // Words of the soft keys, section headers, menus and the dialog.
  const std::u16string words[] = {u"Выход", u"Незавершенные", u"Ярлыки", u"Отмена", u"Меню",
                                  u"История", u"Выгрузка", u"Файлы", u"Настройки", u"Удалить",
                                  u"Продолжить", u"Сервер"};
  for (int height : {12, 14, 17, 20, 28}) {
    const Font regular = Font::create(u"Tahoma", height, FW_NORMAL);
    const Font bold = Font::create(u"Tahoma", height, FW_BOLD);
    ASSERT_TRUE(bold.isBold());
    // Half a space: letters of a word never stand that far apart.
    const int space = bold.measure(u" ").width;
    for (const std::u16string& word : words) {
      SCOPED_TRACE(toUtf8(word) + " at " + std::to_string(height));
      EXPECT_LT(widestGapInside(word, bold), std::max(2, space / 2 + 1));
      EXPECT_LT(widestGapInside(word, regular), std::max(2, space / 2 + 1));
      // Bold is heavier, not wider spaced: at most a tenth wider.
      const int r = regular.measure(word).width, b = bold.measure(word).width;
      EXPECT_GE(b, r);
      EXPECT_LE(b, r + r / 10 + 2) << r << " vs " << b;
    }
  }
}

TEST(TextShaping, RightToLeftNamesAreCutFromTheirEnd) {
  // An ellipsis keeps the first characters of a Hebrew name, whose glyphs
  // are drawn from the right: the kept part is the line's own prefix.
  const Font font = Font::create(u"Tahoma", 14, FW_NORMAL);
  const std::u16string name = u"שלום עולם ושלום לכם.txt";
  Bitmap cut(400, 20, 0xFFFFFFFFu), prefix(400, 20, 0xFFFFFFFFu);
  Canvas a(cut), b(prefix);
  const int full = font.measure(name).width;
  const int box = full / 2;
  a.drawText(name, Rect{0, 0, box, 20}, DT_NOPREFIX | DT_END_ELLIPSIS, font, hexColour(0));
  // Find the prefix the cut kept: the longest whose width with "..." fits.
  std::u16string kept;
  for (size_t n = name.size(); n > 0; --n)
    if (font.measure(name.substr(0, n) + u"...").width <= box) {
      kept = name.substr(0, n) + u"...";
      break;
    }
  ASSERT_FALSE(kept.empty());
  b.drawText(kept, Rect{0, 0, box, 20}, DT_NOPREFIX, font, hexColour(0));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < box; ++x) ASSERT_EQ(cut.at(x, y), prefix.at(x, y)) << x << "," << y;
}

}  // namespace
}  // namespace fv
