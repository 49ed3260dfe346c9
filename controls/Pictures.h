// The picture table: PNG resources decoded once into 32-bit premultiplied
// bitmaps and drawn with alpha blending.
//
// Two sets exist, low and high density, chosen by D(1) (1 below 144 dpi).
// Slots 1, 4, 6 and 9 hold nothing; drawing an empty slot draws nothing.
// UI thread only.
#pragma once

#include <array>

#include "gfx/Canvas.h"

namespace fv {

inline constexpr int kPictureSlots = 11;
inline constexpr int kCheckBoxSlot = 0;      // two frames: unticked, ticked
inline constexpr int kShadowRightSlot = 2;   // right of the tab highlight
inline constexpr int kShadowLeftSlot = 3;    // left of the tab highlight
inline constexpr int kShadowDownSlot = 5;    // top edge of the lists, below the last row
inline constexpr int kFolderSlot = 7;        // tab "Файлы", two frames
inline constexpr int kArrowSlot = 8;         // tab "Выгрузка", two frames
inline constexpr int kTileSlot = 10;         // the list's tiled background

// One decoded picture.
struct ImageObject {
  Rect rect;              // (0, 0, width, height)
  int width = 0;
  int height = 0;
  bool loaded = false;    // the pixels were delivered
  bool hasBitmap = false;
  Bitmap bitmap;          // premultiplied when loaded with premultiply
};

// Decodes PNG resource `id` into object. A missing resource or a picture that
// cannot be decoded leaves the object as it was with loaded = false. With
// premultiply every colour byte becomes (colour * alpha) >> 8.
bool loadPng(ImageObject& object, int id, bool premultiply);

// Blends the picture, or its part src (null = all of it), stretched into dst
// with the constant alpha and the picture's own alpha. Nothing for an object
// without a bitmap; a failing blend shows the system's error text.
void drawImage(const ImageObject& object, Canvas& canvas, const Rect& dst, const Rect* src,
               int alpha);

// The table of the pictures the controls draw, one per window (see
// DrawingResources).
class PictureTable {
 public:
  // Fills the table from the high- or the low-density set: 11 empty
  // objects, then every slot of the table in ascending order.
  void build(bool highDensity);
  // The object of a table slot (an empty object outside 0..10).
  const ImageObject& image(int slot) const;
  // Whether the table holds the high-density set.
  bool highDensity() const { return high_; }

 private:
  std::array<ImageObject, kPictureSlots> slots_;
  ImageObject none_;  // what image returns outside the table
  bool high_ = false;
};

// The resource id of a slot in a set (0 for a slot without a picture).
int pictureResourceId(int slot, bool highDensity);

// The message a failing blend shows (the system's text for a bad parameter).
void showBlendFailure();

}  // namespace fv
