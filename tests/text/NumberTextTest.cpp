/*
 * Checks the conversions between numbers and decimal text, and the short size texts. Numbers are
 * written by numberText and read by three functions that share one rule: skip leading white space,
 * take an optional sign, then digits up to the first other character. They differ when the value
 * does not fit: textNumber and textNumber64 clamp to the nearest limit, while storedNumber gives
 * 0.
 */
#include "text/NumberText.h"

#include <gtest/gtest.h>

#include <climits>

namespace fv {
namespace {

// INT32_MIN is listed because it has no positive counterpart in 32 bits: code that negates first
// and then writes digits would overflow on it.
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

// Sizes and offsets over 2 GiB: written in full, read back the same by both
// 64-bit readers.
TEST(NumberText, SixtyFourBitTextsRoundTrip) {
  struct Case {
    std::int64_t value;
    const char16_t* text;
  } cases[] = {{2147483648, u"2147483648"},
               {3221225472, u"3221225472"},
               {1099511627776, u"1099511627776"},
               {1234567890123, u"1234567890123"},
               {INT64_MAX, u"9223372036854775807"},
               {-4294967296, u"-4294967296"},
               {INT64_MIN, u"-9223372036854775808"}};
  // The readers get the literal text, not the output of numberText, so a fault in writing cannot
  // hide one in reading.
  for (const auto& c : cases) {
    EXPECT_EQ(numberText(c.value), c.text);
    EXPECT_EQ(textNumber64(c.text), c.value);
    EXPECT_EQ(storedNumber(c.text), c.value);
  }
}

// The same reading rule as wtol, in 64 bits; out of range, textNumber64
// clamps and storedNumber gives 0.
TEST(NumberText, SixtyFourBitReadingRule) {
  // A sign must touch its digits, so "- 5" gives 0. The range is tested one step past each end,
  // where the two readers part: 9223372036854775808 is clamped by one and becomes 0 in the other.
  struct Case {
    const char16_t* text;
    std::int64_t clamped;
    std::int64_t stored;
  } cases[] = {
      {u"12abc", 12, 12},
      {u"  -20", -20, -20},
      {u"+7", 7, 7},
      {u"abc", 0, 0},
      {u"", 0, 0},
      {u"- 5", 0, 0},
      {u"\t\n 42", 42, 42},
      // What a 32-bit version wrote reads as it was.
      {u"2147483647", 2147483647, 2147483647},
      {u"-2147483648", -2147483648LL, -2147483648LL},
      {u"99999999999", 99999999999, 99999999999},
      {u"3221225472</PARTIAL>", 3221225472, 3221225472},
      {u"9223372036854775808", INT64_MAX, 0},
      {u"-9223372036854775809", INT64_MIN, 0},
      {u"99999999999999999999999999", INT64_MAX, 0},
      {u"-99999999999999999999999999", INT64_MIN, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textNumber64(c.text), c.clamped);
    EXPECT_EQ(storedNumber(c.text), c.stored);
  }
}

// 99999999999 fits in 64 bits but not in 32, so here it is clamped, while textNumber64 returns it
// whole.
TEST(NumberText, TextNumberReadsLikeWtol) {
  struct Case {
    const char16_t* text;
    std::int32_t value;
  } cases[] = {{u"12abc", 12}, {u"  -20", -20}, {u"+7", 7}, {u"abc", 0}, {u"", 0},
               {u"- 5", 0},    {u"\t\n 42", 42}, {u"99999999999", INT32_MAX},
               {u"-99999999999", INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(textNumber(c.text), c.value);
}

// Units change only above the threshold: 1024 stays 1024B and 1025 becomes 1K. Fractions are
// dropped, so 2047 is still 1K.
TEST(NumberText, SizeTexts) {
  struct Case {
    std::uint64_t bytes;
    const char16_t* text;
  } cases[] = {
      {0, u"0B"},           {1000, u"1000B"},         {1023, u"1023B"},
      {1024, u"1024B"},     {1025, u"1K"},            {1536, u"1K"},
      {2047, u"1K"},        {2048, u"2K"},            {1048575, u"1023K"},
      {1048576, u"1024K"},  {1048577, u"1M"},         {3670016, u"3M"},
      {2500000, u"2M"},     {UINT32_MAX, u"4095M"},
      // No unit above M.
      {3221225472, u"3072M"}, {4294967296, u"4096M"}, {1099511627776, u"1048576M"},
  };
  for (const auto& c : cases) EXPECT_EQ(sizeText(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace fv
