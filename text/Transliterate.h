// File-name transliteration: Russian letters, capitals, spaces and
// punctuation turned into a name of lower-case Latin letters, digits, "." and
// "_" that FTP servers and web addresses take without trouble.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fv {

// Longest transliterated name (the remote names and stored texts hold 259
// UTF-16 units).
inline constexpr std::size_t kTransliteratedMax = 259;

// Longest extension (from the last ".") that transliterate keeps whole when it
// has to shorten a name.
inline constexpr std::size_t kTransliteratedExtensionMax = 32;

// Whether c is one of the 72 characters of the allowed set: the ten digits,
// ".", "_", the 26 small Latin letters, the space and the 33 small Russian
// letters. Capitals are not in the set (transliterateChar lower-cases first).
bool isAllowedChar(char16_t c);

// The text standing for one character: empty, one, two or three characters.
// The character is lower-cased first; one outside the allowed set gives the
// empty text (it is dropped). The view points at static storage.
std::u16string_view transliterateChar(char16_t c);

// The transliterations of the characters of text, in order, joined.
// A result longer than kTransliteratedMax units is shortened, only ever
// between the texts of two source characters (so "sch" for "щ" is never
// split): when the name has an extension (the text from its last ".") whose
// transliteration is at most kTransliteratedExtensionMax units, the extension
// is kept whole and the part before it is cut; otherwise the end is cut.
// The result is all ASCII, so it never holds a broken surrogate pair.
std::u16string transliterate(std::u16string_view text);
// The same within limit units instead of kTransliteratedMax.
std::u16string transliterateWithin(std::u16string_view text, std::size_t limit);

// Longest name FTP servers take for a file: 255 bytes. Transliterated names
// are ASCII, one byte per unit.
inline constexpr std::size_t kRemoteNameMax = 255;

// The name a file is stored under on a server: the transliteration of its
// file name within kRemoteNameMax, cut as transliterate cuts. When the
// transliteration leaves no letter of the stem (the part before the last
// ".") and dropped characters of it, or leaves it empty or starting with a
// ".", the stem is "f_" and eight hex digits of a hash of the original
// name's bytes ("照片.jpg" -> "f_3a9c01d2.jpg"): different names get
// different remote names, none of them hidden. Names whose stem keeps a
// letter are transliterated as always.
std::u16string remoteFileName(std::u16string_view fileName);

}  // namespace fv
