// The INI-style text of freedesktop files (icon theme index.theme, desktop
// entries): "[Group]" lines and "key=value" lines, "#" comments.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fv {

// The groups of the text: group name -> key -> value (the first of a
// repeated key wins; spaces around the "=" are dropped).
using IniGroups = std::map<std::string, std::map<std::string, std::string>>;
IniGroups parseIniText(std::string_view text);

// A list value split at sep, each item trimmed of spaces and tabs, empty
// items left out ("a, b,,c" -> a, b, c).
std::vector<std::string> splitTrimmedList(const std::string& text, char sep);

// The Icon key of a desktop entry's [Desktop Entry] group ("" when absent).
std::string desktopEntryIconKey(std::string_view text);

}  // namespace fv
