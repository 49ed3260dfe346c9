/*
 * Converts between PNG bytes in memory and Bitmap pixels through libpng's png_image interface.
 * Multiplying by alpha is a separate step, left to the caller after decoding.
 */
#include "platform/PngImage.h"

#include <png.h>

#include <cstring>

namespace fv {

namespace {
constexpr png_uint_32 kMaxSide = 16384;
}

bool decodePng(const unsigned char* data, std::size_t size, Bitmap& out) {
  if (!data || size == 0) return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  // Only the header has been read here, so the limit is checked before memory is taken for the
  // pixels: 16384 * 16384 * 4 bytes is 1 GiB.
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    return false;
  }
  // BGRA bytes in memory are exactly a little-endian 0xAARRGGBB pixel.
  image.format = PNG_FORMAT_BGRA;
  Bitmap decoded(static_cast<int>(image.width), static_cast<int>(image.height));
  if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  static_assert(sizeof(std::uint32_t) == 4);
  out = std::move(decoded);
  return true;
}

void premultiplyAlpha(Bitmap& bitmap) {
  // With alpha 128 a colour of 200 becomes 25600 >> 8 = 100. Alpha itself stays, so a second call
  // would darken the picture again.
  for (std::uint32_t& p : bitmap.pixels) {
    const std::uint32_t a = p >> 24;
    const std::uint32_t r = (((p >> 16) & 0xFF) * a) >> 8;
    const std::uint32_t g = (((p >> 8) & 0xFF) * a) >> 8;
    const std::uint32_t b = ((p & 0xFF) * a) >> 8;
    p = (a << 24) | (r << 16) | (g << 8) | b;
  }
}

bool encodePng(const Bitmap& bitmap, std::vector<unsigned char>& out) {
  if (bitmap.isEmpty()) return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(bitmap.width);
  image.height = static_cast<png_uint_32>(bitmap.height);
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  // Without a buffer libpng only works out the size needed; the second call writes, and the last
  // resize trims out to the bytes written.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, bitmap.pixels.data(), 0, nullptr))
    return false;
  out.resize(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, bitmap.pixels.data(), 0, nullptr))
    return false;
  out.resize(size);
  return true;
}

}  // namespace fv
