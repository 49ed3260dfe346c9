/*
 * Sorts the paths given at start-up into uploads, uploader descriptions and complaints, and words
 * the window's message for a path it cannot upload. Both ways look the path up first and then test
 * it in the same order: missing, unreadable, folder, other non-regular thing, usable file. An
 * argument ends in one list at most once, and a bad one does not stop those after it.
 */
#include "shell/OpenWith.h"

#include "system/Catalogue.h"
#include "system/FileSystem.h"
#include "system/Terminal.h"
#include "text/Text.h"

namespace fv {

bool isCustomUploaderFile(const std::string& path) {
  static constexpr char kSuffix[] = ".sxcu";
  constexpr std::size_t n = sizeof kSuffix - 1;
  if (path.size() <= n) return false;
  // Setting bit 0x20 folds ASCII capitals to small letters, so ".SXCU" matches; the dot has that
  // bit already.
  for (std::size_t i = 0; i < n; ++i)
    if ((path[path.size() - n + i] | 0x20) != kSuffix[i]) return false;
  // A name that is nothing but the suffix does not count: "/a/.sxcu" has the slash here. The
  // length test above keeps this index in range.
  return path[path.size() - n - 1] != '/';
}

OpenArguments sortOpenArguments(const std::vector<std::string>& arguments) {
  OpenArguments out;
  for (const std::string& argument : arguments) {
    if (argument.empty()) {
      out.problems.push_back("an empty file name");
      continue;
    }
    const std::string path = absolutePath(argument);
    PathStatus status;
    switch (lookUpPath(path, status)) {
      case PathLookup::Missing:
        out.problems.push_back("no such file: " + argument);
        continue;
      case PathLookup::Failed:
        out.problems.push_back("cannot look at " + argument);
        continue;
      case PathLookup::Found:
        break;
    }
    if (status.isDirectory) {
      out.problems.push_back(argument + " is a folder, not a file");
    } else if (!status.isRegular) {
      out.problems.push_back(argument + " is not a regular file");
    } else if (isCustomUploaderFile(path)) {
      out.uploaderFiles.push_back(path);
    } else {
      out.files.push_back(path);
    }
  }
  return out;
}

std::u16string openProblemMessage(const std::string& path) {
  PathStatus status;
  switch (lookUpPath(path, status)) {
    case PathLookup::Missing:
      return trf(u"Файл не найден: %1", {pathText(path)});
    case PathLookup::Failed:
      return trf(u"Файл недоступен: %1", {pathText(path)});
    case PathLookup::Found:
      break;
  }
  if (status.isDirectory) return trf(u"Это папка, а не файл: %1", {pathText(path)});
  if (!status.isRegular) return trf(u"Это не файл: %1", {pathText(path)});
  return {};
}

}  // namespace fv
