// The receiver items that the module's standard sentences decide, end to
// end: acquisition and the carrier-to-noise samples (satellites in view),
// cold and hot start (the fix in RMC, GLONASS in GSA and GSV). They need the
// station's standard-sentence parsers; the headless station runs against
// simulated modules, good and faulty, and each port's lines and CSV cells
// must be exactly the station's. Cold then hot start includes the 30 s
// pause between them, so these runs take about a minute each.
#include <gtest/gtest.h>

#include "protocol_module.h"
#include "receiver_e2e.h"

namespace veltora::testing {
namespace {

using ReceiverSentencesEndToEnd = ReceiverEndToEnd;

const std::string kAcqPass = "     Pass!!   Acq SV(#) in # sec(s).";
const std::string kBitSyncPass = "     Pass!!   Bit Sync in # sec(s).";
const std::string kTcxoPass = "     Pass!!   TCXO Drift(ppm):#.#   ,Drift rate(ppb):#.#";
const std::string kPhasePass = "     Pass!!   Phase Ratio:#.#";
const std::string kCnrPass = "     Pass!!   SV(#) CNR:#.#   ,Dev:#.#";

TEST_F(ReceiverSentencesEndToEnd, StationRunAcquisitionSignalColdAndHotStartOnEightPorts) {
  Run(8,
      "[COM2]\nAcqMs=-1\n"
      "[COM3]\nPhase=40\n"
      "[COM4]\nOscSamples=96,400\n"
      "[COM5]\nCnrSeries=30\n"
      "[COM6]\nTtffColdMs=-1\n"
      "[COM7]\nTtffHotMs=-1\n",
      itAcquisition | itBitSync | itSignal | itColdStart | itHotStart,
      "AcqTime_Timeout=8\nBitSync_Timeout=5\nSignal_Timeout=25\nColdStart_Timeout=10\n"
      "Signal_Phase_Ratio=0.85\nSignal_TCXO_Offset=2.5\nSignal_TCXO_Drift=7\n"
      "Signal_CNR_Threshold=40\nSignal_CNR_Dev=1\n",
      "HotStart_Timeout=6\n");
  EXPECT_EQ(ExitCode, 1);

  const std::vector<std::string> untilSignal = {"[Acquisition Time]", kAcqPass, "[Bit Sync Time]",
                                                kBitSyncPass, "[Signal Quality]"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = untilSignal;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };

  for (int port : {1, 8}) {
    ExpectLog(port, with({kTcxoPass, kPhasePass, kCnrPass, "[Cold Start TTFF]",
                          "     Pass!!   Cold Start TTFF : #", "[Hot Start TTFF]",
                          "     Pass!!   Hot Start TTFF : #"}));
    auto& c = Ports[port].Csv;
    EXPECT_EQ(c["Pass/Fail"], "Pass");
    EXPECT_TRUE(AllDigits(c["Acq Time"])) << c["Acq Time"];
    EXPECT_GE(std::stoi(c["Acq Time"]), 2);  // the first full second never counts
    EXPECT_TRUE(AllDigits(c["Bit Sync"]));
    EXPECT_EQ(c["Phase Error"], "0.94");
    EXPECT_EQ(c["TCXO Offset"], "1.031");
    EXPECT_EQ(c["TCXO Drift"], "0.029");
    EXPECT_TRUE(c["CNR Mean"].size() == 4 && c["CNR Mean"].rfind("4", 0) == 0) << c["CNR Mean"];
    EXPECT_TRUE(AllDigits(c["CTTFF"])) << c["CTTFF"];
    EXPECT_EQ(Ports[port].Log[9], "     Pass!!   Cold Start TTFF : " + c["CTTFF"]);
  }

  ExpectLog(2, {"[Acquisition Time]", "     Fail(Acq)!!   TimeOut!! [#]"});
  EXPECT_EQ(Ports[2].Csv["Pass/Fail"], "Fail(Acq)");
  EXPECT_EQ(Ports[2].Csv["Acq Time"], "Timeout(8)");

  ExpectLog(3, with({kTcxoPass, "     Fail(Phase)!!   Phase Ratio:#.#"}));
  EXPECT_EQ(Ports[3].Csv["Pass/Fail"], "Fail(Phase)");
  EXPECT_EQ(Ports[3].Csv["Phase Error"], "0.63");  // 40/64, an exact tie

  ExpectLog(4, with({"     Fail(TCXO)!!   TCXO Drift(ppm):#.#   ,Drift rate(ppb):#.#"}));
  EXPECT_EQ(Ports[4].Csv["Pass/Fail"], "Fail(TCXO)");
  EXPECT_EQ(Ports[4].Csv["TCXO Offset"], "4.167");
  EXPECT_EQ(Ports[4].Csv["TCXO Drift"], "3.167");
  EXPECT_EQ(Ports[4].Csv["Phase Error"], "N/A");

  ExpectLog(5, with({kTcxoPass, kPhasePass, "     Fail(CNR)!!   SV(#) CNR#.#   ,Dev:#.#"}));
  EXPECT_EQ(Ports[5].Log.back(), "     Fail(CNR)!!   SV(29) CNR30.0   ,Dev:0.0");
  EXPECT_EQ(Ports[5].Csv["Pass/Fail"], "Fail(CNR)");
  EXPECT_EQ(Ports[5].Csv["CNR Mean"], "30.0");
  EXPECT_EQ(Ports[5].Csv[" CNR Sigma"], "0.0");

  ExpectLog(6, with({kTcxoPass, kPhasePass, kCnrPass, "[Cold Start TTFF]",
                     "     Fail(CTTFF)!!   TimeOut!! [#]"}));
  EXPECT_EQ(Ports[6].Csv["Pass/Fail"], "Fail(CTTFF)");
  EXPECT_EQ(Ports[6].Csv["CTTFF"], "Timeout(10)");

  ExpectLog(7, with({kTcxoPass, kPhasePass, kCnrPass, "[Cold Start TTFF]",
                     "     Pass!!   Cold Start TTFF : #", "[Hot Start TTFF]",
                     "     Fail(HTTFF)!!   TimeOut!! [#]"}));
  EXPECT_EQ(Ports[7].Csv["Pass/Fail"], "Fail(HTTFF)");
  EXPECT_EQ(Ports[7].Csv.count("HTTFF"), 0u);  // not a column of this product's log
}

TEST_F(ReceiverSentencesEndToEnd, ModuleRunAcquisitionThenColdAndHotStartWithThePauseBetween) {
  Run(4,
      "ModuleRun=1\nAcqMs=500\n"
      "[COM2]\nTtffColdMs=-1\n"
      "[COM3]\nTtffHotMs=-1\n"
      "[COM4]\nAcqMs=-1\n",
      itAcquisition | itColdStart | itHotStart, "AcqTime_Timeout=4\nColdStart_Timeout=10\n",
      "HotStart_Timeout=6\n");
  EXPECT_EQ(ExitCode, 1);

  auto n = ExpectLog(1, {kAcqPass, "[Cold Start TTFF]", "     Pass!!   Cold Start TTFF : #",
                         "[Hot Start TTFF]", "     Pass!!   Hot Start TTFF : #"});
  auto& c = Ports[1].Csv;
  EXPECT_EQ(c["Pass/Fail"], "Pass");
  ASSERT_EQ(n.size(), 5u);
  // The run is acquisition, cold start, the pause, hot start and the
  // end-of-run commands (a little over a second): the pause is what is left.
  const int rest = std::stoi(c["Total Time"]) - std::stoi(c["Acq Time"]) - std::stoi(c["CTTFF"]) -
                   std::stoi(n[4]);
  EXPECT_GE(rest, 30);
  EXPECT_LE(rest, 35);

  ExpectLog(2, {kAcqPass, "[Cold Start TTFF]", "     Fail(CTTFF)!!   TimeOut!! [#]"});
  EXPECT_EQ(Ports[2].Csv["CTTFF"], "Timeout(10)");
  ExpectLog(3, {kAcqPass, "[Cold Start TTFF]", "     Pass!!   Cold Start TTFF : #", "[Hot Start TTFF]",
                "     Fail(HTTFF)!!   TimeOut!! [#]"});
  EXPECT_EQ(Ports[3].Csv["Pass/Fail"], "Fail(HTTFF)");
  ExpectLog(4, {"     Fail(Acq)!!   TimeOut!! [#]"});
  EXPECT_EQ(Ports[4].Csv["Acq Time"], "Timeout(4)");
}

TEST_F(ReceiverSentencesEndToEnd, ColdStartWithGlonassNeedsAGlonassSatelliteUsedAndReceived) {
  Run(3,
      "Glonass=1\n"
      "[COM2]\nGlonassInFix=0\n"
      "[COM3]\nGlonassSky=65:40:100:60 66:55:200:60 72:20:310:61\n",
      itColdStart, "G+G=1\nColdStart_Timeout=8\nColdStart_FailCode=CTTFF\n");
  EXPECT_EQ(ExitCode, 1);

  ExpectLog(1, {"[Cold Start TTFF]", "     Pass!!   Cold Start TTFF(Glonass) : #(Glonass)"});
  const std::string ttff = Ports[1].Csv["CTTFF"];
  EXPECT_EQ(Ports[1].Log[1], "     Pass!!   Cold Start TTFF(Glonass) : " + ttff);
  EXPECT_EQ(ttff.substr(ttff.size() - 9), "(Glonass)");
  EXPECT_EQ(Ports[1].Csv["Pass/Fail"], "Pass");

  for (int port : {2, 3}) {
    ExpectLog(port, {"[Cold Start TTFF]", "     Fail(CTTFF(Glonass))!!   TimeOut!! [#]"});
    EXPECT_EQ(Ports[port].Csv["Pass/Fail"], "Fail(CTTFF(Glonass))");
    EXPECT_EQ(Ports[port].Csv["CTTFF"], "Timeout(Glonass)(8)");
  }
}

// The receiver items in their default order on GPS+GLONASS modules with
// G+G=1. In station-run the measurements before the cold start narrow the
// output to RMC and GSV; the cold restart must bring GSA back, or the
// GLONASS condition of the fix can never hold. A station runs one firmware
// kind at a time (the mode is the station's), so each mode has its own run.
class GlonassSequence : public ReceiverEndToEnd {
 protected:
  static constexpr ItemMask kItems = itAcquisition | itBitSync | itSignal | itColdStart | itHotStart;
  const std::string kBasic =
      "G+G=1\nAcqTime_Timeout=10\nBitSync_Timeout=8\nSignal_Timeout=30\nColdStart_Timeout=20\n"
      "ColdStart_FailCode=CTTFF\nSignal_Phase_Ratio=0.85\nSignal_TCXO_Offset=2.5\nSignal_TCXO_Drift=7\n"
      "Signal_CNR_Threshold=40\nSignal_CNR_Dev=1\n";
  const std::string kExtra = "HotStart_Timeout=10\n";

  // The measurements' lines as given, then both starts passing, the cold
  // one with a GLONASS fix; the unit passes.
  void ExpectPassed(int port, std::vector<std::string> measurements) {
    SCOPED_TRACE("COM" + std::to_string(port));
    for (const char* l : {"[Cold Start TTFF]", "     Pass!!   Cold Start TTFF(Glonass) : #(Glonass)",
                          "[Hot Start TTFF]", "     Pass!!   Hot Start TTFF : #"})
      measurements.push_back(l);
    ExpectLog(port, measurements);
    const std::string ttff = Ports[port].Csv["CTTFF"];
    EXPECT_TRUE(ttff.size() > 9 && ttff.substr(ttff.size() - 9) == "(Glonass)") << ttff;
    EXPECT_EQ(Ports[port].Csv["Pass/Fail"], "Pass");
  }

  const std::vector<std::string> kStationRunLines = {
      "[Acquisition Time]", kAcqPass, "[Bit Sync Time]", kBitSyncPass, "[Signal Quality]",
      kTcxoPass,            kPhasePass, kCnrPass};
};

TEST_F(GlonassSequence, StationRunColdStartAfterTheOtherReceiverItems) {
  Run(2, "Glonass=1\n", kItems, kBasic, kExtra);
  EXPECT_EQ(ExitCode, 0);
  for (int port : {1, 2}) ExpectPassed(port, kStationRunLines);
}

TEST_F(GlonassSequence, ModuleRunColdStartAfterTheOtherReceiverItems) {
  Run(2, "Glonass=1\nModuleRun=1\n", kItems, kBasic, kExtra);
  EXPECT_EQ(ExitCode, 0);
  // The reports come as the quick modules' suite times fall.
  for (int port : {1, 2}) ExpectPassed(port, {kBitSyncPass, kPhasePass, kTcxoPass, kCnrPass, kAcqPass});
}

// The same against modules written from the protocol note alone, not
// against the simulator.
TEST_F(GlonassSequence, StationRunOnModulesWrittenFromTheProtocolNote) {
  TProtocolModule module(Dirs.Sim + "/COM1", false);
  ASSERT_TRUE(module.WaitBooted(5000));
  RunStation(1, kItems, kBasic, kExtra);
  EXPECT_EQ(ExitCode, 0);
  ExpectPassed(1, kStationRunLines);
}

TEST_F(GlonassSequence, ModuleRunOnModulesWrittenFromTheProtocolNote) {
  TProtocolModule module(Dirs.Sim + "/COM1", true);
  ASSERT_TRUE(module.WaitBooted(5000));
  RunStation(1, kItems, kBasic, kExtra);
  EXPECT_EQ(ExitCode, 0);
  ExpectPassed(1, {kAcqPass, kBitSyncPass, kPhasePass, kTcxoPass, kCnrPass});
  EXPECT_EQ(Ports[1].Csv["Phase Error"], "0.97");
  EXPECT_EQ(Ports[1].Csv["CNR Mean"], "43.0");
}

}  // namespace
}  // namespace veltora::testing
