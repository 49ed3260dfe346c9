// The drawing steps the controls share.
//
// Brushes are values handed to fillRect, as the controls use them
// with FillRect; a pattern brush owns a copy of its tile, as
// CreatePatternBrush does.
#pragma once

#include <memory>

#include "controls/Pictures.h"
#include "gfx/Canvas.h"
#include "gfx/Font.h"

namespace fv {

// ---- gradients and blends ----

// GradientFill of rect, c0 at the top (vertical) or the left.
void gradientFill(Canvas& canvas, const Rect& rect, bool vertical, Colour c0, Colour c1);

// Section headers and the menu's selected item: an upper band from
// mix(c, #FAFAFA, 0.2) to mix(c, black, 0.2) over (0, top, right, mid) and a
// lower band from mix(c, black, 0.3) to mix(c, black, 0.2) over
// (0, mid, right, bottom), mid = bottom - height / 2. The left edge is always
// 0 and an odd height gives the upper band the smaller half.
void twoBandGradient(Canvas& canvas, const Rect& rect, Colour c);

// ---- brushes ----

struct Brush {
  Colour colour = 0;
  std::shared_ptr<const Bitmap> pattern;  // set for a pattern brush
};

class SolidBrush {
 public:
  explicit SolidBrush(Colour c) { brush_.colour = c; }
  const Brush& brush() const { return brush_; }
  operator const Brush&() const { return brush_; }

 private:
  Brush brush_;
};

class PatternBrush {
 public:
  explicit PatternBrush(const Bitmap& tile) { brush_.pattern = std::make_shared<Bitmap>(tile); }
  const Brush& brush() const { return brush_; }
  operator const Brush&() const { return brush_; }

 private:
  Brush brush_;
};

// FillRect with a brush; a pattern is anchored at the canvas's pixel (0, 0).
void fillRect(Canvas& canvas, const Rect& rect, const Brush& brush);

// An off-screen canvas of the rectangle's size filled with the brush, blended
// onto canvas at rect with constant alpha (no per-pixel alpha). Returns true
// when the blend was attempted. A failing blend shows the system's text in
// the message box.
bool alphaFill(Canvas& canvas, const Rect& rect, const Brush& brush, int alpha);

// The check box picture (picture slot 0, two frames side by side) as one
// frame at (x, y): the right frame when checked, the left one otherwise.
void drawCheckBox(Canvas& canvas, const PictureTable& pictures, int x, int y, bool isChecked);

// ---- fonts ----

// The menu's font: only height and weight given, the default face.
Font plainFont(int height, int weight);

// ---- cached bitmaps ----

// An off-screen bitmap kept between paints (the tab strip's caches, the
// menu's snapshot). `valid` is the owner's flag that the contents are
// current. The colour depth asked for is accepted and stored, but pixels are
// always 32-bit here.
class CachedBitmap {
 public:
  bool valid = false;
  int width = 0;
  int height = 0;

  CachedBitmap() = default;
  CachedBitmap(const CachedBitmap&) = delete;
  CachedBitmap& operator=(const CachedBitmap&) = delete;

  // Makes a new w x h bitmap (cleared) with its canvas; valid = false.
  void create(int w, int h, int bitsPerPixel = 16);
  // Drops the bitmap; valid = false. Safe to call when there is none.
  void release();
  bool exists() const { return memory_ != nullptr; }
  int depth() const { return depth_; }

  // Only while exists().
  Canvas& canvas() { return memory_->canvas(); }
  Bitmap& bitmap() { return memory_->bitmap(); }
  const Bitmap& bitmap() const { return memory_->bitmap(); }

 private:
  std::unique_ptr<MemoryCanvas> memory_;
  int depth_ = 0;
};

}  // namespace fv
