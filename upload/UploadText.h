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
// The text up to its first line break: what a row shows of a message whose
// second line holds the server's own reply.
std::u16string_view firstLineOf(std::u16string_view text);

// A server's reply as one line for a message and for standard error: the
// code, a space and the text, its line breaks and other control characters
// made spaces, every occurrence of secret (the password) masked whatever
// its letter case, at most
// kReplyLineMax characters. Empty for code 0 (no reply).
inline constexpr std::size_t kReplyLineMax = 200;
std::u16string serverReplyLine(int code, std::string_view text, std::string_view secret);
// The same for any text from a peer (an HTTP status line).
std::u16string peerLine(std::string_view text, std::string_view secret);

}  // namespace fv
