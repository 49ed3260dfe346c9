/*
 * Loads the shared MIME database from a data folder and answers two questions from it: the type of
 * a file name, and the icon names of a type. Loading sorts the globs into three lists by how
 * costly they are to match, and the lookup tries these lists in turn. The icon name lookup uses
 * the three pair maps instead. Lookups read the database without changing it, so it must be filled
 * first.
 */
#include "desktop/MimeDatabase.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <tuple>

#include "system/InputFile.h"

namespace fv {

// Bytes outside A to Z stay as they are, so UTF-8 names remain intact and the locale plays no
// part.
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// globs2 lines are "weight:type:glob[:flags]", highest weight first.
void addMimeGlobs(std::string_view globs2Text, MimeDatabase& db) {
  std::istringstream globs{std::string(globs2Text)};
  std::string line;
  while (std::getline(globs, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t a = line.find(':');
    // A missing first colon carries npos over into b, so one check below rejects both kinds of
    // short line.
    std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    MimeGlob g;
    g.weight = std::atoi(line.substr(0, a).c_str());
    g.mime = line.substr(a + 1, b - a - 1);
    std::string rest = line.substr(b + 1);
    // For "50:text/x-c:*.c:cs" the rest is "*.c:cs"; it is cut to "*.c" and the flags are "cs".
    std::size_t c = rest.find(':');
    std::string flags;
    if (c != std::string::npos) {
      flags = rest.substr(c + 1);
      rest.resize(c);
    }
    g.caseSensitive = flags.find("cs") != std::string::npos;
    g.pattern = g.caseSensitive ? rest : lowerAscii(rest);
    if (g.pattern.empty()) continue;
    bool wild = g.pattern.find_first_of("*?[") != std::string::npos;
    // Plain "*.ext" globs lose their star, so "*.tar.gz" is kept as ".tar.gz" and needs only a
    // comparison of name endings. "*.[ch]" has a second wildcard and is left to fnmatch.
    if (!wild) {
      db.literals.push_back(g);
    } else if (g.pattern.size() > 2 && g.pattern[0] == '*' && g.pattern[1] == '.' &&
               g.pattern.find_first_of("*?[", 1) == std::string::npos) {
      g.pattern.erase(0, 1);
      db.suffixes.push_back(g);
    } else {
      db.others.push_back(g);
    }
  }
}

void addMimePairs(std::string_view text, char separator, std::map<std::string, std::string>& into) {
  std::istringstream in{std::string(text)};
  std::string l;
  while (std::getline(in, l)) {
    std::size_t p = l.find(separator);
    // The separator test comes first: once a separator is found the line cannot be empty, so l[0]
    // exists.
    if (p == std::string::npos || l[0] == '#') continue;
    into.emplace(l.substr(0, p), l.substr(p + 1));
  }
}

std::string mimeTypeIn(const MimeDatabase& db, std::string_view fileName) {
  std::string name(fileName);
  std::string lower = lowerAscii(name);
  for (const MimeGlob& g : db.literals)
    if ((g.caseSensitive ? name : lower) == g.pattern) return g.mime;
  const MimeGlob* best = nullptr;
  for (const MimeGlob& g : db.suffixes) {
    const std::string& subject = g.caseSensitive ? name : lower;
    if (subject.size() < g.pattern.size()) continue;
    if (subject.compare(subject.size() - g.pattern.size(), g.pattern.size(), g.pattern) != 0)
      continue;
    // Length outranks weight: for "a.tar.gz", ".tar.gz" beats ".gz" whatever their weights. Weight
    // decides only between equal lengths, and a full tie keeps the earlier glob.
    if (!best || g.pattern.size() > best->pattern.size() ||
        (g.pattern.size() == best->pattern.size() && g.weight > best->weight))
      best = &g;
  }
  if (best) return best->mime;
  // The first match wins here without comparing weights, so the result depends on the globs having
  // been added highest weight first.
  for (const MimeGlob& g : db.others) {
    const std::string& subject = g.caseSensitive ? name : lower;
    if (fnmatch(g.pattern.c_str(), subject.c_str(), 0) == 0) return g.mime;
  }
  return {};
}

std::vector<std::string> mimeIconNamesIn(const MimeDatabase& db, const std::string& mimeIn) {
  std::string mime = mimeIn;
  // The alias is resolved before any name is built, and just one step deep, so all names below
  // belong to the resolved type.
  if (auto a = db.aliases.find(mime); a != db.aliases.end()) mime = a->second;
  std::vector<std::string> names;
  auto add = [&](const std::string& n) {
    if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  };
  if (auto i = db.icons.find(mime); i != db.icons.end()) add(i->second);
  std::string dashed = mime;
  std::replace(dashed.begin(), dashed.end(), '/', '-');
  // With no entries in either icon map, image/png yields "image-png" and then "image-x-generic".
  add(dashed);
  if (auto g = db.genericIcons.find(mime); g != db.genericIcons.end()) add(g->second);
  std::size_t slash = mime.find('/');
  if (slash != std::string::npos) add(mime.substr(0, slash) + "-x-generic");
  return names;
}

bool loadMimeDatabase(const std::vector<std::string>& dataDirs, MimeDatabase& db) {
  for (const auto& dir : dataDirs) {
    std::string globs;
    if (!readRegularFile(dir + "/mime/globs2", globs)) continue;
    addMimeGlobs(globs, db);
    // These three files are optional: one that cannot be read adds nothing, and loading still
    // succeeds because globs2 was read.
    for (auto [file, sep, into] : {std::tuple{"generic-icons", ':', &db.genericIcons},
                                   std::tuple{"icons", ':', &db.icons},
                                   std::tuple{"aliases", ' ', &db.aliases}}) {
      std::string text;
      if (readRegularFile(dir + "/mime/" + file, text)) addMimePairs(text, sep, *into);
    }
    return true;
  }
  return false;
}

}  // namespace fv
