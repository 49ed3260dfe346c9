#include "upload/UploadText.h"

#include "text/PathParts.h"
#include "text/Text.h"

namespace fv {


std::u16string fileNameOf(std::u16string_view path) {
  if (path.size() <= 1) return std::u16string(path);
  // The last character never starts the name, so a folder keeps its "/".
  const std::u16string_view inner = path.substr(0, path.size() - 1);
  return std::u16string(path.substr(inner.size() - afterLastSlash(inner).size()));
}

std::u16string lastFolderNameOf(std::u16string_view folderPath) {
  if (folderPath.size() <= 1) return std::u16string(folderPath);
  const std::u16string_view inner = folderPath.substr(0, folderPath.size() - 1);
  if (upToLastSlash(inner).empty()) return std::u16string(folderPath);
  return std::u16string(afterLastSlash(inner));
}

std::u16string cutText(std::u16string_view text, std::size_t n) {
  if (n == 0) return {};
  return clipText(text, n - 1);
}

}  // namespace fv
