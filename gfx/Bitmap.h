// A 32-bit pixel buffer: premultiplied ARGB, one std::uint32_t per pixel,
// rows top to bottom with no padding. The screen, off-screen canvases and
// decoded pictures are all Bitmaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fv {

struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  Bitmap() = default;
  Bitmap(int w, int h, std::uint32_t fill = 0)
      : width(w < 0 ? 0 : w), height(h < 0 ? 0 : h),
        pixels(static_cast<size_t>(width) * static_cast<size_t>(height), fill) {}

  bool isEmpty() const { return width == 0 || height == 0; }
  std::uint32_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * width; }
  const std::uint32_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * width; }
  std::uint32_t at(int x, int y) const { return row(y)[x]; }
};

}  // namespace fv
