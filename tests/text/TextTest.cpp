/*
 * Checks the text conversions: UTF-8 to and from UTF-16, Windows-1251 to UTF-16, reading numbers,
 * and lower case. Malformed input does not make a conversion fail; it comes out as U+FFFD.
 */
#include "text/Text.h"

#include <gtest/gtest.h>

namespace fv {
namespace {

TEST(Utf8, RoundTripsBmpAndSupplementaryCharacters) {
  // The emoji is a surrogate pair in UTF-16 and four bytes in UTF-8, so it tests the joining and
  // splitting of pairs.
  const std::u16string text = u"Фото 1.jpg \u00e9 \U0001F600 ё";
  const std::string utf8 = toUtf8(text);
  EXPECT_EQ(utf8, "Фото 1.jpg é 😀 ё");
  EXPECT_EQ(fromUtf8(utf8), text);
  EXPECT_TRUE(isValidUtf8(utf8));
}

TEST(Utf8, MalformedInputBecomesReplacementCharacters) {
  // Bytes that can't form a character are replaced one by one: the overlong "/" has two bytes and
  // gives two U+FFFD.
  struct Case { std::string bytes; std::u16string expected; } cases[] = {
      {"a\xffz", u"a\ufffdz"},                // invalid lead byte
      {"\xd0", u"\ufffd"},                    // truncated sequence
      {"\xc0\xaf", u"\ufffd\ufffd"},          // overlong "/"
      {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},  // encoded surrogate
      {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fromUtf8(c.bytes), c.expected) << c.bytes;
    EXPECT_FALSE(isValidUtf8(c.bytes));
  }
}

TEST(Utf8, UnpairedSurrogateIsWrittenAsReplacement) {
  const std::u16string lone = {u'a', char16_t(0xD800), u'b'};
  // The literal is split because a hex escape takes all the hex digits that follow, and "b" is
  // one.
  EXPECT_EQ(toUtf8(lone), "a\xef\xbf\xbd" "b");
}

TEST(Cp1251, MapsCyrillicAndSpecials) {
  EXPECT_EQ(fromCp1251("\xcf\xf0\xe8\xe2\xe5\xf2 \xa8\xb8"), u"Привет Ёё");
  EXPECT_EQ(cp1251ToUtf16(0x88), u'\u20ac');
  // 0x98 has no character assigned in this code page.
  EXPECT_EQ(cp1251ToUtf16(0x98), u'\ufffd');
  EXPECT_EQ(cp1251ToUtf16('A'), u'A');
}

TEST(Wtol, ReadsLikeTheCRuntime) {
  struct Case { std::u16string text; std::int32_t value; } cases[] = {
      {u"5", 5},          {u"12abc", 12},   {u"  \t-42", -42}, {u"+7", 7},
      {u"abc", 0},        {u"", 0},         {u"- 5", 0},       {u"0x1A", 0},
      {u"2147483647", 2147483647},          {u"99999999999", 2147483647},
      {u"-2147483648", -2147483647 - 1},    {u"-99999999999", -2147483647 - 1},
      {u"\n\r 31457280|", 31457280},
  };
  for (const auto& c : cases) EXPECT_EQ(wtol(c.text), c.value) << toUtf8(c.text);
}

TEST(Lower, LatinAndCyrillicCapitals) {
  // Only Latin A to Z and Cyrillic are lowered here; the accented Latin capitals stay as they are.
  EXPECT_EQ(toLower(u"ABC xyz АБВГДЕЁЖЯ Ђ ÀÉ"), u"abc xyz абвгдеёжя ђ ÀÉ");
  EXPECT_TRUE(equalsIgnoreCase(u"SERVERNAME", u"servername"));
  EXPECT_TRUE(equalsIgnoreCase(u"Фото", u"фОТО"));
  EXPECT_FALSE(equalsIgnoreCase(u"servers", u"server"));
}

}  // namespace
}  // namespace fv
