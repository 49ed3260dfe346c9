/*
 * Answers which PNG file shows an icon name at a size. The first lookup loads the themes into a
 * list in search order, each with a map from icon name to its candidate files. A lookup walks that
 * list, stops at the first theme that has the name, and picks the best-sized candidate there. The
 * pixmaps folders are tried only after that, and the answer is remembered per name and size.
 */
#include "desktop/IconThemeSearch.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "system/FileSystem.h"
#include "system/InputFile.h"

namespace fv {

IconThemeSearch::IconThemeSearch(std::vector<std::string> iconBases, std::vector<std::string> dataDirs)
    : iconBases_(std::move(iconBases)), dataDirs_(std::move(dataDirs)) {}

// A theme may be spread over several base folders; the first index.theme
// found describes it.
bool IconThemeSearch::loadTheme(const std::string& name, Theme& theme) {
  std::string indexText;
  for (const auto& base : iconBases_)
    if (readRegularFile(base + "/" + name + "/index.theme", indexText, 1 << 20)) break;
  if (indexText.empty()) return false;
  IconThemeIndex parsed = parseIconThemeIndex(indexText);
  theme.inherits = std::move(parsed.inherits);
  // The index comes from one base, but each listed folder is looked for under all bases, so their
  // pictures add up. Candidates are stored in folder order, then base order, which find relies on
  // for ties.
  for (IconThemeDir& d : parsed.dirs) {
    int index = static_cast<int>(theme.dirs.size());
    theme.dirs.push_back(std::move(d));
    const std::string& dirName = theme.dirs.back().name;
    for (const auto& base : iconBases_) {
      std::string folder = base + "/" + name + "/" + dirName;
      forEachFolderEntry(folder, false, [&](const FolderEntry& e) {
        const std::string& f = e.name;
        // The length test also leaves out a file named just ".png", which would give an empty icon
        // name.
        if (f.size() <= 4 || f.compare(f.size() - 4, 4, ".png") != 0) return true;
        std::string stem = f.substr(0, f.size() - 4);
        if (stem.size() > 9 && stem.compare(stem.size() - 9, 9, ".symbolic") == 0) return true;
        theme.icons[stem].push_back({index, folder + "/" + f});
        return true;
      });
    }
  }
  return true;
}

void IconThemeSearch::loadThemes() {
  if (loaded_) return;
  // Set before any reading, so themes that could not be loaded are not tried again.
  loaded_ = true;
  std::vector<std::string> order{"Adwaita"};
  // The list grows while it is walked, which visits parents breadth first and needs an index,
  // since push_back may invalidate iterators. The duplicate check keeps themes that inherit each
  // other from looping, and the limit of 16 counts names that fail to load too.
  for (std::size_t i = 0; i < order.size() && i < 16; ++i) {
    Theme theme;
    if (!loadTheme(order[i], theme)) continue;
    for (const auto& parent : theme.inherits)
      if (std::find(order.begin(), order.end(), parent) == order.end()) order.push_back(parent);
    themes_.push_back(std::move(theme));
  }
  if (std::find(order.begin(), order.end(), "hicolor") == order.end()) {
    Theme theme;
    if (loadTheme("hicolor", theme)) themes_.push_back(std::move(theme));
  }
}

std::string IconThemeSearch::find(const std::string& name, int size) {
  auto key = std::make_pair(name, size);
  if (auto it = found_.find(key); it != found_.end()) return it->second;
  loadThemes();
  std::string result;
  for (const Theme& theme : themes_) {
    auto it = theme.icons.find(name);
    if (it == theme.icons.end()) continue;
    const ThemeIcon* best = nullptr;
    int bestDistance = 0;
    // A folder whose size range holds the size wins over one that does not;
    // among those that do, the nominal size nearest to the size; among the
    // others, the nearest range. Ties go to the larger picture, which
    // shrinks better than a small one grows.
    bool bestMatches = false;
    for (const ThemeIcon& icon : it->second) {
      const IconThemeDir& d = theme.dirs[icon.dir];
      bool matches = iconDirMatches(d, size);
      // Threshold folders of 22 and 24 with a threshold of 2 both hold 24; their nominal distances
      // 2 and 0 decide for the second.
      int distance = matches ? static_cast<int>(std::min<long long>(
                                     std::llabs(static_cast<long long>(d.size) - size),
                                     std::numeric_limits<int>::max()))
                               : iconDirDistance(d, size);
      // Fixed folders of 16 and 32 are both 8 away from 24, so 32 wins. On a full tie the earlier
      // candidate stays, so the earlier base wins within a folder.
      bool better = !best || (matches && !bestMatches) ||
                    (matches == bestMatches &&
                     (distance < bestDistance ||
                      (distance == bestDistance && d.size > theme.dirs[best->dir].size)));
      if (better) {
        best = &icon;
        bestDistance = distance;
        bestMatches = matches;
      }
    }
    if (best) {
      result = best->file;
      break;
    }
  }
  if (result.empty()) {
    for (const auto& dir : dataDirs_) {
      std::string file = dir + "/pixmaps/" + name + ".png";
      PathStatus st;
      if (statPath(file, st) && st.isRegular) {
        result = file;
        break;
      }
    }
  }
  // Misses are kept as well, as empty strings, so a repeated failed lookup touches no files.
  found_.emplace(key, result);
  return result;
}

}  // namespace fv
