// The tests' temporary folder: a fresh one under $TMPDIR (or /tmp), removed
// with everything in it at the end.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "text/Text.h"

namespace fv::test {

class TempDir {
 public:
  // Open to others for reading (0755): the test servers run as users of
  // their own and read or write below it.
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    const std::string pattern = std::string(base && *base ? base : "/tmp") + "/fv-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data())) {
      path = buffer.data();
      ::chmod(path.c_str(), 0755);
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return path + "/" + name; }
  std::u16string wide(const std::string& name) const { return fromUtf8(file(name)); }

  // Names in the folder starting with prefix, sorted.
  std::vector<std::string> names(const std::string& prefix = "") const { return namesIn(path, prefix); }

  // The same for any folder.
  static std::vector<std::string> namesIn(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> out;
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name.compare(0, prefix.size(), prefix) == 0) out.push_back(name);
      }
      ::closedir(dir);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string path;  // no trailing "/"; "" when no folder could be made
};

}  // namespace fv::test
