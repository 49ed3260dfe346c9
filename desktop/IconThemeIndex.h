// An icon theme's index.theme: the themes it inherits from and its picture
// folders with the sizes each serves (freedesktop icon theme rules).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fv {

enum class IconDirType { Fixed, Scalable, Threshold };

struct IconThemeDir {
  std::string name;  // the folder, relative to the theme's
  int size = 0;
  int minSize = 0;
  int maxSize = 0;
  int threshold = 2;
  IconDirType type = IconDirType::Threshold;
};

struct IconThemeIndex {
  std::vector<std::string> inherits;
  std::vector<IconThemeDir> dirs;  // of scale 1 and a positive size, in listed order
};

// The [Icon Theme] group of an index.theme and the folders it lists.
IconThemeIndex parseIconThemeIndex(std::string_view text);

// Whether a theme folder serves size, and how far its sizes lie from it.
bool iconDirMatches(const IconThemeDir& dir, int size);
int iconDirDistance(const IconThemeDir& dir, int size);

}  // namespace fv
