/*
 * Pins down the behaviour of the single-line edit field and of the number parser for dialog text.
 * Most tests build a field with a fixed-width measuring function, feed it typed units, pasted
 * strings, keys or taps, and then compare text, caret and first shown unit, so the expected
 * numbers can be worked out by hand. The painting tests use a real font instead and inspect the
 * pixels of a bitmap. Fields are built afresh for each table row, so no state passes from one case
 * to the next.
 */
#include "controls/EditField.h"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "text/Text.h"

namespace fv {
namespace {

// Every unit 10 pixels wide; border 1 and margin 2 leave 50 pixels of text
// in a field 56 pixels wide, of which 49 hold text beside the caret: four
// units are visible at a time.
EditField fixedField(unsigned style = ES_AUTOHSCROLL) {
  EditField f(1, Rect{0, 0, 56, 20}, style);
  f.setFrame(1, 2);
  // Measuring by unit count, not by font, makes every boundary a multiple of 10 pixels; the scroll
  // and tap numbers in the tests below depend on it.
  f.setMeasure([](std::u16string_view t) { return static_cast<int>(t.size()) * 10; });
  f.setFocus(true);
  return f;
}

// A type of its own, so that the variant can tell a key press from text to type.
struct Key {
  std::uint32_t vk;
};
using Step = std::variant<std::u16string, Key>;

// Text goes in unit by unit through typeChar, so a surrogate pair arrives as two calls. Results
// are ignored: a refused unit does not stop the steps after it.
void run(EditField& f, const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    if (const auto* text = std::get_if<std::u16string>(&s)) {
      for (char16_t c : *text) f.typeChar(c);
    } else {
      f.pressKey(std::get<Key>(s).vk);
    }
  }
}

const Key Back{editkey::Back}, Del{editkey::Delete}, Left{editkey::Left}, Right{editkey::Right},
    Home{editkey::Home}, End{editkey::End};

const std::u16string kSmile = u"\U0001F600";  // two units

TEST(EditField, KeySequences) {
  // caret and scroll count UTF-16 units, scroll being the index of the first one shown. With four
  // units visible, typing "abcdef" puts the caret at 6 and scroll at 6 - 4 = 2. Five times Left
  // takes the caret to 1, before the first shown unit, so scroll follows to 1. Back from the end
  // leaves five units and scroll 1, so no room stays empty while text is hidden on the left. With
  // a pair in "a", pair, "b", two times Left goes 4, 3, 1.
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::u16string text;
    int caret;
    int scroll;
  } cases[] = {
      {"typing", {u"abc"}, u"abc", 3, 0},
      {"typing past the width scrolls", {u"abcdef"}, u"abcdef", 6, 2},
      {"Home scrolls back to the start", {u"abcdef", Home}, u"abcdef", 0, 0},
      {"End scrolls to the caret again", {u"abcdef", Home, End}, u"abcdef", 6, 2},
      {"Left inside the view keeps it", {u"abcdef", Left, Left, Left}, u"abcdef", 3, 2},
      {"Left past the view scrolls", {u"abcdef", Left, Left, Left, Left, Left}, u"abcdef", 1, 1},
      {"Back at the end brings hidden text in", {u"abcdef", Back}, u"abcde", 5, 1},
      {"the whole text fits again", {u"abcdef", Back, Back}, u"abcd", 4, 0},
      {"Delete at the start", {u"abc", Home, Del}, u"bc", 0, 0},
      {"Back in the middle", {u"abc", Left, Back}, u"ac", 1, 0},
      {"Back at the start does nothing", {u"ab", Home, Back}, u"ab", 0, 0},
      {"Delete at the end does nothing", {u"ab", Del}, u"ab", 2, 0},
      {"Right at the end stays", {u"ab", Right, Right}, u"ab", 2, 0},
      {"typing in the middle", {u"ac", Left, u"b"}, u"abc", 2, 0},
      {"insert at the start of a long text", {u"abcdef", Home, u"x"}, u"xabcdef", 1, 0},
      {"Left steps over a surrogate pair", {u"a" + kSmile + u"b", Left, Left}, u"a" + kSmile + u"b", 1, 0},
      {"Back removes a whole pair", {u"a" + kSmile, Back}, u"a", 1, 0},
      {"Delete removes a whole pair", {u"a" + kSmile + u"b", Home, Right, Del}, u"ab", 1, 0},
      {"control characters are not text", {u"a\tb\x1b\x7f"}, u"ab", 2, 0},
      {"a lone low surrogate is refused", {std::u16string(1, char16_t(0xDC00)), u"a"}, u"a", 1, 0},
  };
  for (const auto& c : cases) {
    EditField f = fixedField();
    run(f, c.steps);
    EXPECT_EQ(f.text(), c.text) << c.what;
    EXPECT_EQ(f.caret(), c.caret) << c.what;
    EXPECT_EQ(f.scroll(), c.scroll) << c.what;
  }
}

// A default text offered selected: the first thing typed or pasted takes its
// place, Backspace and Delete clear it, a caret key or a tap keeps it and
// ends the selection; what is refused keeps it selected.
TEST(EditField, TheWholeTextSelectedGivesWayToWhatComesNext) {
  // selected is the state after the steps. It stays true where nothing was accepted, as with the
  // lone tab, and turns false even when a key leaves the text as it was.
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::u16string text;
    int caret;
    bool selected;
  } cases[] = {
      {"nothing done yet", {}, u"abc", 3, true},
      {"typing replaces it", {u"x"}, u"x", 1, false},
      {"and goes on after it", {u"xy"}, u"xy", 2, false},
      {"Back clears it", {Back}, u"", 0, false},
      {"Delete clears it", {Del}, u"", 0, false},
      {"Home keeps the text", {Home, u"x"}, u"xabc", 1, false},
      {"Left goes to the start", {Left}, u"abc", 0, false},
      {"End keeps the text", {End, u"x"}, u"abcx", 4, false},
      {"Right goes to the end", {Right, Back}, u"ab", 2, false},
      {"a control character is no text", {u"\t"}, u"abc", 3, true},
  };
  for (const auto& c : cases) {
    EditField f = fixedField();
    f.setText(u"abc");
    f.selectAll();
    run(f, c.steps);
    EXPECT_EQ(f.text(), c.text) << c.what;
    EXPECT_EQ(f.caret(), c.caret) << c.what;
    EXPECT_EQ(f.allSelected(), c.selected) << c.what;
  }
  EditField f = fixedField();
  f.setText(u"abc");
  f.selectAll();
  // The paste is cut at the line break, and what precedes it still replaces the selection and
  // counts as success.
  EXPECT_TRUE(f.insertText(u"pasted\nrest"));
  EXPECT_EQ(f.text(), u"pasted");
  f.setText(u"abc");
  f.selectAll();
  // The text starts at x = 3, so this tap lands on the boundary before the first unit.
  f.tapAt(3);
  EXPECT_FALSE(f.allSelected());
  EXPECT_EQ(f.caret(), 0);
  // Losing the focus ends the selection too, without a key or a tap.
  f.selectAll();
  f.setFocus(false);
  EXPECT_FALSE(f.allSelected());
  // A number field refuses letters whole: the selection stays.
  EditField n = fixedField(ES_NUMBER | ES_AUTOHSCROLL);
  n.setText(u"21");
  n.selectAll();
  // The digit in "x1" does not rescue the paste: a refusal must leave text and selection as they
  // were.
  EXPECT_FALSE(n.insertText(u"x1"));
  EXPECT_TRUE(n.allSelected());
  EXPECT_EQ(n.text(), u"21");
  // With no text there is nothing to select, so selectAll leaves allSelected false.
  EditField empty = fixedField();
  empty.selectAll();
  EXPECT_FALSE(empty.allSelected());
}

// The selected text is drawn on the highlight in the selection's text colour.
TEST(EditField, SelectedTextIsPaintedOnTheHighlight) {
  Bitmap b(120, 30, 0xFF000000u);
  Canvas canvas(b);
  EditField f(1, Rect{0, 0, 120, 30}, ES_AUTOHSCROLL);
  f.setFont(Font::create(u"Tahoma", -11, FW_NORMAL));
  f.setText(u"name");
  f.setFocus(true);
  f.selectAll();
  const EditColours colours;
  f.paint(canvas, colours);
  // Inside the frame (whose focused colour is the highlight's).
  const Rect t = f.textRect();
  // Pixels are counted by exact colour inside the text rectangle; each comparison adds 0 or 1.
  int highlight = 0, plainText = 0;
  for (int y = t.top; y < t.bottom; ++y)
    for (int x = t.left; x < t.right; ++x) {
      highlight += colourOfPixel(b.at(x, y)) == colours.selection;
      plainText += colourOfPixel(b.at(x, y)) == colours.text;
    }
  EXPECT_GT(highlight, 40);
  // Only the caret is drawn in the text colour.
  const Rect caret = f.caretRect();
  // The caret's area is the upper bound: any more pixels in the plain text colour would mean that
  // glyphs were drawn as unselected.
  EXPECT_LE(plainText, caret.width() * caret.height());
  // End drops the selection but keeps the focus, so the second picture must have no highlight left
  // inside the same rectangle.
  f.pressKey(editkey::End);
  Bitmap after(120, 30, 0xFF000000u);
  Canvas again(after);
  f.paint(again, colours);
  int left = 0;
  for (int y = t.top; y < t.bottom; ++y)
    for (int x = t.left; x < t.right; ++x) left += colourOfPixel(after.at(x, y)) == colours.selection;
  EXPECT_EQ(left, 0);
}

TEST(EditField, CaretStaysInsideTheVisibleWidth) {
  EditField f = fixedField();
  // Forty units take 400 pixels against 50 of text room, so the field has to scroll through most
  // of the loop. The caret is checked after every unit, as a single late scroll would go unnoticed
  // at the end.
  for (int i = 0; i < 40; ++i) {
    f.typeChar(static_cast<char16_t>(u'a' + i % 26));
    const Rect caret = f.caretRect();
    EXPECT_GE(caret.left, f.textRect().left);
    EXPECT_LE(caret.right, f.textRect().right) << "after " << i + 1 << " units";
  }
  // The way back needs as many steps as units typed, and must end with both caret and scroll at 0.
  for (int i = 0; i < 40; ++i) {
    f.pressKey(editkey::Left);
    EXPECT_LE(f.caretRect().right, f.textRect().right);
    EXPECT_GE(f.caretRect().left, f.textRect().left);
  }
  EXPECT_EQ(f.caret(), 0);
  EXPECT_EQ(f.scroll(), 0);
}

TEST(EditField, TapPutsTheCaretAtTheNearestBoundary) {
  // Boundaries lie at x = 3, 13, 23 and 33. A tap at 7 is 4 pixels past the first and stays at 0;
  // one at 9 is 6 past it and goes to 1; 19 is nearer to 23 and gives 2. Taps beyond either end
  // take the end.
  struct Case {
    int x;
    int caret;
  } cases[] = {{0, 0}, {3, 0}, {7, 0}, {9, 1}, {14, 1}, {19, 2}, {200, 3}};
  for (const auto& c : cases) {
    EditField f = fixedField();
    f.insertText(u"abc");
    f.tapAt(c.x);  // text starts at x = 3
    EXPECT_EQ(f.caret(), c.caret) << "tap at " << c.x;
  }
  // In a scrolled field the tap counts from the first shown unit.
  EditField f = fixedField();
  f.insertText(u"abcdefgh");
  ASSERT_EQ(f.scroll(), 4);
  // 21 pixels into the text is nearest to the second shown boundary; with four units hidden that
  // is 4 + 2 = 6.
  f.tapAt(3 + 21);
  EXPECT_EQ(f.caret(), 6);
}

TEST(EditField, NumberFieldTakesDigitsOnly) {
  EditField f = fixedField(ES_NUMBER | ES_AUTOHSCROLL);
  // Typing is judged unit by unit, so the digits get through between refused units. The last one
  // is an Arabic-Indic digit, which is refused as well.
  for (char16_t c : std::u16string(u"2a1-+ .x\u0661")) f.typeChar(c);
  EXPECT_EQ(f.text(), u"21");
  EXPECT_FALSE(f.insertText(u"12a"));  // a paste holding anything else is refused whole
  EXPECT_EQ(f.text(), u"21");
  EXPECT_TRUE(f.insertText(u"21"));
  EXPECT_EQ(f.text(), u"2121");
  // A sign written by the program stays (SetDlgItemInt of a negative port).
  f.setText(u"-5");
  EXPECT_EQ(f.text(), u"-5");
}

TEST(EditField, LineBreaksAndNulCannotGetIn) {
  EditField f = fixedField();
  for (char16_t c : {u'\r', u'\n', u'\0'}) EXPECT_FALSE(f.typeChar(c));
  EXPECT_EQ(f.text(), u"");
  // A paste keeps what comes before the first CR, LF or NUL, and nothing if it starts with one. A
  // tab is merely dropped and the text after it kept. The NUL case gives its length explicitly,
  // since the string would otherwise end at the NUL.
  struct Case {
    std::u16string pasted;
    std::u16string text;
  } cases[] = {
      {u"ab\r\ncd", u"ab"},
      {u"ab\ncd", u"ab"},
      {u"ab\rcd", u"ab"},
      {std::u16string(u"a\0b", 3), u"a"},
      {u"\nab", u""},
      {u"a\tb", u"ab"},
  };
  for (const auto& c : cases) {
    EditField g = fixedField();
    g.insertText(c.pasted);
    EXPECT_EQ(g.text(), c.text) << toUtf8(c.pasted);
    EXPECT_EQ(g.text().find_first_of(u"\r\n"), std::u16string::npos);
  }
}

TEST(EditField, TypingStopsAt259Units) {
  EditField f = fixedField();
  EXPECT_EQ(f.maxLength(), 259);
  for (int i = 0; i < 300; ++i) f.typeChar(u'x');
  EXPECT_EQ(f.length(), 259);
  EXPECT_FALSE(f.insertText(u"y"));
  // A pair that does not fit whole is left out, never cut in half.
  f.pressKey(editkey::Back);
  // Back left 258 units, so one is free and the pair needs two.
  f.insertText(kSmile);
  EXPECT_EQ(f.length(), 258);
  // Plain text is cut to the room left: "a" fills the last place and "b" is dropped.
  f.insertText(u"ab");
  EXPECT_EQ(f.length(), 259);
  EXPECT_EQ(f.text().back(), u'a');
  // A longer value set by the program is kept whole (nothing read is lost).
  const std::u16string longValue(300, u'v');
  f.setText(longValue);
  EXPECT_EQ(f.text(), longValue);
  // Above the limit typing is refused, but deleting still works and brings 300 down to 299.
  EXPECT_FALSE(f.typeChar(u'w'));
  EXPECT_TRUE(f.pressKey(editkey::Delete));
  EXPECT_EQ(f.length(), 299);
}

TEST(EditField, DisabledFieldTakesNoInput) {
  EditField f = fixedField();
  f.setText(u"name");
  f.setEnabled(false);
  EXPECT_FALSE(f.focused());
  // Disabling took the focus away, and asking for it again must not give it back.
  f.setFocus(true);
  EXPECT_FALSE(f.focused());
  EXPECT_FALSE(f.typeChar(u'x'));
  EXPECT_FALSE(f.insertText(u"x"));
  EXPECT_FALSE(f.pressKey(editkey::Back));
  EXPECT_EQ(f.text(), u"name");
}

TEST(EditField, PasswordIsMeasuredMasked) {
  // Whatever the field measures (to scroll, to place the caret, to take a
  // tap) is the masked text, never the password.
  std::vector<std::u16string> measured;
  EditField f(1, Rect{0, 0, 56, 20}, ES_PASSWORD | ES_AUTOHSCROLL);
  f.setMeasure([&](std::u16string_view t) {
    measured.emplace_back(t);
    return static_cast<int>(t.size()) * 10;
  });
  f.setFocus(true);
  f.insertText(u"secret-word");
  f.pressKey(editkey::Home);
  f.tapAt(20);
  f.pressKey(editkey::End);
  // Called for the measuring it may do; the rectangle itself is not needed.
  f.caretRect();
  EXPECT_EQ(f.text(), u"secret-word");
  EXPECT_EQ(f.displayText(), u"***********");
  // Without this the loop below would pass even if nothing had been measured.
  ASSERT_FALSE(measured.empty());
  for (const auto& t : measured)
    EXPECT_EQ(t.find_first_not_of(u'*'), std::u16string::npos) << toUtf8(t);
}

// Paints one field on a fresh bitmap. Size, position, font and colours are the same for every
// call, so two results differ only through style, text or focus and can be compared pixel by
// pixel.
Bitmap paintField(unsigned style, std::u16string_view text, bool focused) {
  Bitmap b(200, 30, 0xFF000000u);
  Canvas canvas(b);
  EditField f(1, Rect{5, 5, 195, 27}, style);
  f.setFont(Font::create(u"Tahoma", -11, FW_NORMAL));
  f.setText(text);
  f.setFocus(focused);
  f.paint(canvas, EditColours{});
  return b;
}

TEST(EditField, PasswordIsPaintedAsAsterisks) {
  const std::u16string password = u"WiMpЖ9";
  const std::u16string stars(password.size(), u'*');
  // Both focus states are compared, each with pictures painted in the same state.
  for (bool focused : {false, true}) {
    const Bitmap masked = paintField(ES_PASSWORD | ES_AUTOHSCROLL, password, focused);
    // The same picture as a plain field showing the asterisks...
    EXPECT_EQ(masked.pixels, paintField(ES_AUTOHSCROLL, stars, focused).pixels);
    // ...which is not the picture of the password itself, nor an empty field.
    EXPECT_NE(masked.pixels, paintField(ES_AUTOHSCROLL, password, focused).pixels);
    EXPECT_NE(masked.pixels, paintField(ES_PASSWORD | ES_AUTOHSCROLL, u"", focused).pixels);
  }
}

TEST(EditField, DisabledFieldIsGreyed) {
  Bitmap b(100, 30, 0xFF000000u);
  Canvas canvas(b);
  EditField f(1, Rect{0, 0, 100, 30}, ES_AUTOHSCROLL);
  f.setFont(Font::create(u"Tahoma", -11, FW_NORMAL));
  f.setText(u"name");
  f.setEnabled(false);
  const EditColours colours;
  f.paint(canvas, colours);
  EXPECT_EQ(colourOfPixel(b.at(50, 2)), colours.disabledBackground);
  bool greyText = false, blackText = false;
  // The whole bitmap is searched, frame included: some pixel must have the grey text colour and
  // none the normal one.
  for (auto p : b.pixels) {
    greyText |= colourOfPixel(p) == colours.disabledText;
    blackText |= colourOfPixel(p) == colours.text;
  }
  EXPECT_TRUE(greyText);
  EXPECT_FALSE(blackText);
}

// Leading blanks and one sign are accepted, then digits up to the first other character, so "12ab"
// gives 12. No digits, or a value outside 32 bits, gives 0 with ok false: 2147483647 passes and
// 2147483648 fails, while -2147483648 still fits.
TEST(DialogItemInt, SignedRules) {
  struct Case {
    std::u16string text;
    std::int32_t value;
    bool ok;
  } cases[] = {
      {u"", 0, false},         {u"21", 21, true},
      {u"-5", -5, true},       {u"+3", 3, true},
      {u"  7", 7, true},       {u"12ab", 12, true},
      {u"abc", 0, false},      {u"-", 0, false},
      {u"0021", 21, true},     {u"2147483647", 2147483647, true},
      {u"-2147483648", INT32_MIN, true},
      {u"2147483648", 0, false},
      {u"99999999999999999999", 0, false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected result, so a call that never writes ok fails the
    // test.
    bool ok = !c.ok;
    EXPECT_EQ(dialogItemInt(c.text, &ok), c.value) << toUtf8(c.text);
    EXPECT_EQ(ok, c.ok) << toUtf8(c.text);
  }
}

}  // namespace
}  // namespace fv
