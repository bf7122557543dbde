/*
 * Drives the per-port flash workers from the window thread. Connect builds one slot per selected
 * COM port, Test and TestSkipDL start or resume a TFlashThread in each slot, and Stop or window
 * closing moves a slot's worker into FReleased. Released workers run on until they finish, and
 * ReapEnded joins the finished ones from TimerDLTick, ClosePortWindow, Stop and Shutdown.
 * TimerDLTick also watches for all workers going idle and drives auto testing. Shutdown closes
 * every window, serves window calls while workers end, and only then releases the library handles
 * made in the constructor.
 */
#include "engine/orchestration.h"

#include "engine/download.h"

#include <algorithm>
#include <chrono>

namespace veltora {

namespace {

constexpr int kCnrSeedBars = 14;
constexpr int kCnrSeedHeight = 55;

// Bars numbered 1 to 14, each 55 high, blue, labelled with their own number.
std::vector<TCnrBar> CnrSeedBars() {
  std::vector<TCnrBar> bars;
  for (int x = 1; x <= kCnrSeedBars; ++x) bars.push_back({x, kCnrSeedHeight, std::to_string(x), kColorBlue});
  return bars;
}

}  // namespace

TStation::TStation(IStationHost& host, IWindowBridge& bridge, IMainControls& controls,
                   IDownloadLibrary& library)
    : FHost(host), FLibrary(library) {
  FContext.Bridge = &bridge;
  FContext.MainControls = &controls;
  // These three handles live until Shutdown destroys them, once no worker is left.
  FLibrary.DlCreateDaHandle(&FLibraryState.FDaHandle);
  FLibrary.DlCreateRomHandle(&FLibraryState.FRomHandle);
  FLibrary.DlCreateRomHandle(&FLibraryState.FCusRomHandle);
}

TStation::~TStation() { Shutdown(); }

// Linear search; null when the window has no slot.
TStation::TPortSlot* TStation::SlotOf(IPortWindow* window) {
  for (TPortSlot& slot : FPortWindows)
    if (slot.Window == window) return &slot;
  return nullptr;
}

std::vector<IPortWindow*> TStation::PortWindows() const {
  std::vector<IPortWindow*> out;
  for (const TPortSlot& slot : FPortWindows) out.push_back(slot.Window);
  return out;
}

TFlashThread* TStation::Worker(IPortWindow* window) const {
  for (const TPortSlot& slot : FPortWindows)
    if (slot.Window == window) return slot.FWorker.get();
  return nullptr;
}

// Also true when there are no slots, since all_of on an empty range is true.
bool TStation::AllIdle() const {
  return std::all_of(FPortWindows.begin(), FPortWindows.end(), [](const TPortSlot& slot) {
    return !slot.FWorker || slot.FWorker->Suspended();
  });
}

// Released workers count until ReapEnded joins them, so this can exceed the number of slots.
std::size_t TStation::LiveWorkerCount() const {
  std::size_t n = FReleased.size();
  for (const TPortSlot& slot : FPortWindows)
    if (slot.FWorker) ++n;
  return n;
}

// stop=true leaves the worker attached so it can still report to its window; stop=false also
// detaches it because the window is going away. Either way the slot's FWorker ends up null and
// FReleased owns the thread.
void TStation::ReleaseWorker(TPortSlot& slot, bool stop) {
  if (!slot.FWorker) return;
  if (stop) {
    slot.FWorker->RequestStop();
  } else {
    slot.FWorker->RequestClose();
    slot.FWorker->DetachWindow();
  }
  FReleased.push_back(std::move(slot.FWorker));
}

// Joins workers that have returned from Execute; never waits for one.
void TStation::ReapEnded() {
  // Unfinished workers stay at the front in order; the finished tail is joined and erased.
  auto ended = std::stable_partition(FReleased.begin(), FReleased.end(),
                                     [](const auto& w) { return !w->Finished(); });
  for (auto it = ended; it != FReleased.end(); ++it) (*it)->Join();
  FReleased.erase(ended, FReleased.end());
}

void TStation::ClosePortWindow(IPortWindow* window) {
  if (!window) return;
  // Workers released by Stop may still be finishing a run for this window.
  for (auto& worker : FReleased)
    if (worker->Window() == window) worker->DetachWindow();
  // An unknown window returns here, after its released workers were still detached above.
  auto it = std::find_if(FPortWindows.begin(), FPortWindows.end(),
                         [window](const TPortSlot& slot) { return slot.Window == window; });
  if (it == FPortWindows.end()) return;
  ReleaseWorker(*it, false);
  FPortWindows.erase(it);
  ReapEnded();
}

void TStation::CloseAllPortWindows() {
  // Iterates a copy, because ClosePortWindow erases from FPortWindows while the loop runs.
  for (IPortWindow* window : PortWindows()) {
    ClosePortWindow(window);
    FHost.DestroyPortWindow(window);
  }
}

void TStation::Connect() {
  const auto settings = FContext.Settings.Get();
  // The smaller of the two wins: FSelectedCount 3 with two listed ports gives count 2.
  const int count = std::min<int>(settings->FSelectedCount, static_cast<int>(settings->FSelectedPorts.size()));
  if (count < 1) {
    FHost.ShowMessage("Please select COM port first");
    return;
  }
  // Old windows and workers are released before any new window is made.
  CloseAllPortWindows();

  std::vector<TPortSlot> slots(count);
  // Windows are created last to first, but slot i still gets port i, so FPortWindows keeps
  // FSelectedPorts order.
  for (int i = count - 1; i >= 0; --i) {
    const int number = settings->FSelectedPorts[i];
    IPortWindow* window = FHost.CreatePortWindow(number);
    const std::string caption = "COM " + std::to_string(number);
    window->SetCaption(caption);
    // FCheckPort: only tries the port.
    if (FContext.MakePort) {
      // A separate port object is opened and closed at once; if it fails to open, the caption
      // simply lacks " Ready".
      std::unique_ptr<IComPort> check = FContext.MakePort();
      if (check && check->Open(number, settings->Baudrate_NMEA)) {
        window->SetCaption(caption + " Ready");
        check->Purge(PurgeAll);
        check->Close();
      }
    }
    window->SetCnrBars(CnrSeedBars());
    slots[i].Window = window;
  }
  FPortWindows = std::move(slots);

  if (settings->Chip7110)
    FHost.SetStatusText(0, 1, settings->FlashDownload_DA7110_Path);
  else
    FHost.SetStatusText(0, 1, settings->FlashDownload_DA7120_Path);
  FHost.ArrangePortWindows();
}

// ChkDownload requires DA and main ROM, ChkDLEnable DA and custom ROM; the first failing check
// names the message, and with both off nothing is checked.
const char* TStation::ImageProblem() {
  const DlHandle da = FLibraryState.FDaHandle;
  if (FContext.ChkDownload.load()) {
    if (FLibrary.DlCheckDa(da) != 0) return "DA Error!";
    if (FLibrary.DlCheckRom(FLibraryState.FRomHandle) != 0) return "Image Error!";
  }
  if (FContext.ChkDLEnable.load()) {
    if (FLibrary.DlCheckDa(da) != 0) return "DA Error!";
    if (FLibrary.DlCheckRom(FLibraryState.FCusRomHandle) != 0) return "Custom Image Error!";
  }
  return nullptr;
}

void TStation::Test() {
  FHost.SetReadBtMacEnabled(false);
  const auto settings = FContext.Settings.Get();
  const std::string& daPath =
      settings->Chip7110 ? settings->FlashDownload_DA7110_Path : settings->FlashDownload_DA7120_Path;
  // The DA is loaded before the Connect check, so it loads even with no port windows; DaLoaded is
  // set only on a loaded status.
  if (!daPath.empty()) {
    FLibrary.DlSetDaChip(FLibraryState.FDaHandle, settings->Chip7110 ? kChipOption7110 : kChipOption7120);
    const std::uint32_t status = FLibrary.DlLoadDa(FLibraryState.FDaHandle, daPath);
    FHost.SetStatusText(0, 1, daPath);
    if (DlLoaded(status)) FLibraryState.DaLoaded = true;
  }
  if (FPortWindows.empty()) {
    FHost.ShowMessage("Please press \"Connect\" first");
    return;
  }
  FContext.SkipDownload = false;
  if (const char* problem = ImageProblem()) {
    FHost.ShowMessage(problem);
    return;
  }
  // BtMacRewrite becomes 1 only when BtMacReadOnly was exactly 1; read-only is then cleared for
  // the runs.
  FContext.BtMacRewrite = FContext.BtMacReadOnly.load() == 1 ? 1 : 0;
  FContext.BtMacReadOnly = 0;
  StartWorkers(true);
}

void TStation::TestSkipDL() {
  if (FPortWindows.empty()) {
    FHost.ShowMessage("Please press \"Connect\" first");
    return;
  }
  FContext.SkipDownload = true;
  StartWorkers(true);
}

void TStation::StartWorkers(bool clear) {
  // A second press while runs are under way starts the idle ports only; the
  // running ones keep their progress, version and pictures.
  std::vector<IPortWindow*> started;
  for (TPortSlot& slot : FPortWindows)
    if (StartPortWorker(slot.Window)) started.push_back(slot.Window);
  if (clear)
    for (IPortWindow* window : started) ClearPortWindow(*window);
}

bool TStation::StartPortWorker(IPortWindow* window) {
  TPortSlot* slot = SlotOf(window);
  // After Shutdown no worker can start.
  if (!slot || FShutDown) return false;
  if (!slot->FWorker) {
    slot->FWorker = std::make_unique<TFlashThread>(FContext, *window, FHooks);
    slot->FWorker->Start();
    return true;
  }
  if (slot->FWorker->Suspended()) {
    slot->FWorker->Resume();
    return true;
  }
  return false;
}

void TStation::Stop() {
  // The shared stop word is set before the workers are released, so all runs see it.
  FContext.DownloadStop = 9876;
  for (TPortSlot& slot : FPortWindows) ReleaseWorker(slot, true);
  // The main window is unlocked at once instead of waiting for the next idle tick.
  UnlockMainWindow(FContext);
  ReapEnded();
}

void TStation::ClearPlugModes() {
  for (TPortSlot& slot : FPortWindows)
    if (slot.FWorker) slot.FWorker->FPlugMode = false;
}

void TStation::TimerTimeOutTick() {}

bool TStation::AnyWorkerToStart() const {
  return std::any_of(FPortWindows.begin(), FPortWindows.end(), [](const TPortSlot& slot) {
    return !slot.FWorker || slot.FWorker->Suspended();
  });
}

// Auto testing presses nothing the operator could not press: after "Test"
// the same DA and image checks apply (also when "Test" was refused and auto
// testing was switched on afterwards: its FSkipDownload is 0 then); after
// "Test (Skip DL)" none do, as for that press. Checked only when a worker
// would start, so a running station does not ask the library every second.
void TStation::AutoStartWorkers() {
  if (!AnyWorkerToStart()) return;
  const char* problem = FContext.SkipDownload.load() ? nullptr : ImageProblem();
  if (problem) {
    if (!FAutoRefused) {
      FAutoRefused = true;  // before the message: a modal box may run ticks
      FHost.ShowMessage(problem);
    }
    return;
  }
  // Cleared so a later refusal shows its message again.
  FAutoRefused = false;
  for (TPortSlot& slot : FPortWindows) StartPortWorker(slot.Window);
}

void TStation::TimerDLTick() {
  ReapEnded();
  if (FPortWindows.empty()) return;
  const bool allIdle = AllIdle();
  // The focus is given once per transition into all-idle; FInfixFocused rearms it when any worker
  // runs.
  if (allIdle && !FInfixFocused) {
    FHost.FocusInfixEdit(*FPortWindows.front().Window);
    FInfixFocused = true;
  } else if (!allIdle) {
    FInfixFocused = false;
  }
  if (allIdle) UnlockMainWindow(FContext);

  if (FContext.AutoTesting.load()) {
    const auto settings = FContext.Settings.Get();
    if (settings->AutoTest_Type != 0) {
      AutoStartWorkers();
    } else {
      // Post-increment: with AutoTest_Timer 3, ticks see before 0, 1, 2, 3, so workers start on
      // every fourth tick, then the count restarts.
      const std::int32_t before = FAutoRepeatTicks++;
      if (before >= settings->AutoTest_Timer) {
        AutoStartWorkers();
        FAutoRepeatTicks = 0;
      }
    }
  } else {
    // Turning auto testing off resets the repeat count, so it restarts from zero when switched on
    // again.
    FAutoRepeatTicks = 0;
  }
}

std::vector<int> TStation::Shutdown(int limitMs) {
  // Windows are closed only on the first call; later calls just wait for the remaining workers.
  if (!FShutDown) {
    FShutDown = true;
    CloseAllPortWindows();
  }
  // Workers may be blocked in Synchronize: keep serving them while waiting.
  using Clock = std::chrono::steady_clock;
  // A negative limit is clamped here only for the arithmetic; the deadline is ignored when limitMs
  // < 0.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(limitMs, 0));
  ReapEnded();
  while (!FReleased.empty()) {
    int slice = 20;
    if (limitMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      // Each slice is at most 20 ms and never past the deadline: a 50 ms limit serves 20, 20, then
      // 10 ms.
      slice = static_cast<int>(std::min<long long>(slice, left));
    }
    FHost.ServeWindowCalls(slice);
    ReapEnded();
  }
  // Workers still alive keep the handles in use, so the library is not released and their sorted
  // port numbers are returned.
  if (!FReleased.empty()) {
    std::vector<int> left;
    for (const auto& worker : FReleased) left.push_back(worker->PortNumber());
    std::sort(left.begin(), left.end());
    return left;
  }
  // Handles are released once, only after every worker has been joined.
  if (!FLibraryReleased) {
    FLibraryReleased = true;
    if (FLibraryState.DaLoaded) FLibrary.DlUnloadDa(FLibraryState.FDaHandle);
    if (FLibraryState.RomLoaded) FLibrary.DlUnloadRom(FLibraryState.FRomHandle, 0);
    if (FLibraryState.CusRomLoaded) FLibrary.DlUnloadRom(FLibraryState.FCusRomHandle, 0);
    FLibrary.DlDestroyDaHandle(&FLibraryState.FDaHandle);
    FLibrary.DlDestroyRomHandle(&FLibraryState.FRomHandle);
    FLibrary.DlDestroyRomHandle(&FLibraryState.FCusRomHandle);
  }
  return {};
}

DownloadItemFn TStation::DownloadItemHook() {
  TDownloadItemOptions options;
  options.RunStopped = [](TStationRecord& w) { return w.StopRequested(); };
  return MakeDownloadItem(FLibrary, FLibraryState, std::move(options));
}

}  // namespace veltora
