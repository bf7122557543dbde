// XTAL calibration and RTC check on a fake port with a hand clock: the one
// command each sends (in both modes), the result replies with every log
// line, cell and record field word for word, the replies that must change
// nothing, the timeouts with their fail codes, and a stopped run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "items/clock_tests.h"
#include "items/item_procedures.h"
#include "items/reply_seams.h"
#include "receiver_fixture.h"

namespace veltora::testing {
namespace {

using Bodies = std::vector<std::string>;
using Lines = std::vector<std::string>;

// Chooses which of the fixture's two run modes a case sets up.
enum class TMode { StationRun, ModuleRun };

class Clock : public ReceiverFixture {
 protected:
  // These fail codes and timeouts are the ones the failure and timeout cases below expect word for
  // word.
  Clock() {
    Configure([](TestSettings& s) {
      s.XTAL_FailCode = "CfgXtal";
      s.XTAL_Timeout = 90;
      s.RTC_FailCode = "CfgRtc";
      s.RTC_Timeout = 5;
    });
  }
  // Switches to station-run or module-run, as the case asks.
  void Mode(TMode m) { m == TMode::StationRun ? StationRun() : ModuleRun(); }
};

// --- the command -------------------------------------------------------------

struct CommandCase {
  // One item per case: its mask bit, the procedure that runs it, the header it logs and the
  // command body it sends.
  const char* name;
  ItemMask item;
  ItemProcedure procedure;
  const char* header;
  const char* command;
  TMode mode;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class ClockCommand : public Clock, public ::testing::WithParamInterface<CommandCase> {};

// Clock 40 is 2 seconds after the start 38, inside both timeouts, so the call sends. It sets
// FAwaiting and clears FResendable but keeps FSentAt at 3. A second call while awaiting neither
// sends, logs nor changes the mask.
TEST_P(ClockCommand, SendsItsCommandOnceWithItsHeaderInBothModes) {
  const CommandCase& c = GetParam();
  Mode(c.mode);
  W->FItemMask = c.item | itColdStart;
  W->FAwaiting = 0;
  // What the channel item before it left behind: re-sendable, sent long ago.
  W->FResendable = 1;
  W->FSentAt = 3;
  W->FItemStart = 38;
  SetClock(40);
  c.procedure(*W);
  EXPECT_EQ(Window.Log, Lines{c.header});
  EXPECT_EQ(SentBodies(), Bodies{c.command});
  EXPECT_EQ(W->FAwaiting, 1);
  EXPECT_EQ(W->FResendable, 0);  // the run loop's re-send rule leaves it alone
  EXPECT_EQ(W->FSentAt, 3);

  c.procedure(*W);  // waiting for the result
  EXPECT_TRUE(SentBodies().empty());
  EXPECT_EQ(Window.Log.size(), 1u);
  EXPECT_EQ(W->FItemMask.load(), c.item | itColdStart);
}

// Each item sends the same command in both modes: "PKVZ830" for XTAL and "PKVZ601,4609" for RTC.
INSTANTIATE_TEST_SUITE_P(
    Items, ClockCommand,
    ::testing::Values(
        CommandCase{"Xtal_StationRun", itXTAL, &TestXtal, "[XTAL Calibration Test]", "PKVZ830", TMode::StationRun},
        CommandCase{"Xtal_ModuleRun", itXTAL, &TestXtal, "[XTAL Calibration Test]", "PKVZ830", TMode::ModuleRun},
        CommandCase{"Rtc_StationRun", itRTC, &TestRtc, "[RTC Test]", "PKVZ601,4609", TMode::StationRun},
        CommandCase{"Rtc_ModuleRun", itRTC, &TestRtc, "[RTC Test]", "PKVZ601,4609", TMode::ModuleRun}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the result replies ----------------------------------------------------------

struct ResultCase {
  const char* name;
  ItemMask mask;      // pending when the reply arrives
  const char* reply;  // with "$", without checksum
  bool passes;
  const char* line;
  const char* failCode;  // FFailCode afterwards
  ItemMask maskAfter;
  const char* xtalText;  // cells afterwards ("" and untested: null)
  const char* rtcText;
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class ClockResult : public Clock, public ::testing::WithParamInterface<ResultCase> {};

// FResult is preset to the opposite verdict, and the clock is 7 seconds past the start 100. So
// each expected 7 in a line or cell is the elapsed time.
TEST_P(ClockResult, JudgesTheItemWithItsLineCellAndFailCode) {
  const ResultCase& c = GetParam();
  StationRun();
  W->FItemMask = c.mask;
  W->FItemStart = 100;
  W->FAwaiting = 1;
  W->FStep = 2;
  W->FResult = c.passes ? 0 : 1;  // the verdict must come from the reply
  SetClock(107);
  Reply(c.reply);

  EXPECT_EQ(Window.Log, Lines{c.line});
  EXPECT_EQ(W->FResult.load(), c.passes ? 1 : 0);
  EXPECT_EQ(W->FFailCode, c.failCode);
  EXPECT_EQ(W->FItemMask.load(), c.maskAfter);
  EXPECT_EQ(W->FResults.Xtal.Tested, c.xtalText != nullptr);
  EXPECT_EQ(W->FResults.Xtal.Text, c.xtalText ? c.xtalText : "");
  EXPECT_EQ(W->FResults.Rtc.Tested, c.rtcText != nullptr);
  EXPECT_EQ(W->FResults.Rtc.Text, c.rtcText ? c.rtcText : "");
  // A pass restarts the item clock at the reply's time and clears FAwaiting; a fail leaves the
  // start at 100.
  if (c.passes) {
    EXPECT_EQ(W->FItemStart, 107);  // the next item's timeout starts now
    EXPECT_EQ(W->FAwaiting, 0);
  } else {
    EXPECT_EQ(W->FItemStart, 100);
  }
  EXPECT_EQ(Port->Purges, std::vector<unsigned>{PurgeAll});
}

// XTAL judges the third field of a reply whose first field starts with 1, so "12" counts: 1
// passes, while 0, 2 or nothing fails. RTC judges the third field of sub-command 4609, where 3
// passes and 1, 0 or nothing fails. A pass drops only its own bit and keeps the fail code "Abort".
// A fail empties the mask and marks its cell tested but empty, even when RTC fails while XTAL is
// current.
INSTANTIATE_TEST_SUITE_P(
    Replies, ClockResult,
    ::testing::Values(
        ResultCase{"XtalResultOnePassesWithItsSeconds", itXTAL | itRTC, "$PKVZ830,1,1", true,
                   "     Pass!!   XTAL Calibration Test : 7", "Abort", itRTC, "7", nullptr},
        ResultCase{"XtalResultZeroFails", itXTAL | itRTC, "$PKVZ830,1,0", false,
                   "    Fail!!   XTAL Calibration Test.", "CfgXtal", 0, "", nullptr},
        ResultCase{"XtalResultTwoFails", itXTAL, "$PKVZ830,1,2", false,
                   "    Fail!!   XTAL Calibration Test.", "CfgXtal", 0, "", nullptr},
        ResultCase{"XtalWithoutResultFails", itXTAL, "$PKVZ830,1", false,
                   "    Fail!!   XTAL Calibration Test.", "CfgXtal", 0, "", nullptr},
        ResultCase{"XtalFirstFieldStartingWithOneIsAResult", itXTAL, "$PKVZ830,12,1", true,
                   "     Pass!!   XTAL Calibration Test : 7", "Abort", 0, "7", nullptr},
        ResultCase{"RtcResultThreePassesWithoutSecondsInTheLine", itRTC | itColdStart, "$PKVZ701,4609,3",
                   true, "     Pass!!   RTC Test  ", "Abort", itColdStart, nullptr, "7"},
        ResultCase{"RtcResultOneFails", itRTC | itColdStart, "$PKVZ701,4609,1", false,
                   "    Fail!!   RTC Test.", "CfgRtc", 0, nullptr, ""},
        ResultCase{"RtcWithoutResultFails", itRTC, "$PKVZ701,4609", false, "    Fail!!   RTC Test.",
                   "CfgRtc", 0, nullptr, ""},
        ResultCase{"RtcJudgedWhileTheXtalItemIsStillCurrent", itXTAL | itRTC, "$PKVZ701,4609,3", true,
                   "     Pass!!   RTC Test  ", "Abort", itXTAL, nullptr, "7"},
        ResultCase{"RtcFailWhileTheXtalItemIsStillCurrentEndsTheRun", itXTAL | itRTC, "$PKVZ701,4609,0",
                   false, "    Fail!!   RTC Test.", "CfgRtc", 0, nullptr, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply that must leave every field as preset, with the mask that is pending when it arrives.
struct IgnoredCase {
  const char* name;
  ItemMask mask;
  const char* reply;
};

void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

class ClockIgnored : public Clock, public ::testing::WithParamInterface<IgnoredCase> {};

// Every field preset here is one a judged reply would change, so each must still hold its preset
// value.
TEST_P(ClockIgnored, ChangesNothing) {
  const IgnoredCase& c = GetParam();
  StationRun();
  W->FItemMask = c.mask;
  W->FItemStart = 100;
  W->FAwaiting = 1;
  W->FStep = 2;
  W->FResult = 1;
  SetClock(107);
  Reply(c.reply);
  EXPECT_TRUE(Window.Log.empty());
  EXPECT_EQ(W->FItemMask.load(), c.mask);
  EXPECT_EQ(W->FResult.load(), 1);
  EXPECT_EQ(W->FFailCode, "Abort");
  EXPECT_EQ(W->FItemStart, 100);
  EXPECT_EQ(W->FAwaiting, 1);
  EXPECT_EQ(W->FStep, 2);
  EXPECT_FALSE(W->FResults.Xtal.Tested);
  EXPECT_FALSE(W->FResults.Rtc.Tested);
  EXPECT_TRUE(Port->Purges.empty());
}

// A first field of 0 or 2, or no fields at all, is ignored, whereas "$PKVZ830,1" with no result
// fails. Replies for an item not in the mask, and RTC sub-command 4610, are ignored too.
INSTANTIATE_TEST_SUITE_P(
    Replies, ClockIgnored,
    ::testing::Values(IgnoredCase{"XtalResultWhileXtalIsNotPending", itRTC, "$PKVZ830,1,1"},
                      IgnoredCase{"XtalFailWhileXtalIsNotPending", itRTC, "$PKVZ830,1,0"},
                      IgnoredCase{"XtalFirstFieldNotOne", itXTAL, "$PKVZ830,0,1"},
                      IgnoredCase{"XtalFirstFieldTwo", itXTAL, "$PKVZ830,2,1"},
                      IgnoredCase{"XtalWithoutFields", itXTAL, "$PKVZ830"},
                      IgnoredCase{"RtcPassWhileRtcIsNotPending", itColdStart, "$PKVZ701,4609,3"},
                      IgnoredCase{"RtcFailWhileRtcIsNotPending", itColdStart, "$PKVZ701,4609,0"},
                      IgnoredCase{"RtcOtherSubCommand", itRTC, "$PKVZ701,4610,3"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- timeouts ------------------------------------------------------------------------

struct TimeoutCase {
  // secondsAfterStart is added to the start 100. Line and cellText are null for cases that must
  // not time out.
  const char* name;
  ItemMask item;
  ItemProcedure procedure;
  int secondsAfterStart;
  bool timesOut;
  const char* line;
  const char* cellText;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class ClockTimeout : public Clock, public ::testing::WithParamInterface<TimeoutCase> {};

// The item times out once the elapsed seconds reach its timeout: XTAL still waits at 89 and fails
// at 90. The log's bracket shows the elapsed seconds, 93 when later, while the cell keeps the
// configured 90.
TEST_P(ClockTimeout, EndsTheRunAtItsConfiguredSecondWithItsFailCode) {
  const TimeoutCase& c = GetParam();
  StationRun();
  W->FItemMask = c.item | itColdStart;
  W->FItemStart = 100;
  W->FAwaiting = 1;  // the command went out earlier
  SetClock(100 + c.secondsAfterStart);
  c.procedure(*W);
  EXPECT_TRUE(SentBodies().empty());
  // Picks the cell of the item under test; the other item's cell is not checked.
  const ResultCell& cell = c.item == itXTAL ? W->FResults.Xtal : W->FResults.Rtc;
  if (!c.timesOut) {
    EXPECT_TRUE(Window.Log.empty());
    EXPECT_EQ(W->FItemMask.load(), c.item | itColdStart);
    EXPECT_FALSE(cell.Tested);
    EXPECT_TRUE(Port->Purges.empty());
    return;
  }
  EXPECT_EQ(Window.Log, Lines{c.line});
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_EQ(W->FResult.load(), 0);
  EXPECT_EQ(W->FFailCode, c.item == itXTAL ? "CfgXtal" : "CfgRtc");
  EXPECT_TRUE(cell.Tested);
  EXPECT_EQ(cell.Text, c.cellText);
  EXPECT_EQ(Port->Purges, std::vector<unsigned>{PurgeAll});
}

// RTC's 5-second timeout follows the same rule: it still waits at 4 and fails at 5.
INSTANTIATE_TEST_SUITE_P(
    Items, ClockTimeout,
    ::testing::Values(
        TimeoutCase{"XtalOneSecondBefore", itXTAL, &TestXtal, 89, false, nullptr, nullptr},
        TimeoutCase{"XtalAtItsTimeout", itXTAL, &TestXtal, 90, true, "     Fail(CfgXtal)!!   TimeOut!! [90]",
                    "Timeout(90)"},
        TimeoutCase{"XtalLater", itXTAL, &TestXtal, 93, true, "     Fail(CfgXtal)!!   TimeOut!! [93]",
                    "Timeout(90)"},
        TimeoutCase{"RtcOneSecondBefore", itRTC, &TestRtc, 4, false, nullptr, nullptr},
        TimeoutCase{"RtcAtItsTimeout", itRTC, &TestRtc, 5, true, "     Fail(CfgRtc)!!   TimeOut!! [5]",
                    "Timeout(5)"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- a whole item: command, then result -------------------------------------------------

TEST_F(Clock, XtalThenRtcPassOneAfterTheOtherInModuleRun) {
  // XTAL starts at 10 and passes at 12, giving 2 seconds. Its pass restarts the item clock at 12,
  // so RTC passing at 13 stores 1 in its cell, though its line shows no seconds.
  ModuleRun();
  W->FItemMask = itXTAL | itRTC;
  W->FItemStart = 10;
  SetClock(10);
  TestXtal(*W);
  EXPECT_EQ(SentBodies(), Bodies{"PKVZ830"});
  SetClock(12);
  Reply("$PKVZ830,1,1");
  TestRtc(*W);
  EXPECT_EQ(SentBodies(), Bodies{"PKVZ601,4609"});
  SetClock(13);
  Reply("$PKVZ701,4609,3");
  EXPECT_EQ(Window.Log, (Lines{"[XTAL Calibration Test]", "     Pass!!   XTAL Calibration Test : 2",
                               "[RTC Test]", "     Pass!!   RTC Test  "}));
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_EQ(W->FResult.load(), 1);
  EXPECT_EQ(W->FResults.Xtal.Text, "2");
  EXPECT_EQ(W->FResults.Rtc.Text, "1");
}

// --- a stopped run ------------------------------------------------------------------------

TEST_F(Clock, AResultAfterAStopChangesNothing) {
  // After RequestRunStop, a passing XTAL reply and a failing RTC reply are both ignored: no line,
  // the fail code stays "Abort", no cell is tested and nothing is purged.
  W->FItemMask = itXTAL | itRTC;
  W->RequestRunStop(false);
  Reply("$PKVZ830,1,1");
  Reply("$PKVZ701,4609,0");
  EXPECT_TRUE(Window.Log.empty());
  EXPECT_EQ(W->FFailCode, "Abort");
  EXPECT_FALSE(W->FResults.Xtal.Tested);
  EXPECT_FALSE(W->FResults.Rtc.Tested);
  EXPECT_TRUE(Port->Purges.empty());
}

TEST_F(Clock, AStoppedRunSendsNothingAndTimesOutNothing) {
  // Once the run is stopped, neither procedure sends. At 1000 seconds past a start of 0, beyond
  // both timeouts, neither logs a timeout either.
  for (ItemProcedure p : {&TestXtal, &TestRtc}) {
    W->FItemMask = itXTAL | itRTC;
    W->FItemStart = 0;
    SetClock(1000);
    W->RequestRunStop(false);
    p(*W);
    EXPECT_TRUE(SentBodies().empty());
    EXPECT_TRUE(Window.Log.empty());
    EXPECT_EQ(W->FAwaiting, 0);
    EXPECT_EQ(W->FFailCode, "Abort");
  }
}

}  // namespace
}  // namespace veltora::testing
