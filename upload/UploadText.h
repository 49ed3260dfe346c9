// Text helpers of the upload engine. Paths use "/" as separator.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fv {

// What follows the last "/" among all characters but the last one; the whole
// text when there is no such "/" or the text has one character.
std::u16string fileNameOf(std::u16string_view path);
// For a folder path ending with "/": the characters between the previous "/"
// and the final one ("/home/anna/Photos/" gives "Photos"); the whole text when
// there is no earlier "/" or the text has one character.
std::u16string lastFolderNameOf(std::u16string_view folderPath);
// The first n - 1 characters of the text, or a copy when it is shorter. A cut
// that would split a surrogate pair drops its first half too.
std::u16string cutText(std::u16string_view text, std::size_t n);

}  // namespace fv
