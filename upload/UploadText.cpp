/*
 * Cuts names out of "/"-separated paths and makes text from a peer fit for display on one line.
 * serverReplyLine puts the code in front of the reply and leaves masking, cleaning and clipping to
 * peerLine.
 */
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
  std::string line(text);
  // An empty secret would match everywhere and the loop would not end. Searching on from at + 4
  // skips the mask just written, which matters when the secret itself consists of asterisks.
  // Masking precedes the clipping, so no cut can leave part of the secret unmasked.
  if (!secret.empty())
    for (std::size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at + 4))
      line.replace(at, secret.size(), "****");
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  std::u16string wide = fromUtf8(line);
  for (char16_t& c : wide)
    // Bidirectional overrides and isolates would turn the rest of the line
    // around on screen.
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) c = u' ';
  return clipText(wide, kReplyLineMax);
}

}  // namespace fv
