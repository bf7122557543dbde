// Cold and hot start: their restart commands in both modes, the fix hook
// with its GLONASS condition and its own guard, the pause before the hot
// start, the lines and cells, and the timeouts.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "items/item_procedures.h"
#include "items/ttff_tests.h"
#include "receiver_fixture.h"

namespace veltora::testing {
namespace {

using Bodies = std::vector<std::string>;

// Plain fixture: each test sets FItemMask, FStage, FAwaiting and the clock by hand, then calls one
// procedure or OnFix directly.
class Ttff : public ReceiverFixture {};

// One run mode per case: moduleRunMode is written to Station.ModuleRunMode, and name only labels
// the case.
struct ModeCase {
  const char* name;
  std::int32_t moduleRunMode;
};

// gtest uses this overload, so a failing case prints its name rather than the struct's bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ColdStartCommands : public ReceiverFixture, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ColdStartCommands, RestartThenArmTheClockInBothModes) {
  Station.ModuleRunMode = GetParam().moduleRunMode;
  W->FItemMask = itColdStart;
  // A nonzero carry length shows that starting the cold start empties it; it is checked as 0
  // below.
  W->FLines.FCarryLen = 3;
  SetClock(40);
  TestColdStart(*W);
  EXPECT_EQ(Window.Log, Bodies{"[Cold Start TTFF]"});
  // All three modes, -1 included, expect the same three bodies in this order.
  EXPECT_EQ(SentBodies(), (Bodies{"PKVZ103", "PKVZ809", "PKVZ220,1000"}));
  EXPECT_EQ(W->FStage, 1);
  EXPECT_EQ(W->FAwaiting, 1);
  // FSentAt takes the clock at sending, 40. FResendable 0 means these commands are not repeated.
  EXPECT_EQ(W->FSentAt, 40);
  EXPECT_EQ(W->FResendable, 0);
  EXPECT_EQ(W->FLines.FCarryLen, 0u);
  // Only the receive side is purged, and only once.
  EXPECT_EQ(Port->Purges, std::vector<unsigned>{PurgeRx});
  // FAwaiting is still 1, so a second call sends nothing.
  TestColdStart(*W);
  EXPECT_TRUE(SentBodies().empty());
}

TEST_P(ColdStartCommands, HotStartRestartsHotAndLimitsTheOutput) {
  Station.ModuleRunMode = GetParam().moduleRunMode;
  W->FItemMask = itHotStart;
  TestHotStart(*W);
  EXPECT_EQ(Window.Log, Bodies{"[Hot Start TTFF]"});
  // The last body has nineteen fields, the same count as the NMEA rate text checked in
  // version_items_test.cpp.
  EXPECT_EQ(SentBodies(), (Bodies{"PJRC101", "PKVZ220,1000",
                                  "PKVZ314,0,1,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0"}));
  EXPECT_EQ(W->FStage, 1);
  EXPECT_EQ(W->FAwaiting, 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, ColdStartCommands,
                         ::testing::Values(ModeCase{"StationRun", 0}, ModeCase{"ModuleRun", 1},
                                           ModeCase{"BeforeAnyAcknowledgement", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Elapsed time is the clock minus FItemStart: 17 - 10 = 7. It is shown in both the line and the
// cell.
TEST_F(Ttff, ColdStartPassesOnTheFirstValidFix) {
  W->FItemMask = itColdStart | itSerialNo;
  W->FItemStart = 10;
  W->FStage = 1;
  W->FAwaiting = 1;
  SetClock(17);
  OnFix(*W);
  EXPECT_EQ(Window.Log, Bodies{"     Pass!!   Cold Start TTFF : 7"});
  EXPECT_EQ(W->FResults.ColdTtff.Text, "7");
  EXPECT_TRUE(W->FResults.ColdTtff.Tested);
  // Only the cold-start bit is cleared; itSerialNo stays for the next item.
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itSerialNo});
  EXPECT_EQ(W->FStage, 0);
  EXPECT_EQ(W->FAwaiting, 0);
  // FItemStart is restamped to the fix time, so the next item times from 17.
  EXPECT_EQ(W->FItemStart, 17);
  EXPECT_EQ(W->FResult.load(), 1);
  EXPECT_EQ(Port->Purges, std::vector<unsigned>{PurgeAll});
}

// One fix scenario with GlonassFix on. counts is the verdict expected from the used and received
// lists.
struct GlonassCase {
  const char* name;
  std::vector<std::int32_t> used;             // "$GNGSA" list
  std::vector<std::pair<int, int>> received;  // "$GLGSV" slots id, cnr
  bool counts;
};

void PrintTo(const GlonassCase& c, std::ostream* os) { *os << c.name; }

class GlonassFixCondition : public ReceiverFixture, public ::testing::WithParamInterface<GlonassCase> {};

TEST_P(GlonassFixCondition, FixCountsOnlyWithAGlonassSatelliteUsedAndReceived) {
  const GlonassCase& c = GetParam();
  Configure([](TestSettings& s) { s.GlonassFix = true; });
  W->FItemMask = itColdStart;
  W->FItemStart = 10;
  W->FStage = 1;
  // Entries are written from index 0; slots past the list keep what the fixture set.
  for (std::size_t i = 0; i < c.used.size(); ++i) W->FGlonassUsed[i] = c.used[i];
  for (std::size_t i = 0; i < c.received.size(); ++i)
    W->FGlonassSats[i] = {c.received[i].first, c.received[i].second};
  SetClock(22);
  OnFix(*W);
  EXPECT_EQ(GlonassInFix(*W), c.counts);
  if (c.counts) {
    // 22 - 10 = 12 seconds, tagged "(Glonass)" in both the line and the cell.
    EXPECT_EQ(Window.Log, Bodies{"     Pass!!   Cold Start TTFF(Glonass) : 12(Glonass)"});
    EXPECT_EQ(W->FResults.ColdTtff.Text, "12(Glonass)");
    EXPECT_EQ(W->FItemMask.load(), 0u);
  } else {
    // A fix that does not count leaves the mask and FStage as they were, so the clock stays armed
    // for a later fix.
    EXPECT_TRUE(Window.Log.empty());
    EXPECT_EQ(W->FItemMask.load(), ItemMask{itColdStart});
    EXPECT_EQ(W->FStage, 1);
  }
}

// A used number of 99 counts and 100 does not. A received entry counts with a cnr of 1 to 59, but
// not 0 or 60. The edge case passes with used 99 and received 65, so the two lists need not name
// the same satellite.
INSTANTIATE_TEST_SUITE_P(
    Fixes, GlonassFixCondition,
    ::testing::Values(GlonassCase{"UsedAndReceived", {0, 0, 70, 81}, {{70, 45}}, true},
                      GlonassCase{"OnlyGpsUsed", {1, 12}, {{70, 45}, {81, 40}}, false},
                      GlonassCase{"UsedButNoneReceived", {70}, {}, false},
                      GlonassCase{"ReceivedAtSixtyIsTooStrong", {70}, {{70, 60}}, false},
                      GlonassCase{"ReceivedAtFiftyNine", {70}, {{70, 59}}, true},
                      GlonassCase{"ReceivedWithoutSignal", {70}, {{70, 0}}, false},
                      GlonassCase{"EdgesOfTheNumberRange", {99}, {{65, 1}}, true},
                      GlonassCase{"BeyondTheNumberRange", {100}, {{100, 40}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ttff, ColdStartTimeoutWithGlonassNamesItInCellAndCode) {
  Configure([](TestSettings& s) {
    s.GlonassFix = true;
    s.ColdStart_Timeout = 90;
  });
  W->FItemMask = itColdStart;
  W->FItemStart = 10;
  W->FAwaiting = 1;
  W->FStage = 1;
  // 99 - 10 = 89 s is below the 90 s timeout, so nothing happens yet.
  SetClock(99);
  TestColdStart(*W);
  EXPECT_TRUE(Window.Log.empty());
  // The timeout fires at 90 s elapsed, so it triggers when elapsed time reaches the setting, not
  // only once it passes it.
  SetClock(100);
  TestColdStart(*W);
  EXPECT_EQ(Window.Log, Bodies{"     Fail(CTTFF(Glonass))!!   TimeOut!! [90]"});
  EXPECT_EQ(W->FResults.ColdTtff.Text, "Timeout(Glonass)(90)");
  EXPECT_EQ(W->FFailCode, "CTTFF(Glonass)");
}

// Without GlonassFix, the cell and the fail code carry no "(Glonass)" tag.
TEST_F(Ttff, ColdStartTimeoutWithoutGlonass) {
  Configure([](TestSettings& s) { s.ColdStart_Timeout = 90; });
  W->FItemMask = itColdStart;
  W->FAwaiting = 1;
  SetClock(90);
  TestColdStart(*W);
  EXPECT_EQ(W->FResults.ColdTtff.Text, "Timeout(90)");
  EXPECT_EQ(W->FFailCode, "CTTFF");
}

TEST_F(Ttff, HotStartPassAndTimeout) {
  W->FItemMask = itHotStart;
  W->FItemStart = 50;
  W->FStage = 1;
  W->FAwaiting = 1;
  // 53 - 50 = 3 seconds.
  SetClock(53);
  OnFix(*W);
  EXPECT_EQ(Window.Log, Bodies{"     Pass!!   Hot Start TTFF : 3"});
  EXPECT_EQ(W->FResults.HotTtff.Text, "3");
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_EQ(W->FStage, 0);

  Window.Log.clear();
  Configure([](TestSettings& s) { s.HotStart_Timeout = 10; });
  W->FItemMask = itHotStart;
  W->FAwaiting = 1;
  // FItemStart is not set again here. 63 is ten seconds after the pass at 53, exactly the
  // configured timeout.
  SetClock(63);
  TestHotStart(*W);
  EXPECT_EQ(Window.Log, Bodies{"     Fail(HTTFF)!!   TimeOut!! [10]"});
  EXPECT_EQ(W->FResults.HotTtff.Text, "Timeout(10)");
}

TEST_F(Ttff, AFixWithoutTheArmedClockDoesNothing) {
  W->FItemMask = itColdStart | itHotStart;
  // FStage 0 means the clock is not armed, so OnFix ignores the fix and keeps both bits.
  W->FStage = 0;
  OnFix(*W);
  EXPECT_TRUE(Window.Log.empty());
  EXPECT_EQ(W->FItemMask.load(), itColdStart | itHotStart);
}

TEST_F(Ttff, ColdStartPassWaitsBeforeTheHotStartAndRestartsItsClock) {
  W->FItemMask = itColdStart | itHotStart;
  W->FItemStart = 10;
  W->FStage = 1;
  SetClock(15);
  OnFix(*W);  // the pause returns at once here
  EXPECT_EQ(Window.Log, Bodies{"     Pass!!   Cold Start TTFF : 5"});
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itHotStart});
  // There is one more purge than a cold-start pass makes when no hot start follows.
  EXPECT_EQ(Port->Purges, (std::vector<unsigned>{PurgeAll, PurgeAll}));

  // A second RMC line of the same chunk was routed with the armed clock; it
  // must not pass the hot start.
  OnFix(*W);
  // This fix adds no line and keeps itHotStart set.
  EXPECT_EQ(Window.Log.size(), 1u);
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itHotStart});
}

TEST_F(Ttff, ThePauseBeforeTheHotStartLastsThirtySeconds) {
  Station.SleepPercent = 5;  // 1.5 s stand for the 30 s
  W->FItemMask = itColdStart | itHotStart;
  W->FItemStart = 10;
  W->FStage = 1;
  SetClock(15);
  // Moves the clock while OnFix is still pausing on the test thread.
  std::thread clock([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SetClock(45);  // the station's clock moves on during the pause
  });
  const auto t0 = std::chrono::steady_clock::now();
  OnFix(*W);
  const auto waited = std::chrono::steady_clock::now() - t0;
  clock.join();
  // The pause lasts at least SleepPercent percent of kHotStartPauseMs, here 5 percent.
  EXPECT_GE(waited, std::chrono::milliseconds(kHotStartPauseMs * 5 / 100));
  // FItemStart takes the clock after the pause (45), not the fix time (15), so the hot start is
  // timed from the end of the pause.
  EXPECT_EQ(W->FItemStart, 45);
}

TEST_F(Ttff, AStopDuringThePauseEndsItAtOnce) {
  // Full-length pause, so only the stop can end it within the wait below.
  Station.SleepPercent = 100;
  W->FItemMask = itColdStart | itHotStart;
  W->FItemStart = 10;
  W->FStage = 1;
  SetClock(15);
  // OnFix runs on another thread, so this one can request the stop mid-pause.
  auto done = std::async(std::launch::async, [this] { OnFix(*W); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  W->RequestRunStop(true);
  // Generous: a pause that ignored the stop would take 30 s.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(W->FItemStart, 15);  // not restamped after a cut-short pause
  // Only the pass's purge happens; the second purge seen after a completed pause is missing.
  EXPECT_EQ(Port->Purges, std::vector<unsigned>{PurgeAll});
}

}  // namespace
}  // namespace veltora::testing
