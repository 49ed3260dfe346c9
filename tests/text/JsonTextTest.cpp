#include <gtest/gtest.h>

#include "text/JsonText.h"

namespace fv {
namespace {

TEST(JsonText, EscapesWhatJsonAndJavaScriptCannotTakeAsItIs) {
  struct Case {
    std::u16string text;
    std::string json;
  };
  const Case cases[] = {
      {u"", "\"\""},
      {u"фото.jpg", "\"фото.jpg\""},
      {u"a\"b\\c", "\"a\\\"b\\\\c\""},
      {u"line\r\nnext\ttab", "\"line\\r\\nnext\\ttab\""},
      {std::u16string(u"\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {u"\u2028\u2029", "\"\\u2028\\u2029\""},
      {u"\U0001F600", "\"\xF0\x9F\x98\x80\""},
      // An unpaired surrogate (a file name that was not UTF-8) stays valid JSON.
      {std::u16string(1, char16_t(0xDC80)) + u"x", "\"\xEF\xBF\xBDx\""},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.text), c.json);
}

}  // namespace
}  // namespace fv
