// Number and size texts: the decimal text of a value, the value of a text as
// wtol reads it, and the short size text ("512B", "3K", "2M") of byte counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fv {

// Decimal text of value: a leading "-" for negative values, no leading zeros,
// 0 as "0".
std::u16string numberText(std::int32_t value);

// The value of a text as wtol reads it: leading white space skipped, an
// optional sign, the decimal digits up to the first other character; 0 when
// there are none.
std::int32_t textNumber(std::u16string_view text);

// Size text of a byte count, divisions truncating:
//   s > 1048576          "<s / 1048576>M"
//   1024 < s <= 1048576  "<s / 1024>K"
//   s <= 1024            "<s>B"
// Exactly 1024 bytes is written "1024B", as exactly 1048576 bytes is
// written "1024K": each unit starts above the next lower unit's 1024.
std::u16string sizeText(std::uint32_t bytes);

}  // namespace fv
