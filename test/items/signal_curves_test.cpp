// The signal-curves measurement: the clock-drift statistics of one sample
// after another (steps, histogram bins, the 95 % value, the 600-sample end),
// the channel reports that do or do not give a sample, the polling cycle,
// and the drift log that collects the samples of every port.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../config/temp_dir.h"
#include "item_fakes.h"
#include "engine/flash_thread.h"
#include "station/curve_statistics.h"
#include "platform/decimal_text.h"
#include "items/drift_log.h"
#include "items/item_procedures.h"
#include "items/signal_curves.h"

namespace veltora::testing {
namespace {

namespace fs = std::filesystem;

// Takes one sample of Doppler d into fresh or running statistics.
TCurveSample Sample(TDriftStatistics& s, std::int32_t doppler, bool tenMinutes = false, std::int32_t snr = 40,
                    std::int32_t phase = 0) {
  // The statistics read their next sample from these three fields, so each call sets all of them
  // before TakeCurveSample. A phase of 0 is what an unphased sample carries.
  s.FCurveDoppler = doppler;
  s.FCurveSnr = snr;
  s.FCurvePhase = phase;
  return TakeCurveSample(s, tenMinutes);
}

// Returns the first log line with the prefix, or "(none)", so a missing line fails the comparison
// plainly.
std::string LineStarting(const std::vector<std::string>& log, const std::string& prefix) {
  for (const std::string& l : log)
    if (l.rfind(prefix, 0) == 0) return l;
  return "(none)";
}

// --- the first sample ----------------------------------------------------------

TEST(CurveStatistics, FirstSampleHasStepZeroCountsInMeanAndMaxButNotInTheHistogram) {
  TDriftStatistics s;
  const TCurveSample first = Sample(s, -1200, true);
  EXPECT_EQ(first.Point.X, 0);
  EXPECT_EQ(first.Point.Diff, 0);
  EXPECT_EQ(first.Drift, 0.0f);
  // The first sample has no step to bin, so every counter stays 0 even though FDriftCount already
  // counts it.
  for (std::int32_t bin : s.FDriftBins) EXPECT_EQ(bin, 0);
  EXPECT_EQ(s.FDriftCount, 1);
  // The Doppler is kept so the next sample's step is measured from it.
  EXPECT_EQ(s.FPrevDoppler, -1200);
  EXPECT_EQ(first.Log, (std::vector<std::string>{"[Clock drift in 16.368MHz TCXO domain]", "Max(ppb/sec):0.000",
                                                 "Mean(ppb/sec):0.000", "95%(ppb/sec):0.000",
                                                 "Now(ppb/sec):0.000"}));
  // One bar for bin 0, empty, labelled with its upper edge.
  ASSERT_EQ(first.Histogram.size(), 1u);
  EXPECT_EQ(first.Histogram[0].Height, 0);
  EXPECT_EQ(first.Histogram[0].Label, "0.4");

  // The first sample's zero drift stays in the mean of the second.
  const TCurveSample second = Sample(s, -1198, true);
  // Step 2 gives 1.273 ppb/s; averaged with the first sample's 0 over two samples it is 0.636.
  EXPECT_EQ(LineStarting(second.Log, "Mean"), "Mean(ppb/sec):0.636");
}

// --- one step: its drift, its bin ---------------------------------------------

struct StepCase {
  const char* name;
  std::int32_t step;
  const char* now;  // the "Now" line's number
  // The counter index the step's drift must land in, matched against every counter below.
  int bin;          // the histogram counter it lands in
};

// Prints only the name, so gtest failure messages name the case instead of dumping the struct's
// bytes.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class CurveStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(CurveStep, DriftAndBin) {
  const StepCase& c = GetParam();
  TDriftStatistics s;
  Sample(s, 1000);
  const TCurveSample taken = Sample(s, 1000 - c.step);  // the step is the size of the change
  EXPECT_EQ(taken.Point.Diff, std::abs(c.step));
  EXPECT_EQ(LineStarting(taken.Log, "Now"), std::string("Now(ppb/sec):") + c.now);
  // With a single step taken, that step is also the maximum, so Max repeats Now.
  EXPECT_EQ(LineStarting(taken.Log, "Max"), std::string("Max(ppb/sec):") + c.now);
  // Exactly one counter holds 1; the first sample adds none.
  for (int i = 0; i < kDriftBinCount; ++i)
    EXPECT_EQ(s.FDriftBins[static_cast<std::size_t>(i)], i == c.bin ? 1 : 0) << "bin " << i;
  // Bars up to the bin of the maximum, at most the last one.
  ASSERT_EQ(taken.Histogram.size(), static_cast<std::size_t>(c.bin + 1));
  // The last bar is the one holding the single count.
  EXPECT_EQ(taken.Histogram.back().Height, 1);
}

// Each Doppler unit is about 0.6366 ppb/s and bins are 0.4 wide. Step 2 gives 1.273, bin 3 (1.2 to
// 1.6). Step 31 gives 19.729, just under 20, bin 49. Step 32 gives 20.365, and any larger drift,
// even 999.791, also goes into bin 49, the last.
INSTANTIATE_TEST_SUITE_P(
    Steps, CurveStep,
    ::testing::Values(StepCase{"ZeroStepInBinZero", 0, "0.000", 0},
                      StepCase{"StepOneInBinOne", 1, "0.636", 1},
                      StepCase{"StepTwoIsOnePointTwoSevenThreeInBinThree", 2, "1.273", 3},
                      StepCase{"JustBelowTwentyPpbInBinFortyNine", 31, "19.729", 49},
                      StepCase{"TwentyPpbOrMoreInTheLastBin", 32, "20.365", 49},
                      StepCase{"ThousandPpbInTheLastBin", 1571, "999.791", 49},
                      StepCase{"StepUpwardsCountsAsItsSize", -2, "1.273", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CurveStatistics, HistogramLabelsAreUpperBinEdgesWithOneDecimal) {
  TDriftStatistics s;
  Sample(s, 0);
  // Step 2 lands in bin 3, so four bars come back for bins 0 to 3.
  const TCurveSample taken = Sample(s, 2);
  std::vector<std::string> labels;
  for (const TCnrBar& b : taken.Histogram) labels.push_back(b.Label);
  // Each label is the bin's upper edge, 0.4 times its index plus one.
  EXPECT_EQ(labels, (std::vector<std::string>{"0.4", "0.8", "1.2", "1.6"}));
  // Only the first bar's colour is pinned here: blue.
  EXPECT_EQ(taken.Histogram.front().Color, kColorBlue);
}

// --- the 95 % value of the "10 min" mode -------------------------------------------

struct TopCase {
  const char* name;
  int nonZeroSteps;    // steps of 2 after the first sample
  int zeroStepsBefore; // steps of 0 in between, first
  const char* top;     // the 95 % line's number after them
};

class CurveTop : public ::testing::TestWithParam<TopCase> {};

TEST_P(CurveTop, NinetyFivePercentLine) {
  const TopCase& c = GetParam();
  TDriftStatistics s;
  std::int32_t d = 0;
  // The first sample adds no step; the zero steps come next, then the 2-unit steps with the
  // Doppler rising each time.
  TCurveSample last = Sample(s, d, true);
  for (int i = 0; i < c.zeroStepsBefore; ++i) last = Sample(s, d, true);
  for (int i = 0; i < c.nonZeroSteps; ++i) last = Sample(s, d += 2, true);
  EXPECT_EQ(LineStarting(last.Log, "95%"), std::string("95%(ppb/sec):") + c.top);
}

// The 95 % line stays 0.000 until 31 non-zero steps are recorded, however many zero steps come
// first. From the 31st on, it shows the 2-unit step's 1.273.
INSTANTIATE_TEST_SUITE_P(
    TenMinutes, CurveTop,
    ::testing::Values(TopCase{"FirstSampleAlone", 0, 0, "0.000"},
                      TopCase{"ThirtyNonZeroStepsStillZero", 30, 0, "0.000"},
                      TopCase{"ThirtyFirstNonZeroStepShowsIt", 31, 0, "1.273"},
                      TopCase{"ZeroStepsDoNotCount", 30, 100, "0.000"},
                      TopCase{"ZeroStepsBeforeThirtyOne", 31, 100, "1.273"},
                      TopCase{"ManySteps", 500, 0, "1.273"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CurveStatistics, NinetyFivePercentIsTheThirtyFirstLargestStep) {
  // 600 samples: steps 1..599 in a shuffled order; the 31st largest is 569.
  TDriftStatistics s;
  std::vector<std::int32_t> steps;
  // 599 is prime and 277 shares no factor with it, so i*277 mod 599 for i from 1 to 599 visits
  // each residue 0 to 598 once. Adding 1 gives every step from 1 to 599 once, which the set check
  // confirms.
  for (int i = 1; i < 600; ++i) steps.push_back((i * 277) % 599 + 1);
  ASSERT_EQ(std::set<std::int32_t>(steps.begin(), steps.end()).size(), 599u);
  std::int32_t d = 0;
  TCurveSample last = Sample(s, d, true);
  // Odd steps move the Doppler up and even ones down; only the size of each change is measured, so
  // the direction does not alter the result.
  for (std::int32_t st : steps) last = Sample(s, d += (st % 2 ? st : -st), true);
  // The expected text comes from the same conversion and formatting functions, so the check is on
  // which step is chosen, not on its printed digits.
  EXPECT_EQ(LineStarting(last.Log, "95%"), "95%(ppb/sec):" + DriftText(DriftPpbPerSecond(569)));
  // The first sample plus 599 steps makes 600 samples, which completes the ten-minute mode.
  EXPECT_TRUE(last.Complete);
}

TEST(CurveStatistics, InfiniteModeHasNoNinetyFivePercentLineAndNeverCompletes) {
  TDriftStatistics s;
  TCurveSample last;
  // 700 samples, more than the 600 that end the ten-minute mode.
  for (int i = 0; i < 700; ++i) last = Sample(s, i * 2, false);
  EXPECT_EQ(LineStarting(last.Log, "95%"), "(none)");
  // Only the header, Max, Mean and Now lines are logged.
  EXPECT_EQ(last.Log.size(), 4u);
  EXPECT_FALSE(last.Complete);
  // The index behind the 95 % value never moves outside the ten-minute mode.
  EXPECT_EQ(s.FDriftTopIndex, 0);
}

TEST(CurveStatistics, PhaseIsTakenOnceThenZero) {
  TDriftStatistics s;
  // The phase goes into this sample's point, and the field is reset so later samples carry 0 until
  // a new phase arrives.
  EXPECT_EQ(Sample(s, 0, false, 40, 55).Point.Phase, 55);
  EXPECT_EQ(s.FCurvePhase, 0);
}

struct TextCase {
  const char* name;
  float value;
  const char* text;
};

class DriftTextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(DriftTextTable, FixedThreeDecimals) { EXPECT_EQ(DriftText(GetParam().value), GetParam().text); }

// DriftText keeps seven significant digits before padding to three decimals, so 12345.678f prints
// as 12345.680 while 1234.5678f keeps its third decimal. 0.0625f is an exact binary tie and goes
// away from zero.
INSTANTIATE_TEST_SUITE_P(Texts, DriftTextTable,
                         ::testing::Values(TextCase{"Zero", 0.0f, "0.000"}, TextCase{"Rounds", 1.27281f, "1.273"},
                                           TextCase{"Large", 12345.678f, "12345.680"},
                                           TextCase{"SevenDigitsOnly", 1234.5678f, "1234.568"},
                                           TextCase{"TieAwayFromZero", 1.2725f, "1.273"},
                                           TextCase{"ExactTieAwayFromZero", 0.0625f, "0.063"},
                                           TextCase{"BelowTheTie", 1.27249f, "1.272"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Logged measurements: exact ties away from zero, everything else to the
// nearest, in any magnitude and sign.
struct DecimalsCase {
  const char* name;
  double value;
  int decimals;
  const char* text;
};

// Names the case in failure output instead of printing the struct's bytes.
void PrintTo(const DecimalsCase& c, std::ostream* os) { *os << c.name; }

class FixedDecimalsTable : public ::testing::TestWithParam<DecimalsCase> {};

TEST_P(FixedDecimalsTable, TiesAwayFromZero) {
  EXPECT_EQ(FixedDecimals(GetParam().value, GetParam().decimals), GetParam().text);
}

// Each value is judged by its exact binary value. 0.145 is stored just below its tie and goes down
// to 0.14, while 0.135 is stored just above and goes up. 40/64, -0.625, 102/96 and 40.25 are exact
// ties and go away from zero. 9.9951171875 rounds up and carries to 10.00.
INSTANTIATE_TEST_SUITE_P(
    Texts, FixedDecimalsTable,
    ::testing::Values(DecimalsCase{"PhaseRatioTie", 40.0 / 64, 2, "0.63"},
                      DecimalsCase{"NegativeTie", -0.625, 2, "-0.63"},
                      DecimalsCase{"OffsetTie", 102 / 96.0f, 3, "1.063"},
                      DecimalsCase{"CnrTie", 40.25f, 1, "40.3"},
                      DecimalsCase{"CarriesIntoTheIntegerPart", 9.9951171875, 2, "10.00"},
                      DecimalsCase{"TieWithoutDecimals", 2.5, 0, "3"},
                      DecimalsCase{"TieCarriesToANewDigit", 99.5, 0, "100"},
                      DecimalsCase{"JustBelowATieInBinary", 0.145, 2, "0.14"},
                      DecimalsCase{"JustAboveATieInBinary", 0.135, 2, "0.14"},
                      DecimalsCase{"Nearest", 1.0312, 3, "1.031"},
                      DecimalsCase{"PadsWithZeros", 40.0, 1, "40.0"},
                      DecimalsCase{"Zero", 0.0, 2, "0.00"},
                      DecimalsCase{"Large", 123456789.125, 2, "123456789.13"},
                      DecimalsCase{"Tiny", 1e-300, 3, "0.000"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the worker's side -------------------------------------------------------------

// A port window that records the curve samples it was handed.
class CurveWindow : public FakeWindow {
 public:
  std::vector<TCurvePoint> Points;
  std::vector<TCnrBar> Histogram;
  void AddCurveSample(const TCurvePoint& p, const std::vector<TCnrBar>& h) override {
    Points.push_back(p);
    // Each call replaces the histogram, so it holds the one handed over with the latest sample.
    Histogram = h;
  }
};

TEST(CurveWindowProxy, HandsSamplesToThePortWindowUntilDetached) {
  CurveWindow window;
  TPortWindowProxy proxy(&window, 3);
  // Before Detach, the proxy passes the point and its histogram on to the window.
  proxy.AddCurveSample({7, 1500, 2, 42, 60}, {{0, 1, "0.4", kColorBlue}});
  ASSERT_EQ(window.Points.size(), 1u);
  EXPECT_EQ(window.Points[0].X, 7);
  EXPECT_EQ(window.Histogram.size(), 1u);
  // After Detach, samples are dropped, and the window's point count stays at one.
  proxy.Detach();
  proxy.AddCurveSample({8, 1502, 2, 42, 0}, {});
  EXPECT_EQ(window.Points.size(), 1u);
}

class SignalCurves : public ItemFixture {
 protected:
  SignalCurves() {
    W = std::make_unique<TStationRecord>(Station, Curves);
    W->ResetForRun();
    // Curves on, channel box unchecked and ten-minute mode: a channel report from the test
    // satellite gives a sample, and the 600th sample ends the item.
    Station.SignalCurves = true;
    Station.ChkChannel = false;
    Station.CurvesTenMinutes = true;
    // Only the curves item is pending, so the tests see exactly what ending it removes.
    W->FItemMask = itSignalCurves;
  }
  // A channel report whose group `at` (0..13) is sat, cnr, count, doppler;
  // the other groups belong to satellite 7.
  void Report(int at, int sat, int cnr, int count, int doppler) {
    std::string body = "$PKVZ750";
    // Every other group is satellite 7 with CNR 30, count 9 and Doppler 500 plus its index, so
    // group 13 carries 513.
    for (int g = 0; g < 14; ++g) {
      if (g == at)
        body += "," + std::to_string(sat) + "," + std::to_string(cnr) + "," + std::to_string(count) + "," +
                std::to_string(doppler);
      else
        body += ",7,30,9," + std::to_string(500 + g);
    }
    Reply(body);
  }
  CurveWindow Curves;
};

struct ReportCase {
  const char* name;
  int at, sat, cnr, count;
  // Whether the report must yield a sample.
  bool sample;
};

class CurveReport : public SignalCurves, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(CurveReport, SampleOrNone) {
  const ReportCase& c = GetParam();
  Report(c.at, c.sat, c.cnr, c.count, -1234);
  EXPECT_EQ(Curves.Points.size(), c.sample ? 1u : 0u);
  // FDriftCount shows the statistics took the sample, not only the window.
  EXPECT_EQ(W->FDrift.FDriftCount, c.sample ? 1 : 0);
  if (c.sample) {
    EXPECT_EQ(Curves.Points[0].Doppler, -1234);
    EXPECT_EQ(Curves.Points[0].Snr, c.cnr);
    // A sample's log starts with the drift header.
    EXPECT_EQ(Curves.Log.front(), "[Clock drift in 16.368MHz TCXO domain]");
  } else {
    // The fields keep the last group read: satellite 7's of group 13.
    EXPECT_EQ(W->FDrift.FCurveDoppler, c.at == 13 ? -1234 : 513);
    EXPECT_TRUE(Curves.Log.empty());
  }
  EXPECT_EQ(W->FAwaiting, 0);  // every channel report ends the wait
}

// The test satellite is 29. A count of 4 is too low and 5 is enough, a CNR of 0 gives nothing, and
// satellite 30 is ignored. The group may sit anywhere, the last one included.
INSTANTIATE_TEST_SUITE_P(
    Groups, CurveReport,
    ::testing::Values(ReportCase{"CountFourGivesNoSample", 0, 29, 40, 4, false},
                      ReportCase{"CountFiveRatioOneGivesASample", 0, 29, 1, 5, true},
                      ReportCase{"RatioZeroGivesNoSample", 0, 29, 0, 9, false},
                      ReportCase{"OtherSatelliteGivesNoSample", 0, 30, 40, 9, false},
                      ReportCase{"TestSatelliteInALaterGroup", 9, 29, 44, 6, true},
                      ReportCase{"TestSatelliteInTheLastGroup", 13, 29, 44, 6, true},
                      ReportCase{"UntrackedInTheLastGroupKeepsItsFields", 13, 29, 0, 6, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignalCurves, ReportWithTooFewGroupsGivesNoSample) {
  // One whole group for satellite 7, then a cut-off second group. No sample is taken, and the
  // Doppler field keeps 500 from the whole group.
  Reply("$PKVZ750,7,30,9,500,29,40");
  EXPECT_TRUE(Curves.Points.empty());
  EXPECT_EQ(W->FDrift.FCurveDoppler, 500);
}

TEST_F(SignalCurves, TheSixHundredthSampleEndsTheTenMinuteModeAsAPass) {
  // 599 samples with the Doppler alternating 0 and 2, so every step is 2.
  for (int i = 0; i < 599; ++i) Report(0, 29, 40, 9, i % 2 ? 2 : 0);
  EXPECT_TRUE(W->Pending(itSignalCurves));
  // No result is set until the 600th sample.
  EXPECT_EQ(W->FResult.load(), 0);
  Report(0, 29, 40, 9, 4);
  EXPECT_FALSE(W->Pending(itSignalCurves));
  // The result turns to 1, the pass.
  EXPECT_EQ(W->FResult.load(), 1);
  EXPECT_EQ(Curves.Points.size(), 600u);
  // Reports that follow draw nothing more.
  Report(0, 29, 40, 9, 4);
  EXPECT_EQ(Curves.Points.size(), 600u);
  // The statistics stop too: the count stays at 600.
  EXPECT_EQ(W->FDrift.FDriftCount, 600);
}

TEST_F(SignalCurves, EndingTheCurvesLeavesTheEndPhaseItems) {
  W->FItemMask = itSignalCurves | itGIO | itLogger;
  for (int i = 0; i < 600; ++i) Report(0, 29, 40, 9, i);
  // Only the curves bit is cleared; the other pending items stay.
  EXPECT_EQ(W->FItemMask.load(), static_cast<ItemMask>(itGIO | itLogger));
}

TEST_F(SignalCurves, InfiniteModeGoesOnPastSixHundred) {
  Station.CurvesTenMinutes = false;
  for (int i = 0; i < 650; ++i) Report(0, 29, 40, 9, i);
  EXPECT_TRUE(W->Pending(itSignalCurves));
  EXPECT_EQ(Curves.Points.size(), 650u);
  // X is the sample's index from 0, so the 650th point has X 649.
  EXPECT_EQ(Curves.Points.back().X, 649);
}

TEST_F(SignalCurves, AfterAStopASampleChangesNothing) {
  // Once a stop is requested, a report neither draws, logs nor counts a sample.
  W->RequestRunStop(false);
  Report(0, 29, 40, 9, 10);
  EXPECT_TRUE(Curves.Points.empty());
  EXPECT_TRUE(Curves.Log.empty());
  EXPECT_EQ(W->FDrift.FDriftCount, 0);
}

TEST_F(SignalCurves, PhaseSampleGoesToTheNextPointAndRestartsTheCycle) {
  // The stage is set to 1 so the test can show the phase reply putting it back to 0.
  W->FStage = 1;
  Reply("$PKVZ751,57");
  EXPECT_EQ(W->FDrift.FCurvePhase, 57);
  EXPECT_EQ(W->FStage, 0);
  Report(0, 29, 40, 9, 10);
  Report(0, 29, 40, 9, 12);
  ASSERT_EQ(Curves.Points.size(), 2u);
  EXPECT_EQ(Curves.Points[0].Phase, 57);
  EXPECT_EQ(Curves.Points[1].Phase, 0);
  // Diff is the step from 10 to 12.
  EXPECT_EQ(Curves.Points[1].Diff, 2);
}

TEST_F(SignalCurves, SamplesNeitherPassNorEndAnItemBeforeTheirEnd) {
  W->FItemMask = itSignalCurves | itEEPROM;
  Reply("$PKVZ751,90");
  // Neither a phase reply nor a sample at the minimum count of 5 sets a result or clears an item
  // before the 600th sample.
  Report(0, 29, 45, 5, 100);
  EXPECT_EQ(W->FResult.load(), 0);
  EXPECT_EQ(W->FItemMask.load(), static_cast<ItemMask>(itSignalCurves | itEEPROM));
}

TEST_F(SignalCurves, ChannelReportWithTheChannelBoxCheckedIsNoSample) {
  // With the channel box checked, the same report gives no curve point.
  Station.ChkChannel = true;
  Report(0, 29, 40, 9, 10);
  EXPECT_TRUE(Curves.Points.empty());
}

struct CycleCase {
  const char* name;
  // 0 runs the station-run mode and 1 the module-run mode; the cycle below must be the same in
  // both.
  std::int32_t moduleRunMode;
};

class CurveCycle : public SignalCurves, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(CurveCycle, SetUpOrPhaseQueryThenChannelQueryAndResentWhenLost) {
  Station.ModuleRunMode = GetParam().moduleRunMode;
  // The send time recorded below is this clock value.
  SetClock(10);
  TestSignalCurves(*W);
  // The first call sends $PKVZ801 with 29 and 400, then the channel query $PKVZ650, each framed
  // with its checksum and CR LF.
  EXPECT_EQ(TakeWritten(), Framed("$PKVZ801,29,400") + "\r\n" + Framed("$PKVZ650") + "\r\n");
  EXPECT_EQ(W->FStage, 1);
  EXPECT_EQ(W->FAwaiting, 1);
  EXPECT_EQ(W->FSentAt, 10);
  EXPECT_EQ(W->FResendable, 1);  // a lost report is asked for again in both modes
  TestSignalCurves(*W);
  EXPECT_EQ(TakeWritten(), "");  // waiting for the report
  // Clearing FAwaiting, as an arriving report would, lets the cycle go on.
  W->FAwaiting = 0;
  TestSignalCurves(*W);
  // The next round sends $PKVZ651 instead of the set-up line, then the channel query again.
  EXPECT_EQ(TakeWritten(), Framed("$PKVZ651") + "\r\n" + Framed("$PKVZ650") + "\r\n");
  EXPECT_TRUE(Curves.Log.empty());  // no header line
}

INSTANTIATE_TEST_SUITE_P(Modes, CurveCycle,
                         ::testing::Values(CycleCase{"StationRun", 0}, CycleCase{"ModuleRun", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the drift log ---------------------------------------------------------------------

std::string ReadAll(const std::string& path) {
  // Binary mode keeps CR LF pairs unchanged.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(DriftLog, LineBeginsWithThePortAndEndsInCrLf) {
  // The fields are COM plus the port, date, time, Doppler, step, SNR and phase, then CR LF; the
  // date and time are copied as given.
  EXPECT_EQ(DriftLogLine(3, "2026/12/13", "03:05:51", -1200, 2, 41, 57), "COM3,2026/12/13,03:05:51,-1200,2,41,57\r\n");
}

TEST(DriftLog, LivesInTheStationFolder) {
  EXPECT_EQ(DriftLogPath("/srv/station"), "/srv/station/Veltora.csv");
  // A trailing slash on the folder is not doubled.
  EXPECT_EQ(DriftLogPath("/srv/station/"), "/srv/station/Veltora.csv");
}

TEST(DriftLog, AFileThatCannotBeOpenedLeavesTheLogOff) {
  TTempDir dir;
  // The folder "missing" does not exist in the temporary directory, so opening fails.
  TDriftLog log(dir.Path("missing/Veltora.csv"));
  int error = 0;
  EXPECT_FALSE(log.Open(&error));
  // The error number comes back through the out parameter.
  EXPECT_NE(error, 0);
  EXPECT_FALSE(log.IsOpen());
  // A log that never opened refuses appends.
  EXPECT_FALSE(log.Append("x\r\n"));
}

TEST(DriftLog, AppendsAfterWhatIsThereAndStopsWhenClosed) {
  TTempDir dir;
  const std::string path = DriftLogPath(dir.Dir());
  { std::ofstream(path, std::ios::binary) << "old\r\n"; }
  TDriftLog log(path);
  ASSERT_TRUE(log.Open());
  EXPECT_TRUE(log.Append("a\r\n"));
  // Each line is in the file at once, not in a buffer a crash would lose.
  EXPECT_EQ(ReadAll(path), "old\r\na\r\n");
  log.Close();
  // After Close, appends return false and write nothing.
  EXPECT_FALSE(log.Append("b\r\n"));
  EXPECT_EQ(ReadAll(path), "old\r\na\r\n");
}

// The disk fills in the middle of a line (a file-size limit stands in for
// the full disk: the kernel takes what fits, then refuses). Before the mend
// the torn line stayed and the next one joined it.
TEST(DriftLog, ALineTheDiskTookOnlyPartOfIsCutOffAgain) {
  TTempDir dir;
  const std::string path = DriftLogPath(dir.Dir());
  TDriftLog log(path);
  ASSERT_TRUE(log.Open());
  const std::string first = DriftLogLine(3, "12/13/26", "10:00:00", -1200, 2, 41, 57);
  const std::string second = DriftLogLine(9, "12/13/26", "10:00:01", -1100, 2, 40, 55);
  ASSERT_TRUE(log.Append(first));

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored so a write past the limit returns an error instead of killing the test
  // process.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit full = saved;
  full.rlim_cur = first.size() + 10;  // room for part of the next line only
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  const bool appended = log.Append(second);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The limit and the handler are both restored before any check, so a failing expectation cannot
  // leave the process limited.
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(appended);
  // The bytes of the second line that did fit were removed again, leaving only the first line.
  EXPECT_EQ(ReadAll(path), first);

  // Room again: the next line starts on a line of its own.
  EXPECT_TRUE(log.Append(second));
  // The retried line follows the first directly, with no leftover fragment before it.
  EXPECT_EQ(ReadAll(path), first + second);
}

// A full disk: the log says so once, not per sample, and once more when it
// takes lines again. Before the mend it stopped without a word.
TEST(DriftLog, AFullDiskIsSaidOnceAndTheRecoveryToo) {
  TTempDir dir;
  const std::string path = DriftLogPath(dir.Dir());
  TDriftLog log(path);
  ASSERT_TRUE(log.Open());
  const std::string line = DriftLogLine(3, "12/13/26", "10:00:00", -1200, 2, 41, 57);
  std::string news;
  ASSERT_TRUE(log.Append(line, &news));
  EXPECT_EQ(news, "");

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit full = saved;
  // The file already holds one line, so this limit leaves no room for another.
  full.rlim_cur = line.size();  // no room for another line
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  std::vector<std::string> said;
  // Five appends fail, but news is filled only once.
  for (int i = 0; i < 5; ++i) {
    news.clear();
    EXPECT_FALSE(log.Append(line, &news));
    if (!news.empty()) said.push_back(news);
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_EQ(said.size(), 1u);
  // The message names the path, and the system's reason follows the colon.
  EXPECT_EQ(said[0].rfind("Cannot write drift log " + path + ": ", 0), 0u) << said[0];

  news.clear();
  EXPECT_TRUE(log.Append(line, &news));
  // The first success after failures reports the recovery once; the next append gives no news.
  EXPECT_EQ(news, "Drift log " + path + " is written again");
  news.clear();
  EXPECT_TRUE(log.Append(line, &news));
  EXPECT_EQ(news, "");
}

TEST(DriftLog, LinesOfManyPortsStayWholeAndNoneIsLost) {
  TTempDir dir;
  TDriftLog log(DriftLogPath(dir.Dir()));
  ASSERT_TRUE(log.Open());
  constexpr int kPorts = 8, kLines = 500;
  std::vector<std::thread> ports;
  // Every writer waits on this flag, so all start together and their appends overlap as much as
  // possible.
  std::atomic<bool> go{false};
  for (int p = 1; p <= kPorts; ++p)
    ports.emplace_back([&, p] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kLines; ++i) log.Append(DriftLogLine(p, "d", "t", i, 1, 40, 0));
    });
  // The window thread asks whether the log is on meanwhile.
  std::thread window([&] {
    while (!go.load()) std::this_thread::yield();
    // IsOpen is asked while appends are under way and must stay true throughout.
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(log.IsOpen());
  });
  go = true;
  for (auto& t : ports) t.join();
  window.join();
  log.Close();
  std::ifstream in(DriftLogPath(dir.Dir()), std::ios::binary);
  std::string line;
  // Holds the next expected Doppler for each port, indexed 1 to 8; each port wrote 0 to 499 in
  // order.
  std::vector<int> next(kPorts + 1, 0);
  int count = 0;
  while (std::getline(in, line)) {
    ASSERT_FALSE(line.empty());
    // A torn or interleaved line would fail to end in CR or to match the pattern below.
    ASSERT_EQ(line.back(), '\r') << line;
    int port = 0, doppler = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "COM%d,d,t,%d,1,40,0\r", &port, &doppler), 2) << line;
    // Each port's lines in the order it wrote them.
    EXPECT_EQ(doppler, next[static_cast<std::size_t>(port)]++);
    ++count;
  }
  // 8 ports times 500 lines is 4000, so no line is lost.
  EXPECT_EQ(count, kPorts * kLines);
}

TEST_F(SignalCurves, EverySampleGoesToTheDriftLogWhileItIsOn) {
  TTempDir dir;
  // The log is shared through the station context and starts closed.
  Station.DriftLog = std::make_shared<TDriftLog>(DriftLogPath(dir.Dir()));
  // A fixed wall clock gives every line the same date and time.
  Station.WallClock = [] { return std::int64_t{1'800'000'000}; };
  Report(0, 29, 40, 9, 100);  // log off: not written
  ASSERT_TRUE(Station.DriftLog->Open());
  // Phase 33 goes with the next sample only.
  Reply("$PKVZ751,33");
  // The step is 2 from the unlogged report at 100, which still counted as a sample.
  Report(0, 29, 41, 9, 102);
  Report(0, 29, 0, 9, 50);  // no sample, no line
  // The step is measured from the last sample, 102, not the skipped report: 3, with the phase back
  // to 0.
  Report(0, 29, 42, 9, 99);
  Station.DriftLog->Close();
  std::vector<std::string> lines;
  std::istringstream in(ReadAll(DriftLogPath(dir.Dir())));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u);
  // The fixture's port shows as COM3.
  EXPECT_EQ(lines[0].rfind("COM3,", 0), 0u) << lines[0];
  // The tails keep the CR because getline splits only at LF.
  const std::string tail0 = ",102,2,41,33\r", tail1 = ",99,3,42,0\r";
  EXPECT_EQ(lines[0].substr(lines[0].size() - tail0.size()), tail0);
  EXPECT_EQ(lines[1].substr(lines[1].size() - tail1.size()), tail1);
  // COM3,<date>,<time>,...: seven fields.
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ','), 6);
}

}  // namespace
}  // namespace veltora::testing
