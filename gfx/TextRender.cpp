// Fonts and text: fontconfig finds the face, FreeType renders glyphs, a
// bounded cache keeps them, and Canvas::drawText lays out one line.
//
// Index
//   [SECTION] Font system      FreeType library, fontconfig set-up, face files
//   [SECTION] Font instances   LOGFONT height -> pixel size, metrics
//   [SECTION] Glyph cache
//   [SECTION] Layout           code points -> shaped runs (HarfBuzz), widths
//   [SECTION] Drawing          Canvas::drawText
//
// One mutex guards everything FreeType and fontconfig touch and the glyph
// cache: FreeType faces are not thread-safe, and the cache is shared by all
// fonts. The UI thread is the only heavy user, so the lock is uncontended.
// The font system is created on first use and never destroyed (fonts held by
// other static objects may outlive any destruction order we could pick).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include FT_SIZES_H

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "gfx/Canvas.h"
#include "gfx/Font.h"
#include "text/Text.h"

// fontconfig 2.14 loses a few hundred bytes while it parses its
// configuration files, once per process; that is not ours to free, and the
// leak checker of sanitizer builds is told so here, where every program that
// draws text links it in.
#if defined(__SANITIZE_ADDRESS__)
#define FV_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FV_LSAN 1
#endif
#endif
#ifdef FV_LSAN
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace fv {

// ============================================================================
// [SECTION] Font system
// ============================================================================
namespace {

// Where Debian's fonts-wine puts its free Tahoma; fontconfig does not look
// there by itself.
constexpr const char* kWineFontDir = "/usr/share/wine/fonts";
constexpr const char* kFallbackFamily = "DejaVu Sans";
constexpr const char* kDefaultFamily = "Tahoma";
constexpr std::size_t kGlyphCapacity = 4096;
constexpr std::size_t kInstanceCapacity = 32;
constexpr int kMaxHeight = 2048;
// Outlines only: Wine's Tahoma carries monochrome bitmap strikes that would
// otherwise replace the anti-aliased glyphs at some sizes.
constexpr FT_Int32 kLoadFlags = FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP;

struct FaceFile {
  FT_Face face = nullptr;
  std::string path;
  int index = 0;                // face index within the file
  hb_font_t* hbFont = nullptr;  // the same face for HarfBuzz, in font units
};

struct GlyphKey {
  std::uint64_t font;
  std::uint32_t glyph;
  bool operator==(const GlyphKey&) const = default;
};
struct GlyphKeyHash {
  std::size_t operator()(const GlyphKey& k) const {
    return std::hash<std::uint64_t>()(k.font * 0x9E3779B97F4A7C15ull ^ k.glyph);
  }
};

struct Glyph {
  int left = 0;   // from the pen position to the first column
  int top = 0;    // from the baseline up to the first row
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> coverage;  // width * height, 0..255
};

struct FontSystem {
  std::recursive_mutex mutex;
  FT_Library library = nullptr;
  FcConfig* config = nullptr;
  std::map<std::pair<std::string, int>, FaceFile*> files;  // (path, index)
  std::unordered_map<GlyphKey, Glyph, GlyphKeyHash> glyphs;
  std::size_t renders = 0;
  std::uint64_t nextFontId = 1;
  std::map<std::tuple<std::string, int, bool>, std::shared_ptr<FontImpl>> instances;
  std::unordered_map<std::uint32_t, FaceFile*> covering_;  // code point -> face, or null
  hb_buffer_t* buffer = nullptr;                          // reused by every shaping

  FontSystem() {
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
    config = FcInitLoadConfigAndFonts();
    if (config) FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(kWineFontDir));
  }

  FaceFile* open(const std::string& path, int index) {
    auto key = std::make_pair(path, index);
    auto it = files.find(key);
    if (it != files.end()) return it->second;
    FT_Face face = nullptr;
    if (!library || FT_New_Face(library, path.c_str(), index, &face) != 0) return nullptr;
    if (!FT_IS_SCALABLE(face)) {  // bitmap-only faces cannot take our sizes
      FT_Done_Face(face);
      return nullptr;
    }
    auto* file = new FaceFile{face, path, index};
    files.emplace(key, file);
    return file;
  }

  // The regular face fontconfig picks for a family, only when the match
  // really is that family (fontconfig always returns *some* font). Bold is
  // always drawn by emboldening this regular outline: Wine's own bold Tahoma
  // has advances a fifth wider than its outlines, which reads as letter-
  // spaced text with gaps inside words, and one rule for every face keeps
  // the bold of the fallback faces alike.
  FaceFile* match(const std::string& family) {
    if (!config) return nullptr;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!found) return nullptr;
    FaceFile* file = nullptr;
    bool sameFamily = false;
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(found, FC_FAMILY, i, &name) == FcResultMatch; ++i)
      if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family.c_str())) == 0)
        sameFamily = true;
    FcChar8* path = nullptr;
    int index = 0;
    if (sameFamily && FcPatternGetString(found, FC_FILE, 0, &path) == FcResultMatch) {
      FcPatternGetInteger(found, FC_INDEX, 0, &index);
      file = open(reinterpret_cast<const char*>(path), index);
    }
    FcPatternDestroy(found);
    return file;
  }

  // A regular face that has the code point, as fontconfig ranks them, or
  // null; remembered per code point (bounded).
  FaceFile* covering(std::uint32_t cp) {
    auto it = covering_.find(cp);
    if (it != covering_.end()) return it->second;
    if (covering_.size() >= 4096) covering_.clear();
    FaceFile* file = nullptr;
    if (config) {
      FcPattern* pattern = FcPatternCreate();
      FcCharSet* set = FcCharSetCreate();
      FcCharSetAddChar(set, cp);
      FcPatternAddCharSet(pattern, FC_CHARSET, set);
      FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
      FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
      FcConfigSubstitute(config, pattern, FcMatchPattern);
      FcDefaultSubstitute(pattern);
      FcResult result = FcResultNoMatch;
      if (FcPattern* found = FcFontMatch(config, pattern, &result)) {
        FcCharSet* has = nullptr;
        FcChar8* path = nullptr;
        int index = 0;
        if (FcPatternGetCharSet(found, FC_CHARSET, 0, &has) == FcResultMatch &&
            FcCharSetHasChar(has, cp) &&
            FcPatternGetString(found, FC_FILE, 0, &path) == FcResultMatch) {
          FcPatternGetInteger(found, FC_INDEX, 0, &index);
          file = open(reinterpret_cast<const char*>(path), index);
          if (file && FT_Get_Char_Index(file->face, cp) == 0) file = nullptr;
        }
        FcPatternDestroy(found);
      }
      FcCharSetDestroy(set);
      FcPatternDestroy(pattern);
    }
    covering_.emplace(cp, file);
    return file;
  }
};

FontSystem& fonts() {
  static FontSystem* system = new FontSystem();  // never destroyed, see above
  return *system;
}

}  // namespace

// ============================================================================
// [SECTION] Font instances
// ============================================================================

struct FontImpl {
  std::uint64_t id = 0;
  FaceFile* file = nullptr;
  FT_Size size = nullptr;
  bool bold = false;          // asked for bold
  bool embolden = false;      // bold: the regular outline is emboldened
  double ppem = 0;            // pixels per em
  int cellHeight = 0;
  int ascent = 0;
  int logfontHeight = 0;
  std::shared_ptr<FontImpl> fallback;  // for characters the face lacks
  bool fallbackTried = false;
  std::vector<std::shared_ptr<FontImpl>> coverage;  // for characters both lack

  ~FontImpl() {
    if (size) {
      std::lock_guard<std::recursive_mutex> lock(fonts().mutex);
      FT_Done_Size(size);
    }
  }
};

namespace {

// Windows cell metrics of a face in font units: usWinAscent / usWinDescent,
// or the horizontal header's when there is no OS/2 table.
void winMetrics(FT_Face face, int& ascent, int& descent) {
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
    ascent = os2->usWinAscent;
    descent = os2->usWinDescent;
  } else {
    ascent = face->ascender;
    descent = -face->descender;
  }
  if (ascent + descent <= 0) {
    ascent = face->units_per_EM;
    descent = 0;
  }
}

// Lock held. A sized instance of file for a LOGFONT height.
std::shared_ptr<FontImpl> makeInstance(FaceFile* file, int height, bool bold) {
  FontSystem& sys = fonts();
  FT_Face face = file->face;
  int winAscent = 0, winDescent = 0;
  winMetrics(face, winAscent, winDescent);
  const double em = face->units_per_EM > 0 ? face->units_per_EM : 2048;
  if (height == 0) height = 12;
  double ppem;
  auto impl = std::make_shared<FontImpl>();
  if (height > 0) {
    // Cell height: ascent + descent come to exactly `height` pixels.
    ppem = height * em / (winAscent + winDescent);
    impl->cellHeight = height;
    impl->ascent = static_cast<int>(std::lround(winAscent * ppem / em));
  } else {
    // Character height: the em square is -height pixels.
    ppem = -static_cast<double>(height);
    impl->ascent = static_cast<int>(std::lround(winAscent * ppem / em));
    impl->cellHeight = impl->ascent + static_cast<int>(std::lround(winDescent * ppem / em));
  }
  if (impl->ascent > impl->cellHeight) impl->ascent = impl->cellHeight;
  FT_Size size = nullptr;
  if (FT_New_Size(face, &size) != 0) return nullptr;
  FT_Activate_Size(size);
  const FT_F26Dot6 charSize = static_cast<FT_F26Dot6>(std::lround(ppem * 64.0));
  if (FT_Set_Char_Size(face, 0, charSize > 64 ? charSize : 64, 72, 72) != 0) {
    FT_Done_Size(size);
    return nullptr;
  }
  impl->id = sys.nextFontId++;
  impl->file = file;
  impl->size = size;
  impl->bold = bold;
  impl->embolden = bold;
  impl->ppem = ppem;
  impl->logfontHeight = height;
  return impl;
}

// Lock held.
std::shared_ptr<FontImpl> createLocked(const std::string& family, int height, bool bold) {
  FontSystem& sys = fonts();
  FaceFile* file = sys.match(family);
  if (!file && family != kFallbackFamily) file = sys.match(kFallbackFamily);
  if (!file) {
    // Last resort: whatever fontconfig offers.
    if (sys.config) {
      FcPattern* pattern = FcPatternCreate();
      FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
      FcConfigSubstitute(sys.config, pattern, FcMatchPattern);
      FcDefaultSubstitute(pattern);
      FcResult result;
      if (FcPattern* found = FcFontMatch(sys.config, pattern, &result)) {
        FcChar8* path = nullptr;
        int index = 0;
        if (FcPatternGetString(found, FC_FILE, 0, &path) == FcResultMatch) {
          FcPatternGetInteger(found, FC_INDEX, 0, &index);
          file = sys.open(reinterpret_cast<const char*>(path), index);
        }
        FcPatternDestroy(found);
      }
      FcPatternDestroy(pattern);
    }
  }
  if (!file) return nullptr;
  return makeInstance(file, height, bold);
}

// Lock held. The fallback instance of the same height, made on first need.
FontImpl* fallbackOf(FontImpl& font) {
  if (!font.fallbackTried) {
    font.fallbackTried = true;
    FaceFile* file = fonts().match(kFallbackFamily);
    if (file && file != font.file) font.fallback = makeInstance(file, font.logfontHeight, font.bold);
  }
  return font.fallback.get();
}

}  // namespace

Font Font::create(std::u16string_view face, int height, int weight) {
  std::string family = face.empty() ? std::string(kDefaultFamily) : toUtf8(face);
  const bool bold = weight >= 600;
  if (height == 0) height = 12;
  // Sizes come from the user's zoom setting, which is edited by hand; a font
  // taller than any screen would only cost glyph bitmaps of hundreds of
  // megabytes, so heights stop at kMaxHeight pixels.
  if (height > kMaxHeight) height = kMaxHeight;
  if (height < -kMaxHeight) height = -kMaxHeight;
  FontSystem& sys = fonts();
  std::lock_guard<std::recursive_mutex> lock(sys.mutex);
  // The controls create their fonts at every paint: recent instances are
  // kept so that a repaint finds its glyphs in the cache (bounded: the table
  // is emptied when full, and fonts in use live on in their holders).
  auto key = std::make_tuple(family, height, bold);
  auto it = sys.instances.find(key);
  if (it != sys.instances.end()) return Font(it->second);
  std::shared_ptr<FontImpl> impl = createLocked(family, height, bold);
  if (impl) {
    if (sys.instances.size() >= kInstanceCapacity) sys.instances.clear();
    sys.instances.emplace(key, impl);
  }
  return Font(std::move(impl));
}

const Font& Font::defaultFont() {
  static const Font font = Font::create(u"", 12, FW_NORMAL);
  return font;
}

bool Font::isBold() const { return impl_ && impl_->bold; }
int Font::cellHeight() const { return impl_ ? impl_->cellHeight : 0; }
int Font::ascent() const { return impl_ ? impl_->ascent : 0; }
std::string Font::fileName() const { return impl_ ? impl_->file->path : std::string(); }

// ============================================================================
// [SECTION] Glyph cache
// ============================================================================
namespace {

// Lock held. The glyph of a font, rendered on first use. The whole cache is
// dropped when it is full: simple, bounded, and a frame refills it at once.
const Glyph* glyphOf(FontImpl& font, std::uint32_t index) {
  FontSystem& sys = fonts();
  const GlyphKey key{font.id, index};
  auto it = sys.glyphs.find(key);
  if (it != sys.glyphs.end()) return &it->second;
  if (sys.glyphs.size() >= kGlyphCapacity) sys.glyphs.clear();
  Glyph g;
  FT_Face face = font.file->face;
  FT_Activate_Size(font.size);
  if (FT_Load_Glyph(face, index, kLoadFlags) == 0) {
    if (font.embolden) FT_GlyphSlot_Embolden(face->glyph);
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_LIGHT) == 0) {
      const FT_Bitmap& bm = face->glyph->bitmap;
      const bool gray = bm.pixel_mode == FT_PIXEL_MODE_GRAY;
      const bool mono = bm.pixel_mode == FT_PIXEL_MODE_MONO;
      if ((gray || mono) && bm.width > 0 && bm.rows > 0) {
        g.left = face->glyph->bitmap_left;
        g.top = face->glyph->bitmap_top;
        g.width = static_cast<int>(bm.width);
        g.height = static_cast<int>(bm.rows);
        g.coverage.resize(static_cast<size_t>(g.width) * g.height);
        for (int y = 0; y < g.height; ++y) {
          const unsigned char* in = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
          std::uint8_t* out = g.coverage.data() + static_cast<size_t>(y) * g.width;
          if (gray) std::memcpy(out, in, g.width);
          else
            for (int x = 0; x < g.width; ++x) out[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        }
      }
    }
  }
  ++sys.renders;
  return &sys.glyphs.emplace(key, std::move(g)).first->second;
}

}  // namespace

GlyphCacheStats glyphCacheStats() {
  FontSystem& sys = fonts();
  std::lock_guard<std::recursive_mutex> lock(sys.mutex);
  return GlyphCacheStats{sys.glyphs.size(), kGlyphCapacity, sys.renders};
}

// ============================================================================
// [SECTION] Layout
// ============================================================================
// A line is cut into runs of one face, one script and one direction, each
// shaped by HarfBuzz (kerning, ligatures, Arabic joining, Indic reordering),
// and the runs are placed left to right; a stretch of right-to-left runs is
// placed in reverse, so a Hebrew or Arabic name reads correctly inside a
// left-to-right line. Positions stay in 26.6 units throughout; only the
// final pen positions are rounded to pixels.
namespace {

struct PlacedGlyph {
  FontImpl* font;       // the face that has the character
  std::uint32_t glyph;  // its glyph index
  FT_Pos advance;       // 26.6 pixels
  FT_Pos dx = 0;        // offset from the pen, 26.6 pixels (marks)
  FT_Pos dy = 0;        // upwards
};

// Lock held. How much wider synthetic emboldening makes a glyph, cached per
// (font, glyph) so that laying out never renders.
struct BoldCache {
  std::unordered_map<GlyphKey, FT_Pos, GlyphKeyHash> extra;
};
BoldCache& boldCache() {
  static BoldCache* cache = new BoldCache();
  return *cache;
}
FT_Pos boldExtraOf(FontImpl& font, std::uint32_t index) {
  auto& cache = boldCache().extra;
  const GlyphKey key{font.id, index};
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  if (cache.size() >= kGlyphCapacity * 2) cache.clear();
  FT_Pos extra = 0;
  FT_Face face = font.file->face;
  FT_Activate_Size(font.size);
  if (FT_Load_Glyph(face, index, kLoadFlags) == 0) {
    const FT_Pos before = face->glyph->advance.x;
    FT_GlyphSlot_Embolden(face->glyph);
    extra = face->glyph->advance.x - before;
  }
  cache.emplace(key, extra);
  return extra;
}

// Lock held. The HarfBuzz font of a face file, made on first use, in font
// units (scale = units per em), so one font serves every size.
hb_font_t* hbFontOf(FaceFile& file) {
  if (!file.hbFont) {
    hb_blob_t* blob = hb_blob_create_from_file(file.path.c_str());
    hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(file.index));
    hb_blob_destroy(blob);
    file.hbFont = hb_font_create(face);
    hb_face_destroy(face);
    const int upem = file.face->units_per_EM > 0 ? file.face->units_per_EM : 2048;
    hb_font_set_scale(file.hbFont, upem, upem);
  }
  return file.hbFont;
}

// Lock held. An instance of the same height for a character that neither
// the face nor the fallback face has (Devanagari, say): fontconfig's choice
// of a face that covers it, or null.
FontImpl* coverageFallbackOf(FontImpl& font, std::uint32_t cp) {
  FontSystem& sys = fonts();
  FaceFile* file = sys.covering(cp);
  if (!file || file == font.file) return nullptr;
  for (auto& held : font.coverage)
    if (held->file == file) return held.get();
  if (font.coverage.size() >= 8) return nullptr;  // a line of a dozen scripts draws boxes
  std::shared_ptr<FontImpl> made = makeInstance(file, font.logfontHeight, font.bold);
  if (!made) return nullptr;
  font.coverage.push_back(made);
  return made.get();
}

enum class Flow { Neutral, Ltr, Rtl };

Flow flowOf(hb_unicode_funcs_t* ufuncs, std::uint32_t cp, hb_script_t& script) {
  script = hb_unicode_script(ufuncs, cp);
  if (script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN)
    return Flow::Neutral;
  return hb_script_get_horizontal_direction(script) == HB_DIRECTION_RTL ? Flow::Rtl : Flow::Ltr;
}

struct Char {
  std::uint32_t cp;
  std::uint32_t index;  // in UTF-16 units, for HarfBuzz's clusters
  FontImpl* font;
  hb_script_t script;
  Flow flow;
};

// Lock held. Shapes chars [begin, end), all of one face, script and
// direction, and appends the glyphs in visual order.
void shapeRun(const std::vector<Char>& chars, size_t begin, size_t end, bool rtl,
              hb_buffer_t* buffer, std::vector<PlacedGlyph>& out) {
  FontImpl& font = *chars[begin].font;
  hb_buffer_clear_contents(buffer);
  for (size_t i = begin; i < end; ++i) hb_buffer_add(buffer, chars[i].cp, chars[i].index);
  hb_buffer_set_content_type(buffer, HB_BUFFER_CONTENT_TYPE_UNICODE);
  hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_script_t script = HB_SCRIPT_COMMON;
  for (size_t i = begin; i < end && script == HB_SCRIPT_COMMON; ++i)
    if (chars[i].flow != Flow::Neutral) script = chars[i].script;
  hb_buffer_set_script(buffer, script == HB_SCRIPT_COMMON ? HB_SCRIPT_LATIN : script);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(hbFontOf(*font.file), buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, nullptr);
  // Font units to 26.6 pixels.
  const double scale = font.ppem * 64.0 / font.file->face->units_per_EM;
  auto px = [scale](hb_position_t v) { return static_cast<FT_Pos>(std::lround(v * scale)); };
  for (unsigned g = 0; g < count; ++g) {
    FT_Pos advance = px(pos[g].x_advance);
    if (font.embolden && advance != 0) advance += boldExtraOf(font, info[g].codepoint);
    out.push_back(PlacedGlyph{&font, info[g].codepoint, advance, px(pos[g].x_offset),
                              px(pos[g].y_offset)});
  }
}

// Lock held. Glyphs of one line in visual order: surrogate pairs joined,
// line breaks and other control characters dropped, characters missing from
// the face taken from the fallback face or from a face that covers them.
void layout(FontImpl& font, std::u16string_view text, std::vector<PlacedGlyph>& out) {
  out.clear();
  FontSystem& sys = fonts();
  hb_unicode_funcs_t* ufuncs = hb_unicode_funcs_get_default();
  std::vector<Char> chars;
  chars.reserve(text.size());
  bool anyRtl = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t at = static_cast<std::uint32_t>(i);
    std::uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x20 || cp == 0x7F) continue;
    FontImpl* owner = &font;
    if (FT_Get_Char_Index(font.file->face, cp) == 0) {
      FontImpl* fb = fallbackOf(font);
      if (fb && FT_Get_Char_Index(fb->file->face, cp) != 0) owner = fb;
      else if (FontImpl* cover = coverageFallbackOf(font, cp)) owner = cover;
    }
    hb_script_t script = HB_SCRIPT_COMMON;
    const Flow flow = flowOf(ufuncs, cp, script);
    anyRtl = anyRtl || flow == Flow::Rtl;
    chars.push_back(Char{cp, at, owner, script, flow});
  }
  if (chars.empty()) return;
  // Neutral characters (spaces, digits, punctuation) between two
  // right-to-left characters flow right to left; all others left to right.
  if (anyRtl) {
    size_t i = 0;
    while (i < chars.size()) {
      if (chars[i].flow != Flow::Neutral) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < chars.size() && chars[j].flow == Flow::Neutral) ++j;
      const bool rtl = i > 0 && j < chars.size() && chars[i - 1].flow == Flow::Rtl &&
                       chars[j].flow == Flow::Rtl;
      for (size_t k = i; k < j; ++k) chars[k].flow = rtl ? Flow::Rtl : Flow::Ltr;
      i = j;
    }
  }
  // A neutral character takes the script of the run it sits in, so that
  // "Отчёт 2024.pdf" is one run.
  hb_script_t current = HB_SCRIPT_COMMON;
  for (auto& c : chars) {
    if (c.script == HB_SCRIPT_COMMON || c.script == HB_SCRIPT_INHERITED ||
        c.script == HB_SCRIPT_UNKNOWN)
      c.script = current;
    else
      current = c.script;
  }
  if (!sys.buffer) sys.buffer = hb_buffer_create();
  hb_buffer_t* buffer = sys.buffer;
  auto same = [&](const Char& a, const Char& b) {
    const bool rtlA = a.flow == Flow::Rtl, rtlB = b.flow == Flow::Rtl;
    return a.font == b.font && rtlA == rtlB &&
           (a.script == b.script || a.script == HB_SCRIPT_COMMON || b.script == HB_SCRIPT_COMMON);
  };
  size_t i = 0;
  while (i < chars.size()) {
    if (chars[i].flow != Flow::Rtl) {
      size_t j = i + 1;
      while (j < chars.size() && chars[j].flow != Flow::Rtl && same(chars[i], chars[j])) ++j;
      shapeRun(chars, i, j, false, buffer, out);
      i = j;
      continue;
    }
    // A right-to-left stretch: its runs go in from the right.
    size_t end = i;
    while (end < chars.size() && chars[end].flow == Flow::Rtl) ++end;
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t a = i; a < end;) {
      size_t b = a + 1;
      while (b < end && same(chars[a], chars[b])) ++b;
      runs.emplace_back(a, b);
      a = b;
    }
    for (auto r = runs.rbegin(); r != runs.rend(); ++r) shapeRun(chars, r->first, r->second, true, buffer, out);
    i = end;
  }
}

// Whether a line holds right-to-left text (its glyphs are then not in the
// order of its characters).
bool hasRtl(std::u16string_view text) {
  hb_unicode_funcs_t* ufuncs = hb_unicode_funcs_get_default();
  for (char16_t c : text) {
    hb_script_t script;
    if (c >= 0x0590 && c < 0xD800 && flowOf(ufuncs, c, script) == Flow::Rtl) return true;
  }
  return false;
}

// Width in whole pixels of the first n glyphs.
int widthOf(const std::vector<PlacedGlyph>& glyphs, size_t n) {
  FT_Pos total = 0;
  for (size_t i = 0; i < n && i < glyphs.size(); ++i) total += glyphs[i].advance;
  return static_cast<int>((total + 32) >> 6);
}

FT_Pos totalOf(const std::vector<PlacedGlyph>& glyphs) {
  FT_Pos total = 0;
  for (const auto& g : glyphs) total += g.advance;
  return total;
}

// Removes the prefix marks of DrawText without DT_NOPREFIX: "&x" shows x,
// "&&" shows one "&".
std::u16string withoutPrefixes(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    else if (text[i] == u'&') continue;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

Font::Extent Font::measure(std::u16string_view text) const {
  if (!impl_) return {};
  std::lock_guard<std::recursive_mutex> lock(fonts().mutex);
  std::vector<PlacedGlyph> glyphs;
  layout(*impl_, text, glyphs);
  return Extent{widthOf(glyphs, glyphs.size()), impl_->cellHeight};
}

std::vector<Font::PlacedGlyphInfo> Font::glyphPositions(std::u16string_view text) const {
  std::vector<PlacedGlyphInfo> result;
  if (!impl_) return result;
  std::lock_guard<std::recursive_mutex> lock(fonts().mutex);
  std::vector<PlacedGlyph> glyphs;
  layout(*impl_, text, glyphs);
  FT_Pos pen = 0;
  for (const auto& g : glyphs) {
    result.push_back(PlacedGlyphInfo{g.glyph, static_cast<int>((pen + g.dx + 32) >> 6),
                                     g.font->file->path});
    pen += g.advance;
  }
  return result;
}

double Font::pixelsPerEm() const { return impl_ ? impl_->ppem : 0.0; }

// ============================================================================
// [SECTION] Drawing
// ============================================================================
namespace {

inline std::uint32_t coverBlend(std::uint32_t dst, std::uint32_t rbTimes, std::uint32_t agColour,
                                std::uint32_t cov) {
  // dst + (colour - dst) * cov / 255, rounded, on the four channels (the
  // colour's alpha is 255, so ink makes the pixel opaque).
  const std::uint32_t inv = 255 - cov;
  std::uint32_t rb = (dst & 0x00FF00FFu) * inv + rbTimes * cov + 0x00800080u;
  rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  std::uint32_t ag = ((dst >> 8) & 0x00FF00FFu) * inv + agColour * cov + 0x00800080u;
  ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
  return rb | ag;
}

}  // namespace

int Canvas::drawText(std::u16string_view text, const Rect& r, unsigned format, const Font& font,
                     Colour colour) {
  const Font& use = font.isEmpty() ? Font::defaultFont() : font;
  FontImpl* impl = const_cast<FontImpl*>(use.impl());
  if (!impl) return 0;
  std::u16string stripped;
  if (!(format & DT_NOPREFIX)) {
    stripped = withoutPrefixes(text);
    text = stripped;
  }
  FontSystem& sys = fonts();
  std::lock_guard<std::recursive_mutex> lock(sys.mutex);
  std::vector<PlacedGlyph> glyphs;
  layout(*impl, text, glyphs);
  size_t count = glyphs.size();
  int width = widthOf(glyphs, count);
  const int boxWidth = r.width();

  // Ellipsis: the longest prefix that leaves room for "..." after it.
  if ((format & (DT_WORD_ELLIPSIS | DT_END_ELLIPSIS)) && width > boxWidth) {
    std::vector<PlacedGlyph> dots;
    layout(*impl, u"...", dots);
    const FT_Pos room = static_cast<FT_Pos>(boxWidth) * 64 + 32;
    const FT_Pos dotsWidth = totalOf(dots);
    if (!hasRtl(text)) {
      // Left-to-right glyphs follow the characters: keep glyphs while they fit.
      FT_Pos used = 0;
      size_t keep = 0;
      while (keep < count && used + glyphs[keep].advance + dotsWidth <= room) used += glyphs[keep++].advance;
      glyphs.resize(keep);
    } else {
      // Right-to-left glyphs do not: find the longest prefix of characters
      // (never half a surrogate pair) whose own layout fits.
      std::vector<PlacedGlyph> trial;
      size_t lo = 0, hi = text.size();
      while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        if (mid < text.size() && text[mid] >= 0xDC00 && text[mid] <= 0xDFFF) --mid;
        if (mid <= lo) {
          hi = lo;
          break;
        }
        layout(*impl, text.substr(0, mid), trial);
        if (totalOf(trial) + dotsWidth <= room) lo = mid;
        else hi = mid - 1;
      }
      layout(*impl, text.substr(0, lo), glyphs);
    }
    glyphs.insert(glyphs.end(), dots.begin(), dots.end());
    count = glyphs.size();
    width = widthOf(glyphs, count);
  }

  const int cell = impl->cellHeight;
  if (format & DT_CALCRECT) return cell;  // the caller's rectangle is const here

  int x = r.left;
  if (format & DT_CENTER) x = r.left + (boxWidth - width) / 2;
  else if (format & DT_RIGHT) x = r.right - width;
  int y = r.top;
  if (format & DT_VCENTER) y = r.top + (r.height() - cell) / 2;
  else if (format & DT_BOTTOM) y = r.bottom - cell;
  const int baseline = y + impl->ascent;

  Rect clip = (format & DT_NOCLIP) ? Rect{-(1 << 28), -(1 << 28), 1 << 28, 1 << 28} : r;
  const Rect d = toDevice(clip);
  if (d.isEmpty() || count == 0) return cell;

  const std::uint32_t pixel = opaquePixel(colour);
  const std::uint32_t rbColour = pixel & 0x00FF00FFu;
  const std::uint32_t agColour = (pixel >> 8) & 0x00FF00FFu;
  FT_Pos pen = static_cast<FT_Pos>(x + state_.dx) * 64;
  const int baseDev = baseline + state_.dy;
  for (size_t i = 0; i < count; ++i) {
    const PlacedGlyph& pg = glyphs[i];
    const int penX = static_cast<int>((pen + pg.dx + 32) >> 6);
    const int penY = baseDev - static_cast<int>((pg.dy + 32) >> 6);
    pen += pg.advance;
    // Glyphs wholly outside the clip are not even looked up; a glyph's ink
    // stays within a cell's height of its pen position.
    if (penX - cell > d.right) break;
    if (((pen + 32) >> 6) + cell < d.left) continue;
    const Glyph* g = glyphOf(*pg.font, pg.glyph);
    if (g->width == 0) continue;
    const int gx = penX + g->left, gy = penY - g->top;
    const Rect box = Rect{gx, gy, gx + g->width, gy + g->height}.intersected(d);
    if (box.isEmpty()) continue;
    for (int yy = box.top; yy < box.bottom; ++yy) {
      const std::uint8_t* cov =
          g->coverage.data() + static_cast<size_t>(yy - gy) * g->width + (box.left - gx);
      std::uint32_t* out = target_->row(yy) + box.left;
      const int n = box.width();
      for (int k = 0; k < n; ++k) {
        const std::uint32_t c = cov[k];
        if (c == 0) continue;
        out[k] = c == 255 ? pixel : coverBlend(out[k], rbColour, agColour, c);
      }
    }
  }
  return cell;
}

int Canvas::drawText(std::u16string_view text, Rect& r, unsigned format) {
  if (format & DT_CALCRECT) {
    const Font& use = font_.isEmpty() ? Font::defaultFont() : font_;
    const Font::Extent e = use.measure((format & DT_NOPREFIX) ? std::u16string(text)
                                                              : withoutPrefixes(text));
    r.right = r.left + e.width;
    r.bottom = r.top + e.height;
    return e.height;
  }
  return drawText(text, static_cast<const Rect&>(r), format, font_, textColour_);
}

}  // namespace fv
