// One row of a ListView, and the text limit shared by list and menu records.
//
// Owners read and write the fields directly and then ask the list for a
// repaint. Row texts hold at most 99 UTF-16 units (the device kept them in
// 100-unit buffers); clipText (text/Text.h) is the one place that enforces
// such limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/Text.h"

namespace fv {

// Longest text of a list row, a section title and a row's second line.
inline constexpr std::size_t kListTextMax = 99;

// A list text cut to the row limit.
inline std::u16string clipListText(std::u16string_view text) {
  return clipText(text, kListTextMax);
}

// The numbers come first, together, so that a row takes 88 bytes rather
// than 96 (a long history keeps one per entry).
struct ListItem {
  std::int32_t iconIndex = -1;  // index into the list's icon table; -1 = no icon
  std::int32_t kind = 0;        // owner's value (file browser: 0 folder, 1 file)
  std::int32_t progress = -1;   // -1 = no bar; 0..100 = percentage bar
  std::uintptr_t data = 0;      // owner's value used to find the row again
  std::u16string text;          // first line, at most kListTextMax units
  std::u16string subText;       // second line (status, size, link)
};

}  // namespace fv
