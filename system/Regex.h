// Regular expressions as the upload files write them (.NET style: look-behind,
// look-ahead, named groups "(?<name>...)"), run by PCRE2 on UTF-8 text.
//
// A pattern that does not compile, a subject that is not UTF-8 or a match
// that exceeds the backtracking limit is no match: hostile patterns or
// replies cost bounded time.
#pragma once

#include <string>
#include <string_view>

namespace fv {

// The first match of pattern in subject: group "" or "0" is the whole match,
// a number the numbered group, anything else a named group. False when
// nothing matches, the group does not exist or took part in no match.
bool regexGroup(std::string_view pattern, std::string_view subject, std::string_view group, std::string& out);

// Whether the pattern compiles (an import checks its patterns).
bool regexCompiles(std::string_view pattern, std::string* error = nullptr);

}  // namespace fv
