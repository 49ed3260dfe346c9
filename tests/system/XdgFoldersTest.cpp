// The XDG base folders: absolute values are taken, unset, empty or relative
// ones fall back to the defaults below $HOME (or to the system's list).
#include "system/XdgFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace fv {
namespace {

// Sets (or, with nullopt, unsets) a variable for the test's lifetime.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(XdgFolders, RelativeValuesAreIgnored) {
  const struct {
    std::optional<std::string> home, value;
    std::string config, data;
  } cases[] = {
      {"/home/anna", "/srv/cfg", "/srv/cfg", "/srv/cfg"},
      {"/home/anna", std::nullopt, "/home/anna/.config", "/home/anna/.local/share"},
      {"/home/anna", "", "/home/anna/.config", "/home/anna/.local/share"},
      {"/home/anna", "cfg", "/home/anna/.config", "/home/anna/.local/share"},
      {"/home/anna", "./cfg", "/home/anna/.config", "/home/anna/.local/share"},
      {"/home/anna", "~/cfg", "/home/anna/.config", "/home/anna/.local/share"},
      {std::nullopt, "cfg", "", ""},
      {std::nullopt, "/srv/cfg", "/srv/cfg", "/srv/cfg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("HOME=" + c.home.value_or("(unset)") + " value=" + c.value.value_or("(unset)"));
    ScopedVariable home("HOME", c.home);
    ScopedVariable config("XDG_CONFIG_HOME", c.value);
    ScopedVariable data("XDG_DATA_HOME", c.value);
    EXPECT_EQ(xdgConfigHome(), c.config);
    EXPECT_EQ(xdgDataHome(), c.data);
  }
}

TEST(XdgFolders, DataDirsKeepOnlyAbsoluteEntries) {
  const std::vector<std::string> system = {"/usr/local/share", "/usr/share"};
  const struct {
    std::optional<std::string> value;
    std::vector<std::string> dirs;
  } cases[] = {
      {std::nullopt, system},
      {"", system},
      {"/opt/share:/usr/share", {"/opt/share", "/usr/share"}},
      {"share:/opt/share: ./x ::/usr/share ", {"/opt/share", "/usr/share"}},
      {"share:./x", system},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedVariable dirs("XDG_DATA_DIRS", c.value);
    EXPECT_EQ(xdgDataDirs(), c.dirs);
  }
}

}  // namespace
}  // namespace fv
