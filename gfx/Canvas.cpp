// The software canvas: clipping, fills, gradients, blends, lines and copies.
//
// Index
//   [SECTION] Blending arithmetic   exact /255 rounding, packed two-channel math
//   [SECTION] State                 clip / translation stack, selected objects
//   [SECTION] Fills                 solid, gradient, constant-alpha, pattern
//   [SECTION] Lines
//   [SECTION] Copies                BitBlt, AlphaBlend
//
// Public functions clip through toDevice() first; the helpers named *Device*
// take already clipped device rectangles and do no checks of their own.
// Pixel loops work on whole row spans with plain pointers: no per-pixel calls
// through anything but inline functions.
#include "gfx/Canvas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fv {

// ============================================================================
// [SECTION] Blending arithmetic
// ============================================================================
namespace {

// round(x / 255) for 0 <= x <= 255 * 255 + 255, without a division.
inline std::uint32_t div255(std::uint32_t x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// Two channels packed as 0x00XX00YY each multiplied, summed with `add` (same
// packing, already multiplied) and divided by 255 with rounding. The lane sums
// stay below 65536, so no carry crosses into the neighbour lane.
inline std::uint32_t packedLerp(std::uint32_t lanes, std::uint32_t factor, std::uint32_t add) {
  std::uint32_t v = lanes * factor + add + 0x00800080u;
  return ((v + ((v >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// dst = round((src * a + dst * (255 - a)) / 255) on all four channels, with
// src given as its two lane pairs already multiplied by a.
inline std::uint32_t blendConstant(std::uint32_t dst, std::uint32_t srcRbTimesA,
                                   std::uint32_t srcAgTimesA, std::uint32_t inv) {
  std::uint32_t rb = packedLerp(dst & 0x00FF00FFu, inv, srcRbTimesA);
  std::uint32_t ag = packedLerp((dst >> 8) & 0x00FF00FFu, inv, srcAgTimesA);
  return rb | (ag << 8);
}

// Premultiplied source over destination after scaling the source by the
// constant alpha: s' = s * ca / 255; d = s' + d * (255 - s'a) / 255, each
// channel saturated (a source that is not properly premultiplied must not
// wrap around).
inline std::uint32_t blendPerPixel(std::uint32_t dst, std::uint32_t src, std::uint32_t ca) {
  std::uint32_t sa = src >> 24;
  std::uint32_t sr = (src >> 16) & 0xFF, sg = (src >> 8) & 0xFF, sb = src & 0xFF;
  if (ca != 255) {
    sa = div255(sa * ca);
    sr = div255(sr * ca);
    sg = div255(sg * ca);
    sb = div255(sb * ca);
  }
  if (sa == 0 && (sr | sg | sb) == 0) return dst;
  const std::uint32_t inv = 255 - sa;
  std::uint32_t a = sa + div255((dst >> 24) * inv);
  std::uint32_t r = sr + div255(((dst >> 16) & 0xFF) * inv);
  std::uint32_t g = sg + div255(((dst >> 8) & 0xFF) * inv);
  std::uint32_t b = sb + div255((dst & 0xFF) * inv);
  a = a > 255 ? 255 : a;
  r = r > 255 ? 255 : r;
  g = g > 255 ? 255 : g;
  b = b > 255 ? 255 : b;
  return (a << 24) | (r << 16) | (g << 8) | b;
}

inline int clampAlpha(int a) { return a < 0 ? 0 : (a > 255 ? 255 : a); }

// One channel of a GradientFill ramp: the vertices carry 16-bit channels
// (value << 8); the interpolated 16-bit value is cut back to 8 bits.
inline std::uint32_t rampChannel(int c0, int c1, int pos, int len) {
  const long long v = (static_cast<long long>(c0 << 8) * (len - pos) +
                       static_cast<long long>(c1 << 8) * pos) / len;
  return static_cast<std::uint32_t>(v >> 8) & 0xFF;
}

inline std::uint32_t rampPixel(Colour c0, Colour c1, int pos, int len) {
  return 0xFF000000u | (rampChannel(redOf(c0), redOf(c1), pos, len) << 16) |
         (rampChannel(greenOf(c0), greenOf(c1), pos, len) << 8) |
         rampChannel(blueOf(c0), blueOf(c1), pos, len);
}

// Nearest source index for destination index i when n source pixels are
// stretched over m destination pixels (sampling at pixel centres).
inline int stretchIndex(int i, int n, int m) {
  return static_cast<int>((static_cast<long long>(2 * i + 1) * n) / (2LL * m));
}

}  // namespace

// ============================================================================
// [SECTION] State
// ============================================================================

Canvas::Canvas(Bitmap& target) : target_(&target) {
  state_.clip = Rect{0, 0, target.width, target.height};
}

void Canvas::save() { stack_.push_back(state_); }

void Canvas::restore() {
  if (stack_.empty()) return;
  state_ = stack_.back();
  stack_.pop_back();
}

void Canvas::translate(int dx, int dy) {
  state_.dx += dx;
  state_.dy += dy;
}

void Canvas::clipTo(const Rect& r) {
  state_.clip = state_.clip.intersected(r.translated(state_.dx, state_.dy));
}

Rect Canvas::clipRect() const {
  Rect c = state_.clip.intersected(Rect{0, 0, target_->width, target_->height});
  return c.isEmpty() ? Rect{} : c.translated(-state_.dx, -state_.dy);
}

Rect Canvas::toDevice(const Rect& r) const {
  // The target's own bounds are applied every time, so a target that was
  // resized after the canvas was made can never be written past its end.
  return r.translated(state_.dx, state_.dy)
      .intersected(state_.clip)
      .intersected(Rect{0, 0, target_->width, target_->height});
}

Font Canvas::selectFont(const Font& font) {
  Font old = font_;
  font_ = font;
  return old;
}

Pen Canvas::selectPen(const Pen& pen) {
  Pen old = pen_;
  pen_ = pen;
  return old;
}

Colour Canvas::setTextColour(Colour c) {
  Colour old = textColour_;
  textColour_ = c & 0x00FFFFFFu;
  return old;
}

// ============================================================================
// [SECTION] Fills
// ============================================================================

// Unclipped: d is inside the target.
void Canvas::fillDeviceRect(const Rect& d, std::uint32_t pixel) {
  const int w = d.width();
  for (int y = d.top; y < d.bottom; ++y) std::fill_n(target_->row(y) + d.left, w, pixel);
}

void Canvas::fillRect(const Rect& r, Colour c) {
  Rect d = toDevice(r);
  if (d.isEmpty()) return;
  fillDeviceRect(d, opaquePixel(c));
}

void Canvas::gradientFill(const Rect& rect, bool vertical, Colour c0, Colour c1) {
  Rect r = rect;
  // The two vertices keep their colours whichever corner they name.
  if (r.left > r.right) {
    std::swap(r.left, r.right);
    if (!vertical) std::swap(c0, c1);
  }
  if (r.top > r.bottom) {
    std::swap(r.top, r.bottom);
    if (vertical) std::swap(c0, c1);
  }
  const Rect full = r.translated(state_.dx, state_.dy);
  const Rect d = toDevice(r);
  if (d.isEmpty()) return;
  const int w = d.width();
  if (vertical) {
    const int len = full.height();
    for (int y = d.top; y < d.bottom; ++y)
      std::fill_n(target_->row(y) + d.left, w, rampPixel(c0, c1, y - full.top, len));
  } else {
    const int len = full.width();
    std::uint32_t* first = target_->row(d.top) + d.left;
    for (int x = d.left; x < d.right; ++x) first[x - d.left] = rampPixel(c0, c1, x - full.left, len);
    for (int y = d.top + 1; y < d.bottom; ++y)
      std::memcpy(target_->row(y) + d.left, first, sizeof(std::uint32_t) * w);
  }
}

bool Canvas::alphaFill(const Rect& r, Colour c, int alpha) {
  const Rect d = toDevice(r);
  if (d.isEmpty()) return true;
  const std::uint32_t a = static_cast<std::uint32_t>(clampAlpha(alpha));
  const std::uint32_t src = opaquePixel(c);
  if (a == 0) return true;
  if (a == 255) {
    fillDeviceRect(d, src);
    return true;
  }
  const std::uint32_t inv = 255 - a;
  const std::uint32_t rb = (src & 0x00FF00FFu) * a;
  const std::uint32_t ag = ((src >> 8) & 0x00FF00FFu) * a;
  const int w = d.width();
  for (int y = d.top; y < d.bottom; ++y) {
    std::uint32_t* p = target_->row(y) + d.left;
    for (int i = 0; i < w; ++i) p[i] = blendConstant(p[i], rb, ag, inv);
  }
  return true;
}

void Canvas::patternFill(const Rect& r, const Bitmap& tile) {
  if (tile.isEmpty()) return;
  const Rect d = toDevice(r);
  if (d.isEmpty()) return;
  const int w = d.width();
  const int tw = tile.width, th = tile.height;
  // One span per tile row, already in phase with the device origin; each
  // destination row is then a single copy.
  std::vector<std::uint32_t> spans(static_cast<size_t>(w) * th);
  const int phase = d.left % tw;
  for (int ty = 0; ty < th; ++ty) {
    const std::uint32_t* src = tile.row(ty);
    std::uint32_t* out = spans.data() + static_cast<size_t>(ty) * w;
    for (int i = 0, tx = phase; i < w; ++i) {
      out[i] = src[tx] | 0xFF000000u;
      if (++tx == tw) tx = 0;
    }
  }
  for (int y = d.top; y < d.bottom; ++y)
    std::memcpy(target_->row(y) + d.left, spans.data() + static_cast<size_t>(y % th) * w,
                sizeof(std::uint32_t) * w);
}

// ============================================================================
// [SECTION] Lines
// ============================================================================

void Canvas::moveTo(int x, int y) {
  penX_ = x;
  penY_ = y;
}

void Canvas::lineTo(int x, int y) {
  if (pen_.style != PS_NULL) drawLine(penX_, penY_, x, y, pen_.colour, pen_.width);
  penX_ = x;
  penY_ = y;
}

void Canvas::drawLine(int x0, int y0, int x1, int y1, Colour c, int width) {
  if (width < 1) width = 1;
  const std::uint32_t pixel = opaquePixel(c);
  const int before = width / 2;  // rows (columns) above (left of) the path
  if (y0 == y1) {
    if (x0 == x1) return;
    const int a = x0 < x1 ? x0 : x1 + 1;
    const int b = x0 < x1 ? x1 : x0 + 1;
    Rect d = toDevice(Rect{a, y0 - before, b, y0 - before + width});
    if (!d.isEmpty()) fillDeviceRect(d, pixel);
    return;
  }
  if (x0 == x1) {
    const int a = y0 < y1 ? y0 : y1 + 1;
    const int b = y0 < y1 ? y1 : y0 + 1;
    Rect d = toDevice(Rect{x0 - before, a, x0 - before + width, b});
    if (!d.isEmpty()) fillDeviceRect(d, pixel);
    return;
  }
  // Nothing to walk when the whole line lies outside the clip.
  if (toDevice(Rect{std::min(x0, x1) - before, std::min(y0, y1) - before,
                    std::max(x0, x1) - before + width, std::max(y0, y1) - before + width})
          .isEmpty())
    return;
  // Bresenham, end point excluded; each step stamps a width x width square.
  const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  int x = x0, y = y0;
  while (x != x1 || y != y1) {
    Rect d = toDevice(Rect{x - before, y - before, x - before + width, y - before + width});
    if (!d.isEmpty()) fillDeviceRect(d, pixel);
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

// ============================================================================
// [SECTION] Copies
// ============================================================================

void Canvas::bitBlt(int x, int y, int w, int h, const Bitmap& src, int sx, int sy) {
  if (w <= 0 || h <= 0) return;
  Rect d = toDevice(Rect{x, y, x + w, y + h});
  // Keep only destination pixels whose source pixel exists.
  const int ox = x + state_.dx - sx;  // device x of source column 0
  const int oy = y + state_.dy - sy;
  d = d.intersected(Rect{ox, oy, ox + src.width, oy + src.height});
  if (d.isEmpty()) return;
  const size_t bytes = sizeof(std::uint32_t) * d.width();
  // Within one bitmap a downward copy runs bottom-up so that no source row
  // is overwritten before it is read; memmove covers overlap inside a row.
  if (&src == target_ && oy > 0) {
    for (int yy = d.bottom - 1; yy >= d.top; --yy)
      std::memmove(target_->row(yy) + d.left, src.row(yy - oy) + (d.left - ox), bytes);
  } else {
    for (int yy = d.top; yy < d.bottom; ++yy)
      std::memmove(target_->row(yy) + d.left, src.row(yy - oy) + (d.left - ox), bytes);
  }
}

bool Canvas::alphaBlend(const Rect& dst, const Bitmap& src, const Rect& s, int constantAlpha,
                        bool srcAlpha) {
  if (dst.width() < 0 || dst.height() < 0 || s.width() < 0 || s.height() < 0) return false;
  if (s.left < 0 || s.top < 0 || s.right > src.width || s.bottom > src.height) return false;
  if (dst.isEmpty()) return true;
  if (s.isEmpty()) return false;
  const Rect full = dst.translated(state_.dx, state_.dy);
  const Rect d = toDevice(dst);
  if (d.isEmpty()) return true;
  const std::uint32_t ca = static_cast<std::uint32_t>(clampAlpha(constantAlpha));
  if (ca == 0) return true;
  const int dw = full.width(), dh = full.height();
  const int sw = s.width(), sh = s.height();
  const int w = d.width();
  // Source column of every destination column of the clipped span.
  std::vector<int> columns(w);
  for (int i = 0; i < w; ++i) columns[i] = s.left + stretchIndex(d.left - full.left + i, sw, dw);
  // A blend onto its own source would read pixels it already changed: it
  // reads from a copy instead.
  Bitmap copy;
  const Bitmap& from = &src == target_ ? (copy = src) : src;
  const std::uint32_t inv = 255 - ca;
  for (int y = d.top; y < d.bottom; ++y) {
    const int sy = s.top + stretchIndex(y - full.top, sh, dh);
    const std::uint32_t* in = from.row(sy);
    std::uint32_t* out = target_->row(y) + d.left;
    if (srcAlpha) {
      for (int i = 0; i < w; ++i) out[i] = blendPerPixel(out[i], in[columns[i]], ca);
    } else if (ca == 255) {
      for (int i = 0; i < w; ++i) out[i] = in[columns[i]];
    } else {
      for (int i = 0; i < w; ++i) {
        const std::uint32_t p = in[columns[i]];
        out[i] = blendConstant(out[i], (p & 0x00FF00FFu) * ca, ((p >> 8) & 0x00FF00FFu) * ca, inv);
      }
    }
  }
  return true;
}

// ============================================================================
// [SECTION] Off-screen canvases
// ============================================================================

void MemoryCanvas::reset(int width, int height) {
  bitmap_ = Bitmap(width, height);
  canvas_ = Canvas(bitmap_);
}

}  // namespace fv
