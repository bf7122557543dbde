// A whole station for tests: real worker threads on fake ports, the headless
// dispatcher as window thread, a host that records what the main window was
// asked to do, and gates that hold a worker at a chosen point (the start of
// a run, or its next call into the window thread) so that each interleaving
// with Stop or close happens every time.
//
// Workers run on after the test body until TearDown: every hook a worker
// can call is set through a THookLease (test_hook.h), never assigned.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/orchestration.h"
#include "engine_fakes.h"
#include "platform/dispatcher.h"
#include "run_fixture.h"
#include "test_hook.h"

namespace veltora::testing {

// The dispatcher as the workers see it, with two test seams: when Armed, the
// next call of a worker is held at Gate before it reaches the window thread
// (as if queued behind other window work); OnCall sees every worker call
// (worker thread) before it is handed over (set it with OnBridgeCall).
class TGateBridge final : public IWindowBridge {
 public:
  explicit TGateBridge(TDispatcher& d) : FDispatcher(d) {}
  void Synchronize(const std::function<void()>& fn) override {
    if (!FDispatcher.InWindowThread()) {
      OnCall.Call();
      if (Armed.exchange(false)) Gate.Arrive();
    }
    FDispatcher.Synchronize(fn);
  }
  bool InWindowThread() const override { return FDispatcher.InWindowThread(); }

  std::atomic<bool> Armed{false};
  TGate Gate;
  TTestHook<void()> OnCall;

 private:
  TDispatcher& FDispatcher;
};

class TFakeHost final : public IStationHost {
 public:
  explicit TFakeHost(TDispatcher& d) : FDispatcher(d) {}
  IPortWindow* CreatePortWindow(int number) override {
    Windows.push_back(std::make_unique<TFakePortWindow>(number));
    Created.push_back(number);
    return Windows.back().get();
  }
  // Keeps the window object for the test's assertions; the station no
  // longer reaches it.
  void DestroyPortWindow(IPortWindow* window) override {
    Destroyed.push_back(window->PortNumber());
    for (auto& w : Windows)
      if (w.get() == window) {
        Closed.push_back(std::move(w));
        w.reset();
      }
    DestroyCount.fetch_add(1);
  }
  void ArrangePortWindows() override { ++Arranged; }
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
  void SetStatusText(int bar, int panel, const std::string& text) override { Status[{bar, panel}] = text; }
  void SetReadBtMacEnabled(bool enabled) override { ReadBtMac = enabled; }
  void FocusInfixEdit(IPortWindow&) override { ++Focused; }
  void ServeWindowCalls(int maxMs) override { FDispatcher.ServePending(maxMs); }

  TFakePortWindow* Window(int number) {
    for (auto& w : Windows)
      if (w && w->PortNumber() == number) return w.get();
    return nullptr;
  }
  // Every log line of every window, open or closed.
  std::vector<std::string> AllLogs() const {
    std::vector<std::string> out;
    for (const auto* list : {&Windows, &Closed})
      for (const auto& w : *list)
        if (w) {
          out.insert(out.end(), w->Log.begin(), w->Log.end());
          out.push_back(w->Caption());
        }
    return out;
  }

  std::vector<std::unique_ptr<TFakePortWindow>> Windows;
  std::vector<std::unique_ptr<TFakePortWindow>> Closed;
  std::vector<int> Created, Destroyed;
  std::atomic<int> DestroyCount{0};
  std::vector<std::string> Messages;
  std::map<std::pair<int, int>, std::string> Status;
  bool ReadBtMac = true;
  int Arranged = 0;
  int Focused = 0;

 private:
  TDispatcher& FDispatcher;
};

// Answers per handle; everything loads.
class TFakeLibrary final : public TNullDownloadLibrary {
 public:
  std::uint32_t DlCreateRomHandle(DlHandle* rom) override {
    *rom = ++FNextRom;
    return 0;
  }
  std::uint32_t DlLoadDa(DlHandle, const std::string& path) override {
    LoadedDa.push_back(path);
    return 0;
  }
  std::uint32_t DlCheckDa(DlHandle) override { return DaOk ? 0 : 1; }
  std::uint32_t DlCheckRom(DlHandle rom) override { return BadRoms.count(rom) ? 1 : 0; }
  bool DaOk = true;
  std::set<DlHandle> BadRoms;
  std::vector<std::string> LoadedDa;

 private:
  DlHandle FNextRom = 100;
};

class StationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    S = std::make_unique<TStation>(Host, Bridge, Controls, Library);
    TStationContext& ctx = S->Context();
    ctx.SleepPercent = 0;
    ctx.ProgramDir = Dir.Path();
    ctx.WallClock = [] { return std::int64_t{1700000000}; };
    ctx.MakePort = [this] {
      std::lock_guard<std::mutex> lock(PortsMutex);
      const int index = MadePorts++;
      auto shared = std::make_shared<TFakeComPort::TShared>();
      shared->IdleReadMs = 5;
      if (Unopenable.count(index)) shared->AlwaysFail = true;
      if (FIdleRead.IsSet()) {
        // A scripted module: answers each idle read, paced like a line.
        shared->OnIdleRead = [this, index](int read) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          return FIdleRead.Call(index, read);
        };
      }
      Ports.push_back(shared);
      return std::make_unique<TFakeComPort>(shared);
    };
  }
  void TearDown() override {
    TGate::ReleaseAll();  // a worker held at the bridge would hold Shutdown up
    Do([this] { S->Shutdown(); });
    EXPECT_EQ(S->LiveWorkerCount(), 0u);
    S.reset();
    Dispatcher.Stop();
  }

  void Do(const std::function<void()>& fn) { Dispatcher.Invoke(fn); }

  // Idle reads of port `index` (in the order made) answer with `script`;
  // set before Connect.
  THookLease OnIdleRead(std::function<std::string(int index, int read)> script) {
    FIdleRead.Set(std::move(script));
    return THookLease([this] { FIdleRead.Clear(); });
  }
  // Every worker call into the window thread, on the worker's thread.
  THookLease OnBridgeCall(std::function<void()> fn) {
    Bridge.OnCall.Set(std::move(fn));
    return THookLease([this] { Bridge.OnCall.Clear(); });
  }
  // The workers' hooks; set before Connect. The station keeps forwarders
  // into the fixture's slots, which the lease clears.
  THookLease WorkerHooks(TWorkerHooks hooks) {
    TWorkerHooks forward;
    if (hooks.RunStarting) {
      FRunStarting.Set(std::move(hooks.RunStarting));
      forward.RunStarting = [this](TStationRecord& w) { FRunStarting.Call(w); };
    }
    if (hooks.RunEnded) {
      FRunEnded.Set(std::move(hooks.RunEnded));
      forward.RunEnded = [this](TStationRecord& w) { FRunEnded.Call(w); };
    }
    if (hooks.Download) {
      FDownload.Set(std::move(hooks.Download));
      forward.Download = [this](TStationRecord& w, bool customRom) { FDownload.Call(w, customRom); };
    }
    if (hooks.ReportStarting) {
      FReportStarting.Set(std::move(hooks.ReportStarting));
      forward.ReportStarting = [this](TStationRecord& w) { FReportStarting.Call(w); };
    }
    // The run loop's own procedures are what a station test exercises.
    EXPECT_FALSE(hooks.Procedure) << "station tests run the real item procedures";
    S->SetWorkerHooks(std::move(forward));
    return THookLease([this] {
      FRunStarting.Clear();
      FRunEnded.Clear();
      FDownload.Clear();
      FReportStarting.Clear();
    });
  }
  void Select(std::vector<int> ports, ItemMask mask = 0) {
    S->Context().Settings.Update([&](TestSettings& s) {
      s.FSelectedCount = static_cast<std::uint16_t>(ports.size());
      for (std::size_t i = 0; i < ports.size(); ++i) s.FSelectedPorts[i] = static_cast<std::uint16_t>(ports[i]);
      s.Enable_Test = static_cast<std::int32_t>(mask);
    });
  }
  bool WaitFor(const std::function<bool()>& cond, int ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
      bool ok = false;
      Do([&] { ok = cond(); });
      if (ok) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool AllIdle() {
    return WaitFor([this] { return S->AllIdle(); });
  }
  // Joins ended workers until none is left.
  bool AllEnded(int ms = 5000) {
    return WaitFor(
        [this] {
          S->JoinEndedWorkers();
          return S->LiveWorkerCount() == 0;
        },
        ms);
  }
  std::shared_ptr<TFakeComPort::TShared> PortMade(std::size_t index) {
    std::lock_guard<std::mutex> lock(PortsMutex);
    return index < Ports.size() ? Ports[index] : nullptr;
  }
  // Lines of the day's CSV logs in the station folder.
  std::vector<std::string> CsvLines() {
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path())) {
      if (entry.path().extension() != ".csv") continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
  }

  TTempDir Dir;
  TDispatcher Dispatcher;
  TGateBridge Bridge{Dispatcher};
  TFakeHost Host{Dispatcher};
  TFakeMainControls Controls;
  TFakeLibrary Library;
  std::unique_ptr<TStation> S;
  std::mutex PortsMutex;
  int MadePorts = 0;
  std::set<int> Unopenable;  // indexes of ports made
  std::vector<std::shared_ptr<TFakeComPort::TShared>> Ports;

 private:
  TTestHook<std::string(int index, int read)> FIdleRead;
  TTestHook<void(TStationRecord&)> FRunStarting;
  TTestHook<void(TStationRecord&)> FRunEnded;
  TTestHook<void(TStationRecord&, bool)> FDownload;
  TTestHook<void(TStationRecord&)> FReportStarting;
};

}  // namespace veltora::testing
