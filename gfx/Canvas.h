// The software canvas: everything the controls draw goes through here, onto
// a Bitmap (32-bit premultiplied ARGB).
//
// Index
//   [SECTION] Geometry and colours   Rect, Colour (a COLORREF), pixel packing
//   [SECTION] Text formats           the DT_ flags drawText understands
//   [SECTION] Pens                   Pen
//   [SECTION] Canvas                 clip/translation stack and primitives
//   [SECTION] Off-screen canvases    MemoryCanvas
//
// Invariants: every public primitive maps its coordinates through the current
// translation and clips to the current clip rectangle (never wider than the
// target) before touching a pixel, so callers never do clip arithmetic on raw
// pixels. Rectangles are GDI-style: right and bottom are exclusive. Every
// primitive that writes colour writes opaque pixels (alpha 0xFF) except the
// copies (bitBlt) and the per-pixel-alpha blend, which carry alpha along.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "gfx/Bitmap.h"
#include "gfx/Font.h"

namespace fv {

// ============================================================================
// [SECTION] Geometry and colours
// ============================================================================

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  constexpr int width() const { return right - left; }
  constexpr int height() const { return bottom - top; }
  constexpr bool isEmpty() const { return right <= left || bottom <= top; }
  constexpr bool contains(int x, int y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }
  constexpr Rect translated(int dx, int dy) const {
    return {left + dx, top + dy, right + dx, bottom + dy};
  }
  // The common part; an empty rectangle (all zero) when there is none.
  constexpr Rect intersected(const Rect& o) const {
    Rect r{left > o.left ? left : o.left, top > o.top ? top : o.top,
           right < o.right ? right : o.right, bottom < o.bottom ? bottom : o.bottom};
    return r.isEmpty() ? Rect{} : r;
  }
  constexpr bool operator==(const Rect&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  constexpr bool operator==(const Size&) const = default;
};

// A colour as GDI's COLORREF: red in the lowest byte, then green, then blue,
// top byte 0.
using Colour = std::uint32_t;

constexpr Colour rgb(int r, int g, int b) {
  return static_cast<Colour>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int redOf(Colour c) { return static_cast<int>(c & 0xFF); }
constexpr int greenOf(Colour c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int blueOf(Colour c) { return static_cast<int>((c >> 16) & 0xFF); }

// #RRGGBB written as the number 0xRRGGBB -> Colour.
constexpr Colour hexColour(std::uint32_t rrggbb) {
  return rgb((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF);
}

// Colour -> opaque pixel (0xAARRGGBB) and back (alpha dropped).
constexpr std::uint32_t opaquePixel(Colour c) {
  return 0xFF000000u | (static_cast<std::uint32_t>(redOf(c)) << 16) |
         (static_cast<std::uint32_t>(greenOf(c)) << 8) | static_cast<std::uint32_t>(blueOf(c));
}
constexpr Colour colourOfPixel(std::uint32_t p) {
  return rgb((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

// ============================================================================
// [SECTION] Text formats (the values GDI gives them)
// ============================================================================

inline constexpr unsigned DT_TOP = 0x0;
inline constexpr unsigned DT_LEFT = 0x0;
inline constexpr unsigned DT_CENTER = 0x1;
inline constexpr unsigned DT_RIGHT = 0x2;
inline constexpr unsigned DT_VCENTER = 0x4;
inline constexpr unsigned DT_BOTTOM = 0x8;
inline constexpr unsigned DT_SINGLELINE = 0x20;
inline constexpr unsigned DT_NOCLIP = 0x100;
inline constexpr unsigned DT_CALCRECT = 0x400;
inline constexpr unsigned DT_NOPREFIX = 0x800;
inline constexpr unsigned DT_END_ELLIPSIS = 0x8000;
inline constexpr unsigned DT_WORD_ELLIPSIS = 0x40000;

// ============================================================================
// [SECTION] Pens
// ============================================================================

inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL = 5;

struct Pen {
  int style = PS_SOLID;
  int width = 1;  // pixels; 0 draws one pixel wide, as GDI does
  Colour colour = 0;
};

// ============================================================================
// [SECTION] Canvas
// ============================================================================

class Canvas {
 public:
  // Draws onto target, which must outlive the canvas. Clip = the whole
  // target, translation (0, 0), text colour black, black 1-pixel pen,
  // no font selected (text then uses the default face at height 12).
  explicit Canvas(Bitmap& target);

  Bitmap& bitmap() { return *target_; }
  const Bitmap& bitmap() const { return *target_; }
  int width() const { return target_->width; }
  int height() const { return target_->height; }

  // ---- clip and translation stack ----
  // save() pushes the clip rectangle and the translation; restore() pops
  // them (a restore without a save is ignored).
  void save();
  void restore();
  // Moves the origin by (dx, dy): later coordinates are relative to it.
  void translate(int dx, int dy);
  // Narrows the clip to r (in current coordinates).
  void clipTo(const Rect& r);
  // The clip rectangle in current coordinates.
  Rect clipRect() const;
  int translationX() const { return state_.dx; }
  int translationY() const { return state_.dy; }

  // ---- selected objects, as a device context holds them ----
  // Each select returns what was selected before, so a scoped object can put
  // it back.
  Font selectFont(const Font& font);
  Pen selectPen(const Pen& pen);
  Colour setTextColour(Colour c);
  const Font& font() const { return font_; }
  const Pen& pen() const { return pen_; }
  Colour textColour() const { return textColour_; }

  // ---- fills ----
  // FillRect with a solid colour.
  void fillRect(const Rect& r, Colour c);
  // GradientFill with two vertices, (r.left, r.top) in c0 and
  // (r.right, r.bottom) in c1, one GRADIENT_RECT: vertical runs c0 at the
  // top row to c1 below the bottom row, horizontal c0 at the left column.
  // Each row (column) gets (c0 * (len - pos) + c1 * pos) / len per channel,
  // pos counted from the rectangle's own edge, so clipping never shifts
  // the ramp.
  void gradientFill(const Rect& r, bool vertical, Colour c0, Colour c1);
  // AlphaBlend of a rectangle filled with c, SourceConstantAlpha = alpha and
  // no per-pixel alpha: dst = (c * alpha + dst * (255 - alpha)) / 255,
  // rounded. Returns true (this canvas can always blend).
  bool alphaFill(const Rect& r, Colour c, int alpha);
  // A pattern brush of tile filling r; the tile is anchored at the target's
  // pixel (0, 0) as GDI anchors brushes at the device origin.
  void patternFill(const Rect& r, const Bitmap& tile);

  // ---- lines ----
  // MoveToEx / LineTo with the selected pen: the end point is not drawn.
  void moveTo(int x, int y);
  void lineTo(int x, int y);
  // A line from (x0, y0) to (x1, y1), end point excluded, width pixels wide
  // (centred: a horizontal line covers rows y - width/2 .. y - width/2 +
  // width - 1).
  void drawLine(int x0, int y0, int x1, int y1, Colour c, int width);

  // ---- copies ----
  // BitBlt SRCCOPY: src's (sx, sy, w, h) to (x, y). Source pixels outside
  // src are left out.
  void bitBlt(int x, int y, int w, int h, const Bitmap& src, int sx, int sy);
  // AlphaBlend (AC_SRC_OVER) of srcRect of src stretched into dst, nearest
  // pixel. With srcAlpha (AC_SRC_ALPHA) src is premultiplied:
  //   s' = s * constantAlpha / 255;  dst = s' + dst * (255 - s'.alpha) / 255
  // without it: dst = (s * constantAlpha + dst * (255 - constantAlpha)) / 255,
  // all rounded. Fails (false, nothing drawn) like AlphaBlend does: negative
  // sizes or a source rectangle outside src.
  bool alphaBlend(const Rect& dst, const Bitmap& src, const Rect& srcRect, int constantAlpha,
                  bool srcAlpha);

  // ---- text (transparent background) ----
  // DrawTextW of one line in r with the selected font and text colour and
  // the DT_ format; returns the height of the drawn text (0 for no text).
  // With DT_CALCRECT nothing is drawn and r's right and bottom are set to
  // the text's extent.
  int drawText(std::u16string_view text, Rect& r, unsigned format);
  int drawText(std::u16string_view text, const Rect& r, unsigned format, const Font& font,
               Colour colour);

 private:
  struct State {
    Rect clip;  // device coordinates, always inside the target
    int dx = 0;
    int dy = 0;
  };
  // Maps r to device coordinates and clips it (the one place that does).
  Rect toDevice(const Rect& r) const;
  // Unclipped helpers: the caller has clipped `d` already.
  void fillDeviceRect(const Rect& d, std::uint32_t pixel);

  Bitmap* target_;
  State state_;
  std::vector<State> stack_;
  Font font_;
  Pen pen_;
  Colour textColour_ = 0;
  int penX_ = 0;
  int penY_ = 0;
};

// ============================================================================
// [SECTION] Off-screen canvases
// ============================================================================

// An off-screen bitmap with its canvas (CreateCompatibleDC +
// CreateCompatibleBitmap). It keeps its size; the pixels start transparent
// black, as a fresh compatible bitmap is.
class MemoryCanvas {
 public:
  MemoryCanvas() : canvas_(bitmap_) {}
  MemoryCanvas(int width, int height) : bitmap_(width, height), canvas_(bitmap_) {}
  MemoryCanvas(const MemoryCanvas&) = delete;
  MemoryCanvas& operator=(const MemoryCanvas&) = delete;

  // Reallocates at a new size (contents cleared, state of the canvas reset).
  void reset(int width, int height);

  int width() const { return bitmap_.width; }
  int height() const { return bitmap_.height; }
  Bitmap& bitmap() { return bitmap_; }
  const Bitmap& bitmap() const { return bitmap_; }
  Canvas& canvas() { return canvas_; }

 private:
  Bitmap bitmap_;
  Canvas canvas_;
};

}  // namespace fv
