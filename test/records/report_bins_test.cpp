// The report's histogram bins: nice steps on the values' resolution, edges
// between the values, limits on the axis, and no overflow at the ends of
// the doubles.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "records/report_bins.h"
#include "records/report_measures.h"
#include "records/unit_report.h"

namespace veltora::testing {
namespace {

struct BinCase {
  std::string name;
  double min, max;
  TLimit limit;
  double resolution;
  TBinning want;
};

const TLimit kNone{};

class ChooseBinsTable : public ::testing::TestWithParam<BinCase> {};

TEST_P(ChooseBinsTable, NiceStepsCoveringValuesAndNearLimits) {
  const BinCase& c = GetParam();
  const TBinning b = ChooseBins(c.min, c.max, c.limit, c.resolution);
  EXPECT_DOUBLE_EQ(b.Low, c.want.Low);
  EXPECT_DOUBLE_EQ(b.Width, c.want.Width);
  EXPECT_EQ(b.Count, c.want.Count);
  ASSERT_GE(b.Count, 1);
  EXPECT_LE(b.Count, kMaxBins);
  // The values fall in the bins without clamping; halves keep +-1e308 in range.
  for (double v : {c.min, c.max}) {
    const double pos = v / b.Width - b.Low / b.Width;
    EXPECT_GE(pos, 0) << v;
    EXPECT_LT(pos, b.Count) << v;
  }
}

// Expected bins worked out by hand from the step rule: the fewest bins of
// 1, 2 or 5 x 10^k (times the resolution) that are at most 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseBinsTable,
    ::testing::Values(
        // Whole seconds alone: one bin a second, [k-0.5, k+0.5).
        BinCase{"WholeSecondTtff", 30, 41, kNone, 1, {29.5, 1, 12}},
        // With its timeout: 5 s bins holding 30..34, 35..39, up to 90..94.
        BinCase{"WholeSecondTtffUpToItsTimeout", 30, 41, TLimit{std::nullopt, 90}, 1, {29.5, 5, 13}},
        // CNR in tenths: edges at x.x5, 40 inside the axis.
        BinCase{"CnrTenthsAboveThreshold", 39.1, 44.9, TLimit{40, std::nullopt}, 0.1, {38.95, 0.5, 12}},
        // TCXO offset against +-2.5: the low limit on the axis too.
        BinCase{"TcxoOffsetAgainstLimits", 1.031, 10.03, TLimit{-2.5, 2.5}, 0.001, {-3.0005, 1, 14}},
        // Values not on their resolution: a nice step from the span alone.
        BinCase{"OffTheirResolution", 39.13, 44.9, kNone, 0.1, {39, 0.5, 12}},
        BinCase{"UnknownResolution", 1.031, 10.03, kNone, 0, {1, 0.5, 19}},
        // Constant values: one bin around them.
        BinCase{"ConstantOnResolution", 35, 35, kNone, 1, {34.5, 1, 1}},
        BinCase{"ConstantUnknownResolution", 3.7, 3.7, kNone, 0, {3.45, 0.5, 1}},
        BinCase{"ConstantZero", 0, 0, kNone, 0, {-0.5, 1, 1}},
        // Constant values with a limit a few steps away: the limit shown.
        BinCase{"ConstantSigmaBelowItsLimit", 0, 0, TLimit{std::nullopt, 1.0}, 0.1, {-0.05, 0.1, 11}},
        // A limit far beyond the values is left off the axis.
        BinCase{"LimitFarAbove", 30, 41, TLimit{std::nullopt, 10000}, 1, {29.5, 1, 12}},
        BinCase{"LimitFarBelow", 39.1, 44.9, TLimit{-1e308, std::nullopt}, 0.1, {38.95, 0.5, 12}},
        BinCase{"ConstantFarFromItsLimit", 35, 35, TLimit{std::nullopt, 90}, 1, {34.5, 1, 1}},
        // The ends of the doubles: no overflow, every value in a bin.
        BinCase{"PlusMinus1e308", -1e308, 1e308, kNone, 0, {-1e308, 2e307, 11}},
        BinCase{"WholeDoubleRange", -DBL_MAX, DBL_MAX, kNone, 0, {-DBL_MAX, 2e307, 18}},
        BinCase{"Constant1e308", 1e308, 1e308, kNone, 0, {1e308 - 5e306, 1e307, 1}}),
    [](const auto& info) { return info.param.name; });

TEST(ChooseBins, EdgesLieHalfwayBetweenResolutionSteps) {
  for (double r : {1.0, 0.1, 0.001}) {
    for (const auto& [lo, hi] : {std::pair{30.0, 41.0}, std::pair{39.1, 44.9}, std::pair{1.031, 10.03}}) {
      const double min = std::round(lo / r) * r, max = std::round(hi / r) * r;
      const TBinning b = ChooseBins(min, max, kNone, r);
      const double steps = b.Width / r, edge = (b.Low + r / 2) / r;
      EXPECT_NEAR(steps, std::round(steps), 1e-6) << r << " " << lo;
      EXPECT_NEAR(edge, std::round(edge), 1e-6) << r << " " << lo;
      // Every value on the resolution falls in the middle of its bin part,
      // never on an edge.
      for (double i = 0; min + i * r <= max + r / 2; ++i) {
        const double v = min + i * r;
        const double pos = (v - b.Low) / b.Width;
        EXPECT_GT(pos - std::floor(pos), 1e-9) << v;
      }
    }
  }
}

TEST(ChooseBins, NotANumberGivesNoBins) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(ChooseBins(nan, 1, kNone, 0).Count, 0);
  EXPECT_EQ(ChooseBins(1, nan, kNone, 0).Count, 0);
}

struct IndexCase {
  std::string name;
  TBinning bins;
  double value;
  int want;
};
class BinIndexTable : public ::testing::TestWithParam<IndexCase> {};

TEST_P(BinIndexTable, ClampedToTheBins) {
  EXPECT_EQ(BinIndex(GetParam().bins, GetParam().value), GetParam().want);
}

const TBinning kTtff{29.5, 5, 13};
const TBinning kWide{-1e308, 2e307, 11};

INSTANTIATE_TEST_SUITE_P(
    Cases, BinIndexTable,
    ::testing::Values(IndexCase{"FirstBin", kTtff, 30, 0}, IndexCase{"LastValueOfABin", kTtff, 34, 0},
                      IndexCase{"NextBin", kTtff, 35, 1}, IndexCase{"LastBin", kTtff, 94, 12},
                      IndexCase{"BelowClamped", kTtff, -1e308, 0}, IndexCase{"AboveClamped", kTtff, 1e308, 12},
                      IndexCase{"Infinity", kTtff, std::numeric_limits<double>::infinity(), 12},
                      IndexCase{"NotANumber", kTtff, std::numeric_limits<double>::quiet_NaN(), 0},
                      IndexCase{"WideMiddle", kWide, 0, 5}, IndexCase{"WideTop", kWide, DBL_MAX, 10},
                      IndexCase{"WideBottom", kWide, -DBL_MAX, 0}, IndexCase{"NoBins", TBinning{0, 1, 0}, 5, 0},
                      IndexCase{"ZeroWidth", TBinning{0, 0, 3}, 5, 0}),
    [](const auto& info) { return info.param.name; });

TEST(NiceStep, OneTwoOrFiveTimesAPowerOfTen) {
  struct {
    double x, want;
  } cases[] = {{0.6, 1}, {1, 1}, {1.4, 2}, {6.5, 10}, {0.03, 0.05}, {0.0011, 0.002}, {0, 1}, {1e307, 1e307}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(NiceStep(c.x), c.want) << c.x;
}

TEST(StepDecimals, PrintsEveryMultipleExactly) {
  struct {
    double step;
    int want;
  } cases[] = {{5, 0}, {1, 0}, {0.5, 1}, {0.2, 1}, {0.001, 3}, {0.005, 3}, {2e307, 0}, {1e-9, 6}};
  for (const auto& c : cases) EXPECT_EQ(StepDecimals(c.step), c.want) << c.step;
}

TEST(MeasureResolution, AsTheItemsPrintThem) {
  struct {
    const char* name;
    double want;
  } cases[] = {{"cnr_mean", 0.1},    {"cnr_sigma", 0.1},    {"cold_ttff", 1},     {"hot_ttff", 1},
               {"tcxo_drift", 0.001}, {"tcxo_offset", 0.001}, {"phase_error", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(MeasureResolution(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace veltora::testing
