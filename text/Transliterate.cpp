#include "text/Transliterate.h"

#include "text/Text.h"

namespace fv {

namespace {

// Texts of the 33 small Russian letters а..я (U+0430..U+044F, ъ and ь give
// nothing); ё (U+0451) lies outside that run and is handled on its own.
constexpr std::u16string_view kRussian[32] = {
    u"a", u"b", u"v", u"g",  u"d",  u"e",   u"zh", u"z",  u"i",  u"j",  u"k",
    u"l", u"m", u"n", u"o",  u"p",  u"r",   u"s",  u"t",  u"u",  u"f",  u"kh",
    u"c", u"ch", u"sh", u"sch", u"", u"y",  u"",   u"eh", u"yu", u"ya",
};

constexpr char16_t kYo = 0x0451;
constexpr std::u16string_view kAscii = u"0123456789._abcdefghijklmnopqrstuvwxyz";

bool isAsciiAllowed(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || c == u'.' || c == u'_';
}

// Appends the texts of text's characters while they fit into limit units;
// stops at the first one that does not fit.
void appendWithin(std::u16string& out, std::u16string_view text, std::size_t limit) {
  for (char16_t c : text) {
    const std::u16string_view piece = transliterateChar(c);
    if (out.size() + piece.size() > limit) return;
    out += piece;
  }
}

}  // namespace

bool isAllowedChar(char16_t c) {
  return isAsciiAllowed(c) || c == u' ' || (c >= 0x0430 && c <= 0x044F) || c == kYo;
}

std::u16string_view transliterateChar(char16_t c) {
  const char16_t lower = toLower(c);
  if (!isAllowedChar(lower)) return {};
  if (lower == u' ') return u"_";
  if (lower == kYo) return u"jo";
  if (lower >= 0x0430 && lower <= 0x044F) return kRussian[lower - 0x0430];
  return kAscii.substr(kAscii.find(lower), 1);
}

std::u16string transliterate(std::u16string_view text) { return transliterateWithin(text, kTransliteratedMax); }

std::u16string transliterateWithin(std::u16string_view text, std::size_t limit) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) out += transliterateChar(c);
  if (out.size() <= limit) return out;

  // Too long: rebuild it within the limit, keeping a short extension whole.
  std::u16string extension;
  std::u16string_view stem = text;
  if (const std::size_t dot = text.rfind(u'.'); dot != std::u16string_view::npos) {
    for (char16_t c : text.substr(dot)) extension += transliterateChar(c);
    if (extension.size() <= kTransliteratedExtensionMax && extension.size() <= limit) {
      stem = text.substr(0, dot);
    } else {
      extension.clear();
    }
  }
  out.clear();
  appendWithin(out, stem, limit - extension.size());
  out += extension;
  return out;
}

std::u16string remoteFileName(std::u16string_view fileName) {
  std::u16string name = transliterateWithin(fileName, kRemoteNameMax);
  // STOR "." or ".." would name the folder or its parent, and an empty
  // name none at all.
  if (name.empty()) return u"_";
  if (name == u"." || name == u"..") {
    for (char16_t& c : name) c = u'_';
  }
  return name;
}

}  // namespace fv
