// Greedy word wrap at spaces, for any way of measuring a line: the message
// box and the server dialog's note both break their texts with it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fv {

// Breaks text into lines for which fits() holds, at spaces, keeping its line
// breaks ("\n", "\r\n"); trailing empty lines are dropped (one line stays).
// A word that does not fit on a line of its own is cut where it must be
// when cutLongWords, else it gets a line of its own and overflows it (as a
// static text control draws it).
std::vector<std::u16string> wrapWords(std::u16string_view text,
                                      const std::function<bool(std::u16string_view)>& fits,
                                      bool cutLongWords = true);

}  // namespace fv
