// Acquisition, bit sync and signal quality on a fake port with a hand
// clock: the commands of each stage, the parser hooks, the oscillator and
// phase replies, the module's own reports, the statistics, every log line
// and cell word for word, and the timeouts with their fail codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "items/channel_tests.h"
#include "items/item_procedures.h"
#include "items/reply_seams.h"
#include "items/signal_tests.h"
#include "items/ttff_tests.h"
#include "receiver_fixture.h"

namespace veltora::testing {
namespace {

using Bodies = std::vector<std::string>;
// The set-up body sent by the acquisition, bit-sync and signal stages ahead of their own commands.
// Tests compare it word for word with the sent bodies, so it must match the body the procedures
// build exactly.
const std::string kRmcGsvOnly = "PKVZ314,0,1,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0";

// An empty subclass of ReceiverFixture that gives the plain tests of this file one suite name;
// each parameterized suite below derives from the fixture separately.
class Signal : public ReceiverFixture {};

// --- acquisition ---------------------------------------------------------

TEST_F(Signal, AcquisitionRestartsTheModuleThenNamesTheSatelliteAfterItsStartUpMessage) {
  // Commands go out only in station run; the module-run test below shows the same first call
  // sending nothing.
  StationRun();
  W->FItemMask = itAcquisition;
  W->FStep = 0;
  // FStep 0 is the entry step. It logs the header, sends the restart command, then awaits a reply
  // with FAwaiting 1 and leaves FResendable at 0.
  TestAcquisition(*W);
  EXPECT_EQ(Window.Log, Bodies{"[Acquisition Time]"});
  EXPECT_EQ(SentBodies(), Bodies{"PKVZ104"});
  EXPECT_EQ(W->FStep, 1);
  EXPECT_EQ(W->FAwaiting, 1);
  EXPECT_EQ(W->FResendable, 0);

  // While FAwaiting is set the step does not advance, and the restart command is not sent a second
  // time.
  TestAcquisition(*W);  // waiting for the module
  EXPECT_TRUE(SentBodies().empty());

  // Here only the module's start-up message moves FStep from 1 to 2; no procedure call or clock
  // change comes in between.
  Reply("$PKVZ010,001");
  EXPECT_EQ(W->FStep, 2);
  SetClock(3);
  // Clock 3 becomes FSentAt. The carry of five bytes puts leftover input in the line buffer, to
  // show that step 2 drops it.
  W->FLines.FCarryLen = 5;
  TestAcquisition(*W);
  // Step 2 sends the set-up pair and then names satellite 29. FStep stays 2, since the verdict
  // arrives later through the slot hook and not through this procedure.
  EXPECT_EQ(SentBodies(), (Bodies{"PKVZ220,1000", kRmcGsvOnly, "PKVZ805,29"}));
  EXPECT_EQ(W->FSentAt, 3);
  EXPECT_EQ(W->FAwaiting, 1);
  EXPECT_EQ(W->FStep, 2);
  EXPECT_EQ(W->FLines.FCarryLen, 0u);  // nothing from before the command is parsed
  // Only the receive side is purged, together with the FCarryLen reset; outgoing data is left
  // alone.
  EXPECT_EQ(Port->Purges, std::vector<unsigned>{PurgeRx});
  // The header is printed once, on step 0, and not again on later steps.
  EXPECT_EQ(Window.Log.size(), 1u);
}

TEST_F(Signal, AcquisitionInModuleRunSendsNothingAndPrintsNoHeader) {
  ModuleRun();
  W->FItemMask = itAcquisition;
  W->FStep = 0;
  // In module run the entry step neither writes to the port nor logs, so a module-run item shows
  // no header at all.
  TestAcquisition(*W);
  EXPECT_TRUE(SentBodies().empty());
  EXPECT_TRUE(Window.Log.empty());
}

// One timing case for CheckAcquisition: seconds after FItemStart, the reported satellite and CNR,
// the pending mask, and whether the report should count.
struct AcqSlotCase {
  const char* name;
  int secondsAfterStart;
  int id;
  int cnr;
  ItemMask mask;
  bool counts;
};

// gtest prints parameter values through PrintTo, so printing only the name keeps failure output
// short and readable.
void PrintTo(const AcqSlotCase& c, std::ostream* os) { *os << c.name; }

class AcquisitionSlot : public ReceiverFixture, public ::testing::WithParamInterface<AcqSlotCase> {};

TEST_P(AcquisitionSlot, CountsOnlyTheTestSatelliteAfterTheFirstFullSecondAndBeforeTheTimeout) {
  const AcqSlotCase& c = GetParam();
  StationRun();
  // With timeout 10 and FItemStart 100, elapsed 0 and 1 do not count, elapsed 2 through 9 count,
  // and elapsed 10 no longer does.
  Configure([](TestSettings& s) { s.AcqTime_Timeout = 10; });
  W->FItemMask = c.mask;
  W->FItemStart = 100;
  W->FStep = 2;
  SetClock(100 + c.secondsAfterStart);
  // The return value, the Tested flag and the cleared itAcquisition bit must agree: a counted
  // report sets all three, and a refused one sets none.
  EXPECT_EQ(CheckAcquisition(*W, c.id, c.cnr), c.counts);
  EXPECT_EQ(W->FResults.AcqTime.Tested, c.counts);
  EXPECT_EQ((W->FItemMask.load() & itAcquisition) == 0, c.counts);
}

// Case rules: satellite 28 is not the one named, and a CNR of 0 is refused. A pending itVersion
// keeps the report from counting, while pending itSignal and itColdStart do not.
INSTANTIATE_TEST_SUITE_P(
    Slots, AcquisitionSlot,
    ::testing::Values(AcqSlotCase{"AtTheStart", 0, 29, 40, itAcquisition, false},
                      AcqSlotCase{"InTheFirstFullSecond", 1, 29, 40, itAcquisition, false},
                      AcqSlotCase{"OneSecondLater", 2, 29, 40, itAcquisition, true},
                      AcqSlotCase{"LastSecondBeforeTimeout", 9, 29, 40, itAcquisition, true},
                      AcqSlotCase{"AtTheTimeout", 10, 29, 40, itAcquisition, false},
                      AcqSlotCase{"OtherSatellite", 5, 28, 40, itAcquisition, false},
                      AcqSlotCase{"NotTracked", 5, 29, 0, itAcquisition, false},
                      AcqSlotCase{"VersionStillPending", 5, 29, 40, itAcquisition | itVersion, false},
                      AcqSlotCase{"LaterItemsPendingToo", 5, 29, 40,
                                  itAcquisition | itSignal | itColdStart, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Signal, AcquisitionPassLineCellAndRecord) {
  StationRun();
  // itBitSync is pending as well, to show that a pass removes only the acquisition bit.
  W->FItemMask = itAcquisition | itBitSync;
  W->FItemStart = 100;
  W->FStep = 2;
  W->FAwaiting = 1;
  // Clock 104 minus FItemStart 100 gives the 4 seconds in the line and the "4" in the cell.
  SetClock(104);
  EXPECT_TRUE(Slot(29, 35));  // the parser stops: the slot is not stored
  EXPECT_EQ(Window.Log, Bodies{"     Pass!!   Acq SV(29) in 4 sec(s)."});
  EXPECT_EQ(W->FResults.AcqTime.Text, "4");
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itBitSync});
  // FItemStart moves to the pass time, so the next item's timeout counts from 104. The pass also
  // clears FStep and FAwaiting and purges the port both ways.
  EXPECT_EQ(W->FItemStart, 104);
  EXPECT_EQ(W->FStep, 0);
  EXPECT_EQ(W->FAwaiting, 0);
  EXPECT_EQ(W->FResult.load(), 1);
  EXPECT_EQ(Port->Purges, std::vector<unsigned>{PurgeAll});
}

TEST_F(Signal, AcquisitionInModuleRunHoldsTheSlotAndWaitsForTheModulesReport) {
  ModuleRun();
  W->FItemMask = itAcquisition;
  W->FItemStart = 100;
  SetClock(104);
  // In module run the slot still stops the parser, but no verdict is logged and itAcquisition
  // stays pending.
  EXPECT_TRUE(Slot(29, 35));
  EXPECT_TRUE(Window.Log.empty());
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itAcquisition});

  SetClock(106);
  // The module's own report gives the verdict. It is timed 106 − 100 = 6 seconds, measured to the
  // report and not to the slot seen at 104.
  Reply("$PKVZ813");
  EXPECT_EQ(Window.Log, Bodies{"     Pass!!   Acq SV(29) in 6 sec(s)."});
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_EQ(W->FResult.load(), 1);
}

TEST_F(Signal, ModuleAcquisitionReportForAnItemNotPendingChangesNothing) {
  W->FItemMask = itBitSync;
  W->FResult = 0;
  // Called directly with empty text and 0 while only itBitSync is pending; FResult keeps the value
  // set just above.
  OnModuleAcquisition(*W, "", 0);
  EXPECT_EQ(W->FResult.load(), 0);
  // The same report through the parser, with itAcquisition not in the mask, logs nothing and
  // records no result.
  Reply("$PKVZ813");
  EXPECT_TRUE(Window.Log.empty());
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itBitSync});
  EXPECT_FALSE(W->FResults.AcqTime.Tested);
}

TEST_F(Signal, AcquisitionTimesOutAtItsTimeout) {
  StationRun();
  Configure([](TestSettings& s) {
    s.AcqTime_Timeout = 10;
    s.AcqTime_FailCode = "Acq";
  });
  W->FItemMask = itAcquisition | itBitSync;
  W->FItemStart = 100;
  W->FStep = 2;
  W->FAwaiting = 1;
  // At 109 the elapsed time is 9, one below the timeout, so nothing happens. At 110 it equals the
  // timeout and the item fails.
  SetClock(109);
  TestAcquisition(*W);
  EXPECT_TRUE(Window.Log.empty());
  SetClock(110);
  TestAcquisition(*W);
  EXPECT_EQ(Window.Log, Bodies{"     Fail(Acq)!!   TimeOut!! [10]"});
  // The cell gets Timeout(n) with the configured timeout and the run takes the item's fail code.
  // The whole mask is cleared, itBitSync included, so no later item runs.
  EXPECT_EQ(W->FResults.AcqTime.Text, "Timeout(10)");
  EXPECT_EQ(W->FFailCode, "Acq");
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_EQ(W->FStep, 0);
}

// --- bit sync --------------------------------------------------------------

TEST_F(Signal, BitSyncConfiguresOnceThenAsksAgainAfterEveryReplyWithoutSync) {
  StationRun();
  W->FItemMask = itBitSync;
  W->FItemStart = 50;
  SetClock(50);
  // Bit sync sends the set-up pair in the reverse order of acquisition, then the sync query for
  // satellite 29, and marks itself resendable.
  TestBitSync(*W);
  EXPECT_EQ(Window.Log, Bodies{"[Bit Sync Time]"});
  EXPECT_EQ(SentBodies(), (Bodies{kRmcGsvOnly, "PKVZ220,1000", "PKVZ481,29"}));
  EXPECT_EQ(W->FStage, 1);
  EXPECT_EQ(W->FAwaiting, 1);
  EXPECT_EQ(W->FResendable, 1);

  // While a reply is awaited nothing goes out.
  TestBitSync(*W);
  EXPECT_TRUE(SentBodies().empty());
  // A reply of 0 clears FAwaiting without a verdict. The next call then resends only the query,
  // not the set-up pair.
  Reply("$PKVZ581,0");
  EXPECT_EQ(W->FAwaiting, 0);
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itBitSync});
  TestBitSync(*W);
  EXPECT_EQ(SentBodies(), Bodies{"PKVZ481,29"});

  SetClock(53);
  // A reply of 2 passes after 53 − 50 = 3 seconds; FStage returns to 0 and FItemStart moves to 53
  // for the next item.
  Reply("$PKVZ581,2");
  EXPECT_EQ(Window.Log, (Bodies{"[Bit Sync Time]", "     Pass!!   Bit Sync in 3 sec(s)."}));
  EXPECT_EQ(W->FResults.BitSync.Text, "3");
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_EQ(W->FStage, 0);
  EXPECT_EQ(W->FItemStart, 53);
  EXPECT_EQ(W->FResult.load(), 1);
  EXPECT_EQ(Port->Purges, std::vector<unsigned>{PurgeAll});
}

TEST_F(Signal, BitSyncInModuleRunSendsNothingAndPassesOnTheModulesReport) {
  ModuleRun();
  W->FItemMask = itBitSync | itSignal;
  W->FItemStart = 50;
  TestBitSync(*W);
  EXPECT_TRUE(SentBodies().empty());
  // In module run FResendable stays 0. The pass comes from the module's report at 52, 2 seconds
  // after FItemStart 50, and itSignal stays pending.
  EXPECT_EQ(W->FResendable, 0);
  SetClock(52);
  Reply("$PKVZ814");
  EXPECT_EQ(Window.Log, Bodies{"     Pass!!   Bit Sync in 2 sec(s)."});
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itSignal});
}

TEST_F(Signal, BitSyncTimesOut) {
  StationRun();
  Configure([](TestSettings& s) { s.BitSync_Timeout = 5; });
  W->FItemMask = itBitSync;
  W->FItemStart = 50;
  W->FStage = 1;
  W->FAwaiting = 1;
  // The elapsed time 55 − 50 = 5 equals the timeout, so this call fails the item; only the last
  // log line is checked.
  SetClock(55);
  TestBitSync(*W);
  EXPECT_EQ(Window.Log.back(), "     Fail(BitSync)!!   TimeOut!! [5]");
  EXPECT_EQ(W->FResults.BitSync.Text, "Timeout(5)");
  EXPECT_EQ(W->FFailCode, "BitSync");
}

// --- every receiver item's timeout --------------------------------------------

struct ReceiverTimeoutCase {
  const char* name;
  ItemMask item;
  // The item's step procedure. Each one takes the station record by reference, so one table of
  // cases drives all six items.
  void (*procedure)(TStationRecord&);
};

void PrintTo(const ReceiverTimeoutCase& c, std::ostream* os) { *os << c.name; }

class ReceiverTimeout : public ReceiverFixture, public ::testing::WithParamInterface<ReceiverTimeoutCase> {};

// Whatever the module still sends for a timed-out item must not reach the
// next run's parsers: the port is purged both ways, as after every timeout.
TEST_P(ReceiverTimeout, PurgesThePortBothWays) {
  const ReceiverTimeoutCase& c = GetParam();
  ModuleRun();  // nothing is sent: only the timeout acts
  Configure([](TestSettings& s) {
    // All six timeouts are set to 10, so the single clock value 111 is past each of them.
    s.AcqTime_Timeout = s.BitSync_Timeout = s.Signal_Timeout = 10;
    s.ColdStart_Timeout = s.HotStart_Timeout = s.Channel_Timeout = 10;
  });
  W->FItemMask = c.item;
  W->FItemStart = 100;
  // FStage 1 with FAwaiting 1 leaves the staged procedures mid-item, waiting on a reply that never
  // comes.
  W->FStage = 1;
  W->FAwaiting = 1;
  SetClock(111);
  c.procedure(*W);
  ASSERT_FALSE(Window.Log.empty());
  // Only the TimeOut!! marker is checked, since each item words the rest with its own code; the
  // streamed line is shown on failure.
  EXPECT_NE(Window.Log.back().find("TimeOut!!"), std::string::npos) << Window.Log.back();
  EXPECT_EQ(W->FItemMask.load(), 0u);
  // Each timeout does exactly one purge, covering both directions.
  EXPECT_EQ(Port->Purges, std::vector<unsigned>{PurgeAll});
}

INSTANTIATE_TEST_SUITE_P(
    Items, ReceiverTimeout,
    ::testing::Values(ReceiverTimeoutCase{"Acquisition", itAcquisition, TestAcquisition},
                      ReceiverTimeoutCase{"BitSync", itBitSync, TestBitSync},
                      ReceiverTimeoutCase{"Signal", itSignal, TestSignal},
                      ReceiverTimeoutCase{"Channel", itChannel, TestChannel},
                      ReceiverTimeoutCase{"ColdStart", itColdStart, TestColdStart},
                      ReceiverTimeoutCase{"HotStart", itHotStart, TestHotStart}),
    [](const auto& info) { return std::string(info.param.name); });

// --- signal quality: commands ------------------------------------------------

TEST_F(Signal, SignalStagesSendTheirCommandsInOrder) {
  StationRun();
  W->FItemMask = itSignal;
  // The first call logs the header and sends the set-up pair. FAwaiting stays 0 because stage 1
  // collects CNR samples from the parser rather than waiting on a reply.
  TestSignal(*W);
  EXPECT_EQ(Window.Log, Bodies{"[Signal Quality]"});
  EXPECT_EQ(SentBodies(), (Bodies{kRmcGsvOnly, "PKVZ220,1000"}));
  EXPECT_EQ(W->FStage, 1);
  EXPECT_EQ(W->FAwaiting, 0);
  EXPECT_EQ(W->FResendable, 1);

  TestSignal(*W);  // collecting samples: nothing to send
  EXPECT_TRUE(SentBodies().empty());

  // Four samples of satellite 29 move FStage to 2; the parser keeps going after each one, as Slot
  // returns false.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(Slot(29, 40));
  EXPECT_EQ(W->FStage, 2);
  // Stage 2 sends at clock 7, records it as FSentAt, then awaits oscillator replies in stage 3.
  SetClock(7);
  TestSignal(*W);
  // The first oscillator query follows the set-up without a pause.
  EXPECT_EQ(SentBodies(), (Bodies{"PKVZ801,29,400", "PKVZ480,29"}));
  EXPECT_EQ(W->FStage, 3);
  EXPECT_EQ(W->FSentAt, 7);
  EXPECT_EQ(W->FAwaiting, 1);

  // Forcing stage 4 with nothing awaited makes the next call send the single stage-4 command.
  W->FStage = 4;
  W->FAwaiting = 0;
  TestSignal(*W);
  EXPECT_EQ(SentBodies(), Bodies{"PKVZ651"});
}

TEST_F(Signal, SignalInModuleRunSendsNothing) {
  ModuleRun();
  W->FItemMask = itSignal;
  // In module run the signal procedure sends no command, prints no header and leaves FResendable
  // at 0.
  TestSignal(*W);
  EXPECT_TRUE(SentBodies().empty());
  EXPECT_TRUE(Window.Log.empty());
  EXPECT_EQ(W->FResendable, 0);
}

// --- carrier-to-noise statistics ----------------------------------------------

struct CnrCase {
  const char* name;
  std::vector<int> samples;  // 15
  float threshold;
  float dev;
  const char* mean;
  const char* deviation;
  bool pass;
};

void PrintTo(const CnrCase& c, std::ostream* os) { *os << c.name; }

class CnrStats : public ReceiverFixture, public ::testing::WithParamInterface<CnrCase> {};

TEST_P(CnrStats, MeanAndDeviationOfSamplesSixToFifteen) {
  const CnrCase& c = GetParam();
  Configure([&](TestSettings& s) {
    s.Signal_CNR_Threshold = c.threshold;
    s.Signal_CNR_Dev = c.dev;
  });
  // Samples go straight into FCnrSamples, bypassing the sampler and its gates.
  for (std::size_t i = 0; i < c.samples.size(); ++i) W->FCnrSamples[i] = c.samples[i];
  // Only samples six to fifteen (indices 5..14) are used, divided by ten. Repeated 39 and 41 give
  // mean 40.0 and deviation sqrt(10·1/10) = 1.0. Nine 40s and one 39 give mean 39.9 and deviation
  // sqrt((9·0.01+0.81)/10) = 0.3.
  EXPECT_EQ(CnrStatistics(*W, *W->Settings()), c.pass);
  EXPECT_EQ(W->FResults.Cnr.First, c.mean);
  EXPECT_EQ(W->FResults.Cnr.Second, c.deviation);
}

// A mean equal to the threshold passes, and so does a deviation equal to its limit. A zero sample
// is averaged in like any other: nine 40s and one 0 give mean 36.0 and deviation
// sqrt((9·16+1296)/10) = 12.0.
INSTANTIATE_TEST_SUITE_P(
    Samples, CnrStats,
    ::testing::Values(
        CnrCase{"FirstFiveNeverCount", {20, 20, 20, 20, 20, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40},
                40.0f, 1.0f, "40.0", "0.0", true},
        CnrCase{"AlternatingPassesAtItsLimits",
                {0, 0, 0, 0, 0, 39, 41, 39, 41, 39, 41, 39, 41, 39, 41}, 40.0f, 1.0f, "40.0", "1.0", true},
        CnrCase{"DeviationAboveLimit", {0, 0, 0, 0, 0, 39, 41, 39, 41, 39, 41, 39, 41, 39, 41}, 40.0f,
                0.9f, "40.0", "1.0", false},
        CnrCase{"MeanBelowThreshold", {45, 45, 45, 45, 45, 40, 40, 40, 40, 40, 40, 40, 40, 40, 39},
                40.0f, 1.0f, "39.9", "0.3", false},
        CnrCase{"ZeroSamplesCount", {40, 40, 40, 40, 40, 0, 40, 40, 40, 40, 40, 40, 40, 40, 40}, 30.0f,
                15.0f, "36.0", "12.0", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Signal, FifteenthSampleJudgesTheCnrAndCompletesTheItemWhenAllThreeAreIn) {
  StationRun();
  W->FItemMask = itSignal | itChannel;
  W->FItemStart = 10;
  // FStage 255, with the phase and oscillator results already Tested, makes the CNR verdict the
  // last of the three, so it completes the item.
  W->FStage = 255;
  W->FResults.PhaseError.Tested = true;
  W->FResults.Tcxo.Tested = true;
  SetClock(25);
  // Five samples of 20 fill the first slots, which the statistics ignore.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(Slot(29, 20));
  // Nine samples alternating from 39: 39, 41, 39 and so on.
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(Slot(29, i % 2 ? 41 : 39));
  EXPECT_FALSE(Slot(28, 10));  // another satellite is no sample
  EXPECT_EQ(W->FCnrCount, 14);
  // The fifteenth sample, 41, leaves five 39s and five 41s in positions six to fifteen, giving
  // mean 40.0 and deviation 1.0.
  EXPECT_TRUE(Slot(29, 41));  // the parser stops on the fifteenth
  EXPECT_EQ(Window.Log, Bodies{"     Pass!!   SV(29) CNR:40.0   ,Dev:1.0"});
  EXPECT_TRUE(W->FResults.Cnr.Tested);
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itChannel});
  EXPECT_EQ(W->FStage, 0);
  EXPECT_EQ(W->FItemStart, 25);
  EXPECT_EQ(W->FResult.load(), 1);
  // Once fifteen samples are in, further ones are neither stored nor counted, and the parser is
  // not stopped.
  EXPECT_FALSE(Slot(29, 41));  // no sixteenth
  EXPECT_EQ(W->FCnrCount, 15);
}

TEST_F(Signal, FailingCnrEndsTheRunWithItsCodeAndTheLineWithoutColon) {
  StationRun();
  W->FItemMask = itSignal | itChannel;
  // Fifteen samples of 38 give mean 38.0 and deviation 0.0, which the fixture's default threshold
  // refuses. The failure ends the run at once, even though phase and oscillator were never tested.
  for (int i = 0; i < 15; ++i) Slot(29, 38);
  // The fail line has no colon after CNR, while the pass line has one.
  EXPECT_EQ(Window.Log, Bodies{"     Fail(CNR)!!   SV(29) CNR38.0   ,Dev:0.0"});
  EXPECT_EQ(W->FFailCode, "CNR");
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_EQ(W->FResult.load(), 0);
}

struct SamplerGateCase {
  const char* name;
  ItemMask mask;
  bool moduleRun;
  int secondsAfterStart;
  bool taken;
};

void PrintTo(const SamplerGateCase& c, std::ostream* os) { *os << c.name; }

class CnrSampler : public ReceiverFixture, public ::testing::WithParamInterface<SamplerGateCase> {};

TEST_P(CnrSampler, TakesSamplesOnlyWhileTheSignalItemIsCurrentInStationRun) {
  const SamplerGateCase& c = GetParam();
  // Timeout 20 bounds sampling: elapsed 19 is still taken, and elapsed 20 is not.
  Configure([](TestSettings& s) { s.Signal_Timeout = 20; });
  Station.ModuleRunMode = c.moduleRun ? 1 : 0;
  W->FItemMask = c.mask;
  W->FItemStart = 100;
  SetClock(100 + c.secondsAfterStart);
  // One call either stores a sample, making FCnrCount 1, or is refused and leaves it at 0.
  AddCnrSample(*W, 29, 40);
  EXPECT_EQ(W->FCnrCount, c.taken ? 1 : 0);
}

// Samples are taken only in station run, only while itBitSync is not pending (a pending
// itColdStart does not matter), and only before the timeout.
INSTANTIATE_TEST_SUITE_P(
    Gates, CnrSampler,
    ::testing::Values(SamplerGateCase{"Current", itSignal | itColdStart, false, 3, true},
                      SamplerGateCase{"ModuleRun", itSignal, true, 3, false},
                      SamplerGateCase{"BitSyncStillPending", itSignal | itBitSync, false, 3, false},
                      SamplerGateCase{"LastSecond", itSignal, false, 19, true},
                      SamplerGateCase{"AtTheTimeout", itSignal, false, 20, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- oscillator ----------------------------------------------------------------

TEST_F(Signal, TenOscillatorSamplesGiveOffsetOfTheLastAndMeanDrift) {
  StationRun();
  W->FItemMask = itSignal;
  // Stage 3 awaits oscillator replies, and each reply clears FAwaiting so the next query can go
  // out.
  W->FStage = 3;
  for (int i = 0; i < 9; ++i) {
    W->FAwaiting = 1;
    // Nine replies alternating 96 and 192, starting with 96; no verdict comes before the tenth.
    Reply("$PKVZ580," + std::string(i % 2 ? "192" : "96"));
    EXPECT_EQ(W->FAwaiting, 0);
  }
  EXPECT_TRUE(Window.Log.empty());
  // The tenth reply, 192, gives an offset of 2.000, as ten 96s give 1.000 in a later test. With
  // samples swinging by 96 each time, the drift rate reads 1.000.
  Reply("$PKVZ580,192");
  EXPECT_EQ(Window.Log, Bodies{"     Pass!!   TCXO Drift(ppm):2.000   ,Drift rate(ppb):1.000"});
  EXPECT_TRUE(W->FResults.Tcxo.Tested);
  EXPECT_EQ(W->FResults.Tcxo.First, "2.000");
  EXPECT_EQ(W->FResults.Tcxo.Second, "1.000");
  // A pass moves to stage 4 and purges both ways, but itSignal stays pending until the phase and
  // CNR results are in too.
  EXPECT_EQ(W->FStage, 4);
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itSignal});
  EXPECT_EQ(Port->Purges, std::vector<unsigned>{PurgeAll});

  W->FAwaiting = 1;
  Reply("$PKVZ580,5000");  // after the tenth: ignored, but the query goes on
  EXPECT_EQ(W->FAwaiting, 0);
  // FTcxoCount stops at ten.
  EXPECT_EQ(W->FTcxoCount, 10);
  EXPECT_EQ(Window.Log.size(), 1u);
}

// One case of limits for offset and drift; the same ten samples always give offset 2.000 and drift
// 1.000.
struct TcxoCase {
  const char* name;
  float offsetLimit;
  float driftLimit;
  bool pass;
};

void PrintTo(const TcxoCase& c, std::ostream* os) { *os << c.name; }

class TcxoLimits : public ReceiverFixture, public ::testing::WithParamInterface<TcxoCase> {};

TEST_P(TcxoLimits, OffsetAndDriftAgainstTheirLimits) {
  const TcxoCase& c = GetParam();
  Configure([&](TestSettings& s) {
    s.Signal_TCXO_Offset = c.offsetLimit;
    s.Signal_TCXO_Drift = c.driftLimit;
  });
  StationRun();
  W->FItemMask = itSignal;
  W->FStage = 3;
  // Given the offset 2.000 and drift 1.000, limits of exactly 2.0 and 1.0 pass, while 1.9 for the
  // offset or 0.9 for the drift fails.
  for (int i = 0; i < 10; ++i) Reply("$PKVZ580," + std::string(i % 2 ? "192" : "96"));
  ASSERT_EQ(Window.Log.size(), 1u);
  if (c.pass) {
    EXPECT_EQ(W->FStage, 4);
    EXPECT_EQ(W->FResult.load(), 1);
  } else {
    EXPECT_EQ(Window.Log[0], "     Fail(TCXO)!!   TCXO Drift(ppm):2.000   ,Drift rate(ppb):1.000");
    EXPECT_EQ(W->FFailCode, "TCXO");
    EXPECT_EQ(W->FItemMask.load(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, TcxoLimits,
                         ::testing::Values(TcxoCase{"BothAtTheirLimits", 2.0f, 1.0f, true},
                                           TcxoCase{"OffsetBeyond", 1.9f, 7.0f, false},
                                           TcxoCase{"DriftBeyond", 2.5f, 0.9f, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sample that is no finite number fails the oscillator check at once with
// its fail code and a line naming the text; nothing of it reaches a cell.
struct RefusedSampleCase {
  const char* name;
  const char* sample;
  // A value of 9 makes the bad sample the tenth, and 0 makes it the first.
  int before;  // good samples before it
  const char* line;
};

void PrintTo(const RefusedSampleCase& c, std::ostream* os) { *os << c.name; }

class TcxoRefusedSample : public ReceiverFixture, public ::testing::WithParamInterface<RefusedSampleCase> {};

TEST_P(TcxoRefusedSample, FailsWithItsCodeAndSaysWhy) {
  const RefusedSampleCase& c = GetParam();
  StationRun();
  W->FItemMask = itSignal;
  W->FStage = 3;
  for (int i = 0; i < c.before; ++i) Reply("$PKVZ580,96");
  EXPECT_TRUE(Window.Log.empty());
  // A sample that is not a finite float is refused on arrival. The line shows its text, cut to 24
  // characters in the longest case, both cells read Invalid, and the run ends.
  Reply(std::string("$PKVZ580,") + c.sample);
  EXPECT_EQ(Window.Log, Bodies{c.line});
  EXPECT_EQ(W->FFailCode, "TCXO");
  EXPECT_EQ(W->FResult.load(), 0);
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_TRUE(W->FResults.Tcxo.Tested);
  EXPECT_EQ(W->FResults.Tcxo.First, "Invalid");
  EXPECT_EQ(W->FResults.Tcxo.Second, "Invalid");
  EXPECT_EQ(Port->Purges, std::vector<unsigned>{PurgeAll});
}

// 1e39 is finite as a double but above the largest float (about 3.4e38), so it is refused like
// inf; 1e999 is beyond even a double.
INSTANTIATE_TEST_SUITE_P(
    Samples, TcxoRefusedSample,
    ::testing::Values(
        RefusedSampleCase{"InfAsTheLast", "inf", 9, "     Fail(TCXO)!!   TCXO sample [inf] is not a finite number"},
        RefusedSampleCase{"InfAsTheFirst", "inf", 0, "     Fail(TCXO)!!   TCXO sample [inf] is not a finite number"},
        RefusedSampleCase{"MinusInf", "-inf", 4, "     Fail(TCXO)!!   TCXO sample [-inf] is not a finite number"},
        RefusedSampleCase{"Infinity", "infinity", 4,
                          "     Fail(TCXO)!!   TCXO sample [infinity] is not a finite number"},
        RefusedSampleCase{"Nan", "nan", 4, "     Fail(TCXO)!!   TCXO sample [nan] is not a finite number"},
        RefusedSampleCase{"BeyondAFloat", "1e39", 4, "     Fail(TCXO)!!   TCXO sample [1e39] is not a finite number"},
        RefusedSampleCase{"BeyondEveryRange", "1e999", 4,
                          "     Fail(TCXO)!!   TCXO sample [1e999] is not a finite number"},
        RefusedSampleCase{"LongTextIsCut", "infinityinfinityinfinityinfinity", 4,
                          "     Fail(TCXO)!!   TCXO sample [infinityinfinityinfinity] is not a finite number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Signal, FiniteSamplesWhoseDriftIsBeyondAFloatFailTheCheck) {
  StationRun();
  W->FItemMask = itSignal;
  W->FStage = 3;
  // Both ±3e38 are below the largest float, so every sample is accepted; only the drift computed
  // at the tenth comes out not finite.
  for (int i = 0; i < 10; ++i) Reply(std::string("$PKVZ580,") + (i % 2 ? "3e38" : "-3e38"));
  EXPECT_EQ(Window.Log, Bodies{"     Fail(TCXO)!!   TCXO drift is not a finite number"});
  EXPECT_EQ(W->FFailCode, "TCXO");
  // Only the drift cell is checked for Invalid here.
  EXPECT_EQ(W->FResults.Tcxo.Second, "Invalid");
}

TEST_F(Signal, SamplesAfterTheTenthAreIgnoredEvenWhenNotFinite) {
  StationRun();
  W->FItemMask = itSignal;
  W->FStage = 3;
  for (int i = 0; i < 10; ++i) Reply("$PKVZ580,96");
  ASSERT_EQ(W->FStage, 4);
  // An inf after the tenth is ignored: no new line, the offset stays 1.000 from the ten 96s, and
  // itSignal stays pending.
  Reply("$PKVZ580,inf");
  EXPECT_EQ(Window.Log.size(), 1u);
  EXPECT_EQ(W->FResults.Tcxo.First, "1.000");
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itSignal});
}

// --- phase -----------------------------------------------------------------------

struct PhaseCase {
  // One phase case: the raw reply value, the configured ratio limit, the expected cell text and
  // the verdict.
  const char* name;
  int raw;
  float ratio;
  const char* text;
  bool pass;
};

void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

class PhaseReply : public ReceiverFixture, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(PhaseReply, RatioOfSixtyFourWithTwoDecimals) {
  const PhaseCase& c = GetParam();
  Configure([&](TestSettings& s) { s.Signal_Phase_Ratio = c.ratio; });
  StationRun();
  W->FItemMask = itSignal;
  W->FStage = 4;
  W->FAwaiting = 1;
  // The raw value is divided by 64 and shown with two decimals: 48 gives 0.75, and 54 gives
  // 0.84375, shown as 0.84. FStage moves to 255 on pass or fail.
  Reply("$PKVZ751," + std::to_string(c.raw));
  EXPECT_EQ(W->FResults.PhaseError.Text, c.text);
  EXPECT_TRUE(W->FResults.PhaseError.Tested);
  EXPECT_EQ(W->FStage, 255);
  ASSERT_EQ(Window.Log.size(), 1u);
  if (c.pass) {
    EXPECT_EQ(Window.Log[0], std::string("     Pass!!   Phase Ratio:") + c.text);
    EXPECT_EQ(W->FAwaiting, 0);
    EXPECT_EQ(W->FItemMask.load(), ItemMask{itSignal});  // the CNR report completes it
  } else {
    EXPECT_EQ(Window.Log[0], std::string("     Fail(Phase)!!   Phase Ratio:") + c.text);
    EXPECT_EQ(W->FFailCode, "Phase");
    EXPECT_EQ(W->FItemMask.load(), 0u);
  }
}

// A ratio equal to the limit passes. A raw value above 64 shows 0.00 and fails, even against a
// limit of 0.5.
INSTANTIATE_TEST_SUITE_P(Values, PhaseReply,
                         ::testing::Values(PhaseCase{"PerfectRatio", 64, 1.0f, "1.00", true},
                                           PhaseCase{"AboveSixtyFourIsBroken", 65, 0.5f, "0.00", false},
                                           PhaseCase{"AtTheLimit", 48, 0.75f, "0.75", true},
                                           PhaseCase{"BelowTheLimit", 54, 0.85f, "0.84", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Signal, PhaseReplyWhileCurvesAreCheckedIsNotAVerdict) {
  // With SignalCurves set the phase reply is not judged: nothing is logged and PhaseError stays
  // untested.
  Station.SignalCurves = true;
  W->FItemMask = itSignal;
  Reply("$PKVZ751,64");
  EXPECT_FALSE(W->FResults.PhaseError.Tested);
  EXPECT_TRUE(Window.Log.empty());
}

// --- the whole item in station-run, and its timeout ------------------------------------

// The three results of the item in the orders a good module can produce
// them: the oscillator replies late, the phase reply late (after the
// fifteenth CNR sample), or everything as usual.
struct SignalOrderCase {
  const char* name;
  std::string order;  // 'c' fifteen CNR samples, 't' ten oscillator replies, 'p' the phase reply
};

void PrintTo(const SignalOrderCase& c, std::ostream* os) { *os << c.name; }

class SignalOrder : public ReceiverFixture, public ::testing::WithParamInterface<SignalOrderCase> {};

TEST_P(SignalOrder, TheLastResultToPassCompletesTheItem) {
  StationRun();
  Configure([](TestSettings& s) { s.Signal_Timeout = 20; });
  W->FItemMask = itSignal | itChannel;
  W->FItemStart = 0;
  // The first call sends the set-up and logs the header. The clock is then set to 16, so the
  // completing verdict shows as FItemStart 16.
  TestSignal(*W);
  SetClock(16);
  const std::string& order = GetParam().order;
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(W->FItemMask.load(), itSignal | itChannel) << "before result " << i;
    if (order[i] == 'c')
      for (int k = 0; k < 15; ++k) Slot(29, 40);
    if (order[i] == 't')
      for (int k = 0; k < 10; ++k) Reply("$PKVZ580,96");
    // A raw 60 gives a ratio of 60/64 = 0.9375.
    if (order[i] == 'p') Reply("$PKVZ751,60");
  }
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itChannel});
  EXPECT_EQ(W->FItemStart, 16);
  EXPECT_EQ(W->FAwaiting, 0);
  EXPECT_EQ(W->FStage, 0);
  EXPECT_EQ(W->FResult.load(), 1);
  ASSERT_EQ(Window.Log.size(), 4u);  // the header and three passes
  // Each line after the header must start with the pass prefix; rfind from position 0 checks only
  // the start.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(Window.Log[i].rfind("     Pass!!   ", 0), 0u) << Window.Log[i];
}

// Each order ends with a different result, showing that whichever comes last completes the item.
INSTANTIATE_TEST_SUITE_P(Orders, SignalOrder,
                         ::testing::Values(SignalOrderCase{"CnrLast", "tpc"},
                                           SignalOrderCase{"PhaseAfterTheFifteenthSample", "tcp"},
                                           SignalOrderCase{"OscillatorAfterTheFifteenthSample", "ctp"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SignalTimeoutCase {
  const char* name;
  // True marks a result as Tested before the timeout.
  bool phase, tcxo, cnr;  // already tested
  const char* code;
};

void PrintTo(const SignalTimeoutCase& c, std::ostream* os) { *os << c.name; }

class SignalTimeout : public ReceiverFixture, public ::testing::WithParamInterface<SignalTimeoutCase> {};

TEST_P(SignalTimeout, MissingResultsShowTheTimeoutAndTheLastMissingNamesTheCode) {
  const SignalTimeoutCase& c = GetParam();
  Configure([](TestSettings& s) { s.Signal_Timeout = 20; });
  StationRun();
  W->FItemMask = itSignal;
  W->FStage = 1;
  W->FResults.PhaseError.Tested = c.phase;
  W->FResults.Tcxo.Tested = c.tcxo;
  W->FResults.Cnr.Tested = c.cnr;
  // Clock 21 is past the timeout of 20.
  SetClock(21);
  TestSignal(*W);
  EXPECT_EQ(W->FFailCode, c.code);
  // The line carries 21 while each untested cell carries the configured 20; cells of results set
  // Tested beforehand keep their empty text.
  EXPECT_EQ(Window.Log.back(), std::string("     Fail(") + c.code + ")!!   TimeOut!! [21]");
  EXPECT_EQ(W->FResults.PhaseError.Text, c.phase ? "" : "Timeout(20)");
  EXPECT_EQ(W->FResults.Tcxo.Second, c.tcxo ? "" : "Timeout(20)");
  EXPECT_EQ(W->FResults.Cnr.First, c.cnr ? "" : "Timeout(20)");
  EXPECT_TRUE(W->FResults.PhaseError.Tested && W->FResults.Tcxo.Tested && W->FResults.Cnr.Tested);
}

// The code comes from the last untested result in the order phase, oscillator, CNR, so with only
// CNR in it is TCXO. With all three in the code reads Abort.
INSTANTIATE_TEST_SUITE_P(
    Missing, SignalTimeout,
    ::testing::Values(SignalTimeoutCase{"NothingIn", false, false, false, "CNR"},
                      SignalTimeoutCase{"OnlyPhaseIn", true, false, false, "CNR"},
                      SignalTimeoutCase{"OnlyCnrIn", false, false, true, "TCXO"},
                      SignalTimeoutCase{"OnlyPhaseMissing", false, true, true, "Phase"},
                      SignalTimeoutCase{"AllIn", true, true, true, "Abort"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- module-run results ------------------------------------------------------------------

struct ModuleSignalCase {
  const char* name;
  // Seven comma-separated fields follow the report header; f1 is the satellite, shown as SV(n).
  const char* fields;  // f1..f7
  std::vector<std::string> log;
  const char* code;
  bool phaseTested, tcxoTested, cnrTested;
  bool complete;
};

void PrintTo(const ModuleSignalCase& c, std::ostream* os) { *os << c.name; }

class ModuleSignal : public ReceiverFixture, public ::testing::WithParamInterface<ModuleSignalCase> {};

TEST_P(ModuleSignal, EvaluatesInOrderAndStopsAtTheFirstFailingResult) {
  const ModuleSignalCase& c = GetParam();
  // The limits are set so that the first case meets each one exactly.
  Configure([](TestSettings& s) {
    s.Signal_Phase_Ratio = 0.85f;
    s.Signal_TCXO_Offset = 2.5f;
    s.Signal_TCXO_Drift = 0.02f;
    s.Signal_CNR_Threshold = 40.0f;
    s.Signal_CNR_Dev = 1.0f;
  });
  ModuleRun();
  W->FItemMask = itSignal | itColdStart;
  W->FItemStart = 5;
  SetClock(9);
  // The first case shows the scales: f3 85 is phase 0.85, f4 2500 is offset 2.500, f5 20 is drift
  // 0.020, f6 4000 is CNR 40.0, and f7 100 is deviation 1.0.
  Reply(std::string("$PKVZ815,") + c.fields);
  EXPECT_EQ(Window.Log, c.log);
  EXPECT_EQ(W->FFailCode, c.code);
  EXPECT_EQ(W->FResults.PhaseError.Tested, c.phaseTested);
  EXPECT_EQ(W->FResults.Tcxo.Tested, c.tcxoTested);
  EXPECT_EQ(W->FResults.Cnr.Tested, c.cnrTested);
  if (c.complete) {
    EXPECT_EQ(W->FItemMask.load(), ItemMask{itColdStart});
    // A completed item moves FItemStart to the report time 9 and leaves itColdStart pending.
    EXPECT_EQ(W->FItemStart, 9);
    EXPECT_EQ(W->FStage, 0);
    EXPECT_EQ(W->FResult.load(), 1);
  } else {
    EXPECT_EQ(W->FResult.load(), 0);
  }
}

// Results are judged phase, oscillator, CNR, and the first failure leaves the rest untested. An
// offset of -2.501 fails against the limit 2.5. Only six fields judge nothing and leave the code
// at Abort.
INSTANTIATE_TEST_SUITE_P(
    Reports, ModuleSignal,
    ::testing::Values(
        ModuleSignalCase{"AllPassAtTheirLimits", "29,10,85,2500,20,4000,100",
                         {"     Pass!!   Phase Ratio:0.85",
                          "     Pass!!   TCXO Drift(ppm):2.500   ,Drift rate(ppb):0.020",
                          "     Pass!!   SV(29) CNR:40.0   ,Dev:1.0"},
                         "Abort", true, true, true, true},
        ModuleSignalCase{"PhaseFailsAndStops", "29,10,84,0,0,4200,50",
                         {"     Fail(Phase)!!   Phase Ratio:0.84"}, "Phase", true, false, false, false},
        ModuleSignalCase{"DriftFailsAndStops", "29,10,94,1031,21,4200,50",
                         {"     Pass!!   Phase Ratio:0.94",
                          "     Fail(TCXO)!!   TCXO Drift(ppm):1.031   ,Drift rate(ppb):0.021"},
                         "TCXO", true, true, false, false},
        ModuleSignalCase{"NegativeOffsetBeyond", "29,10,94,-2501,0,4200,50",
                         {"     Pass!!   Phase Ratio:0.94",
                          "     Fail(TCXO)!!   TCXO Drift(ppm):-2.501   ,Drift rate(ppb):0.000"},
                         "TCXO", true, true, false, false},
        ModuleSignalCase{"CnrMeanFails", "29,10,94,1031,20,3990,50",
                         {"     Pass!!   Phase Ratio:0.94",
                          "     Pass!!   TCXO Drift(ppm):1.031   ,Drift rate(ppb):0.020",
                          "     Fail(CNR)!!   SV(29) CNR39.9   ,Dev:0.5"},
                         "CNR", true, true, true, false},
        ModuleSignalCase{"MissingFieldJudgesNothing", "29,10,94,1031,20,4200", {}, "Abort", false,
                         false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Signal, ModuleReportsKeepTheInputTheModuleMaySendNext) {
  // Nothing asks for an unasked report again: a verdict on one must not
  // throw away the next one already on the line.
  ModuleRun();
  // Three items are pending, one for each report that follows, and together they empty the mask.
  W->FItemMask = itAcquisition | itBitSync | itSignal;
  Reply("$PKVZ813");
  Reply("$PKVZ814");
  Reply("$PKVZ815,29,10,94,1031,20,4200,50");
  EXPECT_EQ(W->FItemMask.load(), 0u);
  // The three reports make five purges, each of the outgoing side only, abort and clear. The
  // receive side is not purged, so input already received is kept.
  EXPECT_EQ(Port->Purges, std::vector<unsigned>(5, PurgeTxAbort | PurgeTxClear));
}

TEST_F(Signal, ModuleSignalResultsForAnItemNotPendingChangeNothing) {
  W->FItemMask = itColdStart;
  // itSignal is not pending, so the report is not judged at all.
  Reply("$PKVZ815,29,10,94,1031,20,4200,50");
  EXPECT_TRUE(Window.Log.empty());
  EXPECT_FALSE(W->FResults.PhaseError.Tested);
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itColdStart});
}

// --- a stopped run ------------------------------------------------------------------------

TEST_F(Signal, AVerdictAfterAStopThatEmptiedTheMaskChangesNothing) {
  W->FItemMask = 0;  // the operator's Stop came first
  W->FResult = 0;
  // One reply of each verdict kind: the module bit-sync report, a sync reply, the module signal
  // report and ten oscillator samples. With the mask empty, none of them logs, sets FResult or
  // purges.
  Reply("$PKVZ814");
  Reply("$PKVZ581,3");
  Reply("$PKVZ815,29,10,94,1031,20,4200,50");
  for (int i = 0; i < 10; ++i) Reply("$PKVZ580,96");
  EXPECT_EQ(W->FResult.load(), 0);
  EXPECT_TRUE(Window.Log.empty());
  EXPECT_TRUE(Port->Purges.empty());
}

TEST_F(Signal, AStopDuringAPauseEndsTheStepWithoutFurtherCommands) {
  StationRun();
  W->FItemMask = itAcquisition;
  W->FStep = 2;
  W->RequestRunStop(false);  // every pause now returns cut short
  // Step 2 would otherwise send its commands, as in the first test; after the stop it sends none
  // and leaves FAwaiting at 0.
  TestAcquisition(*W);
  // A stopped worker writes nothing more to its module.
  EXPECT_EQ(SentBodies(), Bodies{});
  EXPECT_EQ(W->FAwaiting, 0);
}

}  // namespace
}  // namespace veltora::testing
