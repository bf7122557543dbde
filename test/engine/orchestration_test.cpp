// The station's operator actions and timers with real worker threads on
// fake ports, the headless dispatcher as window thread and a hand clock.
#include "engine/orchestration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "engine_fakes.h"
#include "station_fixture.h"

namespace veltora::testing {
namespace {

using ::testing::ElementsAre;

using Station = StationFixture;

TEST_F(Station, ConnectWithoutSelectedPortAsksForOne) {
  Select({});
  Do([this] { S->Connect(); });
  EXPECT_THAT(Host.Messages, ElementsAre("Please select COM port first"));
  EXPECT_TRUE(Host.Created.empty());
}

TEST_F(Station, ConnectCreatesWindowsLastToFirstAndOnlyTriesEachPort) {
  Select({4, 7, 9});
  Unopenable = {1};  // the check port of COM7 (second made: 9, 7, 4)
  S->Context().Settings.Update([](TestSettings& s) {
    s.Chip7110 = false;
    s.FlashDownload_DA7120_Path = "/da/7120.bin";
  });
  Do([this] { S->Connect(); });
  EXPECT_THAT(Host.Created, ElementsAre(9, 7, 4));
  EXPECT_EQ(Host.Window(4)->Caption(), "COM 4 Ready");
  EXPECT_EQ(Host.Window(7)->Caption(), "COM 7");
  EXPECT_EQ(Host.Window(9)->Caption(), "COM 9 Ready");
  ASSERT_EQ(Host.Window(4)->Bars.size(), 14u);
  EXPECT_EQ(Host.Window(4)->Bars[13].X, 14);
  EXPECT_EQ(Host.Window(4)->Bars[13].Height, 55);
  EXPECT_EQ(Host.Window(4)->Bars[13].Label, "14");
  EXPECT_EQ(Host.Window(4)->Bars[13].Color, kColorBlue);
  EXPECT_EQ((Host.Status[{0, 1}]), "/da/7120.bin");
  EXPECT_EQ(Host.Arranged, 1);
  std::vector<int> order;
  Do([&] {
    for (IPortWindow* w : S->PortWindows()) order.push_back(w->PortNumber());
  });
  EXPECT_THAT(order, ElementsAre(4, 7, 9));
  // No worker is created by Connect; the check ports are closed again.
  EXPECT_EQ(S->LiveWorkerCount(), 0u);
  for (auto& p : Ports) EXPECT_FALSE(p->IsOpenNow.load());
}

TEST_F(Station, TestWithoutConnectAsksForConnect) {
  Do([this] { S->Test(); });
  Do([this] { S->TestSkipDL(); });
  EXPECT_THAT(Host.Messages, ElementsAre("Please press \"Connect\" first", "Please press \"Connect\" first"));
  EXPECT_FALSE(Host.ReadBtMac);
}

struct ImageCase {
  const char* name;
  bool chkDownload, chkCustom, daOk, romOk, cusOk;
  const char* message;  // null: workers start
};

class StationImages : public Station, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(StationImages, TestChecksDaAndImagesBeforeStarting) {
  const ImageCase c = GetParam();
  Select({1});
  Do([this] { S->Connect(); });
  S->Context().ChkDownload = c.chkDownload;
  S->Context().ChkDLEnable = c.chkCustom;
  Library.DaOk = c.daOk;
  if (!c.romOk) Library.BadRoms.insert(S->LibraryState().FRomHandle);
  if (!c.cusOk) Library.BadRoms.insert(S->LibraryState().FCusRomHandle);
  Do([this] { S->Test(); });
  if (c.message) {
    EXPECT_THAT(Host.Messages, ElementsAre(c.message));
    EXPECT_EQ(S->LiveWorkerCount(), 0u);
  } else {
    EXPECT_TRUE(Host.Messages.empty());
    EXPECT_EQ(S->LiveWorkerCount(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Checks, StationImages,
    ::testing::Values(ImageCase{"NothingChecked", false, false, false, false, false, nullptr},
                      ImageCase{"DownloadBadDa", true, false, false, true, true, "DA Error!"},
                      ImageCase{"DownloadBadRom", true, false, true, false, true, "Image Error!"},
                      ImageCase{"DownloadIgnoresCustomRom", true, false, true, true, false, nullptr},
                      ImageCase{"CustomBadDa", false, true, false, true, true, "DA Error!"},
                      ImageCase{"CustomBadCustomRom", false, true, true, true, false, "Custom Image Error!"},
                      ImageCase{"CustomIgnoresMainRom", false, true, true, false, true, nullptr},
                      ImageCase{"BothGood", true, true, true, true, true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Station, TestLoadsTheDaOfTheSelectedChipAndRecordsReadBtMac) {
  Select({1});
  S->Context().Settings.Update([](TestSettings& s) {
    s.Chip7110 = true;
    s.FlashDownload_DA7110_Path = "/da/7110.bin";
  });
  S->Context().BtMacReadOnly = 1;
  Do([this] { S->Connect(); });
  Do([this] { S->Test(); });
  EXPECT_THAT(Library.LoadedDa, ElementsAre("/da/7110.bin"));
  EXPECT_TRUE(S->LibraryState().DaLoaded);
  EXPECT_EQ(S->Context().BtMacReadOnly.load(), 0);
  EXPECT_EQ(S->Context().BtMacRewrite.load(), 1);
  EXPECT_FALSE(S->Context().SkipDownload.load());
  EXPECT_TRUE(AllIdle());
}

TEST_F(Station, TestTwiceLeavesRunningWorkersAloneAndResumesSuspendedOnes) {
  Select({1, 2});
  Do([this] { S->Connect(); });
  Do([this] { S->TestSkipDL(); });
  EXPECT_TRUE(S->Context().SkipDownload.load());
  ASSERT_TRUE(AllIdle());
  TFlashThread* first = nullptr;
  Do([&] { first = S->Worker(S->PortWindows()[0]); });
  Do([this] { S->TestSkipDL(); });
  ASSERT_TRUE(AllIdle());
  TFlashThread* again = nullptr;
  Do([&] { again = S->Worker(S->PortWindows()[0]); });
  EXPECT_EQ(first, again);  // resumed, not recreated
  int finishes = 0;
  Do([&] {
    for (auto& w : Host.Windows)
      finishes += static_cast<int>(std::count(w->Log.begin(), w->Log.end(), "[Finish]"));
  });
  EXPECT_EQ(finishes, 4);
}

TEST_F(Station, StopDuringRunsEndsEveryWorkerWithAbortWithoutBlocking) {
  std::vector<int> ports;
  for (int i = 1; i <= 16; ++i) ports.push_back(i);
  Select(ports, itAck820);  // awaits an acknowledgement the fake never sends: reads until stopped
  Do([this] { S->Connect(); });
  Do([this] { S->TestSkipDL(); });
  ASSERT_TRUE(WaitFor([this] {
    std::lock_guard<std::mutex> lock(PortsMutex);
    int writing = 0;
    for (auto& p : Ports) writing += p->WritesCopy().size() >= 4 ? 1 : 0;
    return writing == 16;
  }));
  const auto before = std::chrono::steady_clock::now();
  Do([this] { S->Stop(); });
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
  EXPECT_EQ(S->Context().DownloadStop.load(), 9876);
  ASSERT_TRUE(WaitFor([this] {
    S->TimerDLTick();
    return S->LiveWorkerCount() == 0;
  }));
  for (int n = 1; n <= 16; ++n) {
    TFakePortWindow* w = Host.Window(n);
    Do([&] {
      EXPECT_TRUE(w->HasLog("[Finish]")) << n;
      EXPECT_EQ(w->Caption(), "COM " + std::to_string(n) + " Ready     Fail(Abort)");
    });
  }
  // Every worker told its module to leave its suites and closed the port.
  std::lock_guard<std::mutex> lock(PortsMutex);
  for (auto& p : Ports) {
    const auto bodies = Bodies(p->WritesCopy());
    if (bodies.empty()) continue;  // the Connect check ports
    // The set-up commands, then only the Stop's "$PKVZ811".
    EXPECT_EQ(bodies.size(), 5u);
    EXPECT_EQ(bodies.back(), "PKVZ811");
    EXPECT_FALSE(p->IsOpenNow.load());
  }
  EXPECT_EQ(Controls.Enabled.back(), true);  // UnlockMainWindow
}

TEST_F(Station, ClosingAPortWindowWhileItsWorkerWaitsBetweenRunsEndsIt) {
  Select({5, 6});
  Do([this] { S->Connect(); });
  Do([this] { S->TestSkipDL(); });
  ASSERT_TRUE(AllIdle());
  Do([this] {
    IPortWindow* w = S->PortWindows()[0];
    S->ClosePortWindow(w);
    Host.DestroyPortWindow(w);
  });
  ASSERT_TRUE(WaitFor([this] {
    S->TimerDLTick();
    return S->LiveWorkerCount() == 1;
  }));
  std::vector<int> left;
  Do([&] {
    for (IPortWindow* w : S->PortWindows()) left.push_back(w->PortNumber());
  });
  EXPECT_THAT(left, ElementsAre(6));
}

TEST_F(Station, ClosingAWindowMidRunDetachesItsWorkerSoTheWindowCanGo) {
  Select({5}, itAck820);
  Do([this] { S->Connect(); });
  Do([this] { S->TestSkipDL(); });
  ASSERT_TRUE(WaitFor([this] {
    std::lock_guard<std::mutex> lock(PortsMutex);
    if (Ports.size() != 2) return false;
    std::lock_guard<std::mutex> reads(Ports[1]->Mutex);
    return Ports[1]->ReadCount > 2;
  }));
  Do([this] {
    IPortWindow* w = S->PortWindows()[0];
    S->ClosePortWindow(w);
    Host.DestroyPortWindow(w);  // freed at once; the worker still finishes
  });
  ASSERT_TRUE(WaitFor([this] {
    S->TimerDLTick();
    return S->LiveWorkerCount() == 0;
  }));
  std::lock_guard<std::mutex> lock(PortsMutex);
  // Nothing written on close: the last command is the set-up sentence.
  EXPECT_EQ(Bodies(Ports[1]->WritesCopy()).back(), "PKVZ810,0000,1D");
}

TEST_F(Station, ConnectAgainClosesWindowsOfRunningWorkers) {
  Select({1, 2}, itAck820);
  Do([this] { S->Connect(); });
  Do([this] { S->TestSkipDL(); });
  Do([this] { S->Connect(); });
  EXPECT_THAT(Host.Destroyed, ::testing::UnorderedElementsAre(1, 2));
  EXPECT_EQ(Host.Created.size(), 4u);
  ASSERT_TRUE(WaitFor([this] {
    S->TimerDLTick();
    return S->LiveWorkerCount() == 0;
  }));
}

TEST_F(Station, RepeatModeRestartsOnThe121stTickWithTimer120) {
  Select({1, 2});
  S->Context().Settings.Update([](TestSettings& s) {
    s.AutoTest_Type = 0;
    s.AutoTest_Timer = 120;
  });
  Do([this] { S->Connect(); });
  S->Context().AutoTesting = true;
  for (int tick = 1; tick <= 120; ++tick) {
    Do([this] { S->TimerTimeOutTick(); S->TimerDLTick(); });
    ASSERT_EQ(S->LiveWorkerCount(), 0u) << "tick " << tick;
  }
  EXPECT_EQ(S->AutoRepeatTicks(), 120);
  Do([this] { S->TimerDLTick(); });
  EXPECT_EQ(S->LiveWorkerCount(), 2u);
  EXPECT_EQ(S->AutoRepeatTicks(), 0);
  // Switching auto testing off resets the count.
  S->Context().AutoTesting = false;
  Do([this] { S->TimerDLTick(); });
  EXPECT_EQ(S->AutoRepeatTicks(), 0);
}

TEST_F(Station, PlugInModeStartsWorkersOnEveryTick) {
  Select({3});
  S->Context().Settings.Update([](TestSettings& s) { s.AutoTest_Type = 1; });
  Do([this] { S->Connect(); });
  S->Context().AutoTesting = true;
  Do([this] { S->TimerDLTick(); });
  EXPECT_EQ(S->LiveWorkerCount(), 1u);
  // The worker waits for a module; the dialog's Disable releases it. Auto
  // testing goes off first, as Disable does: a worker starting between the
  // two steps would otherwise read it as on and arm plug mode again.
  S->Context().AutoTesting = false;
  Do([this] { S->ClearPlugModes(); });
  EXPECT_TRUE(AllIdle());
}

TEST_F(Station, InfixGetsFocusOnceEachTimeAllWorkersBecomeIdle) {
  Select({1}, itAck820);
  Do([this] { S->Connect(); });
  Do([this] { S->TimerDLTick(); S->TimerDLTick(); });
  EXPECT_EQ(Host.Focused, 1);
  EXPECT_TRUE(S->InfixFocused());
  Do([this] { S->TestSkipDL(); S->TimerDLTick(); });
  EXPECT_FALSE(S->InfixFocused());
  Do([this] { S->Stop(); S->TimerDLTick(); });
  EXPECT_EQ(Host.Focused, 2);
}

TEST_F(Station, ShutdownServesWorkersBlockedInSynchronize) {
  Select({1, 2, 3}, 0);
  Do([this] { S->Connect(); });
  // Shutdown right after the start: the workers are in their first run and
  // call into the window thread while it waits for them.
  Do([this] {
    S->TestSkipDL();
    S->Shutdown();
    EXPECT_EQ(S->LiveWorkerCount(), 0u);
  });
  EXPECT_THAT(Host.Destroyed, ::testing::UnorderedElementsAre(1, 2, 3));
}

TEST_F(Station, ReportErrorInTheWindowThreadEndsTheRunButNotTheWorker) {
  Select({1}, 0);
  // A file where the backup folder should be: the report throws.
  { std::ofstream(Dir.Path() + "/backup") << "x"; }
  Do([this] { S->Connect(); });
  Do([this] { S->TestSkipDL(); });
  ASSERT_TRUE(AllIdle());
  Do([this] {
    EXPECT_TRUE(Host.Window(1)->HasLog("Cannot create backup directory."));
    EXPECT_TRUE(Host.Window(1)->HasCall("edits:on"));
  });
  EXPECT_EQ(S->LiveWorkerCount(), 1u);
}

// Auto testing presses nothing "Test" would refuse: after a refused "Test"
// (its download flag is 0 then) it starts no worker until the DA and images
// are usable, and names the problem once.
struct AutoRefusalCase {
  const char* name;
  std::int32_t autoTestType;
};

// Failure lines name the row.
inline void PrintTo(const AutoRefusalCase& c, std::ostream* os) { *os << c.name; }

class AutoTestingAfterRefusedTest : public Station, public ::testing::WithParamInterface<AutoRefusalCase> {};

TEST_P(AutoTestingAfterRefusedTest, StartsNoWorkerUntilTheImagesAreUsable) {
  Select({1, 2});
  S->Context().Settings.Update([](TestSettings& s) {
    s.AutoTest_Type = GetParam().autoTestType;
    s.AutoTest_Timer = 0;  // repeat on every tick
  });
  Do([this] { S->Connect(); });
  S->Context().ChkDownload = true;
  Library.DaOk = false;
  Do([this] { S->Test(); });
  ASSERT_THAT(Host.Messages, ElementsAre("DA Error!"));
  S->Context().AutoTesting = true;
  for (int tick = 0; tick < 5; ++tick) Do([this] { S->TimerDLTick(); });
  EXPECT_EQ(S->LiveWorkerCount(), 0u);
  EXPECT_THAT(Host.Messages, ElementsAre("DA Error!", "DA Error!"));
  // The DA is fixed: the next tick starts the runs.
  Library.DaOk = true;
  Do([this] { S->TimerDLTick(); });
  EXPECT_EQ(S->LiveWorkerCount(), 2u);
  S->Context().AutoTesting = false;
  Do([this] { S->ClearPlugModes(); });
}

INSTANTIATE_TEST_SUITE_P(Modes, AutoTestingAfterRefusedTest,
                         ::testing::Values(AutoRefusalCase{"Repeat", 0}, AutoRefusalCase{"PlugInAndTest", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Station, AutoTestingAfterTestSkipDownloadChecksNothingLikeThatPress) {
  Select({1});
  S->Context().Settings.Update([](TestSettings& s) { s.AutoTest_Type = 1; });
  Do([this] { S->Connect(); });
  S->Context().ChkDownload = true;
  Library.DaOk = false;
  S->Context().SkipDownload = true;  // "Test (Skip DL)" was the last press
  S->Context().AutoTesting = true;
  Do([this] { S->TimerDLTick(); });
  EXPECT_EQ(S->LiveWorkerCount(), 1u);
  EXPECT_TRUE(Host.Messages.empty());
  S->Context().AutoTesting = false;
  Do([this] { S->ClearPlugModes(); });
}

// A worker that does not end (held here at the start of its run) is named
// when the closing wait runs out; the window thread kept serving meanwhile.
TEST_F(Station, ShutdownWithALimitNamesThePortsThatDidNotEnd) {
  Select({2, 5});
  TGate held;
  TWorkerHooks hooks;
  hooks.RunStarting = [&held](TStationRecord& w) {
    if (w.FPortWindow->PortNumber() == 5) held.Arrive();
  };
  const auto lease = WorkerHooks(hooks);
  Do([this] { S->Connect(); });
  Do([this] { S->TestSkipDL(); });
  ASSERT_TRUE(held.WaitArrived());
  std::vector<int> left{-1};
  Do([&] { left = S->Shutdown(200); });
  EXPECT_THAT(left, ElementsAre(5));
  held.Release();
  Do([&] { left = S->Shutdown(5000); });
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(S->LiveWorkerCount(), 0u);
}

}  // namespace
}  // namespace veltora::testing
