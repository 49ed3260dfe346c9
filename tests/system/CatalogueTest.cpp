// The program's texts in the user's language: the originals until a
// catalogue is open, then the English catalogue built beside the tests.
#include "system/Catalogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace fv {
namespace {

// One process, one catalogue: the original texts are checked before it is
// opened, the translations after.
TEST(Catalogue, OriginalsUntilOpenedThenTheUsersLanguage) {
  const char16_t* upload = u"Выгрузка";
  EXPECT_EQ(tr(upload), upload) << "without a catalogue the text itself, not a copy";
  EXPECT_EQ(trf(u"Выгружено %1 байт / %2%%", {u"12", u"34"}), u"Выгружено 12 байт / 34%");

  const struct {
    const char16_t* pattern;
    std::initializer_list<std::u16string_view> args;
    const char16_t* result;
  } formats[] = {
      {u"%2 из %1", {u"a", u"b"}, u"b из a"},
      {u"%1%1", {u"x"}, u"xx"},
      {u"%3 нет", {u"a"}, u" нет"},  // a missing argument is empty
      {u"100%", {}, u"100%"},        // a lone percent sign at the end stays
      {u"%x %", {}, u"%x %"},
      {u"", {u"a"}, u""},
  };
  for (const auto& f : formats) EXPECT_EQ(trf(f.pattern, f.args), f.result) << std::u16string(f.pattern).size();

  ::setenv("LC_ALL", "C.UTF-8", 1);
  ::setenv("LANGUAGE", "en", 1);
  openCatalogue(std::string(FV_BINARY_DIR) + "/share/locale");
  EXPECT_EQ(std::u16string(tr(u"Выгрузка")), u"Uploads");
  EXPECT_EQ(std::u16string(tr(u"Сертификат сервера изменился! Возможна подмена сервера. Выгрузка прервана...")),
            u"The server's certificate has changed! The server may have been replaced. Upload aborted...");
  // The same translation for every copy of a text, however often asked.
  EXPECT_EQ(tr(u"Выгрузка"), tr(std::u16string(u"Выгрузка").c_str()));
  // A text the catalogue does not know stays itself.
  const char16_t* unknown = u"Нет такого текста";
  EXPECT_EQ(tr(unknown), unknown);
  EXPECT_STREQ(trc("Файл недоступен - 1..."), "File not accessible - 1...");
  EXPECT_EQ(trf(u"Нет связи - повтор через ", {}), u"No connection - retrying in ");
}

}  // namespace
}  // namespace fv
