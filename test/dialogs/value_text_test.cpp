/*
 * Pins the text conversions used by dialog edits. FormatFixed prints a float with N decimals,
 * limited to seven significant digits and switching to exponent form for large values.
 * FormatGeneralFloat widens a float to double and prints up to fifteen digits, and its text must
 * parse back to the same float through ParseDialogFloat. The integer and float parsers accept only
 * whole, trimmed numbers and refuse everything else. The tables preset the output to a sentinel
 * and compare the value only when success is expected.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ui/dialogs/value_text.h"

namespace veltora {
namespace {

struct TFixedCase {
  float Value;
  int Decimals;
  const char* Shown;
};

// 12345.678f is held as about 12345.6777, so seven significant digits give 12345.68, which is then
// padded to 12345.6800. 0.855f is held just above 0.855, so it rounds up to 0.86. -0.0 prints
// without a sign. 1e8 has more than seven integer digits and switches to the exponent form with
// three exponent digits.
TEST(FormatFixed, ShowsNDecimalsWithAtMostSevenSignificantDigits) {
  const TFixedCase cases[] = {
      {0.85f, 2, "0.85"},        {2.5f, 3, "2.500"},         {7.0f, 4, "7.0000"},      {40.0f, 1, "40.0"},
      {3.0f, 3, "3.000"},        {1.0f, 1, "1.0"},           {0.0f, 2, "0.00"},        {-0.0f, 2, "0.00"},
      {-1.25f, 2, "-1.25"},      {0.855f, 2, "0.86"},        {12345.678f, 4, "12345.6800"},
      {1234567.0f, 2, "1234567.00"}, {100000000.0f, 2, "1.000000E+008"}, {0.0001f, 4, "0.0001"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFixed(c.Value, c.Decimals), c.Shown) << c.Value << " with " << c.Decimals;
}

TEST(FormatGeneralFloat, ShowsTheWidenedSingleWithFifteenDigits) {
  EXPECT_EQ(FormatGeneralFloat(1.0f), "1");
  EXPECT_EQ(FormatGeneralFloat(2.5f), "2.5");
  // The widened single is about 0.85000002384, so fifteen digits expose the float error instead of
  // showing 0.85.
  EXPECT_EQ(FormatGeneralFloat(0.85f), "0.850000023841858");
  EXPECT_EQ(FormatGeneralFloat(0.0f), "0");
  // A double argument is narrowed to float. The exponent here has no sign padding or leading
  // zeros, unlike FormatFixed.
  EXPECT_EQ(FormatGeneralFloat(1e-6), "1E-6");
}

// Fifteen significant digits are more than a single needs, so parsing the text must give back the
// identical float, including the 1e-7f case.
TEST(FormatGeneralFloat, ReadsBackAsTheSameSingle) {
  for (float f : {1.0f, 2.5f, 0.85f, 0.1f, 3.3333333f, 5.0f, 1e-7f, 123456.79f}) {
    float back = 0;
    ASSERT_TRUE(ParseDialogFloat(FormatGeneralFloat(f), &back)) << f;
    EXPECT_EQ(back, f);
  }
}

struct TIntCase {
  const char* Text;
  bool Ok;
  std::int32_t Value;
};

// Hex comes with a 0x or $ prefix and may use all 32 bits, so 0xffffffff wraps to -1. Decimal must
// fit int32, so 2147483648 is refused. Spaces are trimmed at the ends but refused inside. A sign
// is allowed only before decimal digits. The sentinel 12345 is checked only for accepted text.
TEST(ParseDialogInt, AcceptsDecimalAndHexAndRefusesTheRest) {
  const TIntCase cases[] = {
      {"5", true, 5},           {"-12", true, -12},         {"+7", true, 7},
      {" 42 ", true, 42},       {"0x1F", true, 31},         {"$10", true, 16},
      {"0xFF", true, 255},      {"0xffffffff", true, -1},   {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"", false, 0},           {" ", false, 0},            {"abc", false, 0},
      {"5s", false, 0},         {"1.5", false, 0},          {"2147483648", false, 0},
      {"0x", false, 0},         {"0xG1", false, 0},         {"0x100000000", false, 0},
      {"0x-1", false, 0},       {"--1", false, 0},          {"1 2", false, 0},
  };
  for (const auto& c : cases) {
    std::int32_t v = 12345;
    EXPECT_EQ(ParseDialogInt(c.Text, &v), c.Ok) << "'" << c.Text << "'";
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << "'" << c.Text << "'";
    }
  }
}

struct TFloatCase {
  const char* Text;
  bool Ok;
  float Value;
};

// Only a point is accepted as the decimal mark. Infinity, NaN, values beyond float range such as
// 1e39, hex, and a bare point or exponent are refused. A leading or trailing point alone is
// accepted.
TEST(ParseDialogFloat, AcceptsDecimalAndScientificWithAPointOnly) {
  const TFloatCase cases[] = {
      {"0.85", true, 0.85f},  {"2.5", true, 2.5f},    {"4", true, 4.0f},       {" 7.0000 ", true, 7.0f},
      {"-1.5", true, -1.5f},  {"+3", true, 3.0f},     {".5", true, 0.5f},      {"5.", true, 5.0f},
      {"1e3", true, 1000.0f}, {"2.5E-1", true, 0.25f},
      {"", false, 0},         {"0,85", false, 0},     {"abc", false, 0},       {"1e", false, 0},
      {".", false, 0},        {"inf", false, 0},      {"nan", false, 0},       {"1e39", false, 0},
      {"0x10", false, 0},     {"1.2.3", false, 0},
  };
  for (const auto& c : cases) {
    float v = -99;
    EXPECT_EQ(ParseDialogFloat(c.Text, &v), c.Ok) << "'" << c.Text << "'";
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << "'" << c.Text << "'";
    }
  }
}

// The offending text is quoted in single quotes, even when it is empty.
TEST(ConversionErrors, QuoteTheTextAsTheNumberParserDoes) {
  EXPECT_EQ(IntegerValueError("abc"), "'abc' is not a valid integer value");
  EXPECT_EQ(FloatValueError(""), "'' is not a valid floating point value");
}

}  // namespace
}  // namespace veltora
