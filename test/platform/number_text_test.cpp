// Numbers in text from outside the station: "inf", "nan" and numbers beyond
// the type's range are told apart from numbers and from no number, for the
// float a module's field is read as and the double a record holds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/number_text.h"

namespace veltora {
namespace {

struct NumberCase {
  const char* name;
  const char* text;
  TNumberRead read;
  double value;      // on Finite
  std::size_t used;  // on Finite and NotFinite
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

constexpr auto F = TNumberRead::Finite;
constexpr auto N = TNumberRead::NoNumber;
constexpr auto X = TNumberRead::NotFinite;

// Cases that read alike as float and as double.
const NumberCase kBoth[] = {
    {"Integer", "96", F, 96, 2},
    {"Negative", "-1.25", F, -1.25, 5},
    {"Exponent", "2.5e3", F, 2500, 5},
    {"LeadingPoint", ".5", F, 0.5, 2},
    {"BlanksAndPlus", " \t+7", F, 7, 4},
    {"StopsAtTheFirstNonDigit", "12*3A", F, 12, 2},
    {"Zero", "-0", F, 0, 2},
    {"Inf", "inf", X, 0, 3},
    {"MinusInf", "-inf", X, 0, 4},
    {"PlusInf", "+inf", X, 0, 4},
    {"Infinity", "infinity", X, 0, 8},
    {"UpperCase", "INF", X, 0, 3},
    {"Nan", "nan", X, 0, 3},
    {"NanWithPayload", "nan(12)", X, 0, 7},
    {"BeyondEveryRange", "1e999", X, 0, 5},
    {"BelowEveryRange", "1e-999", X, 0, 6},
    {"Empty", "", N, 0, 0},
    {"Text", "Timeout(30)", N, 0, 0},
    {"SignAlone", "-", N, 0, 0},
    {"Hex", "x1F", N, 0, 0},
};

class NumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, ReadsAsFloatAndAsDouble) {
  const NumberCase& c = GetParam();
  float f = -99;
  double d = -99;
  std::size_t usedF = 999, usedD = 999;
  EXPECT_EQ(ReadNumber(c.text, f, &usedF), c.read);
  EXPECT_EQ(ReadNumber(c.text, d, &usedD), c.read);
  if (c.read == F) {
    EXPECT_EQ(f, static_cast<float>(c.value));
    EXPECT_EQ(d, c.value);
  } else {
    EXPECT_EQ(f, -99.0f) << "changed on a refusal";
    EXPECT_EQ(d, -99.0);
  }
  if (c.read != N) {
    EXPECT_EQ(usedF, c.used);
    EXPECT_EQ(usedD, c.used);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, NumberText, ::testing::ValuesIn(kBoth),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NumberText, AFloatRefusesWhatOnlyADoubleHolds) {
  float f = 0;
  double d = 0;
  EXPECT_EQ(ReadNumber("1e39", f), TNumberRead::NotFinite);
  EXPECT_EQ(ReadNumber("1e39", d), TNumberRead::Finite);
  EXPECT_EQ(d, 1e39);
  EXPECT_EQ(ReadNumber("3.4e38", f), TNumberRead::Finite);
  EXPECT_TRUE(std::isfinite(f));
}

TEST(NumberText, ReadsOnlyWithinTheViewGiven) {
  const std::string line = "12inf";
  double d = 0;
  EXPECT_EQ(ReadNumber(std::string_view(line).substr(0, 2), d), TNumberRead::Finite);
  EXPECT_EQ(d, 12);
  EXPECT_EQ(ReadNumber(std::string_view(line).substr(2, 2), d), TNumberRead::NoNumber);  // "in"
}

}  // namespace
}  // namespace veltora
