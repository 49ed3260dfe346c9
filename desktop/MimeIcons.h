// Shell icons for files: the freedesktop shared MIME database (globs2) gives
// a file's type from its name, the icon themes (Adwaita, then hicolor, then
// /usr/share/pixmaps) give the PNG picture for the type's icon names at the
// size nearest to the one asked for, scaled to exactly that size.
//
// Only PNG pictures are used; icons that a theme has only as SVG are passed
// over for the next, more generic name, and when nothing is found a small
// drawn picture stands in, so shellIcon never returns null.
//
// Thread-safe: a MimeIcons reads the database, the theme indexes and the
// pictures once and keeps them behind its lock, so the UI thread and the
// icon worker may both ask the same one (the file browser's icon cache owns
// it).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/Bitmap.h"
#include "desktop/IconThemeIndex.h"
#include "desktop/IniText.h"
#include "desktop/MimeDatabase.h"
#include "gfx/StandInIcons.h"
// The readers of the files behind the lookups, on their text (tests and
// fuzzers call them directly): MimeDatabase, IniText, IconThemeIndex.

namespace fv {

using IconPicture = std::shared_ptr<const Bitmap>;

class MimeIcons {
 public:
  // Where the database and the themes are read from: each folder may hold
  // mime/ and icons/ (and pixmaps/). Empty: the default ($XDG_DATA_HOME or
  // ~/.local/share, then $XDG_DATA_DIRS or /usr/local/share:/usr/share).
  // Nothing is read before it is needed.
  explicit MimeIcons(std::vector<std::string> dataDirs = {});
  ~MimeIcons();
  MimeIcons(const MimeIcons&) = delete;
  MimeIcons& operator=(const MimeIcons&) = delete;

  // mimeTypeIn and mimeIconNamesIn on the database of the data folders.
  std::string mimeTypeForName(std::string_view fileName) const;
  std::vector<std::string> mimeIconNames(const std::string& mime) const;

  // IconThemeSearch::find on the themes of the data folders.
  std::string findIconFile(std::string_view iconName, int size) const;

  // Decodes a PNG file into premultiplied ARGB scaled to size x size; null
  // when the file cannot be read or decoded. Pictures are kept once decoded.
  IconPicture loadIconPicture(const std::string& file, int size) const;

  // The shell icon of a path (the real bytes of its name) at size x size
  // pixels. Never null.
  IconPicture shellIcon(const std::string& path, IconKind kind, int size) const;

  // The drawn stand-in for a kind (a page, a folder, a drive).
  IconPicture drawnIcon(IconKind kind, int size) const;

  // Number of icon files decoded so far (for benchmarks and tests).
  int decodedIconCount() const;

  struct State;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<State> state_;
};

}  // namespace fv
