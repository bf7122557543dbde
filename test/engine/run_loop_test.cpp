// The run loop of one worker against a fake port, a fake window and a hand
// clock: what it sends, in which order it dispatches, and how runs end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "product/item_mask.h"
#include "run_fixture.h"
#include "items/item_procedures.h"

namespace veltora::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const std::vector<std::string> kSetup = {"PKVZ809", "PKVZ811", "PKVZ809"};

std::vector<std::string> SetupAndEnd(const std::string& setup810) {
  std::vector<std::string> v = kSetup;
  v.push_back(setup810);
  v.push_back("PKVZ811");
  v.push_back("PKVZ104");
  return v;
}

// --- SuiteMask and the set-up sentence ------------------------------------

struct SuiteCase {
  const char* name;
  ItemMask mask;
  std::uint8_t svid;
  std::uint16_t suite;
  const char* body;
};

class SuiteMaskTable : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(SuiteMaskTable, SetupSentenceCarriesSuiteMaskAndSatellite) {
  const SuiteCase& c = GetParam();
  EXPECT_EQ(SuiteMask(c.mask), c.suite);
  EXPECT_EQ(TFlashThread::SetupBody(c.mask, c.svid), c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, SuiteMaskTable,
    ::testing::Values(SuiteCase{"NoItems", 0, 29, 0x0, "PKVZ810,0000,1D"},
                      SuiteCase{"VersionAndAcquisition", itVersion | itAcquisition, 1, 0x3, "PKVZ810,0003,01"},
                      SuiteCase{"NmeaSatelliteZero", itNMEA, 0, 0x1, "PKVZ810,0001,00"},
                      SuiteCase{"UpdateHzSignalChannel", itUpdateHz | itSignal | itChannel, 255, 0x19, "PKVZ810,0019,FF"},
                      SuiteCase{"BitSync", itBitSync, 10, 0x4, "PKVZ810,0004,0A"},
                      SuiteCase{"EveryBit", 0xFFFFFFFF, 29, 0x1F, "PKVZ810,001F,1D"},
                      // Items outside the suites leave the mask empty.
                      SuiteCase{"OutsideTheSuites", itReset | itColdStart | itGIO | itDownload, 29, 0x0, "PKVZ810,0000,1D"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- dispatch orders -------------------------------------------------------

TEST(DispatchOrder, StationRunTakesStationRunOrder) {
  ItemMask pending = 0;
  for (TestItem it : StationRunOrder) pending |= it;
  std::vector<ItemMask> seen;
  while (ItemMask item = NextDispatchItem(pending, 0)) {
    seen.push_back(item);
    pending &= ~item;
  }
  EXPECT_THAT(seen, ElementsAreArray(StationRunOrder.begin(), StationRunOrder.end()));
}

TEST(DispatchOrder, ModuleRunTakesSuiteItemsFirstAlsoBeforeAnyAck) {
  for (std::int32_t mode : {-1, 1}) {
    ItemMask pending = 0;
    for (TestItem it : StationRunOrder) pending |= it;
    std::vector<ItemMask> seen;
    while (ItemMask item = NextDispatchItem(pending, mode)) {
      seen.push_back(item);
      pending &= ~item;
    }
    std::vector<ItemMask> expected(ModuleRunSuiteOrder.begin(), ModuleRunSuiteOrder.end());
    expected.insert(expected.end(), ModuleRunOrder.begin(), ModuleRunOrder.end());
    EXPECT_EQ(seen, expected) << "mode " << mode;
  }
}

TEST(DispatchOrder, LateAndUnprocedureditemsAreNeverChosen) {
  for (std::int32_t mode : {-1, 0, 1})
    EXPECT_EQ(NextDispatchItem(itDownload | itCusROM | itLogger | itGIO | itAck820 | itEEPROM, mode), 0u);
}

using RunLoop = RunFixture;

TEST_F(RunLoop, DispatchFollowsModuleRunOrderThenSwitchesWhenStationRunAckArrives) {
  SetMask(itAcquisition | itNMEA);
  Ctx.ModuleRunMode = -1;
  // Second read: the module asks the station to drive every item. A second
  // sentence start follows so the acknowledgement is not held back.
  Port->Push("");
  Port->Push(Framed("PKVZ001,811,1") + "$GPGGA,\r\n");
  OnProcedure = [this](TStationRecord& w, ItemMask item) {
    if (Ctx.ModuleRunMode == 0) w.ClearItem(item);
  };
  RunOnce();
  EXPECT_EQ(Ctx.ModuleRunMode.load(), 0);
  EXPECT_THAT(Dispatched, ElementsAre(itNMEA, itAcquisition, itNMEA));
}

TEST_F(RunLoop, DispatchInStationRunModeTakesAcquisitionBeforeNmea) {
  SetMask(itAcquisition | itNMEA | itVersion);
  Ctx.ModuleRunMode = 0;
  OnProcedure = [](TStationRecord& w, ItemMask item) { w.ClearItem(item); };
  RunOnce();
  EXPECT_THAT(Dispatched, ElementsAre(itVersion, itAcquisition, itNMEA));
}

// --- set-up and end commands ------------------------------------------------

TEST_F(RunLoop, EmptyMaskStillSendsSetupAndEndCommandsAndEndsAsAbort) {
  SetMask(0);
  auto w = RunOnce();
  EXPECT_EQ(Sent(), SetupAndEnd("PKVZ810,0000,1D"));
  EXPECT_EQ(w->FFailCode, "Abort");
  EXPECT_EQ(w->FResult.load(), 0);
  EXPECT_TRUE(Window.HasCall("verdict:fail"));
  EXPECT_TRUE(Window.HasLog("[Finish]"));
  EXPECT_TRUE(Dispatched.empty());
  EXPECT_FALSE(Port->IsOpenNow.load());
}

TEST_F(RunLoop, EveryWrittenSentenceIsFramedWithItsChecksum) {
  SetMask(itVersion | itAcquisition);
  Ctx.Settings.Update([](TestSettings& s) { s.SVid = 1; });
  OnProcedure = [](TStationRecord& w, ItemMask item) { w.ClearItem(item); };
  RunOnce();
  const auto writes = Port->WritesCopy();
  ASSERT_EQ(writes.size(), 6u);
  EXPECT_EQ(writes[0], "$PKVZ809*" + SentenceChecksum("$PKVZ809") + "\r\n");
  EXPECT_EQ(writes[3], "$PKVZ810,0003,01*" + SentenceChecksum("$PKVZ810,0003,01") + "\r\n");
}

TEST_F(RunLoop, MaskOfOnlyLateItemsSkipsTheMainLoop) {
  SetMask(itCusROM);
  std::vector<bool> downloads;
  Hooks.Download = [&downloads](TStationRecord& w, bool customRom) {
    downloads.push_back(customRom);
    EXPECT_EQ(w.FCusRomRun, 1);
    EXPECT_FALSE(w.FPort->IsOpen());  // after the port is closed
  };
  RunOnce();
  EXPECT_EQ(Port->ReadCount, 0);
  EXPECT_EQ(Sent(), SetupAndEnd("PKVZ810,0000,1D"));
  EXPECT_THAT(downloads, ElementsAre(true));
}

TEST_F(RunLoop, EndPhaseWorksOffGioBeforeLoggerAfterTheEndCommands) {
  SetMask(itGIO | itLogger);
  OnProcedure = [this](TStationRecord& w, ItemMask item) {
    // Both end-of-run commands are out before the end phase.
    EXPECT_EQ(Sent().back(), "PKVZ104");
    w.ClearItem(item);
  };
  RunOnce();
  EXPECT_THAT(Dispatched, ElementsAre(itGIO, itLogger));
  EXPECT_EQ(Sent(), SetupAndEnd("PKVZ810,0000,1D"));
}

TEST_F(RunLoop, SkipDownloadDropsTheDownloadBitWithoutDownloading) {
  SetMask(itDownload);
  Ctx.SkipDownload = true;
  int downloads = 0;
  Hooks.Download = [&downloads](TStationRecord&, bool) { ++downloads; };
  auto w = RunOnce();
  EXPECT_EQ(downloads, 0);
  EXPECT_FALSE(w->FResults.Flash.Tested);
  EXPECT_EQ(w->FItemMask.load(), 0u);
}

TEST_F(RunLoop, DownloadOnlyRunDownloadsBeforeThePortIsOpened) {
  SetMask(itDownload);
  Hooks.Download = [this](TStationRecord& w, bool customRom) {
    EXPECT_FALSE(customRom);
    EXPECT_EQ(Port->Opens, 0);
    w.FResult = 1;
    w.ClearItem(itDownload);
  };
  auto w = RunOnce();
  EXPECT_EQ(Port->ReadCount, 0);
  EXPECT_EQ(w->FResult.load(), 1);
  EXPECT_TRUE(Window.HasCall("verdict:pass"));
}

// No download library yet: a download step fails with its item's fail code
// instead of hanging on its bit or letting the run pass without it.
struct NoDownloadCase {
  const char* name;
  ItemMask mask;
  bool skipDownload;
  const char* header;
  const char* failLine;
  const char* failCode;
};

// Failure lines name the row.
inline void PrintTo(const NoDownloadCase& c, std::ostream* os) { *os << c.name; }

class NoDownloadLibrary : public RunFixture, public ::testing::WithParamInterface<NoDownloadCase> {};

TEST_P(NoDownloadLibrary, DownloadStepFailsWithItsFailCode) {
  const NoDownloadCase c = GetParam();
  SetMask(c.mask);
  Ctx.SkipDownload = c.skipDownload;
  Ctx.Settings.Update([](TestSettings& s) {
    s.FlashDownload_FailCode = "Download";
    s.CusROM_FailCode = "CusROM";
  });
  // Every other item passes.
  OnProcedure = [](TStationRecord& w, ItemMask item) {
    w.FResult = 1;
    w.ClearItem(item);
  };
  auto w = RunOnce();
  const auto at = std::find(Window.Log.begin(), Window.Log.end(), c.header);
  ASSERT_NE(at, Window.Log.end());
  ASSERT_NE(at + 1, Window.Log.end());
  EXPECT_EQ(*(at + 1), c.failLine);
  EXPECT_EQ(w->FFailCode, c.failCode);
  EXPECT_EQ(w->FResult.load(), 0);
  EXPECT_EQ(w->FItemMask.load(), 0u);
  EXPECT_TRUE(Window.HasCall("verdict:fail"));
  EXPECT_FALSE(Window.HasCall("verdict:pass"));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, NoDownloadLibrary,
    ::testing::Values(NoDownloadCase{"MainImage", itDownload | itVersion, false, "[Flash Download]",
                                     "     Fail(Download)!!   Not available", "Download"},
                      NoDownloadCase{"CustomRomAfterPassingItemsUnderSkipDownload", itCusROM | itVersion, true,
                                     "[Custom ROM]", "     Fail(CusROM)!!   Not available", "CusROM"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunLoop, MainImageFailureSkipsTheItemsButStillReports) {
  SetMask(itDownload | itVersion);
  auto w = RunOnce();
  EXPECT_TRUE(Dispatched.empty());
  EXPECT_TRUE(w->FResults.Flash.Tested);
  EXPECT_EQ(w->FResults.Flash.Text, "Not available");
  EXPECT_TRUE(Window.HasLog("[Finish]"));
}

// The station folder's disk is nearly full: no unit starts (nothing is
// downloaded, sent or taken), the run ends as a station fault that says so,
// before a unit is tested whose line and record no store could keep.
TEST_F(RunLoop, ADiskWithoutRoomForAShiftStartsNoUnitAndSaysSo) {
  SetMask(itDownload | itVersion | itBTMac);
  Ctx.FreeBytes = [] { return std::int64_t{40} * 1024 * 1024; };
  bool downloaded = false;
  Hooks.Download = [&downloaded](TStationRecord&, bool) { downloaded = true; };
  auto w = RunOnce();
  EXPECT_FALSE(downloaded);
  EXPECT_TRUE(Dispatched.empty());
  EXPECT_EQ(Port->Opens, 0);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(w->FFailCode, kDiskFailCode);
  EXPECT_EQ(w->FStationFault, "disk space");
  EXPECT_TRUE(Window.HasCall("verdict:fail"));
  bool said = false;
  for (const std::string& line : Window.Log)
    said |= line.find("Station fault: " + Dir.Path() + " has 40 MB free, less than the 256 MB") != std::string::npos;
  EXPECT_TRUE(said) << ::testing::PrintToString(Window.Log);
  // Room again: the next unit runs.
  Ctx.FreeBytes = [] { return std::int64_t{4} * 1024 * 1024 * 1024; };
  SetMask(itVersion);
  OnProcedure = [](TStationRecord& w, ItemMask item) { w.ClearItem(item); };
  auto next = RunOnce();
  EXPECT_EQ(Port->Opens, 1);
  EXPECT_NE(next->FFailCode, kDiskFailCode);
  EXPECT_EQ(Dispatched.size(), 1u);
}

TEST_F(RunLoop, UnopenablePortReportsComPortAndSendsNothing) {
  SetMask(itVersion | itCusROM);
  Port->AlwaysFail = true;
  int downloads = 0;
  Hooks.Download = [&downloads](TStationRecord&, bool) { ++downloads; };
  auto w = RunOnce();
  EXPECT_TRUE(Window.HasLog("     Fail!!   Open ComPort Fail!!"));
  EXPECT_EQ(w->FFailCode, "ComPort");
  EXPECT_EQ(w->FResult.load(), 0);
  EXPECT_TRUE(Port->WritesCopy().empty());
  EXPECT_EQ(downloads, 0);  // the late download needs a pending bit
  EXPECT_TRUE(Dispatched.empty());
}

TEST_F(RunLoop, WindowOperationsOfARunComeInOrder) {
  SetMask(0);
  RunOnce();
  const auto& c = Window.Calls;
  auto at = [&c](const std::string& s) { return std::find(c.begin(), c.end(), s) - c.begin(); };
  EXPECT_LT(at("resetcurves"), at("edits:off"));
  EXPECT_LT(at("edits:off"), at("bars:0"));
  EXPECT_LT(at("bars:0"), at("log:[Finish]"));
  EXPECT_LT(at("log:[Finish]"), at("edits:on"));
  EXPECT_THAT(Controls.Enabled, ElementsAre(false));  // LockMainWindow
}

// --- re-send rule -----------------------------------------------------------

// A resendable item that writes its command whenever it is not awaiting a
// reply; the clock advances one second per read.
class ResendRule : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    SetMask(itSerialFlash);
    Port->OnIdleRead = [this](int index) {
      Tick();
      return index == StartupAtRead ? Framed("PKVZ010,001") + "$GPGGA,\r\n" : std::string();
    };
    OnProcedure = [this](TStationRecord& w, ItemMask) {
      w.FResendable = 1;
      if (w.FAwaiting == 0) {
        SentAt.push_back(w.Now());
        w.FSentAt = w.Now();
        w.FAwaiting = 1;
      }
      if (SentAt.size() == 2) w.ClearItem(itSerialFlash);
    };
  }
  int StartupAtRead = -1;
  std::vector<std::int32_t> SentAt;
};

TEST_F(ResendRule, CommandIsResentOnlyWhenMoreThanTwoSecondsPassed) {
  RunOnce();
  EXPECT_THAT(SentAt, ElementsAre(1, 4));
}

TEST_F(ResendRule, StartupMessageHoldsTheResendForThatPass) {
  StartupAtRead = 3;  // the read that brings the clock to 4
  RunOnce();
  EXPECT_THAT(SentAt, ElementsAre(1, 5));
}

TEST_F(ResendRule, NotResendableItemIsNeverResent) {
  OnProcedure = [this](TStationRecord& w, ItemMask) {
    w.FResendable = 0;
    if (w.FAwaiting == 0) {
      SentAt.push_back(w.Now());
      w.FSentAt = w.Now();
      w.FAwaiting = 1;
    }
    if (w.Now() >= 10) w.ClearItem(itSerialFlash);
  };
  RunOnce();
  EXPECT_THAT(SentAt, ElementsAre(1));
}

// --- itAck820 ---------------------------------------------------------------

TEST_F(RunLoop, Ack820ClearsItsBitOnlyForTheWholeSentenceWithChecksum) {
  SetMask(itAck820);
  Port->OnIdleRead = [this](int index) -> std::string {
    Tick(10);  // no timeout: it waits as long as it takes
    if (index == 0) return "$PKVZ001,820,3*00\r\n";
    if (index == 1) return "$PKVZ001,820,\r\n";
    if (index == 2) return Framed("PKVZ001,820,3");
    return {};
  };
  auto w = RunOnce();
  EXPECT_EQ(Port->ReadCount, 3);
  EXPECT_TRUE(Dispatched.empty());
  EXPECT_FALSE(w->Pending(itAck820));
  std::lock_guard<std::mutex> lock(Port->Mutex);
  EXPECT_EQ(std::count(Port->Purges.begin(), Port->Purges.end(), PurgeAll), 2);  // ack, close
}

TEST_F(RunLoop, Ack820RestampsItemStartAndClearsAwaiting) {
  SetMask(itAck820 | itReset);
  Port->OnIdleRead = [this](int index) -> std::string {
    Tick();
    return index == 4 ? Framed("PKVZ001,820,3") : std::string();
  };
  OnProcedure = [](TStationRecord& w, ItemMask) {
    w.FAwaiting = 1;
    if (!w.Pending(itAck820)) {
      EXPECT_EQ(w.FItemStart, 5);
      w.ClearItem(itReset);
    }
  };
  auto w = RunOnce();
  EXPECT_EQ(w->FAwaiting, 1);  // set again by the procedure after the ack
  EXPECT_EQ(Dispatched.size(), 5u);
}

// --- start-up message and the factory reset ---------------------------------

struct ResetCase {
  const char* name;
  ItemMask mask;
  bool passes;
};

class StartupMessage : public RunFixture, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(StartupMessage, PassesPendingResetOnlyWhenResetIsTheOnlyLowItem) {
  const ResetCase c = GetParam();
  SetMask(c.mask);
  Port->OnIdleRead = [](int index) {
    return index == 0 ? Framed("PKVZ010,001") + "$GPGGA,\r\n" : std::string();
  };
  OnProcedure = [](TStationRecord& w, ItemMask) {
    // Ends the run after the first pass without judging anything.
    w.FItemMask = 0;
  };
  RunOnce();
  EXPECT_EQ(Window.HasLog("     Pass!!   Already Reset!!"), c.passes) << std::hex << c.mask;
  // The worker purges after the verdict, and once more when it closes.
  std::lock_guard<std::mutex> lock(Port->Mutex);
  EXPECT_EQ(std::count(Port->Purges.begin(), Port->Purges.end(), PurgeAll), c.passes ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Masks, StartupMessage,
                         ::testing::Values(ResetCase{"ResetOnly", itReset, true},
                                           ResetCase{"ResetNmeaSerialNo", itReset | itNMEA | itSerialNo, true},
                                           ResetCase{"ResetUpdateHzXtal", itReset | itUpdateHz | itXTAL, true},
                                           ResetCase{"ResetAndVersion", itReset | itVersion, false},
                                           ResetCase{"ResetAndTestingTime", itReset | itTestingTime, false},
                                           ResetCase{"NmeaWithoutReset", itNMEA, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The module's sentences arrive in reads of any size, with pauses between
// them: the start-up message and the 820 acknowledgement count wherever the
// reads split them.
struct SplitCase {
  const char* name;
  std::vector<std::string> reads;  // "" is a read that brought nothing (a pause)
};

class SplitSentence : public RunFixture, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitSentence, StartupMessageSplitAcrossReadsWithAPausePassesTheReset) {
  SetMask(itReset);
  for (const std::string& r : GetParam().reads) Port->Push(r);
  Port->OnIdleRead = [this](int) {
    Tick(100);
    return std::string();
  };
  // A message missed ends the run once the reads are used up.
  OnProcedure = [](TStationRecord& w, ItemMask) {
    if (w.Now() >= 100) w.FItemMask = 0;
  };
  auto w = RunOnce();
  EXPECT_TRUE(Window.HasLog("     Pass!!   Already Reset!!"));
  EXPECT_FALSE(w->Pending(itReset));
}

INSTANTIATE_TEST_SUITE_P(
    Reads, SplitSentence,
    ::testing::Values(SplitCase{"Whole", {"$PKVZ010,001*3B\r\n"}},
                      SplitCase{"AfterTheDollar", {"$", "", "", "PKVZ010,001*3B\r\n"}},
                      SplitCase{"InsideTheBody", {"$GPGGA,1*00\r\n$PKVZ01", "", "", "0,001*3B\r\n"}},
                      SplitCase{"BeforeTheChecksum", {"$PKVZ010,001*", "", "3B\r\n$GPGGA,\r\n"}},
                      SplitCase{"BetweenChecksumDigits", {"$PKVZ010,001*3", "", "", "", "B\r\n"}},
                      SplitCase{"BeforeTheLineEnd", {"$PKVZ010,001*3B", "", "\r\n"}},
                      SplitCase{"ByteByByte",
                                {"$", "P", "K", "V", "Z", "0", "1", "0", ",", "0", "0", "1", "*", "3", "B", "\r",
                                 "\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunLoop, Ack820SplitAcrossReadsWithAPauseClearsItsBitOnce) {
  SetMask(itAck820 | itReset);
  for (const char* r : {"$PKVZ001,8", "", "", "20,3*", "", "2F\r\n"}) Port->Push(r);
  Port->OnIdleRead = [this](int) {
    Tick(10);
    return std::string();
  };
  bool acked = false;
  OnProcedure = [&acked](TStationRecord& w, ItemMask) {
    acked = acked || !w.Pending(itAck820);
    if (acked || w.Now() >= 10) w.FItemMask = 0;
  };
  RunOnce();
  EXPECT_TRUE(acked);
  std::lock_guard<std::mutex> lock(Port->Mutex);
  EXPECT_EQ(std::count(Port->Purges.begin(), Port->Purges.end(), PurgeAll), 2);  // ack, close
}

TEST(StartupMessageMatch, NeedsItsChecksumAndIgnoresZeroBytesBeforeIt) {
  const std::string good = FrameSentence("PKVZ010,001");
  EXPECT_TRUE(TFlashThread::HasStartupMessage(good.data(), good.size()));
  const std::string noDollar = good.substr(1);
  EXPECT_TRUE(TFlashThread::HasStartupMessage(noDollar.data(), noDollar.size()));
  const std::string bad = "$PKVZ010,001*00\r\n";
  EXPECT_FALSE(TFlashThread::HasStartupMessage(bad.data(), bad.size()));
  std::string withZero = std::string("x\0y", 3) + good;
  EXPECT_TRUE(TFlashThread::HasStartupMessage(withZero.data(), withZero.size()));
}

// --- plug-in and pull-out -----------------------------------------------------

class PlugMode : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    SetMask(0);
    Ctx.AutoTesting = true;
    Ctx.Settings.Update([](TestSettings& s) { s.AutoTest_Type = 1; });
  }
};

TEST_F(PlugMode, PlugInNeedsGpTextInOneRead) {
  // Reads of the plug-in wait, one per open. "$G" + "P" split over two reads
  // does not count, nor do GN/GL sentences.
  Port->Push("$GNRMC,1\r\n");
  Port->Push("$GLGSV,1\r\n");
  Port->Push("xx$G");
  Port->Push("PGGA\r\n");
  Port->Push("noise$GPGGA,1\r\n");
  // Pull-out: five silent reads in a row.
  RunOnce();
  EXPECT_TRUE(Window.HasLog("[Finish]"));
  // 5 plug-in probes, 1 run open, then the pull-out probes.
  std::vector<std::string> log = Window.Log;
  EXPECT_FALSE(Window.HasLog("Wait for pluging in..."));  // cleared by step 6
  EXPECT_EQ(log.back(), "Wait for pulling out...");
  EXPECT_EQ(Port->Opens, 5 + 1 + 5);
}

TEST_F(PlugMode, PullOutNeedsFiveEmptyReadsInARow) {
  Port->Push("$GPGGA,1\r\n");  // plug-in
  // Main loop skipped (empty mask). Pull-out reads:
  for (const char* r : {"", "", "", "", "x", "", "", "", "", "y", "", "", "", "", ""}) Port->Push(r);
  auto w = RunOnce();
  // 1 plug-in probe + 1 run open + 15 pull-out probes.
  EXPECT_EQ(Port->Opens, 1 + 1 + 15);
  EXPECT_TRUE(Port->IsOpenNow.load());  // the last probe leaves the port open
}

TEST_F(PlugMode, UnopenablePortDuringPlugInWaitRetriesUntilPlugModeEnds) {
  Port->AlwaysFail = true;
  Ctx.SleepPercent = 100;
  auto w = MakeWorker();
  std::thread stopper([&w] {
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    w->FPlugMode = false;
  });
  w->RunOnce();
  stopper.join();
  // Retries pause briefly instead of spinning.
  EXPECT_GE(Port->Opens, 2);
  EXPECT_LE(Port->Opens, 10);
}

// A Stop while a tested module waits to be pulled out: the next run (a
// timer tick, "Test") waits for that pull-out before it looks for a module,
// so the module still in its socket is not tested again.
TEST_F(PlugMode, AModuleStillInItsSocketAfterAStopIsNotTestedAgain) {
  auto w = MakeWorker();
  const std::string gp = "$GPGGA,1\r\n";
  std::vector<std::string> script;  // reads of the second run, then silence
  int stopAt = -1;
  Port->OnIdleRead = [&](int index) {
    if (stopAt < 0) stopAt = index + 3;
    if (index == stopAt) w->RequestStop();
    if (index <= stopAt) return gp;  // the module stays in its socket
    const std::size_t at = static_cast<std::size_t>(index - stopAt - 1);
    return at < script.size() ? script[at] : std::string();
  };
  Port->Push(gp);
  w->RunOnce();
  ASSERT_TRUE(Window.HasCall("log:Wait for pulling out..."));
  const int opensAfterFirst = Port->Count(Port->Opens);

  for (int i = 0; i < 10; ++i) script.push_back(gp);  // still there
  for (int i = 0; i < 5; ++i) script.push_back("");   // pulled out
  script.push_back(gp);                               // the next module
  Window.Calls.clear();
  MakeWorker()->RunOnce();  // Stop released the worker: the tick makes a new one
  EXPECT_TRUE(Window.HasCall("log:Wait for pulling out..."));
  EXPECT_TRUE(Window.HasCall("clearlog"));  // the run began, with the next module
  // 15 pull-out probes, 1 plug-in probe, 1 run open, 5 pull-out probes.
  EXPECT_EQ(Port->Count(Port->Opens) - opensAfterFirst, 15 + 1 + 1 + 5);
}

TEST_F(PlugMode, PlugInNoteAndClearLogRunThroughTheWindow) {
  Port->Push("$GPGGA,1\r\n");
  RunOnce();
  EXPECT_TRUE(Window.HasCall("log:Wait for pluging in..."));
  EXPECT_TRUE(Window.HasCall("clearlog"));
}

// --- timeouts -------------------------------------------------------------------

TEST_F(RunLoop, TimeoutReportEmptiesTheMaskAndPrintsElapsedSeconds) {
  auto w = MakeWorker();
  w->FItemMask = itVersion | itNMEA;
  w->FResult = 1;
  w->FStep = 2;
  w->FNameStep = 3;
  w->FItemStart = 10;
  w->FFailCode = "Version";
  Ctx.SecondsClock.Set(17);
  ReportTimeout(*w);
  EXPECT_THAT(Window.Log, ElementsAre("     Fail(Version)!!   TimeOut!! [7]"));
  EXPECT_EQ(w->FItemMask.load(), 0u);
  EXPECT_EQ(w->FResult.load(), 0);
  EXPECT_EQ(w->FStep, 0);
  EXPECT_EQ(w->FNameStep, 0);
  // A window-thread callback leaves the worker's port alone.
  std::lock_guard<std::mutex> lock(Port->Mutex);
  EXPECT_TRUE(Port->Purges.empty());
}

TEST_F(RunLoop, ItemTimesOutWhenClockReachesStartPlusTimeout) {
  Ctx.Settings.Update([](TestSettings& s) { s.Version_Timeout = 5; });
  Ctx.ModuleRunMode = 1;  // the suite item only watches its timeout
  auto w = MakeWorker();
  w->FItemMask = itVersion;
  w->FItemStart = 100;
  Ctx.SecondsClock.Set(104);
  TestVersion(*w);
  EXPECT_TRUE(w->Pending(itVersion));
  Ctx.SecondsClock.Set(105);
  TestVersion(*w);
  EXPECT_FALSE(w->Pending(itVersion));
  EXPECT_TRUE(Window.HasLog("     Fail(Version)!!   TimeOut!! [5]"));
  // The worker purges its port once the report has run.
  std::lock_guard<std::mutex> lock(Port->Mutex);
  EXPECT_THAT(Port->Purges, ElementsAre(PurgeAll));
}

TEST_F(RunLoop, HeaderShowsFirstPendingItemOfHeaderOrder) {
  auto w = MakeWorker();
  struct {
    ItemMask mask;
    const char* header;
  } cases[] = {{itNMEA | itXTAL, "[XTAL Calibration Test]"},
               {itReset | itSerialNo, "[Factory Reset]"},
               {itGIO | itLogger | itCusROM, "[GIO]"},
               {itDownload | itVersion, "[Flash Download]"},
               {itUpdateHz, "[UpdateHZ]"},
               {itBTMac, "[Bluetooth Mac Address]"}};
  for (const auto& c : cases) {
    Window.Log.clear();
    w->FItemMask = c.mask;
    ReportHeader(*w);
    EXPECT_THAT(Window.Log, ElementsAre(c.header));
  }
  Window.Log.clear();
  w->FItemMask = itSignalCurves | itAck820 | itEEPROM;
  ReportHeader(*w);
  EXPECT_TRUE(Window.Log.empty());
}

// --- BT-MAC-only run ------------------------------------------------------------

TEST_F(RunLoop, BtMacOnlyRunTakesBtMacAloneWritesNoReportAndRestoresBaud) {
  SetMask(itVersion | itNMEA);
  Ctx.BtMacReadOnly = 1;
  Ctx.SavedNmeaBaud = 9600;
  Ctx.Settings.Update([](TestSettings& s) { s.Baudrate_NMEA = 115200; });
  OnProcedure = [](TStationRecord& w, ItemMask item) {
    EXPECT_EQ(item, ItemMask{itBTMac});
    w.ClearItem(item);
  };
  RunOnce();
  EXPECT_THAT(Dispatched, ElementsAre(itBTMac));
  EXPECT_FALSE(Window.HasLog("[Finish]"));
  EXPECT_EQ(Ctx.Settings.Get()->Baudrate_NMEA, 9600);
}

}  // namespace
}  // namespace veltora::testing
