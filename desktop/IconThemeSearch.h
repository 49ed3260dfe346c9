// Finding an icon's picture file in the icon themes: Adwaita and the themes
// it inherits from, then hicolor, then the pixmaps folders. Only PNG files
// are indexed; the ".symbolic.png" renderings of symbolic icons are left
// out (single-colour masks meant to be recoloured).
//
// Not thread-safe on its own: the shell icon lookup (MimeIcons) holds it
// behind its lock.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desktop/IconThemeIndex.h"

namespace fv {

class IconThemeSearch {
 public:
  // iconBases: the folders holding themes, in search order (~/.icons, each
  // <data>/icons); dataDirs: the folders whose pixmaps/ is the last resort.
  IconThemeSearch(std::vector<std::string> iconBases, std::vector<std::string> dataDirs);

  // The PNG file of an icon name whose size is nearest to size (an exact fit
  // first; ties go to the larger picture); "" when there is none. Themes are
  // read on the first call, answers kept.
  std::string find(const std::string& iconName, int size);

 private:
  struct ThemeIcon {
    int dir = 0;  // index into Theme::dirs
    std::string file;
  };
  struct Theme {
    std::vector<IconThemeDir> dirs;
    std::unordered_map<std::string, std::vector<ThemeIcon>> icons;
    std::vector<std::string> inherits;
  };

  bool loadTheme(const std::string& name, Theme& theme);
  void loadThemes();

  std::vector<std::string> iconBases_;
  std::vector<std::string> dataDirs_;
  bool loaded_ = false;
  std::vector<Theme> themes_;  // in search order
  std::map<std::pair<std::string, int>, std::string> found_;
};

}  // namespace fv
