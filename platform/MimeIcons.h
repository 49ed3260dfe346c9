// Shell icons for files: the freedesktop shared MIME database (globs2) gives
// a file's type from its name, the icon themes (Adwaita, then hicolor, then
// /usr/share/pixmaps) give the PNG picture for the type's icon names at the
// size nearest to the one asked for, scaled to exactly that size.
//
// Only PNG pictures are used; icons that a theme has only as SVG are passed
// over for the next, more generic name, and when nothing is found a small
// drawn picture stands in, so shellIcon never returns null.
//
// Thread-safe: the database, the theme indexes and the decoded pictures are
// read once and kept behind one lock, so the UI thread and the icon worker
// may both ask.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bitmap.h"

namespace fv {

enum class IconKind {
  File,        // a file; its type comes from its name (a .desktop file: its Icon key)
  PlainFile,   // a file of no particular type (one picture for all of them)
  Folder,
  MountPoint,  // the root of another file system: a removable drive
};

using IconPicture = std::shared_ptr<const Bitmap>;

// The MIME type of a file name by the globs of the database ("" when no glob
// matches): literal names first, then the longest "*.suffix", then the other
// globs; letter case is ignored unless the glob is marked case-sensitive.
std::string mimeTypeForName(std::string_view fileName);

// The icon names to try for a MIME type, most specific first: the database's
// icons entry, the type with "/" as "-", its generic-icons entry and
// "<media>-x-generic".
std::vector<std::string> mimeIconNames(const std::string& mime);

// The PNG file of an icon name whose size is nearest to size (an exact fit
// first; ties go to the larger picture), searched in Adwaita, hicolor and
// the pixmaps folder; "" when there is none.
std::string findIconFile(std::string_view iconName, int size);

// Decodes a PNG file into premultiplied ARGB scaled to size x size; null
// when the file cannot be read or decoded. Pictures are kept once decoded.
IconPicture loadIconPicture(const std::string& file, int size);

// The shell icon of a path (the real bytes of its name) at size x size
// pixels. Never null.
IconPicture shellIcon(const std::string& path, IconKind kind, int size);

// The drawn stand-in for a kind (a page, a folder, a drive).
IconPicture drawnIcon(IconKind kind, int size);

// Where the database and the themes are read from: each folder may hold
// mime/ and icons/ (and pixmaps/). Empty restores the default
// ($XDG_DATA_HOME or ~/.local/share, then $XDG_DATA_DIRS or
// /usr/local/share:/usr/share). Clears everything read so far.
void setIconDataDirs(std::vector<std::string> dirs);

// Number of icon files decoded so far (for benchmarks and tests).
int decodedIconCount();

// ----------------------------------------------------------------------------
// The readers of the files above, on their text: the lookups read the files
// and hand their bytes to these, and tests and fuzzers call them directly.

struct MimeGlob {
  std::string pattern;  // lower-cased unless caseSensitive
  std::string mime;
  int weight = 50;
  bool caseSensitive = false;
};

struct MimeDatabase {
  std::vector<MimeGlob> literals;  // no wildcard at all
  std::vector<MimeGlob> suffixes;  // "*.ext": pattern holds ".ext"
  std::vector<MimeGlob> others;    // anything fnmatch must decide
  std::map<std::string, std::string> genericIcons;
  std::map<std::string, std::string> icons;
  std::map<std::string, std::string> aliases;
};

// Adds the globs of a globs2 file ("weight:type:glob[:flags]" lines).
void addMimeGlobs(std::string_view globs2Text, MimeDatabase& db);

// Adds the "key<separator>value" lines of generic-icons and icons (':') or
// aliases (' '); a key already present keeps its first value.
void addMimePairs(std::string_view text, char separator, std::map<std::string, std::string>& into);

// mimeTypeForName and mimeIconNames on a given database.
std::string mimeTypeIn(const MimeDatabase& db, std::string_view fileName);
std::vector<std::string> mimeIconNamesIn(const MimeDatabase& db, const std::string& mime);

// The groups of an index.theme or desktop entry: group name -> key -> value
// (the first of a repeated key wins).
using IniGroups = std::map<std::string, std::map<std::string, std::string>>;
IniGroups parseIniText(std::string_view text);

enum class IconDirType { Fixed, Scalable, Threshold };

struct IconThemeDir {
  std::string name;  // the folder, relative to the theme's
  int size = 0;
  int minSize = 0;
  int maxSize = 0;
  int threshold = 2;
  IconDirType type = IconDirType::Threshold;
};

struct IconThemeIndex {
  std::vector<std::string> inherits;
  std::vector<IconThemeDir> dirs;  // of scale 1 and a positive size, in listed order
};

// The [Icon Theme] group of an index.theme and the folders it lists.
IconThemeIndex parseIconThemeIndex(std::string_view text);

// Whether a theme folder serves size, and how far its sizes lie from it.
bool iconDirMatches(const IconThemeDir& dir, int size);
int iconDirDistance(const IconThemeDir& dir, int size);

// The Icon key of a desktop entry's [Desktop Entry] group ("" when absent).
std::string desktopEntryIconKey(std::string_view text);

}  // namespace fv
