/*
 * Checks how Settings are defaulted, saved to settings.xml and loaded again, including from empty,
 * missing, damaged and hand-written files. Tests usually scramble or default a Settings record,
 * call load or save, then compare the nine fields through Values and the file through its bytes.
 * The result of load tells whether stored settings could be read: 0 goes with a fresh file holding
 * an empty settings element, 1 with a file that was readable, even if its content was then
 * replaced by defaults.
 */
#include "stores/Settings.h"

#include <gtest/gtest.h>

#include "tests/stores/StoreTestSupport.h"

namespace fv {
namespace {

using test::TempDir;

// All nine are ints and get filled by position, so an expected row with two numbers swapped still
// compiles. The order here is not that of the file, where for example the deacceleration comes
// second.
struct Values {
  int enabled, refresh, speed, decel, minGesture, scale, background, black, autocopy;
};

// The order of this list must follow the members of Values exactly, since the braces assign by
// position.
Values valuesOf(const Settings& s) {
  return {s.kinesis_Enabled,    s.kinesis_RefreshInterval, s.kinesis_InitialSpeed,
          s.kinesis_Deacceleration, s.kinesis_MinGesture,  s.userScale,
          s.list_background,    s.BlackTheme,              s.autocopyimlink};
}

bool operator==(const Values& a, const Values& b) {
  return a.enabled == b.enabled && a.refresh == b.refresh && a.speed == b.speed &&
         a.decel == b.decel && a.minGesture == b.minGesture && a.scale == b.scale &&
         a.background == b.background && a.black == b.black && a.autocopy == b.autocopy;
}

// GoogleTest uses this operator to print both sides of a failed comparison; without it the output
// would be raw bytes.
std::ostream& operator<<(std::ostream& os, const Values& v) {
  return os << v.enabled << ',' << v.refresh << ',' << v.speed << ',' << v.decel << ','
            << v.minGesture << ',' << v.scale << ',' << v.background << ',' << v.black << ','
            << v.autocopy;
}

constexpr Values kDefaults96{1, 10, 40, 6, 10, 100, 0, 0, 1};

// A record that differs from the defaults in every field.
Settings scrambled() {
  // The number 77 is no default of any field and the flags are the reverse of theirs, so a field
  // that setDefaults or load leaves out can be told at once from the printed values.
  Settings s;
  s.kinesis_Enabled = 0;
  s.kinesis_RefreshInterval = 77;
  s.kinesis_InitialSpeed = 77;
  s.kinesis_Deacceleration = 77;
  s.kinesis_MinGesture = 77;
  s.userScale = 77;
  s.list_background = 1;
  s.BlackTheme = 1;
  s.autocopyimlink = 0;
  return s;
}

// As both paths are built from the folder, it has to be declared first.
class SettingsTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string file = dir.file("settings.xml");
  std::u16string path = dir.wide("settings.xml");
};

TEST_F(SettingsTest, DefaultsFollowScreenDensity) {
  // Only the gesture length depends on the density. The rows fit 10 times dpi/96 rounded to the
  // nearest whole number, halves upwards: 143/96 is about 1.49 and gives 10, 144/96 is 1.5 and
  // gives 20, 240/96 is 2.5 and gives 30.
  struct Case { int dpi, minGesture; } cases[] = {{96, 10}, {120, 10}, {143, 10}, {144, 20},
                                                  {192, 20}, {240, 30}, {288, 30}};
  for (const auto& c : cases) {
    Settings s = scrambled();
    Settings::setDefaults(s, c.dpi);
    Values expected = kDefaults96;
    expected.minGesture = c.minGesture;
    EXPECT_EQ(valuesOf(s), expected) << c.dpi << " dpi";
  }
}

TEST_F(SettingsTest, SaveWritesTheNineKeysInFileOrder) {
  Settings s;
  // Called without a density, setDefaults gives the values for 96 dpi, which the golden file
  // holds.
  Settings::setDefaults(s);
  Settings::save(s, path);
  EXPECT_EQ(test::readBytes(file), test::golden("settings_defaults_96dpi.xml")) << test::fileText(file);
}

TEST_F(SettingsTest, FirstStartWithEmptyFileThenShutDownThenNextStart) {
  test::writeBytes(file, "");
  Settings s = scrambled();
  // Nothing could be read, so load returns 0, sets the defaults and writes an empty settings
  // element, not the nine keys.
  EXPECT_EQ(Settings::load(s, path), 0);
  EXPECT_EQ(valuesOf(s), kDefaults96);
  EXPECT_EQ(test::readBytes(file), test::golden("settings_empty.xml")) << test::fileText(file);

  // The empty settings element has no nine children: defaults, rewritten.
  s = scrambled();
  EXPECT_EQ(Settings::load(s, path), 1);
  EXPECT_EQ(valuesOf(s), kDefaults96);
  EXPECT_EQ(test::readBytes(file), test::golden("settings_defaults_96dpi.xml"));
  EXPECT_TRUE(dir.names("settings.xml.bad").empty());
}

TEST_F(SettingsTest, MissingFileGetsAnEmptySettingsElement) {
  // A missing file must end exactly as an empty one does: result 0, defaults in the record and an
  // empty settings element on disk.
  Settings s = scrambled();
  EXPECT_EQ(Settings::load(s, path), 0);
  EXPECT_EQ(valuesOf(s), kDefaults96);
  EXPECT_EQ(test::readBytes(file), test::golden("settings_empty.xml"));
}

TEST_F(SettingsTest, BlackThemeToggledSurvivesARestart) {
  Settings s;
  Settings::setDefaults(s);
  s.BlackTheme = 1;
  Settings::save(s, path);
  // A separate record with the theme off stands for the restarted program, so the 1 can come only
  // from the file.
  Settings next;
  Settings::setDefaults(next);
  EXPECT_EQ(Settings::load(next, path), 1);
  EXPECT_EQ(next.BlackTheme, 1);
  Values expected = kDefaults96;
  expected.black = 1;
  EXPECT_EQ(valuesOf(next), expected);
}

// settings element body -> values read, and whether the file is rewritten to
// the defaults.
TEST_F(SettingsTest, LoadCases) {
  // Load first counts the child elements. With any number but nine it ignores them all and writes
  // the defaults; with nine it matches them by name, whatever their order or letter case. Numbers
  // are read up to the first character that does not fit: "12abc" gives 12, "abc" gives 0, and
  // 99999999999 stops at 2147483647. Flags become 0 or 1, so 5 and -1 both give 1.
  struct Case {
    const char* what;
    std::u16string body;
    Values expected;
    bool rewritten;
  } cases[] = {
      {"other order and letter case",
       u"<AUTOCOPYIMLINK>0</AUTOCOPYIMLINK><blacktheme>1</blacktheme>"
       u"<List_Background>1</List_Background><USERSCALE>150</USERSCALE>"
       u"<kinesis_refreshinterval>20</kinesis_refreshinterval>"
       u"<KINESIS_MINGESTURE>15</KINESIS_MINGESTURE><kinesis_initialspeed>50</kinesis_initialspeed>"
       u"<Kinesis_Deacceleration>3</Kinesis_Deacceleration><kinesis_enabled>0</kinesis_enabled>",
       {0, 20, 50, 3, 15, 150, 1, 1, 0}, false},
      {"numbers as wtol reads them",
       u"<kinesis_Enabled>5</kinesis_Enabled><kinesis_Deacceleration> +7</kinesis_Deacceleration>"
       u"<kinesis_InitialSpeed>12abc</kinesis_InitialSpeed><kinesis_MinGesture>abc</kinesis_MinGesture>"
       u"<kinesis_RefreshInterval>99999999999</kinesis_RefreshInterval><userScale>-20</userScale>"
       u"<list_background>-1</list_background><BlackTheme>x1</BlackTheme><autocopyimlink>0</autocopyimlink>",
       {1, 2147483647, 12, 7, 0, -20, 1, 0, 0}, false},
      {"a tenth key",
       u"<kinesis_Enabled>0</kinesis_Enabled><kinesis_Deacceleration>1</kinesis_Deacceleration>"
       u"<kinesis_InitialSpeed>1</kinesis_InitialSpeed><kinesis_MinGesture>1</kinesis_MinGesture>"
       u"<kinesis_RefreshInterval>1</kinesis_RefreshInterval><userScale>1</userScale>"
       u"<list_background>1</list_background><BlackTheme>1</BlackTheme><autocopyimlink>0</autocopyimlink>"
       u"<extra>1</extra>",
       kDefaults96, true},
      {"eight keys",
       u"<kinesis_Enabled>0</kinesis_Enabled><kinesis_Deacceleration>1</kinesis_Deacceleration>"
       u"<kinesis_InitialSpeed>1</kinesis_InitialSpeed><kinesis_MinGesture>1</kinesis_MinGesture>"
       u"<kinesis_RefreshInterval>1</kinesis_RefreshInterval><userScale>1</userScale>"
       u"<list_background>1</list_background><BlackTheme>1</BlackTheme>",
       kDefaults96, true},
      {"nine elements, one key missing and one empty: those keep their defaults",
       u"<kinesis_Enabled>0</kinesis_Enabled><kinesis_Deacceleration>1</kinesis_Deacceleration>"
       u"<kinesis_InitialSpeed>2</kinesis_InitialSpeed><kinesis_MinGesture>3</kinesis_MinGesture>"
       u"<kinesis_RefreshInterval>4</kinesis_RefreshInterval><somethingElse>5</somethingElse>"
       u"<list_background>1</list_background><BlackTheme>1</BlackTheme><autocopyimlink></autocopyimlink>",
       {0, 4, 2, 1, 3, 100, 1, 1, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The brackets are needed: without them two character arrays would be added, which does not
    // compile. Inside them the body is a string, so each step has one.
    const std::u16string text = test::kHeader + (u"<settings version=\"1.0\">" + c.body + u"</settings>\n");
    test::writeUtf16(file, text);
    Settings s;
    // The last row relies on defaults being in place: its userScale is missing and its
    // autocopyimlink empty, and they are expected as 100 and 1.
    Settings::setDefaults(s);
    // The result is 1 even for eight or ten keys, since the file itself could be read.
    EXPECT_EQ(Settings::load(s, path), 1);
    EXPECT_EQ(valuesOf(s), c.expected);
    // A file whose values were accepted must keep its bytes, odd spelling included; loading does
    // not tidy it up.
    if (c.rewritten)
      EXPECT_EQ(test::readBytes(file), test::golden("settings_defaults_96dpi.xml"));
    else
      EXPECT_EQ(test::readBytes(file), test::utf16File(text));
  }
}

TEST_F(SettingsTest, UnreadableFileIsMovedAsideBeforeTheFreshOne) {
  static const char kJunk[] = "\x00\x01garbage<<<\xff\xfe";
  // The length is given explicitly because the junk begins with a zero byte, at which a plain C
  // string would end. One is taken off for the terminator the compiler adds.
  const std::string junk = std::string(kJunk, sizeof kJunk - 1) + std::string(300, '\x07');
  test::writeBytes(file, junk);
  Settings s = scrambled();
  EXPECT_EQ(Settings::load(s, path), 0);
  EXPECT_EQ(valuesOf(s), kDefaults96);
  EXPECT_EQ(test::readBytes(file), test::golden("settings_empty.xml"));
  // Exactly one file may be set aside, and it must hold the original bytes, so the user's data is
  // not lost when the fresh file takes its place.
  const auto aside = dir.names("settings.xml.bad-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::readBytes(dir.file(aside[0])), junk);
}

TEST_F(SettingsTest, FileReadInPartIsUsedAndCopiedAside) {
  // Cut inside the last element: the reader keeps what it read.
  std::u16string text = std::u16string(test::kHeader) +
                        u"<settings version=\"1.0\">\n\t<kinesis_Enabled>1</kinesis_Enabled>\n"
                        u"\t<kinesis_Deacceleration>2</kinesis_Deacceleration>\n"
                        u"\t<kinesis_InitialSpeed>3</kinesis_InitialSpeed>\n"
                        u"\t<kinesis_MinGesture>4</kinesis_MinGesture>\n"
                        u"\t<kinesis_RefreshInterval>5</kinesis_RefreshInterval>\n"
                        u"\t<userScale>6</userScale>\n\t<list_background>1</list_background>\n"
                        u"\t<BlackTheme>1</BlackTheme>\n\t<autocopyimlink>0";
  // The text ends after the 0 of the ninth element, with no closing tags. That element still
  // counts, so the file passes the check for nine keys.
  test::writeUtf16(file, text);
  Settings s;
  Settings::setDefaults(s);
  EXPECT_EQ(Settings::load(s, path), 1);
  // Refresh is 5 and deacceleration 2 because Values has its own order; in the file the
  // deacceleration is second and the refresh interval fifth.
  EXPECT_EQ(valuesOf(s), (Values{1, 5, 3, 2, 4, 6, 1, 1, 0}));
  const auto aside = dir.names("settings.xml.bad-");
  // What was cut off cannot be recovered from the values read, so the file as found must be kept
  // as a copy.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::readBytes(dir.file(aside[0])), test::utf16File(text));
}

}  // namespace
}  // namespace fv
