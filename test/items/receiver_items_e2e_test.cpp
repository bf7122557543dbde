// The receiver items whose verdicts come from proprietary replies, end to
// end: the headless station against eight simulated modules, good and
// faulty, in station-run (bit sync, channel) and module-run (acquisition,
// bit sync, signal quality and channel reported by the module itself).
// Each port's lines and CSV cells must be exactly the station's.
#include <gtest/gtest.h>

#include "receiver_e2e.h"

namespace veltora::testing {
namespace {

// Fourteen entries for the simulator's Channels key; the second field is 40 in the first entry, 45
// in the second and 42 in all others, a spread of five, and a port given this set times out on
// Channel in both runs below.
const std::string kChannelsSpreadFive =
    "Channels=n,40,12,1500 n,45,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500 "
    "n,42,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500 "
    "n,42,12,1500 n,42,12,1500\n";
// Fourteen entries alike except the ninth, whose third field is 4 instead of 12; it sits in the
// second half of the list, and the port given it also times out on Channel.
const std::string kChannelsSecondHalfCountFour =
    "Channels=n,42,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500 "
    "n,42,12,1500 n,42,12,1500 n,42,4,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500 "
    "n,42,12,1500 n,42,12,1500\n";

using ReceiverItemsEndToEnd = ReceiverEndToEnd;

// Ports 1, 2, 5, 6 and 8 keep the quick defaults, COM3 gets BitSyncMs=-1, and COM4 and COM7 get
// the faulty channel sets, so each fault lands on its own port while the others must pass.
TEST_F(ReceiverItemsEndToEnd, StationRunBitSyncAndChannelOnEightPorts) {
  Run(8,
      "[COM3]\nBitSyncMs=-1\n"
      "[COM4]\n" + kChannelsSpreadFive +
      "[COM7]\n" + kChannelsSecondHalfCountFour,
      itBitSync | itChannel, "BitSync_Timeout=4\nBitSync_FailCode=BitSync\n",
      "Channel_Timeout=6\nChannel_FailCode=Channel\n");
  // With failing ports the run is expected to exit with 1; the all-pass GLONASS runs expect 0.
  EXPECT_EQ(ExitCode, 1);

  const std::vector<std::string> bitSyncPass = {"[Bit Sync Time]", "     Pass!!   Bit Sync in # sec(s)."};
  for (int port : {1, 2, 5, 6, 8}) {
    // ExpectLog returns each line's first number, which is "" for the header lines, so n[1] is the
    // seconds of the bit sync pass line and must match the CSV cell.
    auto n = ExpectLog(port, {bitSyncPass[0], bitSyncPass[1], "[Channel]",
                              "     Pass!!   All Channel OK!!(# secs)"});
    auto& c = Ports[port].Csv;
    EXPECT_EQ(c["Pass/Fail"], "Pass") << port;
    ASSERT_EQ(n.size(), 4u);
    EXPECT_EQ(c["Bit Sync"], n[1]);
    EXPECT_EQ(c.count("Channel"), 0u);  // not a column of this product's log
    // Items outside the mask leave their cells at "N/A".
    EXPECT_EQ(c["Acq Time"], "N/A");
    EXPECT_EQ(c["Phase Error"], "N/A");
  }

  // A failing item ends the port's run: COM3 never reaches [Channel], and the cell carries
  // BitSync_Timeout as Timeout(4).
  ExpectLog(3, {"[Bit Sync Time]", "     Fail(BitSync)!!   TimeOut!! [#]"});
  EXPECT_EQ(Ports[3].Csv["Pass/Fail"], "Fail(BitSync)");
  EXPECT_EQ(Ports[3].Csv["Bit Sync"], "Timeout(4)");

  for (int port : {4, 7}) {
    ExpectLog(port, {bitSyncPass[0], bitSyncPass[1], "[Channel]", "     Fail(Channel)!!   TimeOut!! [#]"});
    EXPECT_EQ(Ports[port].Csv["Pass/Fail"], "Fail(Channel)");
    EXPECT_TRUE(AllDigits(Ports[port].Csv["Bit Sync"])) << Ports[port].Csv["Bit Sync"];
  }
}

// The keys before the first [COMn] land in the [Module] section after the quick defaults, so
// ModuleRun and the shorter acquisition and bit sync times apply to every port; COM2 to COM7 each
// carry one fault.
TEST_F(ReceiverItemsEndToEnd, ModuleRunReportsOnEightPorts) {
  Run(8,
      "AcqMs=500\nBitSyncMs=900\nModuleRun=1\n"
      "[COM2]\nAcqMs=-1\n"
      "[COM3]\nBitSyncMs=-1\n"
      "[COM4]\nPhase=40\n"
      "[COM5]\nOscSamples=96,400\n"
      "[COM6]\nCnrSeries=30\n"
      "[COM7]\n" + kChannelsSpreadFive,
      itAcquisition | itBitSync | itSignal | itChannel,
      "AcqTime_Timeout=4\nAcqTime_FailCode=Acq\nBitSync_Timeout=4\nSignal_Timeout=6\n"
      "Signal_Phase_Ratio=0.85\nSignal_TCXO_Offset=2.5\nSignal_TCXO_Drift=7\n"
      "Signal_CNR_Threshold=40\nSignal_CNR_Dev=1\n",
      "Channel_Timeout=4\n");
  EXPECT_EQ(ExitCode, 1);

  const std::string acq = "     Pass!!   Acq SV(#) in # sec(s).";
  const std::string bitSync = "     Pass!!   Bit Sync in # sec(s).";
  const std::string phase = "     Pass!!   Phase Ratio:#.#";
  const std::string tcxo = "     Pass!!   TCXO Drift(ppm):#.#   ,Drift rate(ppb):#.#";
  const std::string cnr = "     Pass!!   SV(#) CNR:#.#   ,Dev:#.#";
  const std::string channel = "     Pass!!   All Channel OK!!(# secs)";

  // No headers: in module-run these items send nothing.
  for (int port : {1, 8}) {
    // In module-run the phase report comes before TCXO, the reverse of the station-run order.
    auto n = ExpectLog(port, {acq, bitSync, phase, tcxo, cnr, channel});
    auto& c = Ports[port].Csv;
    EXPECT_EQ(c["Pass/Fail"], "Pass");
    EXPECT_EQ(Ports[port].Log[0], "     Pass!!   Acq SV(29) in " + c["Acq Time"] + " sec(s).");
    EXPECT_TRUE(AllDigits(c["Bit Sync"]));
    EXPECT_EQ(c["Phase Error"], "0.94");
    EXPECT_EQ(c["TCXO Offset"], "1.031");
    EXPECT_EQ(c["TCXO Drift"], "0.029");
    // The CSV header spells the sigma column with a leading space, so the key must keep it.
    EXPECT_EQ(c["CNR Mean"], "42.2");
    EXPECT_EQ(c[" CNR Sigma"], "0.6");
    EXPECT_EQ(Ports[port].Log[4], "     Pass!!   SV(29) CNR:42.2   ,Dev:0.6");
  }

  // The module's other reports still arrive; the missing one times out.
  ExpectLog(2, {bitSync, phase, tcxo, cnr, channel, "     Fail(Acq)!!   TimeOut!! [#]"});
  // The other reports arrive first, so the timeout line closes the log; Timeout(4) is
  // AcqTime_Timeout.
  EXPECT_EQ(Ports[2].Csv["Pass/Fail"], "Fail(Acq)");
  EXPECT_EQ(Ports[2].Csv["Acq Time"], "Timeout(4)");

  ExpectLog(3, {acq, phase, tcxo, cnr, channel, "     Fail(BitSync)!!   TimeOut!! [#]"});
  EXPECT_EQ(Ports[3].Csv["Pass/Fail"], "Fail(BitSync)");
  EXPECT_EQ(Ports[3].Csv["Bit Sync"], "Timeout(4)");

  // A failing sub-result stops the evaluation: the later cells stay untested.
  ExpectLog(4, {acq, bitSync, "     Fail(Phase)!!   Phase Ratio:#.#"});
  // Phase=40 yields 0.625, printed as 0.63 and below Signal_Phase_Ratio 0.85.
  EXPECT_EQ(Ports[4].Log[2], "     Fail(Phase)!!   Phase Ratio:0.63");
  EXPECT_EQ(Ports[4].Csv["Pass/Fail"], "Fail(Phase)");
  EXPECT_EQ(Ports[4].Csv["Phase Error"], "0.63");
  EXPECT_EQ(Ports[4].Csv["TCXO Offset"], "N/A");
  EXPECT_EQ(Ports[4].Csv["CNR Mean"], "N/A");

  ExpectLog(5, {acq, bitSync, phase, "     Fail(TCXO)!!   TCXO Drift(ppm):#.#   ,Drift rate(ppb):#.#"});
  // 4.167 exceeds Signal_TCXO_Offset 2.5, while 3.167 stays under Signal_TCXO_Drift 7.
  EXPECT_EQ(Ports[5].Log[3], "     Fail(TCXO)!!   TCXO Drift(ppm):4.167   ,Drift rate(ppb):3.167");
  EXPECT_EQ(Ports[5].Csv["Pass/Fail"], "Fail(TCXO)");
  EXPECT_EQ(Ports[5].Csv["TCXO Drift"], "3.167");
  EXPECT_EQ(Ports[5].Csv[" CNR Sigma"], "N/A");

  // The fail line prints "CNR" without the colon of the pass line, so its masked form differs from
  // cnr.
  ExpectLog(6, {acq, bitSync, phase, tcxo, "     Fail(CNR)!!   SV(#) CNR#.#   ,Dev:#.#"});
  EXPECT_EQ(Ports[6].Log[4], "     Fail(CNR)!!   SV(29) CNR30.0   ,Dev:0.0");
  EXPECT_EQ(Ports[6].Csv["Pass/Fail"], "Fail(CNR)");
  // CnrSeries=30 gives mean 30.0 and dev 0.0, under Signal_CNR_Threshold 40.
  EXPECT_EQ(Ports[6].Csv["CNR Mean"], "30.0");
  EXPECT_EQ(Ports[6].Csv[" CNR Sigma"], "0.0");

  // With the spread-five channel set every other report still passes; only Channel times out,
  // last.
  ExpectLog(7, {acq, bitSync, phase, tcxo, cnr, "     Fail(Channel)!!   TimeOut!! [#]"});
  EXPECT_EQ(Ports[7].Csv["Pass/Fail"], "Fail(Channel)");
}

}  // namespace
}  // namespace veltora::testing
