/*
 * Checks conversions between numbers and text against tables of exact results, with most cases
 * placed at limits where the outcome changes.
 */
#include "text/NumberText.h"

#include <gtest/gtest.h>

#include <climits>

namespace fv {
namespace {

TEST(NumberText, DecimalTexts) {
  struct Case {
    std::int32_t value;
    const char16_t* text;
  } cases[] = {{0, u"0"}, {-5, u"-5"}, {7, u"7"}, {4096, u"4096"},
               {INT32_MAX, u"2147483647"}, {INT32_MIN, u"-2147483648"}};
  for (const auto& c : cases) {
    EXPECT_EQ(numberText(c.value), c.text);
    EXPECT_EQ(textNumber(numberText(c.value)), c.value);
  }
}

// Leading blanks are skipped and reading stops at the first character that does not fit, giving 0
// if no digit came before it. Values out of range stop at the nearest limit.
TEST(NumberText, TextNumberReadsLikeWtol) {
  struct Case {
    const char16_t* text;
    std::int32_t value;
  } cases[] = {{u"12abc", 12}, {u"  -20", -20}, {u"+7", 7}, {u"abc", 0}, {u"", 0},
               {u"- 5", 0},    {u"\t\n 42", 42}, {u"99999999999", INT32_MAX},
               {u"-99999999999", INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(textNumber(c.text), c.value);
}

// A unit is left only above 1024, so 1024 stays "1024B" and 1025 becomes "1K". Fractions are
// dropped: 2500000 / 1048576 is 2.38, shown as "2M".
TEST(NumberText, SizeTexts) {
  struct Case {
    std::uint32_t bytes;
    const char16_t* text;
  } cases[] = {
      {0, u"0B"},           {1000, u"1000B"},         {1023, u"1023B"},
      {1024, u"1024B"},     {1025, u"1K"},            {1536, u"1K"},
      {2047, u"1K"},        {2048, u"2K"},            {1048575, u"1023K"},
      {1048576, u"1024K"},  {1048577, u"1M"},         {3670016, u"3M"},
      {2500000, u"2M"},     {UINT32_MAX, u"4095M"},
  };
  for (const auto& c : cases) EXPECT_EQ(sizeText(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace fv
