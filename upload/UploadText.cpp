#include "upload/UploadText.h"

#include "text/PathParts.h"
#include "text/Text.h"

namespace fv {

std::u16string fileNameOf(std::u16string_view path) {
  if (path.size() <= 1) return std::u16string(path);
  // The last character never starts the name, so a folder keeps its "/".
  const std::u16string_view inner = path.substr(0, path.size() - 1);
  // For "/home/anna/" inner ends in "anna", 4 characters, so the result starts at index 6 and is
  // "anna/".
  return std::u16string(path.substr(inner.size() - afterLastSlash(inner).size()));
}

std::u16string lastFolderNameOf(std::u16string_view folderPath) {
  if (folderPath.size() <= 1) return std::u16string(folderPath);
  const std::u16string_view inner = folderPath.substr(0, folderPath.size() - 1);
  if (upToLastSlash(inner).empty()) return std::u16string(folderPath);
  return std::u16string(afterLastSlash(inner));
}

std::u16string cutText(std::u16string_view text, std::size_t n) {
  // Without this, n - 1 would wrap round to the largest size and nothing would be cut.
  if (n == 0) return {};
  return clipText(text, n - 1);
}

std::u16string_view firstLineOf(std::u16string_view text) {
  return text.substr(0, text.find_first_of(u"\r\n"));
}

std::u16string serverReplyLine(int code, std::string_view text, std::string_view secret) {
  if (code <= 0) return {};
  std::string line = std::to_string(code);
  if (!text.empty()) line += ' ';
  line.append(text);
  return peerLine(line, secret);
}

std::u16string peerLine(std::string_view text, std::string_view secret) {
  std::u16string wide = fromUtf8(text);
  // The secret is found whatever its letter case: a server may echo it
  // upper-cased ("530 USER ANNA PASS HUNTER2 REFUSED"). toLower maps unit
  // to unit, so a place in the lowered line is the same place in the line.
  const std::u16string needle = toLower(fromUtf8(secret));
  if (!needle.empty()) {
    const std::u16string lowered = toLower(wide);
    std::u16string masked;
    std::size_t from = 0;
    for (std::size_t at = lowered.find(needle); at != std::u16string::npos; at = lowered.find(needle, from)) {
      masked.append(wide, from, at - from);
      masked += u"****";
      from = at + needle.size();
    }
    masked.append(wide, from, std::u16string::npos);
    wide = std::move(masked);
  }
  for (char16_t& c : wide)
    // Control characters would break the line; bidirectional overrides and
    // isolates would turn the rest of it around on screen.
    if (c < 0x20 || c == 0x7F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) c = u' ';
  return clipText(wide, kReplyLineMax);
}

}  // namespace fv
