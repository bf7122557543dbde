// The station in-process on real serial ports (pseudo-terminals of
// veltora-sim), with the headless dispatcher as window thread and the
// one-second ticks driven by hand.
#include <gtest/gtest.h>

#include "engine/orchestration.h"
#include "link/serial_port_linux.h"
#include "platform/dispatcher.h"
#include "processes.h"
#include "../engine/engine_fakes.h"

namespace veltora::testing {
namespace {

// Runs a TStation in-process against pseudo-terminal ports served by a TSim child, with a
// TDispatcher standing in for the window thread. TPtyHost gives the station fake port windows and
// answers ServeWindowCalls by serving the dispatcher's pending calls. The StationOnPty fixture
// builds the station, points its port factory at the simulator's COM{n} paths and selects ports 1
// to n with only the version item enabled. The tests make station calls and read window logs
// through Dispatcher.Invoke, poll with short sleeps, and fire the one-second timers by hand.
class TPtyHost final : public IStationHost {
 public:
  explicit TPtyHost(TDispatcher& d) : FDispatcher(d) {}
  // Windows owns each window it creates; the station gets only the raw pointer.
  IPortWindow* CreatePortWindow(int number) override {
    Windows.push_back(std::make_unique<TFakePortWindow>(number));
    return Windows.back().get();
  }
  // The owning pointer is reset but its null slot stays in Windows, which is why Finishes checks
  // each entry for null.
  void DestroyPortWindow(IPortWindow* window) override {
    for (auto& w : Windows)
      if (w.get() == window) w.reset();
  }
  void ArrangePortWindows() override {}
  void ShowMessage(const std::string&) override {}
  void SetStatusText(int, int, const std::string&) override {}
  void SetReadBtMacEnabled(bool) override {}
  void FocusInfixEdit(IPortWindow&) override {}
  void ServeWindowCalls(int maxMs) override { FDispatcher.ServePending(maxMs); }
  std::vector<std::unique_ptr<TFakePortWindow>> Windows;

 private:
  TDispatcher& FDispatcher;
};

class StationOnPty : public ::testing::Test {
 protected:
  // Start must run before the other helpers because it creates both the simulator and the station.
  // Ports are numbered from 1, so modules=2 selects ports 1 and 2 and the pattern names
  // Dirs.Sim/COM1 and Dirs.Sim/COM2.
  void Start(int modules) {
    SimProcess = std::make_unique<TSim>(Dirs, modules);
    S = std::make_unique<TStation>(Host, Dispatcher, Controls, Library);
    TStationContext& ctx = S->Context();
    ctx.ProgramDir = Dirs.Station;
    const std::string pattern = Dirs.Sim + "/COM{n}";
    ctx.MakePort = [pattern] { return std::make_unique<TSerialPort>(pattern); };
    ctx.Settings.Update([modules](TestSettings& s) {
      s.FSelectedCount = static_cast<std::uint16_t>(modules);
      for (int i = 0; i < modules; ++i) s.FSelectedPorts[i] = static_cast<std::uint16_t>(i + 1);
      s.Enable_Test = itVersion;
    });
  }
  // Shutdown runs on the dispatcher thread, and the dispatcher is stopped only after the station
  // built on it has been destroyed.
  void TearDown() override {
    if (S) Dispatcher.Invoke([this] { S->Shutdown(); });
    S.reset();
    Dispatcher.Stop();
  }
  // Counts the "[Finish]" log entries of the window for port `number`; a destroyed window counts
  // 0.
  int Finishes(int number) {
    int n = 0;
    Dispatcher.Invoke([&] {
      for (auto& w : Host.Windows)
        if (w && w->PortNumber() == number) n = static_cast<int>(std::count(w->Log.begin(), w->Log.end(), "[Finish]"));
    });
    return n;
  }
  // Polls AllIdle every 50 ms, so 15000 ms allows up to 300 checks.
  bool WaitIdle(int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
      bool idle = false;
      Dispatcher.Invoke([&] { idle = S->AllIdle(); });
      if (idle) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Seconds pass for the item timeouts while the workers run.
  void TickClock() {
    Dispatcher.Invoke([this] { S->TimerTimeOutTick(); });
  }

  TE2eDirs Dirs;
  std::unique_ptr<TSim> SimProcess;
  TDispatcher Dispatcher;
  TPtyHost Host{Dispatcher};
  TFakeMainControls Controls;
  TNullDownloadLibrary Library;
  std::unique_ptr<TStation> S;
};

TEST_F(StationOnPty, ClosingAPortWindowWhileItsWorkerWaitsEndsItAndTheOtherPortGoesOn) {
  Start(2);
  Dispatcher.Invoke([this] { S->Connect(); });
  Dispatcher.Invoke([this] { S->TestSkipDL(); });
  ASSERT_TRUE(WaitIdle(15000));
  EXPECT_EQ(Finishes(1), 1);
  EXPECT_EQ(Finishes(2), 1);
  Dispatcher.Invoke([this] {
    IPortWindow* first = S->PortWindows()[0];
    S->ClosePortWindow(first);
    Host.DestroyPortWindow(first);
  });
  // Waits up to 100 × 20 ms for the closed port's worker to end and be joined, leaving one live
  // worker.
  for (int i = 0; i < 100; ++i) {
    std::size_t live = 0;
    Dispatcher.Invoke([&] {
      S->JoinEndedWorkers();
      live = S->LiveWorkerCount();
    });
    if (live == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Dispatcher.Invoke([this] { EXPECT_EQ(S->LiveWorkerCount(), 1u); });
  // A second run on the remaining port gives its window a second [Finish].
  Dispatcher.Invoke([this] { S->TestSkipDL(); });
  ASSERT_TRUE(WaitIdle(15000));
  EXPECT_EQ(Finishes(2), 2);
  // The closed port is free again: its worker closed the device.
  TSerialPort probe(Dirs.Sim + "/COM{n}");
  EXPECT_TRUE(probe.Open(1, 38400));
}

TEST_F(StationOnPty, RepeatModeRestartsOnThe121stTick) {
  Start(1);
  // Settings are changed before Connect; AutoTest_Type 0 with AutoTest_Timer 120 is the repeat
  // setup this test relies on.
  S->Context().Settings.Update([](TestSettings& s) {
    s.AutoTest_Type = 0;
    s.AutoTest_Timer = 120;
  });
  Dispatcher.Invoke([this] { S->Connect(); });
  S->Context().AutoTesting = true;
  // 120 download ticks start no worker; only the 121st starts one.
  for (int tick = 1; tick <= 120; ++tick) Dispatcher.Invoke([this] { S->TimerDLTick(); });
  Dispatcher.Invoke([this] { EXPECT_EQ(S->LiveWorkerCount(), 0u); });
  Dispatcher.Invoke([this] { S->TimerDLTick(); });
  Dispatcher.Invoke([this] { EXPECT_EQ(S->LiveWorkerCount(), 1u); });
  // Waits up to 200 × 50 ms = 10 s for the unit to finish, ticking the item clock on every tenth
  // pass, once per half second.
  for (int i = 0; i < 200 && Finishes(1) == 0; ++i) {
    if (i % 10 == 0) TickClock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(Finishes(1), 1);
  S->Context().AutoTesting = false;
}

}  // namespace
}  // namespace veltora::testing
