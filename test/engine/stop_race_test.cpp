// Stop and close against a worker held at the worst moment, verdicts that
// were on their way to the window thread when Stop came, and a clock that
// keeps time while the window thread is stuck.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "product/item_mask.h"
#include "items/version_tests.h"
#include "link/codec.h"
#include "station_fixture.h"

namespace veltora::testing {
namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

std::size_t CountContaining(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&text](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// --- Stop or close while the worker is about to take its mask ---------------------

enum class TOperation { Stop, PortWindowClose, Connect, MainWindowClose };
enum class TModule { Repeat, PlugInModuleStays, PlugInModulePulled };

struct RunStartCase {
  const char* name;
  TOperation operation;
  TModule module;
};

// Failure lines name the row.
inline void PrintTo(const RunStartCase& c, std::ostream* os) { *os << c.name; }

class StopAtRunStart : public StationFixture, public ::testing::WithParamInterface<RunStartCase> {};

// The worker is held just before it resets its record and takes its mask and
// plug mode; the operation lands there. Before the mend the run went on with
// a fresh mask: it downloaded, logged an extra "Fail(Abort)", and in "Plug in
// and Test" never ended (module plugged) or spun on open (module pulled).
TEST_P(StopAtRunStart, WorkerEndsAtOnceWithoutTouchingItsPortOrDownloading) {
  const RunStartCase c = GetParam();
  const bool plugIn = c.module != TModule::Repeat;
  Select({1}, itDownload | itVersion | itCusROM);
  S->Context().Settings.Update([plugIn](TestSettings& s) {
    s.AutoTest_Type = plugIn ? 1 : 0;
    s.AutoTest_Timer = 1000;
    s.Version_Timeout = 1000;
  });
  S->Context().SecondsClock.Set(0);
  S->Context().AutoTesting = true;
  // Port 0 is Connect's check port, port 1 the worker's.
  if (c.module == TModule::PlugInModulePulled) Unopenable = {1};
  const auto idle = OnIdleRead([](int, int) { return std::string("$GPGGA,1\r\n"); });

  TGate runStart;
  std::atomic<TStationRecord*> held{nullptr};
  std::atomic<int> downloads{0}, runsEnded{0};
  TWorkerHooks hooks;
  hooks.RunStarting = [&](TStationRecord& w) {
    held = &w;
    runStart.Arrive();
  };
  hooks.Download = [&downloads](TStationRecord&, bool) { downloads.fetch_add(1); };
  hooks.RunEnded = [&runsEnded](TStationRecord&) { runsEnded.fetch_add(1); };
  const auto lease = WorkerHooks(hooks);

  Do([this] { S->Connect(); });
  Do([this] { S->Test(); });
  ASSERT_TRUE(runStart.WaitArrived());
  const auto port = PortMade(1);
  ASSERT_NE(port, nullptr);

  // The posted Shutdown may outlive a failed assertion below: its results
  // live as long as the call.
  struct TShutdown {
    std::atomic<bool> Done{false};
    std::vector<int> NotEnded{-1};
  };
  const auto shutdown = std::make_shared<TShutdown>();
  switch (c.operation) {
    case TOperation::Stop: Do([this] { S->Stop(); }); break;
    case TOperation::PortWindowClose:
      Do([this] {
        IPortWindow* w = S->PortWindows()[0];
        S->ClosePortWindow(w);
        Host.DestroyPortWindow(w);
      });
      break;
    case TOperation::Connect: Do([this] { S->Connect(); }); break;
    case TOperation::MainWindowClose:
      // Shutdown waits for the worker while serving it: post it and let the
      // worker go once its stop state is set.
      Dispatcher.Post([this, shutdown] {
        shutdown->NotEnded = S->Shutdown();
        shutdown->Done = true;
      });
      for (int i = 0; i < 500 && !held.load()->StopRequested(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      break;
  }
  ASSERT_TRUE(held.load()->StopRequested());

  const auto released = Clock::now();
  runStart.Release();
  // Generous for a loaded machine; before the mend a plugged module kept the
  // worker forever.
  if (c.operation == TOperation::MainWindowClose) {
    while (!shutdown->Done && MsSince(released) < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(shutdown->Done) << "Shutdown still waiting after 1 s";
    Do([&] { EXPECT_TRUE(shutdown->NotEnded.empty()); });
  } else {
    ASSERT_TRUE(AllEnded(1000)) << "worker still running after 1 s";
  }

  // The run never began: no probe, no read, no write on its port.
  const int opens = port->Count(port->Opens);
  const int reads = port->Count(port->ReadCount);
  const int writes = port->Count(port->WriteAttempts);
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(writes, 0);
  // No CPU afterwards, plugged in or pulled: the counts stay where they are.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(port->Count(port->Opens), opens);
  EXPECT_EQ(port->Count(port->ReadCount), reads);
  EXPECT_EQ(downloads.load(), 0);
  EXPECT_EQ(runsEnded.load(), 0);
  std::vector<std::string> logs;
  Do([&] { logs = Host.AllLogs(); });
  EXPECT_LE(CountContaining(logs, "Abort") + CountContaining(CsvLines(), "Abort"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Races, StopAtRunStart,
    ::testing::Values(
        RunStartCase{"Stop_Repeat", TOperation::Stop, TModule::Repeat},
        RunStartCase{"Stop_PlugInModuleStays", TOperation::Stop, TModule::PlugInModuleStays},
        RunStartCase{"Stop_PlugInModulePulled", TOperation::Stop, TModule::PlugInModulePulled},
        RunStartCase{"PortWindowClose_Repeat", TOperation::PortWindowClose, TModule::Repeat},
        RunStartCase{"PortWindowClose_PlugInModuleStays", TOperation::PortWindowClose, TModule::PlugInModuleStays},
        RunStartCase{"PortWindowClose_PlugInModulePulled", TOperation::PortWindowClose, TModule::PlugInModulePulled},
        RunStartCase{"Connect_Repeat", TOperation::Connect, TModule::Repeat},
        RunStartCase{"Connect_PlugInModuleStays", TOperation::Connect, TModule::PlugInModuleStays},
        RunStartCase{"Connect_PlugInModulePulled", TOperation::Connect, TModule::PlugInModulePulled},
        RunStartCase{"MainWindowClose_Repeat", TOperation::MainWindowClose, TModule::Repeat},
        RunStartCase{"MainWindowClose_PlugInModuleStays", TOperation::MainWindowClose, TModule::PlugInModuleStays},
        RunStartCase{"MainWindowClose_PlugInModulePulled", TOperation::MainWindowClose, TModule::PlugInModulePulled}),
    [](const auto& info) { return std::string(info.param.name); });

using StopRace = StationFixture;

// The port the last pull-out probe left open gets the Stop's "$PKVZ811" from
// the worker itself, once, and nothing else.
TEST_F(StopRace, StopAtTheNextRunStartWritesOnly811ToThePortLeftOpen) {
  Select({1}, 0);
  S->Context().Settings.Update([](TestSettings& s) { s.AutoTest_Type = 1; });
  S->Context().AutoTesting = true;
  // Plugged in at the first probe, then silent: pulled out.
  const auto idle = OnIdleRead([](int, int read) { return read == 0 ? std::string("$GPGGA,1\r\n") : std::string(); });
  TGate secondRun;
  std::atomic<int> runs{0};
  TWorkerHooks hooks;
  hooks.RunStarting = [&](TStationRecord&) {
    if (runs.fetch_add(1) == 1) secondRun.Arrive();
  };
  const auto lease = WorkerHooks(hooks);
  Do([this] { S->Connect(); });
  Do([this] { S->TestSkipDL(); });
  ASSERT_TRUE(AllIdle());
  const auto port = PortMade(1);
  ASSERT_TRUE(port->IsOpenNow.load());  // the pull-out probe leaves it open
  const std::size_t before = port->WritesCopy().size();
  const int attemptsBefore = port->Count(port->WriteAttempts);
  Do([this] { S->TestSkipDL(); });
  ASSERT_TRUE(secondRun.WaitArrived());
  Do([this] { S->Stop(); });
  secondRun.Release();
  ASSERT_TRUE(AllEnded());
  const auto writes = Bodies(port->WritesCopy());
  ASSERT_EQ(writes.size(), before + 1);
  EXPECT_EQ(writes.back(), "PKVZ811");
  EXPECT_EQ(port->Count(port->WriteAttempts), attemptsBefore + 1);
  EXPECT_FALSE(port->IsOpenNow.load());
}

// --- verdicts on their way to the window thread when Stop comes ------------------

struct QueuedVerdictCase {
  const char* name;
  ItemMask mask;
  std::string (*reply)(const TestSettings& s);  // framed, with a line after it
};

// Failure lines name the row.
inline void PrintTo(const QueuedVerdictCase& c, std::ostream* os) { *os << c.name; }

std::string Then(const std::string& body) { return FrameSentence(body) + "$GPGGA,\r\n"; }

std::string StartupMessage(const TestSettings&) { return Then("PKVZ010,001"); }
std::string VersionMatch(const TestSettings& s) {
  return Then("PKVZ705," + s.Version_KVZ + "," + s.Version_Customer);
}
std::string NmeaMatch(const TestSettings& s) {
  std::string rates = NmeaRateText(s);
  rates.pop_back();  // the "*" comes with the frame
  return Then("PKVZ514," + rates);
}
std::string UpdateRateMatch(const TestSettings&) { return Then("PKVZ500,1000"); }
std::string ModuleRun813(const TestSettings&) { return Then("PKVZ813,1,35"); }

class VerdictQueuedBeforeStop : public StationFixture,
                                public ::testing::WithParamInterface<QueuedVerdictCase> {};

// The worker hands a passing verdict to the window thread; Stop runs first;
// then the verdict. The unit is logged "Fail(Abort)", never Pass, and the
// run-end hook (what headless counts its exit status from) sees a failure.
TEST_P(VerdictQueuedBeforeStop, RunEndsAsAbortNeverPass) {
  const QueuedVerdictCase c = GetParam();
  Select({1}, c.mask);
  S->Context().Settings.Update([](TestSettings& s) {
    s.Version_KVZ = "Ostra_1.8";
    s.Version_Customer = "0000";
    s.Update_Hz = 1;
    s.Version_Timeout = s.NMEA_Timeout = s.Hz_Timeout = s.Reset_Timeout = 1000;
  });
  S->Context().SecondsClock.Set(0);
  S->Context().ModuleRunMode = 1;  // the items only wait for the module's replies
  const std::string reply = c.reply(*S->Context().Settings.Get());
  std::atomic<bool> delivered{false};
  const auto idle = OnIdleRead([&](int index, int read) -> std::string {
    // The worker's port, well inside its main loop.
    if (index != 1 || read < 5 || delivered.exchange(true)) return {};
    Bridge.Armed = true;  // its next window call is the verdict: hold it
    return reply;
  });
  std::atomic<int> passed{0}, failed{0};
  TWorkerHooks hooks;
  hooks.RunEnded = [&](TStationRecord& w) { (w.FResult.load() == 1 ? passed : failed).fetch_add(1); };
  const auto lease = WorkerHooks(hooks);

  Do([this] { S->Connect(); });
  Do([this] { S->TestSkipDL(); });
  ASSERT_TRUE(Bridge.Gate.WaitArrived());
  Do([this] { S->Stop(); });
  Bridge.Gate.Release();
  ASSERT_TRUE(AllEnded());

  EXPECT_EQ(passed.load(), 0);
  EXPECT_EQ(failed.load(), 1);
  const auto csv = CsvLines();
  ASSERT_EQ(csv.size(), 2u);  // header and the unit
  EXPECT_NE(csv[1].find(",Fail(Abort),"), std::string::npos) << csv[1];
  EXPECT_EQ(csv[1].find("Pass"), std::string::npos) << csv[1];
  Do([&] {
    TFakePortWindow* w = Host.Window(1);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(CountContaining(w->Log, "Pass!!"), 0u);
    EXPECT_EQ(CountContaining(w->Log, "Fail("), 0u);  // no verdict judged after the Stop
    EXPECT_TRUE(w->HasCall("verdict:fail"));
    EXPECT_EQ(w->Caption(), "COM 1 Ready     Fail(Abort)");
  });
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, VerdictQueuedBeforeStop,
    ::testing::Values(QueuedVerdictCase{"StartupMessageWithOnlyResetPending", itReset, StartupMessage},
                      QueuedVerdictCase{"VersionMatch", itVersion, VersionMatch},
                      QueuedVerdictCase{"NmeaMatch", itNMEA, NmeaMatch},
                      QueuedVerdictCase{"UpdateRateMatch", itUpdateHz, UpdateRateMatch},
                      QueuedVerdictCase{"ModuleRun813", itAcquisition, ModuleRun813}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the clock keeps time while the window thread is stuck -----------------------

// The window thread does nothing for 3 s (a dialog, a slow disk). The item's
// timeout still comes after 2 s, and "Take(n)" is the wall time of the run.
TEST_F(StopRace, BlockedWindowThreadStretchesNoTimeoutAndNoRunTime) {
  Select({1}, itVersion);
  S->Context().Settings.Update([](TestSettings& s) { s.Version_Timeout = 2; });
  S->Context().ModuleRunMode = 1;  // the version item only watches its timeout
  std::mutex callsMutex;
  std::vector<Clock::time_point> calls;
  const auto onCall = OnBridgeCall([&] {
    std::lock_guard<std::mutex> lock(callsMutex);
    calls.push_back(Clock::now());
  });
  Do([this] { S->Connect(); });
  Do([this] { S->TestSkipDL(); });
  // The run has begun once the worker reads; its item started just before.
  ASSERT_TRUE(WaitFor([this] {
    auto port = PortMade(1);
    return port && port->Count(port->ReadCount) > 0;
  }));
  const auto runBegan = Clock::now();
  std::size_t callsBefore = 0;
  {
    std::lock_guard<std::mutex> lock(callsMutex);
    callsBefore = calls.size();
  }
  Dispatcher.Post([] { std::this_thread::sleep_for(std::chrono::seconds(3)); });
  const auto blockEnds = Clock::now() + std::chrono::seconds(3);

  ASSERT_TRUE(WaitFor([this] { return Host.Window(1)->HasLog("[Finish]"); }, 10000));
  const double wallSeconds = MsSince(runBegan) / 1000.0;

  Clock::time_point timeoutCall;
  {
    std::lock_guard<std::mutex> lock(callsMutex);
    ASSERT_GT(calls.size(), callsBefore);
    timeoutCall = calls[callsBefore];  // the worker's first call after the run began
  }
  // The timeout was raised while the window thread was still blocked, and not
  // before its time.
  EXPECT_LT(timeoutCall, blockEnds);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(timeoutCall - runBegan).count(), 500);

  std::string take;
  Do([&] {
    for (const std::string& line : Host.Window(1)->Log)
      if (line.find("Take(") != std::string::npos) take = line;
    EXPECT_TRUE(Host.Window(1)->HasLog("     Fail(Version)!!   TimeOut!! [3]") ||
                Host.Window(1)->HasLog("     Fail(Version)!!   TimeOut!! [4]"));
  });
  ASSERT_FALSE(take.empty());
  const int n = std::stoi(take.substr(take.find('(') + 1));
  EXPECT_GE(n, 3);
  EXPECT_LE(std::abs(n - wallSeconds), 1.0) << take << " after " << wallSeconds << " s";
}

// --- the fixture's own guard: hooks never outlive the locals they use -----------

// A worker calls a hook in a loop while the test body ends; the hook uses
// the body's locals. The lease ends first: it releases the gate the hook
// is held in, waits for the call inside, and later calls find no hook.
TEST(HookLease, EndsBeforeTheLocalsItsHookUsesAndReleasesAHeldWorker) {
  TTestHook<int(int)> hook;
  std::atomic<bool> stop{false};
  std::atomic<int> callsAfterLease{0};
  std::atomic<bool> leaseEnded{false};
  std::thread worker([&] {
    while (!stop) {
      const bool afterLease = leaseEnded;
      if (hook.Call(1) != 0 && afterLease) ++callsAfterLease;
      std::this_thread::yield();
    }
  });
  {
    TGate held;
    std::vector<int> seen;  // a local of the "body"
    const auto lease = [&] {
      hook.Set([&](int v) {
        seen.push_back(v);
        if (seen.size() == 3) held.Arrive();  // never released by the body
        return v;
      });
      return THookLease([&] { hook.Clear(); });
    }();
    EXPECT_TRUE(held.WaitArrived());
  }
  leaseEnded = true;
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  stop = true;
  worker.join();
  EXPECT_EQ(callsAfterLease.load(), 0);
  EXPECT_FALSE(hook.IsSet());
}

}  // namespace
}  // namespace veltora::testing
