#include "text/Transliterate.h"

#include <cstdint>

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

namespace {

bool hasLatinLetter(std::u16string_view text) {
  for (char16_t c : text)
    if (c >= u'a' && c <= u'z') return true;
  return false;
}

// The bytes the name has in the file system: UTF-8, with the units
// U+DC80..U+DCFF that stand for the raw bytes of a name that is not UTF-8
// turned back into those bytes.
std::string nameBytes(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out += toUtf8(text.substr(i, 2));
      ++i;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      out += static_cast<char>(u - 0xDC00);
    } else {
      out += toUtf8(text.substr(i, 1));
    }
  }
  return out;
}

// FNV-1a over the bytes, folded to 32 bits, as eight small hex digits.
std::u16string shortHash(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  const auto folded = static_cast<std::uint32_t>(h ^ (h >> 32));
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string out(8, u'0');
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = kDigits[(folded >> (28 - 4 * i)) & 0xF];
  return out;
}

}  // namespace

std::u16string remoteFileName(std::u16string_view fileName) {
  // The stem and the extension (from the last "."; the leading dots of a
  // name such as ".profile" belong to the stem).
  const std::size_t dot = fileName.rfind(u'.');
  const std::size_t firstOther = fileName.find_first_not_of(u'.');
  const bool hasExtension = dot != std::u16string_view::npos && firstOther != std::u16string_view::npos && dot > firstOther;
  const std::u16string_view stem = hasExtension ? fileName.substr(0, dot) : fileName;
  std::u16string stemText;
  bool dropped = false;
  for (char16_t c : stem) {
    const std::u16string_view piece = transliterateChar(c);
    dropped = dropped || piece.empty();
    stemText += piece;
  }
  // A stem of which transliteration leaves no letter and that lost
  // characters on the way (照片.jpg and 截图.jpg would both be ".jpg"), or
  // that would be empty or a dot-name: named after a hash of the original
  // name's bytes instead, so that different files never share a remote name
  // and none is hidden. A stem the transliteration keeps whole without
  // letters (20240101_1200.jpg) stays as it is.
  const std::u16string hashed = u"f_" + shortHash(nameBytes(fileName));
  if (!hasLatinLetter(stemText) && (dropped || stemText.empty() || stemText.front() == u'.')) {
    std::u16string extension = hasExtension ? transliterateWithin(fileName.substr(dot), kRemoteNameMax - hashed.size())
                                            : std::u16string();
    // A bare "." would end the name with a dot, which some servers strip.
    return extension == u"." ? hashed : hashed + extension;
  }
  // A stem with letters only after a dot (照片.tar.gz would be ".tar.gz"):
  // the hash goes before it.
  if (fileName.front() != u'.' && !stemText.empty() && stemText.front() == u'.')
    return hashed + transliterateWithin(fileName, kRemoteNameMax - hashed.size());

  // (Here the stem holds a letter, or is kept whole, and the name starts
  // with a "." only when the local one does: never empty, "." or "..".)
  return transliterateWithin(fileName, kRemoteNameMax);
}

}  // namespace fv
