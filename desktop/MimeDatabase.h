// The freedesktop shared MIME database: a file's type from its name by the
// globs2 file, and the icon names of a type by the icons, generic-icons and
// aliases files.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fv {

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

// The MIME type of a file name by the globs ("" when no glob matches):
// literal names first, then the longest "*.suffix", then the other globs;
// letter case is ignored unless the glob is marked case-sensitive.
std::string mimeTypeIn(const MimeDatabase& db, std::string_view fileName);

// The icon names to try for a MIME type, most specific first: the database's
// icons entry, the type with "/" as "-", its generic-icons entry and
// "<media>-x-generic".
std::vector<std::string> mimeIconNamesIn(const MimeDatabase& db, const std::string& mime);

// Reads the database of the first of dataDirs whose mime/globs2 can be read
// (a later folder's would only repeat the system's). False when none can.
bool loadMimeDatabase(const std::vector<std::string>& dataDirs, MimeDatabase& db);

// ASCII lower-casing, as the globs compare names.
std::string lowerAscii(std::string_view text);

}  // namespace fv
