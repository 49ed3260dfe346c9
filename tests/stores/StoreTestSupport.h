// Helpers of the store tests: a private temporary folder, whole-file reads
// and writes, the golden files and the text of a data file.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/TempDir.h"
#include "text/Text.h"

namespace fv::test {


inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// UTF-16LE bytes with the byte order mark, as the writer makes them.
inline std::string utf16File(const std::u16string& text) {
  std::string bytes = "\xff\xfe";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

inline void writeUtf16(const std::string& path, const std::u16string& text) {
  writeBytes(path, utf16File(text));
}

// The text of a UTF-16LE file with byte order mark (for readable failures).
inline std::string fileText(const std::string& path) {
  const std::string bytes = readBytes(path);
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return toUtf8(text);
}

inline std::string golden(const std::string& name) {
  return readBytes(std::string(FV_SOURCE_DIR) + "/tests/stores/golden/" + name);
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

inline unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Identity of the file now at path (the writer replaces files by renaming a
// new one over them, so a rewrite changes the inode).
inline ino_t inodeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

inline const char16_t kHeader[] = u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n";

}  // namespace fv::test
