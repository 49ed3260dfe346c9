// The icon lookup's file readers on arbitrary text. The first byte picks the
// reader (so one corpus covers all of them), the rest is the file's text;
// each parsed result is then used the way the lookup uses it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/MimeIcons.h"

namespace {

// A few file names and sizes that exercise every kind of glob and folder.
constexpr const char* kNames[] = {"a.txt", "PHOTO.JPG", "b.tar.gz", "Makefile", "x",
                                  ".hidden", "core", "README.md", "a.b.c.d.e.f.g"};
constexpr int kSizes[] = {1, 16, 22, 32, 48, 64, 256, 2147483647, -2147483647 - 1, 0};

void useDatabase(const fv::MimeDatabase& db, std::string_view text) {
  for (const char* name : kNames) {
    std::string mime = fv::mimeTypeIn(db, name);
    if (!mime.empty()) fv::mimeIconNamesIn(db, mime);
  }
  // The text's last line as a file name and as a MIME type.
  std::size_t nl = text.rfind('\n');
  std::string tail(nl == std::string_view::npos ? text : text.substr(nl + 1));
  if (tail.size() > 256) tail.resize(256);
  fv::mimeTypeIn(db, tail);
  for (const std::string& n : fv::mimeIconNamesIn(db, tail))
    if (n.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: {
      fv::MimeDatabase db;
      fv::addMimeGlobs(text, db);
      for (const auto& g : db.literals)
        if (g.pattern.empty()) __builtin_trap();
      for (const auto& g : db.suffixes)
        if (g.pattern.size() < 2 || g.pattern[0] != '.') __builtin_trap();
      useDatabase(db, text);
      break;
    }
    case 1: {
      fv::MimeDatabase db;
      fv::addMimePairs(text, ':', db.icons);
      fv::addMimePairs(text, ':', db.genericIcons);
      fv::addMimePairs(text, ' ', db.aliases);
      useDatabase(db, text);
      break;
    }
    case 2: {
      fv::IconThemeIndex index = fv::parseIconThemeIndex(text);
      for (const fv::IconThemeDir& d : index.dirs) {
        if (d.size <= 0) __builtin_trap();
        for (int s : kSizes) {
          bool matches = fv::iconDirMatches(d, s);
          int distance = fv::iconDirDistance(d, s);
          if (distance < 0 || (matches && distance != 0)) __builtin_trap();
        }
      }
      break;
    }
    case 3:
      fv::parseIniText(text);
      break;
    case 4:
      fv::desktopEntryIconKey(text);
      break;
  }
  return 0;
}
