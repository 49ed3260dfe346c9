// One row of a ListView, and the text limit shared by list and menu records.
//
// Owners read and write the fields directly and then ask the list for a
// repaint. Row texts hold at most 99 UTF-16 units (the device kept them in
// 100-unit buffers); clipText is the one place that enforces such limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fv {

// Longest text of a list row, a section title and a row's second line.
inline constexpr std::size_t kListTextMax = 99;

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

// A list text cut to the row limit.
inline std::u16string clipListText(std::u16string_view text) {
  return clipText(text, kListTextMax);
}

struct ListItem {
  std::int32_t iconIndex = -1;  // index into the list's icon table; -1 = no icon
  std::u16string text;          // first line, at most kListTextMax units
  std::u16string subText;       // second line (status, size, link)
  std::int32_t kind = 0;        // owner's value (file browser: 0 folder, 1 file)
  std::uintptr_t data = 0;      // owner's value used to find the row again
  std::int32_t progress = -1;   // -1 = no bar; 0..100 = percentage bar
};

}  // namespace fv
