/*
 * Turns numbers into text and back. The two 64-bit readers share one parser and differ in what
 * they do when it reports overflow: textNumber64 keeps the clamped value, storedNumber replaces it
 * with 0. The 32-bit reader and the decimal text pass straight to the helpers of text/Text.h.
 */
#include "text/NumberText.h"

#include <limits>

#include "text/Text.h"

namespace fv {

namespace {

// wtol's rule in 64 bits; *overflow tells whether the digits went beyond
// the limits (the result is then clamped).
std::int64_t readDecimal64(std::u16string_view text, bool* overflow) {
  *overflow = false;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // Accumulated as a magnitude that may reach 2^63 (the size of INT64_MIN).
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - u'0');
    // Tests value * 10 + digit > 2^63 without computing it, so the unsigned value cannot wrap.
    // After 922337203685477580 a digit 8 still passes (it makes exactly 2^63) and a 9 overflows.
    if (value > (kLimit - digit) / 10) {
      *overflow = true;
      value = kLimit;
      break;
    }
    value = value * 10 + digit;
  }
  if (negative) {
    // 2^63 has no positive int64_t to negate, so the minimum is returned directly, both for
    // exactly -2^63 and for a clamped larger magnitude.
    if (value == kLimit) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(value);
  }
  // Without a minus sign 2^63 is one too large, though the loop lets it through.
  if (value >= kLimit) {
    *overflow = true;
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::u16string numberText(std::int64_t value) { return decimalText(value); }

std::int32_t textNumber(std::u16string_view text) { return wtol(text); }

std::int64_t textNumber64(std::u16string_view text) {
  bool overflow = false;
  return readDecimal64(text, &overflow);
}

std::int64_t storedNumber(std::u16string_view text) {
  bool overflow = false;
  const std::int64_t value = readDecimal64(text, &overflow);
  return overflow ? 0 : value;
}

std::u16string sizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kKilo = 1024;
  constexpr std::uint64_t kMega = 1024 * 1024;
  if (bytes > kMega) return decimalText(static_cast<std::int64_t>(bytes / kMega)) + u"M";
  if (bytes > kKilo) return decimalText(static_cast<std::int64_t>(bytes / kKilo)) + u"K";
  return decimalText(static_cast<std::int64_t>(bytes)) + u"B";
}

}  // namespace fv
