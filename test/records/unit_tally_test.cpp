// The one counting rule: the outcome of a run, the yield, the units per
// hour, and the report counting the same runs as the console's tally.
#include <gtest/gtest.h>

#include "records/unit_report.h"
#include "records/unit_tally.h"

namespace veltora::testing {
namespace {

struct TOutcomeCase {
  const char* Name;
  bool Passed;
  bool Stopped;
  const char* FailCode;
  TUnitOutcome Outcome;
};

class UnitOutcomeTest : public ::testing::TestWithParam<TOutcomeCase> {};

TEST_P(UnitOutcomeTest, CountsAsExpected) {
  const TOutcomeCase& c = GetParam();
  EXPECT_EQ(UnitOutcome(c.Passed, c.Stopped, c.FailCode), c.Outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UnitOutcomeTest,
    ::testing::Values(TOutcomeCase{"Passed", true, false, "", TUnitOutcome::Passed},
                      TOutcomeCase{"Failed", false, false, "Version", TUnitOutcome::Failed},
                      TOutcomeCase{"StoppedByTheOperator", false, true, "Abort", TUnitOutcome::Stopped},
                      // A stop that came after the module had failed: the failure stands.
                      TOutcomeCase{"FailedBeforeTheStop", false, true, "CNR", TUnitOutcome::Failed},
                      TOutcomeCase{"AbortWithoutAStop", false, false, "Abort", TUnitOutcome::Failed},
                      TOutcomeCase{"PassedThoughAStopCame", true, true, "", TUnitOutcome::Passed}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(UnitTallyTest, StoppedRunsAreApartFromTheYield) {
  TUnitTally t;
  EXPECT_FALSE(t.YieldPercent());
  t.Add(TUnitOutcome::Stopped);
  EXPECT_FALSE(t.YieldPercent());  // nothing judged yet
  for (TUnitOutcome o : {TUnitOutcome::Passed, TUnitOutcome::Passed, TUnitOutcome::Failed, TUnitOutcome::Passed})
    t.Add(o);
  EXPECT_EQ(t.Judged(), 4);
  EXPECT_EQ(t.Units(), 5);
  EXPECT_DOUBLE_EQ(*t.YieldPercent(), 75.0);
}

TEST(UnitTallyTest, UnitsPerHourNeverOverLessThanTheMinimumWindow) {
  EXPECT_DOUBLE_EQ(UnitsPerHour(0, 3600), 0.0);
  EXPECT_DOUBLE_EQ(UnitsPerHour(1, 2), 3600.0 / kRateMinWindowSeconds);
  EXPECT_DOUBLE_EQ(UnitsPerHour(30, 1800), 60.0);
}

// The console counts verdicts one by one with the rule; the report counts
// the records of the same runs: they agree.
TEST(UnitTallyTest, ReportAndTallyAgreeOnTheSameRuns) {
  struct TRun {
    bool Passed;
    bool Stopped;
    const char* Code;
  };
  const TRun runs[] = {{true, false, ""},      {false, false, "Version"}, {false, true, "Abort"},
                       {true, false, ""},      {false, true, "CNR"},      {true, false, ""},
                       {false, true, "Abort"}, {true, false, ""}};
  std::vector<TUnitRecord> records;
  TUnitTally tally;
  for (const TRun& run : runs) {
    TUnitRecord r;
    r.Station = "st";
    r.Port = 1;
    r.Day = "2026-12-13";
    r.Passed = run.Passed;
    r.Stopped = run.Stopped;
    r.FailCode = run.Code;
    records.push_back(r);
    tally.Add(UnitOutcome(run.Passed, run.Stopped, run.Code));
  }
  const TUnitReport rep = BuildUnitReport(records, TReportLimits{});
  EXPECT_EQ(rep.Total.Passed, tally.Passed);
  EXPECT_EQ(rep.Total.Failed, tally.Failed);
  EXPECT_EQ(rep.Total.Stopped, tally.Stopped);
  EXPECT_EQ(rep.Total.Yield(), tally.YieldPercent());
  ASSERT_EQ(rep.Pareto.size(), 2u);  // "Abort" is no failure
  EXPECT_EQ(tally.Stopped, 2);
}

}  // namespace
}  // namespace veltora::testing
