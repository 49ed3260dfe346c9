// PNG decoding and encoding with libpng, to and from Bitmaps.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/Bitmap.h"

namespace fv {

// Decodes a PNG held in memory into 32-bit ARGB with straight (not
// premultiplied) alpha. False, with out untouched, for anything that is not a
// valid PNG or is larger than 16384 pixels on a side.
bool decodePng(const unsigned char* data, std::size_t size, Bitmap& out);

// Every pixel's colour bytes become (colour * alpha) >> 8. The shift (not a
// division by 255) is the program's long-standing rule, so an opaque 255 gives
// 254 at most.
void premultiplyAlpha(Bitmap& bitmap);

// A Bitmap as an 8-bit RGBA PNG (alpha written as stored). False on failure.
bool encodePng(const Bitmap& bitmap, std::vector<unsigned char>& out);

}  // namespace fv
