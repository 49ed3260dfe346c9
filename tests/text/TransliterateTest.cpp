#include "text/Transliterate.h"

#include <gtest/gtest.h>

#include "text/Text.h"

namespace fv {
namespace {

TEST(Transliterate, Cases) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"Мой файл (1).JPG", u"moj_fajl_1.jpg"},
      {u"ЩИТ-2010.jpg", u"schit2010.jpg"},
      {u"Ёлка.png", u"jolka.png"},
      {u"###", u""},
      {u"", u""},
      {u"ABCXYZ abcxyz", u"abcxyz_abcxyz"},
      {u"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ",
       u"abvgdejozhzijklmnoprstufkhcchshschyehyuya"},
      {u"абвгдеёжзийклмнопрстуфхцчшщъыьэюя",
       u"abvgdejozhzijklmnoprstufkhcchshschyehyuya"},
      {u"объём.txt", u"objom.txt"},
      {u"a-b[c](d){e},f+g'h\"i!j@k", u"abcdefghijk"},
      {u"café ñ ü", u"caf__"},                    // accented Latin dropped
      {u"Київ їжак є Ї Є І Ґ", u"kiv_zhak_____"},  // Ukrainian letters dropped
      {u"under_score.and.dots_", u"under_score.and.dots_"},
      {u"  two  spaces ", u"__two__spaces_"},
      {u"0123456789", u"0123456789"},
      {u"tab\there\nnl", u"tabherenl"},
      {u"Ωmega 😀.jpg", u"mega_.jpg"},            // Greek and a surrogate pair dropped
  };
  for (const auto& c : cases) EXPECT_EQ(transliterate(c.in), c.out) << toUtf8(c.in);
}

TEST(Transliterate, CharactersAndAllowedSet) {
  const std::u16string allowed =
      u"1234567890._abcdefghijklmnopqrstuvwxyz абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
  ASSERT_EQ(allowed.size(), 72u);
  int count = 0;
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    const bool in = allowed.find(static_cast<char16_t>(c)) != std::u16string::npos;
    EXPECT_EQ(isAllowedChar(static_cast<char16_t>(c)), in) << static_cast<unsigned>(c);
    count += isAllowedChar(static_cast<char16_t>(c));
  }
  EXPECT_EQ(count, 72);
  EXPECT_FALSE(isAllowedChar(u'A'));
  EXPECT_FALSE(isAllowedChar(u'Я'));

  EXPECT_EQ(transliterateChar(u'щ'), u"sch");
  EXPECT_EQ(transliterateChar(u'Щ'), u"sch");
  EXPECT_EQ(transliterateChar(u'ъ'), u"");
  EXPECT_EQ(transliterateChar(u'Ь'), u"");
  EXPECT_EQ(transliterateChar(u' '), u"_");
  EXPECT_EQ(transliterateChar(u'Q'), u"q");
  EXPECT_EQ(transliterateChar(u'-'), u"");
  EXPECT_EQ(transliterateChar(u'Ё'), u"jo");
  // Every result is at most three characters of the output alphabet.
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    const std::u16string_view t = transliterateChar(static_cast<char16_t>(c));
    EXPECT_LE(t.size(), 3u);
    for (char16_t o : t)
      EXPECT_TRUE((o >= u'a' && o <= u'z') || (o >= u'0' && o <= u'9') || o == u'.' || o == u'_');
  }
}

TEST(Transliterate, LongNamesAreCutBetweenCharactersKeepingTheExtension) {
  // 100 letters щ: 300 characters before the cut.
  const std::u16string hundred(100, u'щ');
  std::u16string expected;
  for (int i = 0; i < 86; ++i) expected += u"sch";  // 258 of 259
  EXPECT_EQ(transliterate(hundred), expected);

  const std::u16string photo = hundred + u".JPG";
  std::u16string withExtension;
  for (int i = 0; i < 85; ++i) withExtension += u"sch";  // 255 + 4 = 259
  withExtension += u".jpg";
  EXPECT_EQ(transliterate(photo), withExtension);

  // Mixed widths: the cut never splits "sch", "zh" or "ya".
  std::u16string mixed;
  for (int i = 0; i < 120; ++i) mixed += u"щжяa";
  for (const std::u16string& name : {mixed, mixed + u".tar.gz", mixed + u" копия.docx"}) {
    const std::u16string out = transliterate(name);
    EXPECT_LE(out.size(), kTransliteratedMax);
    EXPECT_GE(out.size(), kTransliteratedMax - 2);
    // The result is a prefix of the full text of the stem, plus the extension.
    std::u16string full;
    for (char16_t c : name) full += transliterateChar(c);
    const size_t dot = name.rfind(u'.');
    std::u16string ext;
    if (dot != std::u16string::npos)
      for (char16_t c : name.substr(dot)) ext += transliterateChar(c);
    ASSERT_GE(out.size(), ext.size());
    EXPECT_EQ(out.substr(out.size() - ext.size()), ext);
    const std::u16string stem = out.substr(0, out.size() - ext.size());
    EXPECT_EQ(full.compare(0, stem.size(), stem), 0);
    // Cut at a character boundary: the stem is the text of a prefix of the source.
    std::u16string built;
    for (char16_t c : name) {
      if (built.size() >= stem.size()) break;
      built += transliterateChar(c);
    }
    EXPECT_EQ(built, stem);
  }

  // An "extension" too long to be one is not kept apart.
  const std::u16string longTail = u"a." + std::u16string(300, u'b');
  EXPECT_EQ(transliterate(longTail), u"a." + std::u16string(257, u'b'));

  // Exactly at the limit nothing is cut.
  const std::u16string exact(259, u'x');
  EXPECT_EQ(transliterate(exact), exact);
}

TEST(Transliterate, RemoteFileNamesFitServersAndNameAFile) {
  auto times = [](std::u16string_view piece, int n) {
    std::u16string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const struct {
    std::u16string local;
    std::u16string remote;
  } cases[] = {
      {u"Мой файл (1).JPG", u"moj_fajl_1.jpg"},
      // At the limit nothing is cut; one unit more and the end goes.
      {times(u"x", 255), times(u"x", 255)},
      {times(u"x", 256), times(u"x", 255)},
      // 100 щ and ".JPG": 251 units for the stem hold 83 whole "sch".
      {times(u"щ", 100) + u".JPG", times(u"sch", 83) + u".jpg"},
      // 300 ж and ".tar.gz": the extension is ".gz"; 252 units hold 126 "zh".
      {times(u"ж", 300) + u".tar.gz", times(u"zh", 126) + u".gz"},
      // The cut ends at the first text that does not fit whole: the 84th
      // "sch" (252 > 251), and no shorter "ya" after it.
      {times(u"щ", 84) + u"яя.png", times(u"sch", 83) + u".png"},
      // A tail too long to be an extension is cut like the rest.
      {u"a." + times(u"b", 300), u"a." + times(u"b", 253)},
      // Stems that keep a letter, or are kept whole, stay as they always were.
      {u".jpg", u".jpg"},
      {u".profile", u".profile"},
      {u"Фото!.jpg", u"foto.jpg"},
      {u"ъфото.jpg", u"foto.jpg"},
      {u"20240101_120000.jpg", u"20240101_120000.jpg"},
      {u"1.jpg", u"1.jpg"},
      {u"_.png", u"_.png"},
      {u"2 3.jpg", u"2_3.jpg"},
      {u"12", u"12"},
  };
  for (const auto& c : cases) {
    const std::u16string got = remoteFileName(c.local);
    EXPECT_EQ(got, c.remote) << toUtf8(c.local);
    EXPECT_LE(toUtf8(got).size(), kRemoteNameMax) << toUtf8(c.local);
  }
}

// A stem of which transliteration leaves no letter and that lost characters,
// or one that would be empty or start with ".", is named after a hash of the
// original name: "f_" and eight hex digits, the extension transliterated.
// Different names never share one, the same name always gets the same.
TEST(Transliterate, NamesWithoutLettersGetAStemOfTheirOwn) {
  const struct {
    std::u16string local;
    std::u16string extension;  // what follows "f_xxxxxxxx"
  } cases[] = {
      {u"照片.jpg", u".jpg"},
      {u"截图.jpg", u".jpg"},
      {u"照片.JPG", u".jpg"},
      {u"照片1.jpg", u".jpg"},
      {u"ъь1.jpg", u".jpg"},
      {u"1!.jpg", u".jpg"},
      {u"###", u""},
      {u"", u""},
      {u"ъ.", u""},
      {u"ЪЬ..", u""},
      {u"...", u""},
      {u".照片.jpg", u".jpg"},
      {u".截图.jpg", u".jpg"},
      {u"..", u""},
      {u".", u""},
      {u"照片.照片", u""},
      {u"\U0001F600.png", u".png"},
      {u"\U0001F601.png", u".png"},
      // A name that is not UTF-8: its raw bytes 0xE9 and 0xE8 (Latin-1 é, è).
      {std::u16string(1, char16_t(0xDCE9)) + u".txt", u".txt"},
      {std::u16string(1, char16_t(0xDCE8)) + u".txt", u".txt"},
      // Letters after a dot only: the hash goes before the rest.
      {u"照片.tar.gz", u".tar.gz"},
      {u"截图.tar.gz", u".tar.gz"},
      {u"照" + std::u16string(300, u'片') + u".tar.gz", u".tar.gz"},
  };
  std::vector<std::u16string> seen;
  for (const auto& c : cases) {
    const std::u16string got = remoteFileName(c.local);
    SCOPED_TRACE(toUtf8(c.local) + " -> " + toUtf8(got));
    ASSERT_EQ(got.size(), 10 + c.extension.size());
    EXPECT_EQ(got.substr(0, 2), u"f_");
    for (char16_t d : got.substr(2, 8)) EXPECT_TRUE((d >= u'0' && d <= u'9') || (d >= u'a' && d <= u'f'));
    EXPECT_EQ(got.substr(10), c.extension);
    EXPECT_EQ(remoteFileName(c.local), got) << "the same name, the same remote name";
    for (const std::u16string& other : seen) EXPECT_NE(got, other);
    seen.push_back(got);
  }
  // Known bytes, known name (FNV-1a of the UTF-8 bytes, folded to 32 bits): a
  // queued upload resumes into the file an earlier version of the program began.
  EXPECT_EQ(remoteFileName(u"照片.jpg"), u"f_d200a835.jpg");
}

}  // namespace
}  // namespace fv
