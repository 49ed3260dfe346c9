#include "platform/XdgFolders.h"

#include <cstdlib>

#include "platform/IniText.h"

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
  if (const char* value = std::getenv("XDG_DATA_DIRS"))
    for (std::string& entry : splitTrimmedList(value, ':'))
      if (entry[0] == '/') dirs.push_back(std::move(entry));
  if (dirs.empty()) dirs = {"/usr/local/share", "/usr/share"};
  return dirs;
}

}  // namespace fv
