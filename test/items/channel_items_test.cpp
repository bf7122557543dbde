// The channel test: its commands, the two halves of the channel report with
// their count and spread rules, the chart heights, the routing by the menu
// and the check box, the module's own report and the timeout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "items/channel_tests.h"
#include "items/item_procedures.h"
#include "receiver_fixture.h"

namespace veltora::testing {
namespace {

using Bodies = std::vector<std::string>;

// A single report group. Only c1 has no default, so {42} means carrier-to-noise 42, count 12 and
// Doppler 1500. The cases below change one field at a time from that baseline.
struct TGroup {
  int c1;       // carrier-to-noise
  int c2 = 12;  // count
  int c3 = 1500;  // Doppler
};

// "$PKVZ750" with 14 groups: the six of the first half, then eight more.
std::string Report(const std::vector<TGroup>& first, const std::vector<TGroup>& second) {
  // Each group is appended as ",29,c1,c2,c3" with nothing between the halves, so only a group's
  // position decides its half. Report(Same(6), Same(8)) gives fourteen ",29,42,12,1500" groups.
  std::string s = "$PKVZ750";
  for (const auto* half : {&first, &second})
    for (const TGroup& g : *half)
      s += ",29," + std::to_string(g.c1) + "," + std::to_string(g.c2) + "," + std::to_string(g.c3);
  return s;
}

// Gives n copies of g. The default group passes every rule the half cases check.
std::vector<TGroup> Same(int n, TGroup g = {42}) { return std::vector<TGroup>(static_cast<std::size_t>(n), g); }

class Channel : public ReceiverFixture {
 protected:
  // With the box on and the menu off, a report is judged (see ChannelRoute), so each test starts
  // with that routing.
  Channel() {
    Station.ChkChannel = true;
    Station.SignalCurves = false;
  }
  // Calls ChannelCheck directly on one framed line, skipping the reply routing, and returns its
  // verdict for the chosen half alone.
  bool Check(const std::string& body, TChannelHalf half) {
    const std::string line = Framed(body);
    return ChannelCheck(*W, line.c_str(), line.size(), half);
  }
};

// In station-run the first call sends the set-up commands and the query, records the clock 12 as
// FSentAt and marks the query re-sendable. While FAwaiting is 1 nothing goes out. At stage 2 the
// set-up command changes to "PKVZ800,29,3", and at stage 3 only the query is sent.
TEST_F(Channel, StationRunSetsUpAllChannelsThenQueriesAndLaterSwitchesToTheSecondHalf) {
  StationRun();
  W->FItemMask = itChannel;
  SetClock(12);
  TestChannel(*W);
  EXPECT_EQ(Window.Log, Bodies{"[Channel]"});
  EXPECT_EQ(SentBodies(), (Bodies{"PKVZ220,1000", "PKVZ802", "PKVZ800,29,1", "PKVZ650"}));
  EXPECT_EQ(W->FAwaiting, 1);
  EXPECT_EQ(W->FSentAt, 12);
  EXPECT_EQ(W->FResendable, 1);

  TestChannel(*W);
  EXPECT_TRUE(SentBodies().empty());
  W->FStage = 2;
  W->FAwaiting = 0;
  TestChannel(*W);
  EXPECT_EQ(SentBodies(), (Bodies{"PKVZ800,29,3", "PKVZ650"}));
  W->FStage = 3;
  W->FAwaiting = 0;
  TestChannel(*W);
  EXPECT_EQ(SentBodies(), Bodies{"PKVZ650"});
}

// Neither module-run nor a checked curves menu lets the item send or log anything, and module-run
// also leaves FResendable at 0.
TEST_F(Channel, ModuleRunAndCheckedSignalCurvesSendNothing) {
  ModuleRun();
  W->FItemMask = itChannel;
  TestChannel(*W);
  EXPECT_TRUE(SentBodies().empty());
  EXPECT_EQ(W->FResendable, 0);

  StationRun();
  Station.SignalCurves = true;
  TestChannel(*W);
  EXPECT_TRUE(SentBodies().empty());
  EXPECT_TRUE(Window.Log.empty());
}

// Only the clock can end the item here. The clock 25 minus the start 5 reaches the 20-second
// timeout, so the line's bracket and the cell both read 20.
TEST_F(Channel, TimesOutWhileTheCurvesMenuHoldsTheReport) {
  StationRun();
  Station.SignalCurves = true;
  Configure([](TestSettings& s) { s.Channel_Timeout = 20; });
  W->FItemMask = itChannel;
  W->FItemStart = 5;
  SetClock(25);
  TestChannel(*W);
  EXPECT_EQ(Window.Log, Bodies{"     Fail(Channel)!!   TimeOut!! [20]"});
  EXPECT_EQ(W->FResults.Channel.Text, "Timeout(20)");
  EXPECT_EQ(W->FFailCode, "Channel");
}

struct HalfCase {
  const char* name;
  std::vector<TGroup> first;
  std::vector<TGroup> second;
  TChannelHalf half;
  bool pass;
};

// Lets gtest print a case by its name rather than by its bytes.
void PrintTo(const HalfCase& c, std::ostream* os) { *os << c.name; }

class ChannelHalf : public Channel, public ::testing::WithParamInterface<HalfCase> {};

// Only the verdict is checked here; the chart heights have their own test below.
TEST_P(ChannelHalf, CountAndSpreadRules) {
  const HalfCase& c = GetParam();
  EXPECT_EQ(Check(Report(c.first, c.second), c.half), c.pass);
}

// Builds groups that differ only in carrier-to-noise, each with count 12 and Doppler 1500.
std::vector<TGroup> Cnrs(std::initializer_list<int> c1s) {
  std::vector<TGroup> out;
  for (int c : c1s) out.push_back({c});
  return out;
}

// Builds groups that differ only in Doppler, each with carrier-to-noise 42 and count 12.
std::vector<TGroup> Dopplers(std::initializer_list<int> c3s) {
  std::vector<TGroup> out;
  for (int d : c3s) out.push_back({42, 12, d});
  return out;
}

// Within the judged half, the carrier-to-noise spread must stay under 5: 40 to 44 passes and 40 to
// 45 fails. Every count must be at least 5. The Doppler spread must stay under 100, also across
// zero, so -50 to 50 fails. The other half's groups never matter, and a second half of only five
// groups fails.
INSTANTIATE_TEST_SUITE_P(
    Reports, ChannelHalf,
    ::testing::Values(
        HalfCase{"CnrSpreadFourPasses", Cnrs({40, 44, 42, 41, 43, 40}), Same(8), TChannelHalf::First, true},
        HalfCase{"CnrSpreadFiveFails", Cnrs({40, 45, 42, 41, 43, 40}), Same(8), TChannelHalf::First, false},
        HalfCase{"CountOfFourFailsTheHalf", {{42}, {42, 4}, {42}, {42}, {42}, {42}}, Same(8),
                 TChannelHalf::First, false},
        HalfCase{"CountOfFivePasses", Same(6, {42, 5}), Same(8), TChannelHalf::First, true},
        HalfCase{"DopplerSpreadNinetyNinePasses", Dopplers({1500, 1599, 1550, 1520, 1510, 1500}), Same(8),
                 TChannelHalf::First, true},
        HalfCase{"DopplerSpreadHundredFails", Dopplers({1500, 1600, 1550, 1520, 1510, 1500}), Same(8),
                 TChannelHalf::First, false},
        HalfCase{"NegativeDopplersSpreadHundredFails", Dopplers({-50, 50, 0, 0, 0, 0}), Same(8),
                 TChannelHalf::First, false},
        HalfCase{"FirstHalfIgnoresTheSecond", Same(6), Cnrs({30, 50, 42, 42, 42, 42, 42, 42}),
                 TChannelHalf::First, true},
        HalfCase{"SecondHalfIgnoresTheFirst", Same(6, {42, 1}), Same(8), TChannelHalf::Second, true},
        HalfCase{"SecondHalfCnrSpreadFive", Same(6), Cnrs({40, 42, 42, 42, 42, 42, 42, 45}),
                 TChannelHalf::Second, false},
        HalfCase{"SecondHalfCountOfFour", Same(6), {{42}, {42}, {42}, {42}, {42}, {42}, {42}, {42, 4}},
                 TChannelHalf::Second, false},
        HalfCase{"ShortReportFailsTheSecondHalf", Same(6), Same(5), TChannelHalf::Second, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each of the 14 bars gets Id i+1 and a height of carrier-to-noise minus 3, so 42 gives 39 and 44
// gives 41. After the second half, the first six bars get their first-half heights back.
// Second-half values below 3 stay as read, so 3 gives 0, 4 gives 1, and 2 and 1 stay 2 and 1.
TEST_F(Channel, ChartHeightsAreTheCarrierToNoiseMinusThreeAndTheFirstHalfIsKept) {
  ASSERT_TRUE(Check(Report(Cnrs({42, 43, 44, 42, 43, 44}), Same(8)), TChannelHalf::First));
  for (int i = 0; i < 14; ++i) EXPECT_EQ(W->FGpsSats[static_cast<std::size_t>(i)].Id, i + 1);
  EXPECT_EQ(W->FGpsSats[0].Cnr, 39);
  EXPECT_EQ(W->FGpsSats[2].Cnr, 41);
  EXPECT_EQ(W->FGpsSats[6].Cnr, 0);  // not read in the first half

  W->FGlonassSats[3] = {70, 40};
  ASSERT_TRUE(Check(Report(Same(6), Cnrs({2, 3, 4, 2, 3, 4, 2, 1})), TChannelHalf::Second));
  EXPECT_EQ(W->FGpsSats[0].Cnr, 39);  // first half restored for the chart
  EXPECT_EQ(W->FGpsSats[2].Cnr, 41);
  EXPECT_EQ(W->FGpsSats[6].Cnr, 2);   // below 3: drawn as it is
  EXPECT_EQ(W->FGpsSats[7].Cnr, 0);
  EXPECT_EQ(W->FGpsSats[8].Cnr, 1);
  EXPECT_EQ(W->FGpsSats[13].Cnr, 1);
  EXPECT_EQ(W->FGlonassSats[3].Id, 0);  // the channel chart has no GLONASS bars
}

// A failing first half keeps stage 1 and clears FAwaiting, so the next report is judged again. A
// pass moves to stage 2, and the report arriving at stage 2 moves to 3 even though its second half
// fails. At stage 3, the pass at clock 14 less start 10 logs and stores 4 seconds, drops only
// itChannel, restarts the next item's clock at 14 and purges once.
TEST_F(Channel, ReportsStepThroughBothHalvesUntilThePass) {
  StationRun();
  W->FItemMask = itChannel | itColdStart;
  W->FItemStart = 10;
  const std::string good = Report(Same(6), Same(8));
  const std::string badFirst = Report(Cnrs({40, 45, 42, 41, 43, 40}), Same(8));
  const std::string badSecond = Report(Same(6), Cnrs({30, 42, 42, 42, 42, 42, 42, 42}));

  W->FAwaiting = 1;
  Reply(badFirst);
  EXPECT_EQ(W->FAwaiting, 0);
  EXPECT_EQ(W->FStage, 1);
  Reply(badFirst);  // evaluated again on the next report
  EXPECT_EQ(W->FStage, 1);
  Reply(good);
  EXPECT_EQ(W->FStage, 2);
  Reply(badSecond);  // the report after the second set-up command
  EXPECT_EQ(W->FStage, 3);
  EXPECT_TRUE(Window.Log.empty());
  SetClock(14);
  Reply(good);
  EXPECT_EQ(Window.Log, Bodies{"     Pass!!   All Channel OK!!(4 secs)"});
  EXPECT_EQ(W->FResults.Channel.Text, "4");
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itColdStart});
  EXPECT_EQ(W->FItemStart, 14);
  EXPECT_EQ(W->FResult.load(), 1);
  EXPECT_EQ(Port->Purges, std::vector<unsigned>{PurgeAll});
}

struct RouteCase {
  const char* name;
  bool signalCurves;
  bool chkChannel;
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class ChannelRoute : public Channel, public ::testing::WithParamInterface<RouteCase> {};

// With the box off, or with the menu on, a report only clears FAwaiting and the stage stays 0.
TEST_P(ChannelRoute, ReportOnlyReArmsTheQueryUnlessTheBoxIsOnAndTheMenuOff) {
  Station.SignalCurves = GetParam().signalCurves;
  Station.ChkChannel = GetParam().chkChannel;
  W->FItemMask = itChannel;
  W->FAwaiting = 1;
  Reply(Report(Same(6), Same(8)));
  EXPECT_EQ(W->FAwaiting, 0);
  EXPECT_EQ(W->FStage, 0);
}

INSTANTIATE_TEST_SUITE_P(Routes, ChannelRoute,
                         ::testing::Values(RouteCase{"BoxOff", false, false},
                                           RouteCase{"BothOn", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A channel report that arrives while itSignal is also pending leaves stage 4 and the mask
// untouched.
TEST_F(Channel, AReportWhileAnotherItemIsCurrentLeavesItsStageAlone) {
  W->FItemMask = itSignal | itChannel;
  W->FStage = 4;
  Reply(Report(Same(6), Same(8)));
  EXPECT_EQ(W->FStage, 4);
  EXPECT_EQ(W->FItemMask.load(), itSignal | itChannel);
}

// In module-run, "$PKVZ816" passes the item on its own: clock 8 minus start 3 gives the 5 seconds.
// Once the mask is empty, a second report logs nothing and leaves FResult at 0.
TEST_F(Channel, ModuleReportPassesOnlyAPendingItem) {
  ModuleRun();
  W->FItemMask = itChannel;
  W->FItemStart = 3;
  SetClock(8);
  Reply("$PKVZ816");
  EXPECT_EQ(Window.Log, Bodies{"     Pass!!   All Channel OK!!(5 secs)"});
  EXPECT_EQ(W->FItemMask.load(), 0u);

  W->FResult = 0;
  Reply("$PKVZ816");
  EXPECT_EQ(Window.Log.size(), 1u);
  EXPECT_EQ(W->FResult.load(), 0);
}

}  // namespace
}  // namespace veltora::testing
