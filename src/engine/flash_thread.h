// TFlashThread: the worker of one port window. A station record with a
// thread that performs runs (plug-in to verdict) and suspends itself between
// them.
//
// Thread-safety:
// - Execute/RunOnce run on the worker's own thread (RunOnce also directly in
//   unit tests, with an inline bridge).
// - Start, Resume, RequestStop, RequestClose, DetachWindow, Join and the
//   queries (Suspended, Finished, Running) are for the owner, i.e. the
//   window thread. They never block, except Join, which the owner calls only
//   once Finished() is true. RequestStop and RequestClose write none of the
//   worker's fields and never touch its port beyond IComPort::Abort: they
//   set the run's stop state, which the worker reads after taking its mask
//   and in every wait.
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
#include "station/port_window.h"
#include "station/station_record.h"

namespace veltora {

// Free space the station folder must have for a unit to start: a shift of
// 16 ports (some 8000 units) writes about 40 MB of CSV lines, backup copies
// and records, and the drift log as much again when it is on; 256 MB leaves
// room for both several times over.
inline constexpr std::int64_t kShiftReserveBytes = std::int64_t{256} * 1024 * 1024;
inline constexpr const char* kDiskFailCode = "Disk";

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
  void SerialNoAllocated(const std::string& next) override { if (FTarget) FTarget->SerialNoAllocated(next); }
  void SetVerdictPicture(TVerdictPicture p) override { if (FTarget) FTarget->SetVerdictPicture(p); }
  void SetGauge(std::uint32_t color, int pos) override { if (FTarget) FTarget->SetGauge(color, pos); }
  void SetGaugePos(int pos) override { if (FTarget) FTarget->SetGaugePos(pos); }
  void SetCnrBars(const std::vector<TCnrBar>& bars) override { if (FTarget) FTarget->SetCnrBars(bars); }
  void ResetCurves() override { if (FTarget) FTarget->ResetCurves(); }
  void AddCurveSample(const TCurvePoint& p, const std::vector<TCnrBar>& h) override {
    if (FTarget) FTarget->AddCurveSample(p, h);
  }

 private:
  IPortWindow* FTarget;
  const int FPortNumber;
};

// Window operations of the run loop (window thread).
void ClearPortWindow(IPortWindow& window);
void LockMainWindow(TStationContext& station);
void UnlockMainWindow(TStationContext& station);

// The download item (main ROM at run start, custom ROM after the port is
// closed). Without one (no download library yet) the step fails with the
// item's fail code and "Not available": an unbuilt download never passes.
using DownloadItemFn = std::function<void(TStationRecord& w, bool customRom)>;

struct TWorkerHooks {
  DownloadItemFn Download;
  // Window thread, after the end-of-run report of every run that began
  // (also of a BT-MAC-only run, which has no report); a run stopped before
  // it began has none. The headless front end counts verdicts with it.
  std::function<void(TStationRecord& w)> RunEnded;
  // Replaces the item procedures of the main loop and the end phase (tests
  // record the dispatch with it). Null: ProcedureFor.
  std::function<void(TStationRecord& w, ItemMask item)> Procedure;
  // Worker thread, at the start of every run, before the record is reset
  // and the mask taken. Tests hold the worker here to land a Stop exactly
  // between the stop check and the taking of the mask.
  std::function<void(TStationRecord& w)> RunStarting;
  // Worker thread, just before the end-of-run report. Tests hold the worker
  // here to land a Stop as the run ends.
  std::function<void(TStationRecord& w)> ReportStarting;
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
  // Joins an ended thread and closes the port. The owner frees a worker only
  // once Finished(): a running one may be blocked in Synchronize, so freeing
  // it on the window thread is a fault (the process is ended rather than
  // hung); on another thread the destructor asks it to close and joins.
  ~TFlashThread() override;

  // The COM number, fixed at creation (any thread).
  int PortNumber() const { return FPortNumberCopy; }

  // Owner (window thread) -------------------------------------------------
  void Start();                  // creates the thread, running at once
  void Resume();                 // wakes a suspended worker for the next run
  // Stop by the operator: sets the run's stop state and asks the worker to
  // end. The worker writes "$PKVZ811" itself when its port is open, closes
  // the port, reports a run that had begun as "Abort" and ends; a run that
  // had not begun writes no report.
  void RequestStop();
  // Port window closing: as Stop, but nothing is written to the port. The
  // window may be freed right after this returns (detach it first).
  void RequestClose();
  void DetachWindow() { FWindowProxy.Detach(); }
  IPortWindow* Window() const { return FWindowProxy.Target(); }  // null once detached
  bool Suspended() const { return FSuspended.load(); }
  bool Finished() const { return FFinished.load(); }
  bool Started() const { return FThread.joinable(); }
  void Join();

  // Worker thread ---------------------------------------------------------
  void Execute();  // runs until asked to terminate
  void RunOnce();  // one run, from run start to the pull-out wait

  // The main loop's checks of one whole line, exposed for tests.
  static bool HasStartupMessage(const char* line, std::size_t len);
  static bool HasAck820(const char* line, std::size_t len);
  // "PKVZ810,MMMM,SS" (body, without "$").
  static std::string SetupBody(ItemMask mask, std::uint8_t svid);

 private:
  void SuspendUntilResumed();
  // When the run is stopped: "$PKVZ811" once after an operator's Stop (port
  // open only), then the worker closes its own port. True when stopped.
  bool ServeStop();
  // "Plug in and Test": a module that has had its run is tested again only
  // after it was seen pulled out, whatever ended the earlier wait (a Stop,
  // the next "Test", a timer tick).
  bool WaitForPlugIn(char* buf);
  bool WaitForPullOut(char* buf);  // true once the module is out
  std::atomic<bool>& ModuleInSocket();  // this port's entry of the station's ModuleInSocket
  void RunDownload(bool customRom);
  void DownloadNotAvailable(bool customRom);
  void HandleChunk(const char* buf, std::size_t len);
  void WatchLine(const char* line, std::size_t len);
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
  std::atomic<bool> FSend811{false};  // RequestStop: the worker still writes "$PKVZ811"
};

}  // namespace veltora
