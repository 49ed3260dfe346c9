/*
 * Fills, blends and copies pictures onto a canvas for the controls, and manages an off-screen
 * bitmap kept between paints. A brush's pattern decides the path: with one set its colour is
 * ignored, otherwise the colour is used. Patterned blends and cached bitmaps both draw into a
 * MemoryCanvas first.
 */
#include "controls/DrawingTools.h"

#include "controls/Palette.h"
#include "controls/Pictures.h"

namespace fv {

void gradientFill(Canvas& canvas, const Rect& rect, bool vertical, Colour c0, Colour c1) {
  canvas.gradientFill(rect, vertical, c0, c1);
}

void twoBandGradient(Canvas& canvas, const Rect& rect, Colour c) {
  const Colour white = hexColour(0xFAFAFA), black = 0;
  // For top 0 and bottom 25, mid is 25 - 12 = 13: 13 rows above, 12 below.
  const int mid = rect.bottom - (rect.bottom - rect.top) / 2;
  canvas.gradientFill(Rect{0, rect.top, rect.right, mid}, true, Palette::mix(c, white, 0.2),
                      Palette::mix(c, black, 0.2));
  canvas.gradientFill(Rect{0, mid, rect.right, rect.bottom}, true, Palette::mix(c, black, 0.3),
                      Palette::mix(c, black, 0.2));
}

void fillRect(Canvas& canvas, const Rect& rect, const Brush& brush) {
  if (brush.pattern) canvas.patternFill(rect, *brush.pattern);
  else canvas.fillRect(rect, brush.colour);
}

bool alphaFill(Canvas& canvas, const Rect& rect, const Brush& brush, int alpha) {
  if (rect.isEmpty()) return false;  // no off-screen canvas of no size
  if (!brush.pattern) return canvas.alphaFill(rect, brush.colour, alpha);
  // The layer has its own origin, so the tile starts at the rectangle's corner here.
  MemoryCanvas layer(rect.width(), rect.height());
  layer.canvas().patternFill(Rect{0, 0, rect.width(), rect.height()}, *brush.pattern);
  const bool ok = canvas.alphaBlend(rect, layer.bitmap(), Rect{0, 0, rect.width(), rect.height()},
                                    alpha, false);
  if (!ok) showBlendFailure();
  return true;
}

void drawCheckBox(Canvas& canvas, const PictureTable& pictures, int x, int y, bool isChecked) {
  const ImageObject& box = pictures.image(kCheckBoxSlot);
  // A picture 26 wide gives frames of 13; the checked one is columns 13 to 26.
  const int frame = box.width / 2;
  const Rect src = isChecked ? Rect{frame, 0, 2 * frame, box.height} : Rect{0, 0, frame, box.height};
  drawImage(box, canvas, Rect{x, y, x + frame, y + box.height}, &src, 255);
}

Font plainFont(int height, int weight) { return Font::create(u"", height, weight); }

void CachedBitmap::create(int w, int h, int bitsPerPixel) {
  memory_ = std::make_unique<MemoryCanvas>(w, h);
  width = w;
  height = h;
  depth_ = bitsPerPixel;
  valid = false;
}

// Width, height and depth keep their old values, so exists() tells whether there is a bitmap.
void CachedBitmap::release() {
  valid = false;
  memory_.reset();
}

}  // namespace fv
