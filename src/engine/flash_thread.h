// TFlashThread: the worker of one port window. A station record with a
// thread that performs runs (plug-in to verdict) and suspends itself between
// them.
//
// Thread-safety:
// - Execute/RunOnce run on the worker's own thread (RunOnce also directly in
//   unit tests, with an inline bridge).
// - Start, Resume, RequestStop, DetachWindow, Join and the queries
//   (Suspended, Finished, Running) are for the owner, i.e. the window thread.
//   They never block, except Join, which the owner calls only once
//   Finished() is true.
// - The worker reaches its window only through Sync() and the window proxy;
//   DetachWindow (window thread) turns every later window call into a no-op,
//   so the port window may be freed while the worker still finishes its run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "dl/download_library.h"
#include "engine/port_window.h"
#include "engine/station_record.h"

namespace veltora {

// Forwards to the real port window until detached; afterwards setters do
// nothing and getters answer empty. Window thread only, except PortNumber().
class TPortWindowProxy final : public IPortWindow {
 public:
  TPortWindowProxy(IPortWindow* target, int portNumber)
      : FTarget(target), FPortNumber(portNumber) {}
  void Detach() { FTarget = nullptr; }
  IPortWindow* Target() const { return FTarget; }

  int PortNumber() const override { return FPortNumber; }
  void AppendLog(const std::string& line) override { if (FTarget) FTarget->AppendLog(line); }
  void ClearLog() override { if (FTarget) FTarget->ClearLog(); }
  std::string Caption() const override { return FTarget ? FTarget->Caption() : std::string(); }
  void SetCaption(const std::string& c) override { if (FTarget) FTarget->SetCaption(c); }
  void SetBtMacLabel(const std::string& t) override { if (FTarget) FTarget->SetBtMacLabel(t); }
  void SetVersionLabel(const std::string& t) override { if (FTarget) FTarget->SetVersionLabel(t); }
  std::string SerialNoLabel() const override { return FTarget ? FTarget->SerialNoLabel() : std::string(); }
  void SetSerialNoLabel(const std::string& t) override { if (FTarget) FTarget->SetSerialNoLabel(t); }
  std::string SocketText() const override { return FTarget ? FTarget->SocketText() : std::string(); }
  std::string InfixText() const override { return FTarget ? FTarget->InfixText() : std::string(); }
  void SetRunEditsEnabled(bool e) override { if (FTarget) FTarget->SetRunEditsEnabled(e); }
  void SetVerdictPicture(TVerdictPicture p) override { if (FTarget) FTarget->SetVerdictPicture(p); }
  void SetGauge(std::uint32_t color, int pos) override { if (FTarget) FTarget->SetGauge(color, pos); }
  void SetGaugePos(int pos) override { if (FTarget) FTarget->SetGaugePos(pos); }
  void SetCnrBars(const std::vector<TCnrBar>& bars) override { if (FTarget) FTarget->SetCnrBars(bars); }
  void ResetCurves() override { if (FTarget) FTarget->ResetCurves(); }

 private:
  IPortWindow* FTarget;
  const int FPortNumber;
};

// Window operations of the run loop (window thread).
void ClearPortWindow(IPortWindow& window);
void LockMainWindow(TStationContext& station);
void UnlockMainWindow(TStationContext& station);

// The download item (main ROM at run start, custom ROM after the port is
// closed). Until it is built the worker leaves the item's bit pending.
using DownloadItemFn = std::function<void(TStationRecord& w, bool customRom)>;

struct TWorkerHooks {
  DownloadItemFn Download;
  // Window thread, after the end-of-run report of every run (also of a
  // BT-MAC-only run, which has no report). The headless front end counts
  // verdicts with it.
  std::function<void(TStationRecord& w)> RunEnded;
  // Replaces the item procedures of the main loop and the end phase (tests
  // record the dispatch with it). Null: ProcedureFor.
  std::function<void(TStationRecord& w, ItemMask item)> Procedure;
};

namespace detail {
// Constructed before the record so the record can point at the proxy.
struct TProxyHolder {
  TProxyHolder(IPortWindow* target, int portNumber) : FWindowProxy(target, portNumber) {}
  TPortWindowProxy FWindowProxy;
};
}  // namespace detail

class TFlashThread : private detail::TProxyHolder, public TStationRecord {
 public:
  TFlashThread(TStationContext& station, IPortWindow& window, TWorkerHooks hooks = {});
  ~TFlashThread() override;  // joins an ended thread; closes the port

  // The COM number, fixed at creation (any thread).
  int PortNumber() const { return FPortNumberCopy; }

  // Owner (window thread) -------------------------------------------------
  void Start();                  // creates the thread, running at once
  void Resume();                 // wakes a suspended worker for the next run
  // Stop by the operator: empties the mask, clears FResult and FPlugMode;
  // the worker writes "$PKVZ811", closes its port, finishes the run and ends.
  void RequestStop();
  // Port window closing: as Stop, but nothing is written and the port is
  // closed at once. The window may be freed right after this returns.
  void RequestClose();
  void DetachWindow() { FWindowProxy.Detach(); }
  IPortWindow* Window() const { return FWindowProxy.Target(); }  // null once detached
  bool Suspended() const { return FSuspended.load(); }
  bool Finished() const { return FFinished.load(); }
  bool Started() const { return FThread.joinable(); }
  void Join();

  // Worker thread ---------------------------------------------------------
  void Execute();  // runs until asked to terminate
  void RunOnce();  // one run: steps 1 to 16

  // Raw chunk checks of the main loop, exposed for tests.
  static bool HasStartupMessage(const char* chunk, std::size_t len);
  static bool HasAck820(const char* chunk, std::size_t len);
  // "PKVZ810,MMMM,SS" (body, without "$").
  static std::string SetupBody(ItemMask mask, std::uint8_t svid);

 private:
  void SuspendUntilResumed();
  bool StopPending();          // serves a pending Stop (811 + close), true when stopped
  bool ReadChunk(char* buf, std::size_t& len);
  void HandleChunk(const char* buf, std::size_t len);
  void RunProcedure(ItemMask item);
  bool AutoRepeatChecked();
  std::int32_t Baud() const;

  const int FPortNumberCopy;
  TWorkerHooks FHooks;
  std::thread FThread;
  std::mutex FResumeMutex;
  std::condition_variable FResumeCv;
  bool FResumeRequested = false;
  std::atomic<bool> FSuspended{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FStopRequested{false};
};

}  // namespace veltora
