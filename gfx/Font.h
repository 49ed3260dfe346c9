// Fonts: a face resolved with fontconfig, rendered with FreeType.
//
// "Tahoma" comes from the free Tahoma that Wine ships (its folder is added to
// fontconfig as an application font folder); any face that cannot be found,
// and any character a face lacks, falls back to DejaVu Sans. A Font is a cheap
// value: copies share one sized face, and the face goes when the last copy
// does. Glyphs are rendered once into a bounded cache shared by all fonts.
//
// Heights follow LOGFONT: a positive height is the cell height (ascent +
// descent of the face's Windows metrics) in pixels, a negative one the
// character height (the em size), 0 the default of 12-pixel cells. Heights
// beyond 2048 pixels either way are taken as 2048.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

namespace fv {

inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;

struct FontImpl;

class Font {
 public:
  // No font: drawing text with it uses the default face at height 12.
  Font() = default;

  // CreateFontIndirectW: face name (empty = the default face, "Tahoma"),
  // LOGFONT height, weight (600 and above is bold). Never fails: a missing
  // face is replaced by the fallback; only a machine without any usable font
  // file gives an empty Font.
  static Font create(std::u16string_view face, int height, int weight);

  bool isEmpty() const { return !impl_; }
  bool isBold() const;
  // Cell metrics in pixels: ascent + descent = cellHeight.
  int cellHeight() const;
  int ascent() const;
  // The file the face was loaded from (empty for an empty Font).
  std::string fileName() const;

  // Width and height of one line of text (GetTextExtentPoint32W).
  struct Extent {
    int width = 0;
    int height = 0;
  };
  Extent measure(std::u16string_view text) const;

  // Where each glyph of a line goes, in drawing order: its glyph index in
  // its face, the pixel column of its origin (the rounded pen position plus
  // the glyph's own offset), the face file. For tests and tools.
  struct PlacedGlyphInfo {
    std::uint32_t glyph = 0;
    int x = 0;
    std::string file;
  };
  std::vector<PlacedGlyphInfo> glyphPositions(std::u16string_view text) const;
  // The em size in pixels the face is set to.
  double pixelsPerEm() const;

  const FontImpl* impl() const { return impl_.get(); }
  bool operator==(const Font& o) const { return impl_ == o.impl_; }

  // The default font: "Tahoma" of cell height 12.
  static const Font& defaultFont();

 private:
  explicit Font(std::shared_ptr<FontImpl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<FontImpl> impl_;
};

// Glyph cache figures, for tests and the benchmark.
struct GlyphCacheStats {
  std::size_t glyphs = 0;    // glyphs held now
  std::size_t capacity = 0;  // at most this many
  std::size_t renders = 0;   // glyphs rendered since start
};
GlyphCacheStats glyphCacheStats();

}  // namespace fv
