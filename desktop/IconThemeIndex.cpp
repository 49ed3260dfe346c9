/*
 * Turns the text of an index.theme into a list of parent themes and usable picture folders, then
 * judges how well such a folder suits a wanted size. The parser settles each folder's limits and
 * type, with defaults for absent keys. The two size functions work from that record alone: one
 * says whether the size is served, the other how many pixels it lies outside the range.
 */
#include "desktop/IconThemeIndex.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>

#include "desktop/IniText.h"

namespace fv {

namespace {

// The fallback covers only an absent key. A value that is present but not a number becomes 0 in
// atoi, so Size=abc gets its folder dropped below.
int intKey(const std::map<std::string, std::string>& g, const char* key, int fallback) {
  auto it = g.find(key);
  return it == g.end() ? fallback : std::atoi(it->second.c_str());
}

}  // namespace

IconThemeIndex parseIconThemeIndex(std::string_view text) {
  IconThemeIndex index;
  auto groups = parseIniText(text);
  // Indexing adds an empty group when the text has none, so the lookups below simply find nothing.
  const auto& head = groups["Icon Theme"];
  if (auto it = head.find("Inherits"); it != head.end()) index.inherits = splitTrimmedList(it->second, ',');
  std::vector<std::string> dirNames;
  if (auto it = head.find("Directories"); it != head.end()) dirNames = splitTrimmedList(it->second, ',');
  for (const auto& dirName : dirNames) {
    auto g = groups.find(dirName);
    if (g == groups.end()) continue;
    if (intKey(g->second, "Scale", 1) != 1) continue;
    IconThemeDir d;
    d.name = dirName;
    d.size = intKey(g->second, "Size", 0);
    if (d.size <= 0) continue;
    // Both limits default to Size, so a Scalable folder that gives only Size=48 serves exactly 48.
    d.minSize = intKey(g->second, "MinSize", d.size);
    d.maxSize = intKey(g->second, "MaxSize", d.size);
    d.threshold = intKey(g->second, "Threshold", 2);
    auto t = g->second.find("Type");
    std::string type = t == g->second.end() ? "Threshold" : t->second;
    d.type = type == "Fixed" ? IconDirType::Fixed
             : type == "Scalable" ? IconDirType::Scalable
                                  : IconDirType::Threshold;
    index.dirs.push_back(std::move(d));
  }
  return index;
}

// The sizes come from the theme's own file and may be anything atoi makes of
// it, so the ranges are worked out in 64 bits: Size=2147483647 with the
// default threshold must not wrap around.
bool iconDirMatches(const IconThemeDir& d, int size) {
  const long long s = size, nominal = d.size, threshold = d.threshold;
  switch (d.type) {
    case IconDirType::Fixed: return nominal == s;
    case IconDirType::Scalable: return d.minSize <= s && s <= d.maxSize;
    case IconDirType::Threshold: return nominal - threshold <= s && s <= nominal + threshold;
  }
  return false;
}

int iconDirDistance(const IconThemeDir& d, int size) {
  long long lo = d.size, hi = d.size;
  if (d.type == IconDirType::Scalable) lo = d.minSize, hi = d.maxSize;
  // With Size=48 and a threshold of 2 the range is 46 to 50, so a request for 64 is 14 away.
  if (d.type == IconDirType::Threshold)
    lo = static_cast<long long>(d.size) - d.threshold, hi = static_cast<long long>(d.size) + d.threshold;
  long long distance = 0;
  if (size < lo) distance = lo - size;
  else if (size > hi) distance = size - hi;
  return static_cast<int>(std::min<long long>(distance, std::numeric_limits<int>::max()));
}

}  // namespace fv
