/*
 * Converts between PNG data and 0xAARRGGBB bitmaps through libpng. Reading a file loads its bytes
 * and hands them to the in-memory decoder, which uses libpng's simplified API; encoding uses the
 * classic API and reports errors by longjmp. Neither path changes the alpha representation, so
 * callers run the premultiply and unpremultiply passes themselves, in place.
 */
#include "gfx/PngImage.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "system/InputFile.h"

namespace fv {

bool decodePng(const unsigned char* data, std::size_t size, Bitmap& out, int maxSide) {
  if (!data || size == 0) return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  // A negative maxSide becomes 0 before the unsigned cast, so it refuses every picture instead of
  // turning into a huge limit. The check comes before the pixel buffer is allocated.
  const auto side = static_cast<png_uint_32>(std::max(maxSide, 0));
  if (image.width == 0 || image.height == 0 || image.width > side || image.height > side) {
    png_image_free(&image);
    return false;
  }
  // BGRA bytes in memory are exactly a little-endian 0xAARRGGBB pixel.
  image.format = PNG_FORMAT_BGRA;
  Bitmap decoded(static_cast<int>(image.width), static_cast<int>(image.height));
  // Row stride 0 means tightly packed rows. Decoding into a local bitmap keeps out unchanged when
  // the pixel data turns out to be damaged.
  if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  static_assert(sizeof(std::uint32_t) == 4);
  out = std::move(decoded);
  return true;
}

bool decodePngFile(const std::string& path, Bitmap& out, int maxSide, std::size_t maxFileBytes) {
  InputFile file(path);
  if (!file.isOpen() || !file.isRegular() || file.size() <= 0 ||
      static_cast<std::uint64_t>(file.size()) > maxFileBytes)
    return false;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(file.size()));
  // A short read shrinks the buffer, so the decoder sees only bytes that were really read.
  bytes.resize(file.readFullyAt(bytes.data(), bytes.size(), 0));
  return decodePng(bytes.data(), bytes.size(), out, maxSide);
}

void premultiplyAlpha(Bitmap& bitmap) {
  for (std::uint32_t& p : bitmap.pixels) {
    const std::uint32_t a = p >> 24;
    const std::uint32_t r = (((p >> 16) & 0xFF) * a) >> 8;
    const std::uint32_t g = (((p >> 8) & 0xFF) * a) >> 8;
    const std::uint32_t b = ((p & 0xFF) * a) >> 8;
    p = (a << 24) | (r << 16) | (g << 8) | b;
  }
}

void premultiplyAlphaRounded(Bitmap& bitmap) {
  for (std::uint32_t& p : bitmap.pixels) {
    const std::uint32_t a = p >> 24;
    if (a == 0xFF) continue;
    // Colour 255 at alpha 128 gives (32640 + 127) / 255 = 128, where the shift in premultiplyAlpha
    // gives 127.
    auto pm = [&](int shift) { return ((((p >> shift) & 0xFF) * a + 127) / 255) << shift; };
    p = (a << 24) | pm(16) | pm(8) | pm(0);
  }
}

void unpremultiplyAlpha(Bitmap& bitmap) {
  for (std::uint32_t& p : bitmap.pixels) {
    const std::uint32_t a = p >> 24;
    if (a == 0 || a == 255) continue;
    // A colour above its alpha would exceed 8 bits and spill into the next channel: 200 at alpha
    // 100 gives 510, hence the cap at 255.
    auto un = [&](int shift) { return std::min(255u, ((((p >> shift) & 0xFF) * 255 + a / 2) / a)) << shift; };
    p = (a << 24) | un(16) | un(8) | un(0);
  }
}

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

void noFlush(png_structp) {}

}  // namespace

bool encodePng(const Bitmap& bitmap, std::vector<unsigned char>& out) {
  if (bitmap.isEmpty()) return false;
  out.clear();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // Allocated before setjmp, so a longjmp from libpng does not skip its destructor.
  std::vector<unsigned char> row(static_cast<std::size_t>(bitmap.width) * 4);
  // Any libpng error in the calls below lands here; out is emptied so no partial PNG is left
  // behind.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    out.clear();
    return false;
  }
  png_set_write_fn(png, &out, &appendBytes, &noFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width), static_cast<png_uint_32>(bitmap.height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < bitmap.height; ++y) {
    const std::uint32_t* src = bitmap.row(y);
    for (int x = 0; x < bitmap.width; ++x) {
      const std::uint32_t p = src[x];
      unsigned char* d = &row[static_cast<std::size_t>(x) * 4];
      // PNG wants R, G, B, A byte order: 0x80FF4020 is written as FF 40 20 80.
      d[0] = static_cast<unsigned char>(p >> 16);
      d[1] = static_cast<unsigned char>(p >> 8);
      d[2] = static_cast<unsigned char>(p);
      d[3] = static_cast<unsigned char>(p >> 24);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace fv
