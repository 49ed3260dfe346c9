// PNG decoding and encoding with libpng, to and from Bitmaps: the one place
// the program reads or writes PNG (built-in pictures, the window icon, icon
// theme pictures, the headless backend's frame dumps).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gfx/Bitmap.h"

namespace fv {

// Decodes a PNG held in memory into 32-bit ARGB with straight (not
// premultiplied) alpha. False, with out untouched, for anything that is not a
// valid PNG or is larger than maxSide pixels on a side.
bool decodePng(const unsigned char* data, std::size_t size, Bitmap& out, int maxSide = 16384);

// Decodes the PNG file at path (real path bytes; regular files only) as
// decodePng does. Files larger than maxFileBytes are not read.
bool decodePngFile(const std::string& path, Bitmap& out, int maxSide = 16384,
                   std::size_t maxFileBytes = 64u << 20);

// Every pixel's colour bytes become (colour * alpha) >> 8. The shift (not a
// division by 255) is the built-in pictures' long-standing rule, so an opaque
// 255 gives 254 at most.
void premultiplyAlpha(Bitmap& bitmap);

// Premultiplied with rounding, (colour * alpha + 127) / 255, opaque pixels
// untouched: the rule of the icon theme pictures, which keeps their opaque
// colours exact.
void premultiplyAlphaRounded(Bitmap& bitmap);

// The inverse for an image viewer: colour * 255 / alpha rounded (at most
// 255); fully transparent and opaque pixels as they are.
void unpremultiplyAlpha(Bitmap& bitmap);

// A Bitmap as an 8-bit RGBA PNG (alpha written as stored). False on failure.
bool encodePng(const Bitmap& bitmap, std::vector<unsigned char>& out);

}  // namespace fv
