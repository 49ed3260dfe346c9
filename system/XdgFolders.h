// The XDG base folders of the user: where configuration and data files go.
// As the XDG Base Directory rules ask, a variable that is unset, empty or
// not an absolute path is ignored and its default taken, so that a
// relative value never puts the user's files under the current folder.
#pragma once

#include <string>
#include <vector>

namespace fv {

// $XDG_CONFIG_HOME, else $HOME/.config; "" without either.
std::string xdgConfigHome();
// $XDG_DATA_HOME, else $HOME/.local/share; "" without either.
std::string xdgDataHome();
// The absolute entries of $XDG_DATA_DIRS, else /usr/local/share and /usr/share.
std::vector<std::string> xdgDataDirs();

}  // namespace fv
