// Fakes for the engine's seams: a scriptable COM port, a port window and
// main controls that record what happened, and an inline bridge.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "station/port_window.h"
#include "link/serial_port.h"
#include "platform/window_bridge.h"

namespace veltora::testing {

// A port whose reads come from a script. Every Read pops the next scripted
// chunk; with an empty script it calls OnIdleRead (when set) or returns 0
// after IdleReadMs. Thread-safe: Close() and Abort() may come from another
// thread; Abort() cuts an idle read short and, until ClearAbort(), makes
// reads return nothing and writes fail at once, like the real port.
// WriteAttempts counts every Write call, also those that fail.
class TFakeComPort final : public IComPort {
 public:
  struct TShared {
    std::mutex Mutex;
    std::deque<std::string> Reads;
    std::vector<std::string> Writes;
    std::vector<unsigned> Purges;
    int Opens = 0;
    int OpenFailures = 0;        // the next n opens fail
    bool AlwaysFail = false;
    bool HungUp = false;         // reads return 0, writes fail
    int IdleReadMs = 0;
    std::function<std::string(int readIndex)> OnIdleRead;  // called unlocked
    int ReadCount = 0;
    int WriteAttempts = 0;
    bool Aborted = false;
    std::condition_variable AbortCv;
    std::atomic<bool> IsOpenNow{false};

    int Count(const int& field) {
      std::lock_guard<std::mutex> lock(Mutex);
      return field;
    }

    void Push(std::string chunk) {
      std::lock_guard<std::mutex> lock(Mutex);
      Reads.push_back(std::move(chunk));
    }
    std::vector<std::string> WritesCopy() {
      std::lock_guard<std::mutex> lock(Mutex);
      return Writes;
    }
  };

  explicit TFakeComPort(std::shared_ptr<TShared> shared) : FS(std::move(shared)) {}

  bool Open(int, int) override {
    std::lock_guard<std::mutex> lock(FS->Mutex);
    ++FS->Opens;
    if (FS->AlwaysFail || FS->OpenFailures > 0) {
      if (FS->OpenFailures > 0) --FS->OpenFailures;
      FS->IsOpenNow = false;
      return false;
    }
    FS->IsOpenNow = true;
    return true;
  }
  bool IsOpen() const override { return FS->IsOpenNow.load(); }
  std::size_t Read(char* buf, std::size_t cap) override {
    std::string chunk;
    int index;
    std::function<std::string(int)> idle;
    int idleMs = 0;
    {
      std::lock_guard<std::mutex> lock(FS->Mutex);
      index = FS->ReadCount++;
      if (!FS->IsOpenNow || FS->HungUp || FS->Aborted) return 0;
      if (!FS->Reads.empty()) {
        chunk = std::move(FS->Reads.front());
        FS->Reads.pop_front();
      } else {
        idle = FS->OnIdleRead;
        idleMs = FS->IdleReadMs;
      }
    }
    if (chunk.empty() && idle) {
      chunk = idle(index);
    } else if (chunk.empty() && idleMs > 0) {
      std::unique_lock<std::mutex> lock(FS->Mutex);
      FS->AbortCv.wait_for(lock, std::chrono::milliseconds(idleMs), [this] { return FS->Aborted; });
    }
    const std::size_t n = std::min(cap, chunk.size());
    std::copy_n(chunk.data(), n, buf);
    return n;
  }
  bool Write(const char* data, std::size_t len) override {
    std::lock_guard<std::mutex> lock(FS->Mutex);
    ++FS->WriteAttempts;
    if (!FS->IsOpenNow || FS->HungUp || FS->Aborted) return false;
    FS->Writes.emplace_back(data, len);
    return true;
  }
  void Purge(unsigned flags) override {
    std::lock_guard<std::mutex> lock(FS->Mutex);
    FS->Purges.push_back(flags);
  }
  void Close() override { FS->IsOpenNow = false; }
  void Abort() override {
    std::lock_guard<std::mutex> lock(FS->Mutex);
    FS->Aborted = true;
    FS->AbortCv.notify_all();
  }
  void ClearAbort() override {
    std::lock_guard<std::mutex> lock(FS->Mutex);
    FS->Aborted = false;
  }

 private:
  std::shared_ptr<TShared> FS;
};

// Records every window call (window thread only, like the real one).
class TFakePortWindow final : public IPortWindow {
 public:
  explicit TFakePortWindow(int number) : FNumber(number) {}
  int PortNumber() const override { return FNumber; }
  void AppendLog(const std::string& line) override { Log.push_back(line); Calls.push_back("log:" + line); }
  void ClearLog() override { Log.clear(); Calls.push_back("clearlog"); }
  std::string Caption() const override { return FCaption; }
  void SetCaption(const std::string& c) override { FCaption = c; }
  void SetBtMacLabel(const std::string& t) override { Calls.push_back("btmac:" + t); }
  void SetVersionLabel(const std::string& t) override { Calls.push_back("version:" + t); }
  std::string SerialNoLabel() const override { return {}; }
  void SetSerialNoLabel(const std::string&) override {}
  std::string SocketText() const override { return {}; }
  std::string InfixText() const override { return {}; }
  void SetRunEditsEnabled(bool e) override { Calls.push_back(e ? "edits:on" : "edits:off"); }
  void SetVerdictPicture(TVerdictPicture p) override {
    Calls.push_back(p == TVerdictPicture::Pass ? "verdict:pass" : p == TVerdictPicture::Fail ? "verdict:fail" : "verdict:none");
  }
  void SetGauge(std::uint32_t, int pos) override { Calls.push_back("gauge:" + std::to_string(pos)); }
  void SetGaugePos(int pos) override { Calls.push_back("gaugepos:" + std::to_string(pos)); }
  void SetCnrBars(const std::vector<TCnrBar>& bars) override {
    Bars = bars;
    Calls.push_back("bars:" + std::to_string(bars.size()));
  }
  void ResetCurves() override { Calls.push_back("resetcurves"); }

  bool HasCall(const std::string& c) const { return std::find(Calls.begin(), Calls.end(), c) != Calls.end(); }
  bool HasLog(const std::string& l) const { return std::find(Log.begin(), Log.end(), l) != Log.end(); }

  std::vector<std::string> Log;
  std::vector<std::string> Calls;
  std::vector<TCnrBar> Bars;

 private:
  int FNumber;
  std::string FCaption = "COM";
};

class TFakeMainControls final : public IMainControls {
 public:
  void SetRunControlsEnabled(bool enabled) override { Enabled.push_back(enabled); }
  std::vector<bool> Enabled;
};

class TInlineBridge final : public IWindowBridge {
 public:
  void Synchronize(const std::function<void()>& fn) override { fn(); }
  bool InWindowThread() const override { return true; }
};

}  // namespace veltora::testing
