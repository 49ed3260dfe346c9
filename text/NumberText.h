// Number and size texts: the decimal text of a value, the value of a text as
// wtol reads it, and the short size text ("512B", "3K", "2M") of byte counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fv {

// Decimal text of value: a leading "-" for negative values, no leading zeros,
// 0 as "0". Sizes and offsets of files over 2 GiB need all 64 bits.
std::u16string numberText(std::int64_t value);

// The value of a text as wtol reads it: leading white space skipped, an
// optional sign, the decimal digits up to the first other character; 0 when
// there are none.
std::int32_t textNumber(std::u16string_view text);

// The same reading rule in 64 bits, for byte sizes and offsets: values
// beyond the 64-bit limits are clamped to them.
std::int64_t textNumber64(std::u16string_view text);

// A byte size or offset kept in a data file: the same reading rule in 64
// bits, so that values written by 32-bit versions read as they were; a value
// that does not fit in 64 bits is not a size this program wrote and reads as
// 0 (an upload resumed from 0 is always right, one resumed from a made-up
// offset is not).
std::int64_t storedNumber(std::u16string_view text);

// Size text of a byte count, divisions truncating:
//   s > 1048576          "<s / 1048576>M"
//   1024 < s <= 1048576  "<s / 1024>K"
//   s <= 1024            "<s>B"
// Exactly 1024 bytes is written "1024B", as exactly 1048576 bytes is
// written "1024K": each unit starts above the next lower unit's 1024. There
// is no unit above M: 3 GiB is "3072M".
std::u16string sizeText(std::uint64_t bytes);

}  // namespace fv
