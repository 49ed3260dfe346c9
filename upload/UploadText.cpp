#include "upload/UploadText.h"

#include "text/Text.h"

namespace fv {


std::u16string fileNameOf(std::u16string_view path) {
  if (path.size() <= 1) return std::u16string(path);
  const std::size_t slash = path.substr(0, path.size() - 1).rfind(u'/');
  if (slash == std::u16string_view::npos) return std::u16string(path);
  return std::u16string(path.substr(slash + 1));
}

std::u16string lastFolderNameOf(std::u16string_view folderPath) {
  if (folderPath.size() <= 1) return std::u16string(folderPath);
  const std::u16string_view inner = folderPath.substr(0, folderPath.size() - 1);
  const std::size_t slash = inner.rfind(u'/');
  if (slash == std::u16string_view::npos) return std::u16string(folderPath);
  return std::u16string(inner.substr(slash + 1));
}

std::u16string cutText(std::u16string_view text, std::size_t n) {
  if (n == 0) return {};
  return clipText(text, n - 1);
}

}  // namespace fv
