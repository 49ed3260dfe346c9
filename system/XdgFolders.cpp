#include "system/XdgFolders.h"

#include <cstdlib>

namespace fv {

namespace {

// The variable's value when it is an absolute path, else "".
std::string absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? std::string(value) : std::string();
}

// $HOME is taken as it is (the rules name only the XDG variables).
std::string belowHome(const char* relative) {
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) + relative : std::string();
}

}  // namespace

std::string xdgConfigHome() {
  const std::string value = absoluteVariable("XDG_CONFIG_HOME");
  return value.empty() ? belowHome("/.config") : value;
}

std::string xdgDataHome() {
  const std::string value = absoluteVariable("XDG_DATA_HOME");
  return value.empty() ? belowHome("/.local/share") : value;
}

std::vector<std::string> xdgDataDirs() {
  std::vector<std::string> dirs;
  if (const char* value = std::getenv("XDG_DATA_DIRS")) {
    const std::string list = value;
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      // Each entry trimmed of spaces and tabs, as the list is often written.
      std::size_t first = start, last = end;
      while (first < last && (list[first] == ' ' || list[first] == '\t')) ++first;
      while (last > first && (list[last - 1] == ' ' || list[last - 1] == '\t' || list[last - 1] == '\r')) --last;
      if (first < last && list[first] == '/') dirs.push_back(list.substr(first, last - first));
      start = end + 1;
    }
  }
  if (dirs.empty()) dirs = {"/usr/local/share", "/usr/share"};
  return dirs;
}

}  // namespace fv
