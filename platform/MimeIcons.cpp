/*
 * Turns a path and a pixel size into a square picture: the file name gives a MIME type, the type a
 * list of icon names, a name a PNG in the icon themes, and the PNG a scaled, premultiplied bitmap.
 * Where one name leads nowhere the next is tried, and a simple drawing is the last resort, so
 * shellIcon does not return null. What is found on the way, misses included, stays in one shared
 * state until setIconDataDirs replaces it. Functions that get their text or database as an
 * argument use none of that state and take no lock.
 */
#include "platform/MimeIcons.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <fnmatch.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>
#include <unordered_map>

#include "platform/FileSystem.h"

namespace fv {

// Index
//   [SECTION] State            the one lock and what it guards
//   [SECTION] MIME database    globs2, generic-icons, icons, aliases
//   [SECTION] Icon themes      index.theme, PNG index, nearest size
//   [SECTION] Pictures         PNG decoding, scaling, drawn stand-ins
//   [SECTION] Shell icons      what a path is shown with

namespace {

// ============================================================================
// [SECTION] State
// ============================================================================
// Everything below is read lazily and kept until setIconDataDirs; all of it
// is guarded by gMutex, so the public functions lock once and call the
// unlocked helpers (named ...Locked).

using Glob = MimeGlob;

// Adds the lazy-loading flag to the plain tables, so that mimeTypeIn and mimeIconNamesIn can work
// on any MimeDatabase without knowing about loading.
struct MimeDb : MimeDatabase {
  // Set before the files are read, so a search that finds no database is not repeated on each
  // lookup.
  bool loaded = false;
};

using DirType = IconDirType;
using ThemeDir = IconThemeDir;

// One PNG of an icon. An icon name usually has several, one for each size folder and base folder
// that holds it.
struct ThemeIcon {
  int dir = 0;  // index into Theme::dirs
  std::string file;
};

struct Theme {
  std::vector<ThemeDir> dirs;
  // Keyed by file name without ".png". The files stand in the order of dirs, and within one folder
  // in the order of iconBases.
  std::unordered_map<std::string, std::vector<ThemeIcon>> icons;
  // Parent themes by name; loadThemesLocked uses them to extend its search order.
  std::vector<std::string> inherits;
};

// The fields depend on each other: iconBases comes from dataDirs, themes from iconBases, found
// from themes, and pictures from the files in found. That is why a change of folders replaces the
// whole struct instead of single fields.
struct State {
  bool dirsChosen = false;
  // Earlier folders win. Filled by setIconDataDirs, or from the environment if still empty at the
  // first use.
  std::vector<std::string> dataDirs;
  std::vector<std::string> iconBases;  // folders holding themes
  MimeDb mime;
  bool themesLoaded = false;
  std::vector<Theme> themes;  // in search order
  // (icon name, size) to file path; an empty path records that nothing was found.
  std::map<std::pair<std::string, int>, std::string> found;
  // (file, size) to scaled picture; null records a file that could not be decoded.
  std::map<std::pair<std::string, int>, IconPicture> pictures;
  // (IconKind as int, size) to the built-in drawing.
  std::map<std::pair<int, int>, IconPicture> drawn;
  int decoded = 0;
};

// A std::mutex must not be locked twice by one thread, so code that already holds it has to call
// the ...Locked helpers and not the public functions that lock.
std::mutex gMutex;
State gState;

// A variable that is set but empty counts as unset, which is how the XDG variables are meant to be
// read.
std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

// Trims blanks around each item and drops items that are empty after that: "a, ,b" split at ','
// gives "a" and "b".
std::vector<std::string> splitList(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) {
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t' || item.back() == '\r'))
      item.pop_back();
    std::size_t b = item.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    out.push_back(item.substr(b));
  }
  return out;
}

// Must run before dataDirs or iconBases is read. The flag also keeps a second call from appending
// the icon folders again. Folders given by setIconDataDirs replace the environment completely,
// ~/.icons included.
void chooseDirsLocked() {
  if (gState.dirsChosen) return;
  gState.dirsChosen = true;
  if (gState.dataDirs.empty()) {
    std::string home = envOr("HOME", "");
    std::string dataHome = envOr("XDG_DATA_HOME", home.empty() ? "" : home + "/.local/share");
    if (!dataHome.empty()) gState.dataDirs.push_back(dataHome);
    for (auto& d : splitList(envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':'))
      gState.dataDirs.push_back(d);
    if (!home.empty()) gState.iconBases.push_back(home + "/.icons");
  }
  // Comes after ~/.icons was added, so the user's own icons are searched before those of the data
  // folders.
  for (auto& d : gState.dataDirs) gState.iconBases.push_back(d + "/icons");
}

// Changes A to Z alone, whatever the locale. Bytes of UTF-8 sequences stay as they are and the
// length is kept, so suffixes can be compared by position.
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Opens a regular file for reading, or -1. Files met while browsing may be
// anything: a FIFO or a device named "x.desktop" or "x.png" must not block
// or be read, so the file is opened without blocking and checked first.
int openRegular(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // The check is made on the open descriptor, not on the path, so the file checked is the one that
  // is read even if the path is replaced in between.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Gives at most limit bytes. A longer file is cut there and still returns true; false means that
// it could not be opened or is not a regular file.
bool readFile(const std::string& path, std::string& out, std::size_t limit) {
  int fd = openRegular(path);
  if (fd < 0) return false;
  out.assign(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    // One read may deliver less than was asked for, so the loop goes on until the limit or the end
    // of the file.
    ssize_t n = ::read(fd, out.data() + got, limit - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return true;
}

// The database's own files: read whole, as they may be of any length.
bool readWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  // An empty file makes this insertion set the failbit of text; out is then empty and the result
  // is still true.
  text << in.rdbuf();
  out = std::move(text).str();
  return true;
}

// ============================================================================
// [SECTION] MIME database
// ============================================================================
// globs2 lines are "weight:type:glob[:flags]", highest weight first. Of the
// folders of the search path the first one holding a database wins, as the
// database of a later folder would only repeat the system's.

void loadMimeLocked() {
  MimeDb& db = gState.mime;
  if (db.loaded) return;
  db.loaded = true;
  chooseDirsLocked();
  for (const auto& dir : gState.dataDirs) {
    std::string globs;
    // globs2 alone decides whether a folder holds a database. The three files read below are
    // optional, and a missing one leaves its map empty.
    if (!readWholeFile(dir + "/mime/globs2", globs)) continue;
    addMimeGlobs(globs, db);
    // The aliases file separates its two fields with a space, the other two with a colon.
    for (auto [file, sep, into] : {std::tuple{"generic-icons", ':', &db.genericIcons},
                                   std::tuple{"icons", ':', &db.icons},
                                   std::tuple{"aliases", ' ', &db.aliases}}) {
      std::string text;
      if (readWholeFile(dir + "/mime/" + file, text)) addMimePairs(text, sep, *into);
    }
    break;
  }
}

}  // namespace

// Sorts each glob into one of three lists by how costly it is to match: plain names, "*.ext"
// suffixes, and the rest for fnmatch. Lines are appended in file order, which mimeTypeIn relies on
// for ties. For example "50:text/x-c++src:*.C:cs" becomes weight 50 and the case-sensitive suffix
// ".C".
void addMimeGlobs(std::string_view globs2Text, MimeDatabase& db) {
  std::istringstream globs{std::string(globs2Text)};
  std::string line;
  while (std::getline(globs, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t a = line.find(':');
    // With no first colon b is npos as well, so one test below rejects lines with fewer than two
    // colons.
    std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    Glob g;
    g.weight = std::atoi(line.substr(0, a).c_str());
    g.mime = line.substr(a + 1, b - a - 1);
    std::string rest = line.substr(b + 1);
    std::size_t c = rest.find(':');
    std::string flags;
    if (c != std::string::npos) {
      flags = rest.substr(c + 1);
      rest.resize(c);
    }
    g.caseSensitive = flags.find("cs") != std::string::npos;
    // Case-insensitive patterns are stored in lower case because mimeTypeIn compares them with the
    // lowered file name.
    g.pattern = g.caseSensitive ? rest : lowerAscii(rest);
    if (g.pattern.empty()) continue;
    bool wild = g.pattern.find_first_of("*?[") != std::string::npos;
    if (!wild) {
      // A suffix needs something after "*." and no further wildcard: "*.tar.gz" qualifies, while
      // "*.[ch]" and a bare "*." go to others.
      db.literals.push_back(g);
    } else if (g.pattern.size() > 2 && g.pattern[0] == '*' && g.pattern[1] == '.' &&
               g.pattern.find_first_of("*?[", 1) == std::string::npos) {
      // Drops the star but keeps the dot, so ".gz" matches "a.gz" and not "agz".
      g.pattern.erase(0, 1);
      db.suffixes.push_back(g);
    } else {
      db.others.push_back(g);
    }
  }
}

// Splits at the first separator; the rest of the line, further separators included, is the value.
// When a key comes twice the first line wins, as emplace does not overwrite.
void addMimePairs(std::string_view text, char separator, std::map<std::string, std::string>& into) {
  std::istringstream in{std::string(text)};
  std::string l;
  while (std::getline(in, l)) {
    std::size_t p = l.find(separator);
    // The test for npos has to come first: a line with a separator is not empty, so l[0] exists.
    if (p == std::string::npos || l[0] == '#') continue;
    into.emplace(l.substr(0, p), l.substr(p + 1));
  }
}

// Tries exact names, then suffixes, then wildcard patterns, and returns an empty string if none
// fits. Among suffixes the longest wins, so "a.tar.gz" takes ".tar.gz" over ".gz"; at equal length
// the higher weight wins, then the earlier entry. The other two lists simply take their first
// match, so they depend on globs2 listing high weights first.
std::string mimeTypeIn(const MimeDatabase& db, std::string_view fileName) {
  std::string name(fileName);
  std::string lower = lowerAscii(name);
  for (const Glob& g : db.literals)
    if ((g.caseSensitive ? name : lower) == g.pattern) return g.mime;
  const Glob* best = nullptr;
  for (const Glob& g : db.suffixes) {
    const std::string& subject = g.caseSensitive ? name : lower;
    // Without this the unsigned subtraction below would wrap around and compare would throw for
    // names shorter than the suffix.
    if (subject.size() < g.pattern.size()) continue;
    if (subject.compare(subject.size() - g.pattern.size(), g.pattern.size(), g.pattern) != 0)
      continue;
    if (!best || g.pattern.size() > best->pattern.size() ||
        (g.pattern.size() == best->pattern.size() && g.weight > best->weight))
      best = &g;
  }
  if (best) return best->mime;
  for (const Glob& g : db.others) {
    const std::string& subject = g.caseSensitive ? name : lower;
    if (fnmatch(g.pattern.c_str(), subject.c_str(), 0) == 0) return g.mime;
  }
  return {};
}

// Lists names from the most specific to the most general, the order in which firstFoundLocked
// tries them. For "text/x-python" with the generic icon "text-x-script" and no entry in icons it
// gives "text-x-python", "text-x-script", "text-x-generic".
std::vector<std::string> mimeIconNamesIn(const MimeDatabase& db, const std::string& mimeIn) {
  std::string mime = mimeIn;
  // Follows one alias step, since the icon tables are looked up by the resolved type.
  if (auto a = db.aliases.find(mime); a != db.aliases.end()) mime = a->second;
  std::vector<std::string> names;
  auto add = [&](const std::string& n) {
    // The sources can yield the same name, for instance when the generic icon is already
    // "text-x-generic"; the first and more specific place is kept.
    if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  };
  if (auto i = db.icons.find(mime); i != db.icons.end()) add(i->second);
  std::string dashed = mime;
  std::replace(dashed.begin(), dashed.end(), '/', '-');
  add(dashed);
  if (auto g = db.genericIcons.find(mime); g != db.genericIcons.end()) add(g->second);
  std::size_t slash = mime.find('/');
  if (slash != std::string::npos) add(mime.substr(0, slash) + "-x-generic");
  return names;
}

namespace {

std::string mimeTypeLocked(std::string_view fileName) {
  loadMimeLocked();
  return mimeTypeIn(gState.mime, fileName);
}

std::vector<std::string> mimeIconNamesLocked(const std::string& mime) {
  loadMimeLocked();
  return mimeIconNamesIn(gState.mime, mime);
}

// ============================================================================
// [SECTION] Icon themes
// ============================================================================
// A theme may be spread over several base folders (~/.icons, each
// <data>/icons); the first index.theme found describes it. Only PNG files
// are indexed, and the ".symbolic.png" renderings of symbolic icons are left
// out: they are single-colour masks meant to be recoloured.

}  // namespace

// Keys before the first group are dropped, a group that appears twice is merged, and of a repeated
// key the first value stays. A translated key such as "Icon[de]" is a key of its own and does not
// replace "Icon".
IniGroups parseIniText(std::string_view text) {
  IniGroups groups;
  std::map<std::string, std::string>* current = nullptr;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      std::size_t e = line.find(']');
      // For "[Icon Theme]" the bracket is at 11, so the 10 characters from 1 on are the name. A
      // header without "]" clears current, which keeps its keys from landing in the group before
      // it.
      current = e == std::string::npos ? nullptr : &groups[line.substr(1, e - 1)];
      continue;
    }
    if (!current) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string value = line.substr(eq + 1);
    std::size_t b = value.find_first_not_of(' ');
    value = b == std::string::npos ? std::string() : value.substr(b);
    current->emplace(key, value);
  }
  return groups;
}

namespace {

// The fallback serves missing keys alone. Text that is not a number becomes 0 through atoi, which
// for Size makes parseIconThemeIndex drop the folder.
int intKey(const std::map<std::string, std::string>& g, const char* key, int fallback) {
  auto it = g.find(key);
  return it == g.end() ? fallback : std::atoi(it->second.c_str());
}

}  // namespace

// A folder is kept if it is listed under Directories and also has a group of its own name with a
// positive Size. The order of Directories is preserved.
IconThemeIndex parseIconThemeIndex(std::string_view text) {
  IconThemeIndex index;
  auto groups = parseIniText(text);
  // operator[] creates an empty group if there is none, so text that is not a theme index gives an
  // empty result through the same lookups.
  const auto& head = groups["Icon Theme"];
  if (auto it = head.find("Inherits"); it != head.end()) index.inherits = splitList(it->second, ',');
  std::vector<std::string> dirNames;
  if (auto it = head.find("Directories"); it != head.end()) dirNames = splitList(it->second, ',');
  for (const auto& dirName : dirNames) {
    auto g = groups.find(dirName);
    if (g == groups.end()) continue;
    // Folders for scaled displays are left out, as the size matching here compares plain pixel
    // sizes and knows no scale.
    if (intKey(g->second, "Scale", 1) != 1) continue;
    ThemeDir d;
    d.name = dirName;
    d.size = intKey(g->second, "Size", 0);
    if (d.size <= 0) continue;
    // The defaults are those of the icon theme specification. A folder with just Size=48 becomes a
    // Threshold folder that serves 46 to 50.
    d.minSize = intKey(g->second, "MinSize", d.size);
    d.maxSize = intKey(g->second, "MaxSize", d.size);
    d.threshold = intKey(g->second, "Threshold", 2);
    auto t = g->second.find("Type");
    std::string type = t == g->second.end() ? "Threshold" : t->second;
    d.type = type == "Fixed" ? DirType::Fixed
             : type == "Scalable" ? DirType::Scalable
                                  : DirType::Threshold;
    index.dirs.push_back(std::move(d));
  }
  return index;
}

namespace {

// Fills theme with the index found first and with the pictures of all base folders. False means
// that no base gave a description, and the caller then skips the theme.
bool loadThemeLocked(const std::string& name, Theme& theme) {
  std::string indexText;
  for (const auto& base : gState.iconBases)
    if (readFile(base + "/" + name + "/index.theme", indexText, 1 << 20)) break;
  if (indexText.empty()) return false;
  IconThemeIndex parsed = parseIconThemeIndex(indexText);
  theme.inherits = std::move(parsed.inherits);
  for (ThemeDir& d : parsed.dirs) {
    // Taken before push_back, so it is the position that the new folder is about to get.
    int index = static_cast<int>(theme.dirs.size());
    theme.dirs.push_back(std::move(d));
    // The reference holds through the inner loop because dirs does not grow again until the next
    // round.
    const std::string& dirName = theme.dirs.back().name;
    for (const auto& base : gState.iconBases) {
      std::string folder = base + "/" + name + "/" + dirName;
      forEachFolderEntry(folder, false, [&](const FolderEntry& e) {
        const std::string& f = e.name;
        // The length test also rejects a file named just ".png", which would have an empty stem.
        if (f.size() <= 4 || f.compare(f.size() - 4, 4, ".png") != 0) return true;
        std::string stem = f.substr(0, f.size() - 4);
        if (stem.size() > 9 && stem.compare(stem.size() - 9, 9, ".symbolic") == 0) return true;
        // Bases are visited in search order, and findIconLocked replaces its choice for a strictly
        // better one alone. Of two files with the same name and size folder, the one from ~/.icons
        // therefore wins over the system's.
        theme.icons[stem].push_back({index, folder + "/" + f});
        return true;
      });
    }
  }
  return true;
}

void loadThemesLocked() {
  if (gState.themesLoaded) return;
  gState.themesLoaded = true;
  chooseDirsLocked();
  // Serves as queue and as list of names already seen. Parents are appended while the loop runs,
  // which gives a breadth-first walk, and a name is not queued twice, so themes that inherit from
  // each other do not loop. The walk stops after 16 names.
  std::vector<std::string> order{"Adwaita"};
  for (std::size_t i = 0; i < order.size() && i < 16; ++i) {
    Theme theme;
    if (!loadThemeLocked(order[i], theme)) continue;
    for (const auto& parent : theme.inherits)
      if (std::find(order.begin(), order.end(), parent) == order.end()) order.push_back(parent);
    gState.themes.push_back(std::move(theme));
  }
  // hicolor is the fallback theme of the specification and must be searched even if no theme names
  // it as a parent; here it comes last.
  if (std::find(order.begin(), order.end(), "hicolor") == order.end()) {
    Theme theme;
    if (loadThemeLocked("hicolor", theme)) gState.themes.push_back(std::move(theme));
  }
}

}  // namespace

// The sizes come from the theme's own file and may be anything atoi makes of
// it, so the ranges are worked out in 64 bits: Size=2147483647 with the
// default threshold must not wrap around.
bool iconDirMatches(const IconThemeDir& d, int size) {
  const long long s = size, nominal = d.size, threshold = d.threshold;
  switch (d.type) {
    case DirType::Fixed: return nominal == s;
    case DirType::Scalable: return d.minSize <= s && s <= d.maxSize;
    case DirType::Threshold: return nominal - threshold <= s && s <= nominal + threshold;
  }
  return false;
}

// Pixels between size and the nearer end of the folder's range, 0 inside it. A Threshold folder of
// 48 with threshold 2 reaches up to 50, so size 64 is 14 away.
int iconDirDistance(const IconThemeDir& d, int size) {
  long long lo = d.size, hi = d.size;
  if (d.type == DirType::Scalable) lo = d.minSize, hi = d.maxSize;
  if (d.type == DirType::Threshold)
    lo = static_cast<long long>(d.size) - d.threshold, hi = static_cast<long long>(d.size) + d.threshold;
  long long distance = 0;
  if (size < lo) distance = lo - size;
  else if (size > hi) distance = size - hi;
  // The gap is computed in 64 bits and may exceed an int, so it is capped before the cast.
  return static_cast<int>(std::min<long long>(distance, std::numeric_limits<int>::max()));
}

namespace {

// The first theme that has the name ends the search, even if a later theme holds a better size.
// With folders of 24 and 48, both threshold 2, size 32 takes 24 (6 away against 14), while size 36
// is 10 away from both and takes 48.
std::string findIconLocked(const std::string& name, int size) {
  auto key = std::make_pair(name, size);
  if (auto it = gState.found.find(key); it != gState.found.end()) return it->second;
  loadThemesLocked();
  std::string result;
  for (const Theme& theme : gState.themes) {
    auto it = theme.icons.find(name);
    if (it == theme.icons.end()) continue;
    const ThemeIcon* best = nullptr;
    int bestDistance = 0;
    // A folder whose size range holds the size wins over one that does not;
    // among those that do, the nominal size nearest to the size; among the
    // others, the nearest range. Ties go to the larger picture, which
    // shrinks better than a small one grows.
    bool bestMatches = false;
    for (const ThemeIcon& icon : it->second) {
      const ThemeDir& d = theme.dirs[icon.dir];
      bool matches = iconDirMatches(d, size);
      // Inside a matching range iconDirDistance would be 0 for each folder, so the distance to the
      // nominal size is what separates them.
      int distance = matches ? static_cast<int>(std::min<long long>(
                                     std::llabs(static_cast<long long>(d.size) - size),
                                     std::numeric_limits<int>::max()))
                               : iconDirDistance(d, size);
      bool better = !best || (matches && !bestMatches) ||
                    (matches == bestMatches &&
                     (distance < bestDistance ||
                      (distance == bestDistance && d.size > theme.dirs[best->dir].size)));
      if (better) {
        best = &icon;
        bestDistance = distance;
        bestMatches = matches;
      }
    }
    if (best) {
      result = best->file;
      break;
    }
  }
  // Icons outside any theme lie in pixmaps without a size; the file is taken as it is and
  // loadPictureLocked scales it.
  if (result.empty()) {
    for (const auto& dir : gState.dataDirs) {
      std::string file = dir + "/pixmaps/" + name + ".png";
      struct stat st;
      if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        result = file;
        break;
      }
    }
  }
  // A miss is stored too, so an icon installed later is not seen until setIconDataDirs resets the
  // state.
  gState.found.emplace(key, result);
  return result;
}

// ============================================================================
// [SECTION] Pictures
// ============================================================================

// Area-weighted resampling of premultiplied pixels: every target pixel is
// the average of the source area it covers, which keeps thin lines of a
// large icon visible when it is shrunk and stays exact at 1:1.
Bitmap resample(const Bitmap& src, int size) {
  if (src.width == size && src.height == size) return src;
  Bitmap out(size, size);
  // Source pixels per target pixel. Going from 48 to 32 gives 1.5, so target column 0 averages all
  // of source column 0 and half of column 1. The axes are scaled separately, so a picture that is
  // not square is stretched into the square. size must be positive, which loadPictureLocked
  // ensures.
  const double sx = static_cast<double>(src.width) / size;
  const double sy = static_cast<double>(src.height) / size;
  for (int y = 0; y < size; ++y) {
    double y0 = y * sy, y1 = (y + 1) * sy;
    for (int x = 0; x < size; ++x) {
      double x0 = x * sx, x1 = (x + 1) * sx;
      double acc[4] = {0, 0, 0, 0};
      double total = 0;
      for (int j = static_cast<int>(y0); j < src.height && j < y1; ++j) {
        // Height of the part of source row j that lies in the target pixel, at most 1; wx is the
        // same for the column.
        double wy = std::min<double>(j + 1, y1) - std::max<double>(j, y0);
        if (wy <= 0) continue;
        const std::uint32_t* row = src.row(j);
        for (int i = static_cast<int>(x0); i < src.width && i < x1; ++i) {
          double wx = std::min<double>(i + 1, x1) - std::max<double>(i, x0);
          if (wx <= 0) continue;
          double w = wx * wy;
          std::uint32_t p = row[i];
          // The colours are already multiplied by alpha, so transparent pixels add nothing to the
          // sum and edges get no dark or coloured fringe.
          acc[0] += w * ((p >> 24) & 0xFF);
          acc[1] += w * ((p >> 16) & 0xFF);
          acc[2] += w * ((p >> 8) & 0xFF);
          acc[3] += w * (p & 0xFF);
          total += w;
        }
      }
      if (total <= 0) continue;
      auto ch = [&](int k) {
        int v = static_cast<int>(acc[k] / total + 0.5);
        return static_cast<std::uint32_t>(std::clamp(v, 0, 255));
      };
      std::uint32_t a = ch(0);
      // Keeps the rule of premultiplied pixels that no colour exceeds its alpha, whatever the
      // rounding of the averages yields.
      auto capped = [&](std::uint32_t c) { return c > a ? a : c; };
      out.row(y)[x] = (a << 24) | (capped(ch(1)) << 16) | (capped(ch(2)) << 8) | capped(ch(3));
    }
  }
  return out;
}

// Icon files are small; anything larger than this is not an icon and is not
// decoded (a hand-made .desktop file may point anywhere).
constexpr png_uint_32 kMaxIconSide = 2048;

// On success out holds premultiplied pixels; on failure it is left untouched.
bool decodePng(const std::string& file, Bitmap& out) {
  int fd = openRegular(file);
  if (fd < 0) return false;
  // From here on the stream owns fd and closes it through closer. If fdopen fails the descriptor
  // is still ours and has to be closed by hand.
  FILE* stream = fdopen(fd, "rb");
  if (!stream) {
    ::close(fd);
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> closer(stream, &fclose);
  // libpng's simplified API requires a zeroed struct with the version set before the first call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&image, stream)) return false;
  // Checked from the header, before the bitmap is allocated, which limits it to 2048 * 2048 * 4
  // bytes, or 16 MiB.
  if (image.width == 0 || image.height == 0 || image.width > kMaxIconSide ||
      image.height > kMaxIconSide) {
    // The read ends before png_image_finish_read, so what libpng allocated for the header has to
    // be released here.
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_BGRA;  // little-endian words of 0xAARRGGBB
  Bitmap bmp(static_cast<int>(image.width), static_cast<int>(image.height));
  // A row stride of 0 means tightly packed rows, as Bitmap stores them. No background colour is
  // needed because the format keeps alpha.
  if (!png_image_finish_read(&image, nullptr, bmp.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  for (std::uint32_t& p : bmp.pixels) {
    std::uint32_t a = p >> 24;
    if (a == 0xFF) continue;
    // Multiplies a channel by alpha / 255, rounded to nearest: 200 at alpha 128 gives (25600 +
    // 127) / 255 = 100. At alpha 255 nothing would change, hence the shortcut above.
    auto pm = [&](int shift) { return ((((p >> shift) & 0xFF) * a + 127) / 255) << shift; };
    p = (a << 24) | pm(16) | pm(8) | pm(0);
  }
  out = std::move(bmp);
  return true;
}

// Null for an empty path, a size below 1 or a file that does not decode. Each new size decodes the
// file again, since the full-size bitmap is not kept.
IconPicture loadPictureLocked(const std::string& file, int size) {
  if (file.empty() || size <= 0) return nullptr;
  auto key = std::make_pair(file, size);
  if (auto it = gState.pictures.find(key); it != gState.pictures.end()) return it->second;
  Bitmap decoded;
  IconPicture picture;
  if (decodePng(file, decoded)) {
    ++gState.decoded;
    picture = std::make_shared<const Bitmap>(resample(decoded, size));
  }
  // Failures are stored as null, so a broken file is not opened again for each request.
  gState.pictures.emplace(key, picture);
  return picture;
}

// Opaque colour, for which plain and premultiplied values are the same.
std::uint32_t px(std::uint32_t rrggbb) { return 0xFF000000u | rrggbb; }

// Right and bottom edges are exclusive, and the rectangle is clipped to the bitmap, so callers may
// pass coordinates outside it.
void fill(Bitmap& b, int l, int t, int r, int btm, std::uint32_t p) {
  for (int y = std::max(0, t); y < std::min(b.height, btm); ++y)
    for (int x = std::max(0, l); x < std::min(b.width, r); ++x) b.row(y)[x] = p;
}

// The border of width w lies inside the rectangle, so it covers the rim of a fill with the same
// corners and must be drawn after it.
void frame(Bitmap& b, int l, int t, int r, int btm, int w, std::uint32_t p) {
  fill(b, l, t, r, t + w, p);
  fill(b, l, btm - w, r, btm, p);
  fill(b, l, t, l + w, btm, p);
  fill(b, r - w, t, r, btm, p);
}

Bitmap drawIcon(IconKind kind, int n) {
  Bitmap b(n, n, 0);
  // n = 48 gives u = 3, so the folder body runs from x = 3 to 45. Below 16 the unit stays at 1 and
  // fill clips what falls outside.
  const int u = std::max(1, n / 16);  // one design pixel of a 16-grid
  switch (kind) {
    case IconKind::Folder:
      // The tab comes first because the body, starting one unit lower, covers its lower half.
      fill(b, 1 * u, 3 * u, 7 * u, 5 * u, px(0xC8962E));
      fill(b, 1 * u, 4 * u, 15 * u, 14 * u, px(0xE8B84A));
      frame(b, 1 * u, 4 * u, 15 * u, 14 * u, u, px(0x9A6E1C));
      break;
    case IconKind::MountPoint:
      fill(b, 1 * u, 5 * u, 15 * u, 12 * u, px(0xB8BCC2));
      frame(b, 1 * u, 5 * u, 15 * u, 12 * u, u, px(0x5C6066));
      fill(b, 11 * u, 8 * u, 13 * u, 10 * u, px(0x3FA34D));
      break;
    case IconKind::File:
    case IconKind::PlainFile:
      fill(b, 3 * u, 1 * u, 13 * u, 15 * u, px(0xFAFAFA));
      frame(b, 3 * u, 1 * u, 13 * u, 15 * u, u, px(0x7A7E84));
      // Four bars one unit high with gaps of one unit, at grid rows 5, 7, 9 and 11.
      for (int line = 0; line < 4; ++line)
        fill(b, 5 * u, (5 + 2 * line) * u, 11 * u, (6 + 2 * line) * u, px(0xB0B4BA));
      break;
  }
  return b;
}

IconPicture drawnLocked(IconKind kind, int size) {
  auto key = std::make_pair(static_cast<int>(kind), size);
  // operator[] creates a null slot on the first request, and the drawing then fills it in place.
  auto& slot = gState.drawn[key];
  if (!slot) slot = std::make_shared<const Bitmap>(drawIcon(kind, size));
  return slot;
}

// ============================================================================
// [SECTION] Shell icons
// ============================================================================

IconPicture firstFoundLocked(const std::vector<std::string>& names, int size) {
  for (const auto& name : names) {
    std::string file = findIconLocked(name, size);
    if (file.empty()) continue;
    // A file that is found but does not decode does not end the search; the next name gets its
    // turn.
    if (IconPicture p = loadPictureLocked(file, size)) return p;
  }
  return nullptr;
}

std::string baseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// tail must be given in lower case, as s alone is lowered.
bool endsWithNoCase(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && lowerAscii(s.substr(s.size() - tail.size())) == tail;
}

// The Icon key of a desktop entry's [Desktop Entry] group: an absolute PNG
// path or a theme icon name (a trailing picture extension dropped).
IconPicture desktopEntryIconLocked(const std::string& path, int size) {
  std::string text;
  if (!readFile(path, text, 64 * 1024)) return nullptr;
  std::string value = desktopEntryIconKey(text);
  if (value.empty()) return nullptr;
  // An absolute path to another format gives null, and shellIconLocked then goes on with the names
  // for the file's type.
  if (value[0] == '/') return endsWithNoCase(value, ".png") ? loadPictureLocked(value, size) : nullptr;
  // The three extensions are four characters long, which is what the fixed cut relies on. Theme
  // icons are indexed without extension, so "app.png" would not be found there.
  for (const char* ext : {".png", ".svg", ".xpm"})
    if (endsWithNoCase(value, ext)) value.resize(value.size() - 4);
  return firstFoundLocked({value}, size);
}

// Only File looks at path. The other kinds try fixed names, so a PlainFile costs no access to the
// file it stands for.
IconPicture shellIconLocked(const std::string& path, IconKind kind, int size) {
  IconPicture picture;
  switch (kind) {
    case IconKind::Folder:
      picture = firstFoundLocked({"folder", "inode-directory"}, size);
      break;
    case IconKind::MountPoint:
      picture = firstFoundLocked({"drive-removable-media", "media-removable", "drive-harddisk"}, size);
      break;
    case IconKind::PlainFile:
      picture = firstFoundLocked({"application-x-generic", "text-x-generic"}, size);
      break;
    case IconKind::File: {
      std::string name = baseName(path);
      if (endsWithNoCase(name, ".desktop")) picture = desktopEntryIconLocked(path, size);
      if (picture) break;
      std::string mime = mimeTypeLocked(name);
      std::vector<std::string> names;
      if (!mime.empty()) names = mimeIconNamesLocked(mime);
      // A desktop entry without a usable icon of its own is shown as a program before the icons of
      // its MIME type are tried.
      if (endsWithNoCase(name, ".desktop")) names.insert(names.begin(), "application-x-executable");
      // These two come last as the general fallback, and they are the whole list when the type is
      // unknown.
      names.push_back("application-x-generic");
      names.push_back("text-x-generic");
      picture = firstFoundLocked(names, size);
      break;
    }
  }
  return picture ? picture : drawnLocked(kind, size);
}

}  // namespace

std::string desktopEntryIconKey(std::string_view text) {
  auto groups = parseIniText(text);
  auto g = groups.find("Desktop Entry");
  if (g == groups.end()) return {};
  auto icon = g->second.find("Icon");
  return icon == g->second.end() ? std::string() : icon->second;
}

// Expects a bare file name: exact names are compared with the whole string, so a leading folder
// would keep them from matching. The first call reads the database while holding the lock, and
// other callers wait for it.
std::string mimeTypeForName(std::string_view fileName) {
  std::lock_guard<std::mutex> lock(gMutex);
  return mimeTypeLocked(fileName);
}

std::vector<std::string> mimeIconNames(const std::string& mime) {
  std::lock_guard<std::mutex> lock(gMutex);
  return mimeIconNamesLocked(mime);
}

std::string findIconFile(std::string_view iconName, int size) {
  std::lock_guard<std::mutex> lock(gMutex);
  return findIconLocked(std::string(iconName), size);
}

IconPicture loadIconPicture(const std::string& file, int size) {
  std::lock_guard<std::mutex> lock(gMutex);
  return loadPictureLocked(file, size);
}

IconPicture shellIcon(const std::string& path, IconKind kind, int size) {
  // Sizes below 1 are raised here because drawnLocked has no check of its own; loadIconPicture
  // returns null for them instead.
  if (size <= 0) size = 1;
  std::lock_guard<std::mutex> lock(gMutex);
  return shellIconLocked(path, kind, size);
}

IconPicture drawnIcon(IconKind kind, int size) {
  if (size <= 0) size = 1;
  std::lock_guard<std::mutex> lock(gMutex);
  return drawnLocked(kind, size);
}

void setIconDataDirs(std::vector<std::string> dirs) {
  std::lock_guard<std::mutex> lock(gMutex);
  // The counter is carried over the reset, so it keeps counting across changes of folders.
  int decoded = gState.decoded;
  // Drops the MIME tables, themes and cached pictures together; the next request loads them again
  // from the new folders. An empty dirs brings back the folders of the environment.
  gState = State{};
  gState.decoded = decoded;
  gState.dataDirs = std::move(dirs);
}

// Counts successful decodes, not requests: an answer from the cache or a failed file leaves it
// unchanged.
int decodedIconCount() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gState.decoded;
}

}  // namespace fv
