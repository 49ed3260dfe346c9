/*
 * Checks the wrapping of text into lines. wrapWords knows nothing of fonts: it asks a function
 * whether a piece of text fits, and the tests pass one that counts units. The last argument
 * chooses whether a word longer than a line is cut, which is the default, or left to overflow.
 */
#include "text/WordWrap.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fv {
namespace {

using Lines = std::vector<std::u16string>;

// Every unit is one pixel wide: a line fits when it has at most width units.
auto widthOf(std::size_t width) {
  // width is captured by value because the returned function outlives this call.
  return [width](std::u16string_view s) { return s.size() <= width; };
}

TEST(WordWrap, BreaksAtSpacesKeepsLineBreaksAndCutsLongWords) {
  // A cut word's rest shares a line with the next word only if both fit: at width 3, "gh" and "ij"
  // stay apart because "gh ij" needs 5.
  struct Case {
    std::u16string text;
    std::size_t width;
    Lines cut;    // cutLongWords
    Lines whole;  // long words overflow on a line of their own
  } cases[] = {
      {u"one two three", 7, {u"one two", u"three"}, {u"one two", u"three"}},
      {u"one two three", 100, {u"one two three"}, {u"one two three"}},
      {u"a\nb c\r\nd", 3, {u"a", u"b c", u"d"}, {u"a", u"b c", u"d"}},
      {u"abcdefgh ij", 3, {u"abc", u"def", u"gh", u"ij"}, {u"abcdefgh", u"ij"}},
      {u"x abcdefgh", 4, {u"x", u"abcd", u"efgh"}, {u"x", u"abcdefgh"}},
      {u"text\n\n\n", 10, {u"text"}, {u"text"}},
      {u"", 10, {u""}, {u""}},
      {u"* - укажите адрес для web-доступа к серверу", 20,
       {u"* - укажите адрес", u"для web-доступа к", u"серверу"},
       {u"* - укажите адрес", u"для web-доступа к", u"серверу"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrapWords(c.text, widthOf(c.width)), c.cut) << c.width;
    EXPECT_EQ(wrapWords(c.text, widthOf(c.width), false), c.whole) << c.width;
  }
}

TEST(WordWrap, EveryLineFitsWhenWordsAreCut) {
  const std::u16string text = u"Не удалось открыть соединение с сервером ftp.example.org:2121 — проверьте адрес";
  // Width 1 is the extreme case, with a single unit on each line.
  for (std::size_t width = 1; width < 40; ++width) {
    const Lines lines = wrapWords(text, widthOf(width));
    std::u16string joined;
    for (const auto& line : lines) {
      EXPECT_LE(line.size(), width);
      joined += line;
    }
    // Nothing but the spaces at the breaks is lost.
    std::u16string letters;
    // Spaces are dropped from both sides before comparing, since a break uses up a space and the
    // joined lines lack it.
    for (char16_t ch : text)
      if (ch != u' ') letters += ch;
    std::u16string joinedLetters;
    for (char16_t ch : joined)
      if (ch != u' ') joinedLetters += ch;
    EXPECT_EQ(joinedLetters, letters) << width;
  }
}

}  // namespace
}  // namespace fv
