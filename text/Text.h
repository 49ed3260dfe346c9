// Text helpers shared by every folder.
//
// All of the program's text is UTF-16 (std::u16string / char16_t). These are
// the conversions at the edges (UTF-8 for file names, the terminal and the
// libraries; windows-1251 for single-byte data files), the _wtol reading rule
// and the lower-casing the program uses for case-insensitive comparisons.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fv {

// UTF-16 -> UTF-8. Unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view text);

// UTF-8 -> UTF-16. Malformed sequences (bad lead bytes, truncated or overlong
// sequences, encoded surrogates, values past U+10FFFF) become U+FFFD, one per
// offending byte run, so the result is always well-formed UTF-16.
std::u16string fromUtf8(std::string_view bytes);

// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

// windows-1251 (the single-byte "ANSI code page") -> UTF-16. The one unused
// byte, 0x98, maps to U+FFFD.
char16_t cp1251ToUtf16(unsigned char byte);
std::u16string fromCp1251(std::string_view bytes);

// _wtol: leading white space skipped, an optional sign, decimal digits up to
// the first other character; 0 when there are none. Out-of-range values are
// clamped to the 32-bit limits.
std::int32_t wtol(std::u16string_view text);

// Lower-casing: Latin A-Z, Cyrillic А-Я and Ё (and the rest of the Cyrillic
// capitals U+0400..U+042F) to their small letters; everything else as it is.
char16_t toLower(char16_t c);
std::u16string toLower(std::u16string_view text);

// Equality ignoring letter case as toLower defines it.
bool equalsIgnoreCase(std::u16string_view a, std::u16string_view b);

// Decimal text of a number (no locale).
std::u16string decimalText(std::int64_t value);

// The first maxUnits UTF-16 units of text; when the cut would fall between
// the two halves of a surrogate pair, the lone high surrogate goes as well,
// so the result is never one unit of a broken pair longer than the source.
inline std::u16string clipText(std::u16string_view text, std::size_t maxUnits) {
  if (text.size() <= maxUnits) return std::u16string(text);
  std::size_t n = maxUnits;
  if (n > 0) {
    char16_t last = text[n - 1];
    char16_t next = text[n];
    if (last >= 0xD800 && last <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) --n;
  }
  return std::u16string(text.substr(0, n));
}

}  // namespace fv
