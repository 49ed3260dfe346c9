// The two halves of a path at its last "/", for any kind of path text (the
// program's UTF-16 paths and the file system's bytes alike).
#pragma once

#include <string_view>

namespace fv {

// What follows the last "/"; the whole text when there is none.
template <typename Char>
std::basic_string_view<Char> afterLastSlash(std::basic_string_view<Char> path) {
  const auto slash = path.rfind(static_cast<Char>('/'));
  return slash == std::basic_string_view<Char>::npos ? path : path.substr(slash + 1);
}
inline std::u16string_view afterLastSlash(std::u16string_view path) { return afterLastSlash<char16_t>(path); }
inline std::string_view afterLastSlash(std::string_view path) { return afterLastSlash<char>(path); }

// Everything up to and including the last "/"; empty when there is none.
template <typename Char>
std::basic_string_view<Char> upToLastSlash(std::basic_string_view<Char> path) {
  const auto slash = path.rfind(static_cast<Char>('/'));
  return slash == std::basic_string_view<Char>::npos ? std::basic_string_view<Char>() : path.substr(0, slash + 1);
}
inline std::u16string_view upToLastSlash(std::u16string_view path) { return upToLastSlash<char16_t>(path); }
inline std::string_view upToLastSlash(std::string_view path) { return upToLastSlash<char>(path); }

}  // namespace fv
