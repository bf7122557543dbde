// TStation: the main window's control of all workers. "Connect", "Test",
// "Test (Skip DL)", "Stop", port window closing and the two one-second timer
// ticks, plus the state they share with the workers (TStationContext, the
// port slots, FDownloadStop, the download library's handles).
//
// Thread-safety: every public method is for the window thread only (the Qt
// GUI thread, or the headless dispatcher). None of them waits for a worker,
// except Shutdown, which keeps serving the workers' synchronous calls while
// it waits. Workers reach the window thread only through the bridge. The
// window thread never touches a worker's port or its fields: Stop, closing
// a port window and Connect set the worker's stop state.
//
// Ownership: the host owns the port windows; the station owns the workers.
// A worker outlives its window's slot: once released (Stop, window closing,
// Connect) it is detached from its window, finishes its run with an empty
// mask and is joined by a later TimerDLTick or by Shutdown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/settings_io.h"
#include "dl/download_library.h"
#include "engine/flash_thread.h"
#include "station/port_window.h"
#include "station/station_context.h"
#include "platform/window_bridge.h"

namespace veltora {

// What the station needs of the main window. Window thread only.
class IStationHost {
 public:
  virtual ~IStationHost() = default;

  // Creates and shows a port window for COM portNumber (caption "COM", no
  // bars yet); the station sets caption and CNR seed bars afterwards. The
  // window stays valid until DestroyPortWindow, and its PortNumber() answers
  // portNumber from creation on.
  virtual IPortWindow* CreatePortWindow(int portNumber) = 0;
  // The station has released the window (its worker is detached): free it.
  // Must not call back into TStation::ClosePortWindow (harmless if it does).
  virtual void DestroyPortWindow(IPortWindow* window) = 0;
  // Tile or cascade the port windows after Connect.
  virtual void ArrangePortWindows() = 0;

  // Operator errors: "Please select COM port first", "Please press
  // "Connect" first", "DA Error!", "Image Error!", "Custom Image Error!".
  virtual void ShowMessage(const std::string& text) = 0;
  // Panel `panel` (0-based) of status bar `bar` (0 first, 1 second).
  virtual void SetStatusText(int bar, int panel, const std::string& text) = 0;
  // The toolbar button "ReadBTMAC" (Test disables it).
  virtual void SetReadBtMacEnabled(bool enabled) = 0;
  // When `first`'s Edit_SerialNo_Infix is visible: enable it and give it
  // the focus. Called once each time all workers have become idle.
  virtual void FocusInfixEdit(IPortWindow& first) = 0;

  // Runs pending window-thread work (the workers' Synchronize calls) for at
  // most maxMs; used by Shutdown while it waits for workers. Qt:
  // QCoreApplication::processEvents(QEventLoop::AllEvents, maxMs).
  virtual void ServeWindowCalls(int maxMs) = 0;
};

class TStation {
 public:
  // controls: LockMainWindow/UnlockMainWindow. bridge: the workers' way to
  // the window thread. library: the download library (TNullDownloadLibrary
  // until ours is built). Creates the library's DA and ROM handles.
  TStation(IStationHost& host, IWindowBridge& bridge, IMainControls& controls,
           IDownloadLibrary& library);
  ~TStation();  // calls Shutdown when it has not run
  TStation(const TStation&) = delete;
  TStation& operator=(const TStation&) = delete;

  // Shared with every worker: clock, mode words, settings store, locks,
  // menu check atomics (AutoTesting, ChkDownload, ...), MakePort.
  TStationContext& Context() { return FContext; }

  // Operator actions -------------------------------------------------------
  // Uses the settings' FSelectedPorts/FSelectedCount (ComSelect).
  void Connect();
  void Test();
  void TestSkipDL();
  void Stop();
  // The port window is being closed (by the operator): stop and release its
  // worker. The caller frees the window afterwards; no-op for an unknown one.
  void ClosePortWindow(IPortWindow* window);
  // Closes every port window, then waits for all workers to end while
  // serving their synchronous calls, and releases the library's handles.
  // limitMs < 0 waits as long as it takes. Returns the COM numbers of the
  // workers that had not ended when the limit ran out (empty: all ended);
  // the library's handles are then kept, since such a worker may still be
  // inside the library. Calling it again waits for those that are left. The
  // destructor waits without limit, so a front end that gives up on a stuck
  // worker ends the process without destroying the station.
  std::vector<int> Shutdown(int limitMs = -1);

  // Timers (1000 ms each) ---------------------------------------------------
  // SecondsClock runs on the monotonic clock by itself (a late window thread
  // must not stretch timeouts); this tick is kept for the timer that the
  // front ends still connect, and does nothing.
  void TimerTimeOutTick();
  // Idle watch, infix focus, auto testing. Auto testing starts no worker
  // while the press in effect would be refused ("Test": the DA, ROM and
  // custom ROM checks); it names the problem once when it begins.
  void TimerDLTick();

  // Used by ReadBTMAC, the auto testing dialog and tests ---------------------
  // True when a run began on the window (a new or resumed worker); a port
  // whose run is under way is left alone.
  bool StartPortWorker(IPortWindow* window);
  void ClearPlugModes();                 // FPlugMode = 0 on every live worker
  std::vector<IPortWindow*> PortWindows() const;  // FPortWindows, in ComSelect order
  TFlashThread* Worker(IPortWindow* window) const;  // FWorker, or null
  bool AllIdle() const;                  // no worker, or every one suspended
  std::size_t LiveWorkerCount() const;   // running + released but not yet joined
  void JoinEndedWorkers() { ReapEnded(); }  // joins released workers that have ended

  // Main-window state -------------------------------------------------------
  std::int32_t AutoRepeatTicks() const { return FAutoRepeatTicks; }
  bool InfixFocused() const { return FInfixFocused; }
  // FDaHandle, FRomHandle, FCusRomHandle and what is loaded into them;
  // hand it to LoadSettings. Created by the constructor, released by Shutdown.
  TLibraryState& LibraryState() { return FLibraryState; }
  IDownloadLibrary& Library() { return FLibrary; }
  // Hooks every worker created from now on gets (download item, run end).
  void SetWorkerHooks(TWorkerHooks hooks) { FHooks = std::move(hooks); }
  // The download item on this station's library and handles; a stopped run
  // learns of its stop through its own stop state, since the next run's
  // download clears the shared stop word at once.
  DownloadItemFn DownloadItemHook();

 private:
  struct TPortSlot {
    IPortWindow* Window = nullptr;
    std::unique_ptr<TFlashThread> FWorker;
  };
  TPortSlot* SlotOf(IPortWindow* window);
  void StartWorkers(bool clear);
  void ReleaseWorker(TPortSlot& slot, bool stop);
  void ReapEnded();
  void CloseAllPortWindows();
  // The message "Test" shows when the DA or an image it needs is not usable,
  // or null when all are.
  const char* ImageProblem();
  bool AnyWorkerToStart() const;
  void AutoStartWorkers();

  IStationHost& FHost;
  IDownloadLibrary& FLibrary;
  TStationContext FContext;
  std::vector<TPortSlot> FPortWindows;
  std::vector<std::unique_ptr<TFlashThread>> FReleased;
  TWorkerHooks FHooks;
  TLibraryState FLibraryState;
  std::int32_t FAutoRepeatTicks = 0;
  bool FInfixFocused = false;
  bool FAutoRefused = false;     // auto testing is holding back: the problem was shown
  bool FShutDown = false;
  bool FLibraryReleased = false;
};

}  // namespace veltora
