/*
 * Reads group and key text into nested maps and splits list values. Parsing goes line by line with
 * one current group that receives the pairs. The desktop entry lookup is a thin layer over that
 * parser.
 */
#include "desktop/IniText.h"

#include <sstream>

namespace fv {

std::vector<std::string> splitTrimmedList(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) {
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t' || item.back() == '\r'))
      item.pop_back();
    std::size_t b = item.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    out.push_back(item.substr(b));
  }
  return out;
}

IniGroups parseIniText(std::string_view text) {
  IniGroups groups;
  // Points into a std::map, whose elements stay put when further groups are added. While it is
  // null, pairs are dropped: before the first header and after a header without "]".
  std::map<std::string, std::string>* current = nullptr;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      std::size_t e = line.find(']');
      current = e == std::string::npos ? nullptr : &groups[line.substr(1, e - 1)];
      continue;
    }
    if (!current) continue;
    // Only the first "=" splits, so "Exec = a=b" gives the key Exec and the value "a=b".
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string value = line.substr(eq + 1);
    std::size_t b = value.find_first_not_of(' ');
    value = b == std::string::npos ? std::string() : value.substr(b);
    current->emplace(key, value);
  }
  return groups;
}

std::string desktopEntryIconKey(std::string_view text) {
  auto groups = parseIniText(text);
  auto g = groups.find("Desktop Entry");
  if (g == groups.end()) return {};
  // The key must match exactly; a localized "Icon[de]" is a different key and is not used.
  auto icon = g->second.find("Icon");
  return icon == g->second.end() ? std::string() : icon->second;
}

}  // namespace fv
