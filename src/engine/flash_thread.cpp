#include "engine/flash_thread.h"

#include <pthread.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <exception>
#include <string_view>

#include "engine/line_router.h"
#include "items/item_procedures.h"
#include "items/result_log.h"

namespace veltora {

namespace {

constexpr const char* kPlugInNote = "Wait for pluging in...";
constexpr const char* kPullOutNote = "Wait for pulling out...";
constexpr const char* kOpenPortFailure = "     Fail!!   Open ComPort Fail!!";
constexpr int kPullOutReads = 5;
// Pause before another open when the device cannot be opened while waiting
// for plug-in or pull-out, so a missing adapter does not spin a core.
constexpr int kOpenRetryMs = 100;

// Whole sentence (checksum included), searched over every byte of the line
// so that a stray zero byte cannot hide it.
std::string WithChecksum(const char* text) {
  return std::string(text) + "*" + SentenceChecksum(text);
}

bool Contains(const char* chunk, std::size_t len, std::string_view needle) {
  return std::string_view(chunk, len).find(needle) != std::string_view::npos;
}

// Free bytes where the station keeps its files; -1 when unknown (which
// starts the unit: a guard that cannot look does not stop the line).
std::int64_t StationFreeBytes(const TStationContext& station) {
  if (station.FreeBytes) return station.FreeBytes();
  struct statvfs fs {};
  const std::string dir = station.ProgramDir.empty() ? "." : station.ProgramDir;
  if (::statvfs(dir.c_str(), &fs) != 0) return -1;
  return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

// Stands in when the station makes no port objects: never opens.
class TNoComPort final : public IComPort {
 public:
  bool Open(int, int) override { return false; }
  bool IsOpen() const override { return false; }
  std::size_t Read(char*, std::size_t) override { return 0; }
  bool Write(const char*, std::size_t) override { return false; }
  void Purge(unsigned) override {}
  void Close() override {}
};

}  // namespace

void ClearPortWindow(IPortWindow& window) {
  window.SetBtMacLabel("");
  window.SetVersionLabel("");
  window.SetVerdictPicture(TVerdictPicture::None);
  window.SetCnrBars({});
  window.SetGaugePos(0);
}

void LockMainWindow(TStationContext& station) {
  if (station.MainControls) station.MainControls->SetRunControlsEnabled(false);
}

void UnlockMainWindow(TStationContext& station) {
  if (station.MainControls) station.MainControls->SetRunControlsEnabled(true);
}

TFlashThread::TFlashThread(TStationContext& station, IPortWindow& window, TWorkerHooks hooks)
    : detail::TProxyHolder(&window, window.PortNumber()),
      TStationRecord(station, FWindowProxy),
      FPortNumberCopy(window.PortNumber()),
      FHooks(std::move(hooks)) {
  if (!FPort) FPort = std::make_unique<TNoComPort>();
}

TFlashThread::~TFlashThread() {
  if (FThread.joinable()) {
    if (!Finished()) {
      RequestClose();
      IWindowBridge* bridge = Station().Bridge;
      if (bridge && bridge->InWindowThread()) {
        // The worker may be waiting for this very thread in Synchronize:
        // joining would hang the station, freeing it would leave its thread
        // on freed memory. Owners join ended workers only.
        std::fputs("veltora: a running worker was freed on the window thread\n", stderr);
        std::terminate();
      }
    }
    FThread.join();
  }
  if (FPort) FPort->Close();
}

void TFlashThread::Start() {
  if (FThread.joinable()) return;
  FThread = std::thread([this] { Execute(); });
}

void TFlashThread::Resume() {
  std::lock_guard<std::mutex> lock(FResumeMutex);
  FResumeRequested = true;
  // Counts as running from now on, as a resumed thread does.
  FSuspended = false;
  FResumeCv.notify_all();
}

void TFlashThread::RequestStop() {
  FSend811 = true;
  RequestRunStop(true);
  // Terminate first, then resume: a worker woken from its suspension must
  // see the request and end instead of starting another run.
  Resume();
}

void TFlashThread::RequestClose() {
  RequestRunStop(true);
  Resume();
}

void TFlashThread::Join() {
  if (FThread.joinable()) FThread.join();
}

bool TFlashThread::HasStartupMessage(const char* chunk, std::size_t len) {
  static const std::string needle = WithChecksum("$PKVZ010,001").substr(1);
  return Contains(chunk, len, needle);
}

bool TFlashThread::HasAck820(const char* chunk, std::size_t len) {
  static const std::string needle = WithChecksum("$PKVZ001,820,3");
  return Contains(chunk, len, needle);
}

std::string TFlashThread::SetupBody(ItemMask mask, std::uint8_t svid) {
  char text[32];
  std::snprintf(text, sizeof text, "PKVZ810,%04X,%02X", static_cast<unsigned>(SuiteMask(mask)),
                static_cast<unsigned>(svid));
  return text;
}

std::int32_t TFlashThread::Baud() const { return Settings()->Baudrate_NMEA; }

bool TFlashThread::AutoRepeatChecked() {
  return Station().AutoTesting.load() && Settings()->AutoTest_Type == 0;
}

bool TFlashThread::ServeStop() {
  if (!StopRequested()) return false;
  if (FPort->IsOpen()) {
    // The operator's Stop tells the module to leave its suites: the one
    // write a stopped worker still makes. A closing window writes nothing.
    if (FSend811.exchange(false)) {
      FPort->ClearAbort();
      const std::string framed = FrameSentence("PKVZ811");
      FPort->Write(framed.data(), framed.size());
    }
    FPort->Close();
  }
  return true;
}

void TFlashThread::SuspendUntilResumed() {
  std::unique_lock<std::mutex> lock(FResumeMutex);
  if (!FResumeRequested) FSuspended = true;
  FResumeCv.wait(lock, [this] { return FResumeRequested || TerminateRequested(); });
  FResumeRequested = false;
  FSuspended = false;
}

void TFlashThread::Execute() {
  pthread_setname_np(pthread_self(), "FlashThread");
  while (!TerminateRequested()) {
    try {
      RunOnce();
    } catch (const std::exception& e) {
      // A report failed in the window thread (for example the backup folder
      // could not be created): the run ends here, the worker stays usable.
      const std::string text = e.what();
      try {
        Sync([this, &text] {
          FPortWindow->AppendLog(text);
          FPortWindow->SetRunEditsEnabled(true);
        });
      } catch (...) {
      }
      if (FPort) FPort->Close();
    }
    if (TerminateRequested()) break;
    SuspendUntilResumed();
  }
  ServeStop();
  if (FPort) FPort->Close();
  // The owner frees a finished worker: the lines it posted, which refer to
  // it, must have run (or been dropped) first.
  FlushPosts();
  FSuspended = false;
  FFinished = true;
}

// The start-up message and the 820 acknowledgement are judged on whole
// lines from the codec: a sentence split over two reads, with any pause
// between them, is still seen once.
void TFlashThread::HandleChunk(const char* buf, std::size_t len) {
  ProcessChunk(*this, buf, len, [this](const char* line, std::size_t n) { WatchLine(line, n); });
}

void TFlashThread::WatchLine(const char* line, std::size_t len) {
  if (HasStartupMessage(line, len)) {
    FResendable = 0;
    if ((FItemMask.load() & 0x1FFF) == itReset && SyncVerdict([this] { ReportReset(*this); }))
      FPort->Purge(PurgeAll);
  }
  if (HasAck820(line, len)) {
    ClearItem(itAck820);
    FItemStart = Now();
    FAwaiting = 0;
    FPort->Purge(PurgeAll);
  }
}

void TFlashThread::RunProcedure(ItemMask item) {
  FItemTimes.Enter(item);
  if (FHooks.Procedure) {
    FHooks.Procedure(*this, item);
  } else if (ItemProcedure procedure = ProcedureFor(item)) {
    procedure(*this);
  }
}

void TFlashThread::DownloadNotAvailable(bool customRom) {
  const auto settings = Settings();
  const std::string code = customRom ? settings->CusROM_FailCode : settings->FlashDownload_FailCode;
  SyncVerdict([this, customRom, &code] {
    ResultCell& cell = customRom ? FResults.CusRom : FResults.Flash;
    cell.Tested = true;
    cell.Text = "Not available";
    FFailCode = code;
    FResult = 0;
    FItemMask = 0;
    FPortWindow->AppendLog(customRom ? "[Custom ROM]" : "[Flash Download]");
    FPortWindow->AppendLog("     Fail(" + code + ")!!   Not available");
  });
}

void TFlashThread::RunDownload(bool customRom) {
  FItemTimes.Enter(customRom ? ItemMask{itCusROM} : ItemMask{itDownload});
  if (FHooks.Download)
    FHooks.Download(*this, customRom);
  else
    DownloadNotAvailable(customRom);
}

std::atomic<bool>& TFlashThread::ModuleInSocket() {
  return Station().ModuleInSocket[static_cast<std::size_t>(FPortNumberCopy) & 0xFF];
}

// A module streams "$GP" sentences. False when the run was stopped first.
bool TFlashThread::WaitForPlugIn(char* buf) {
  if (ModuleInSocket().load() && !WaitForPullOut(buf)) return false;
  while (FPlugMode.load() && !StopRequested()) {
    if (!FPort->Open(FPortNumberCopy, Baud())) {
      SleepMs(kOpenRetryMs);
      continue;
    }
    const std::size_t n = FPort->Read(buf, TLineBuffers::kChunkMax);
    buf[n] = 0;
    if (StopRequested()) break;
    if (Contains(buf, n, "$GP")) {
      ModuleInSocket() = true;
      return true;
    }
    FPort->Purge(PurgeAll);
    FPort->Close();
    if (n == 0) SleepMs(100);
  }
  return !StopRequested();
}

// Five reads in a row without a byte; any byte starts the count again.
bool TFlashThread::WaitForPullOut(char* buf) {
  int pullOut = 0;
  while (FPlugMode.load() && !StopRequested()) {
    if (!FPort->Open(FPortNumberCopy, Baud())) {
      SleepMs(kOpenRetryMs);
      continue;
    }
    const std::size_t n = FPort->Read(buf, TLineBuffers::kChunkMax);
    if (StopRequested()) break;
    if (n == 0) {
      if (pullOut < kPullOutReads) ++pullOut;
    } else {
      pullOut = 0;
    }
    if (pullOut == kPullOutReads) {
      ModuleInSocket() = false;
      return true;  // the port stays open; the next open closes it
    }
    FPort->Purge(PurgeAll);
    FPort->Close();
  }
  return false;
}

void TFlashThread::RunOnce() {
  if (!BeginRun()) return;
  if (FHooks.RunStarting) FHooks.RunStarting(*this);
  TStationContext& station = Station();
  const auto settings = Settings();
  char buf[TLineBuffers::kChunkMax + 1];

  ResetForRun();

  // The mask and the plug mode of this run. A Stop that came before this
  // point finds the run not begun: nothing is reported, downloaded or sent.
  FItemMask = station.BtMacReadOnly.load() ? ItemMask{itBTMac}
                                           : static_cast<ItemMask>(settings->Enable_Test);
  FPlugMode = station.AutoTesting.load() && settings->AutoTest_Type == 1;
  if (ServeStop()) return;
  const ItemMask runMask = FItemMask.load();
  FRunMask = runMask;

  const bool plugNote = FPlugMode.load();
  const bool pullNote = plugNote && ModuleInSocket().load();
  Post([this, plugNote, pullNote] {
    FPortWindow->ResetCurves();
    if (pullNote) FPortWindow->AppendLog(kPullOutNote);
    if (plugNote) FPortWindow->AppendLog(kPlugInNote);
  });

  // In "Plug in and Test" the run begins when a module shows up; a Stop
  // while waiting ends a run that never began.
  if (FPlugMode.load() && !WaitForPlugIn(buf)) {
    ServeStop();
    return;
  }
  if (ServeStop()) return;
  if (FPlugMode.load()) Sync([this] { FPortWindow->ClearLog(); });

  // The run has begun: from here on a Stop ends it as "Abort".
  FItemStart = Now();
  FRunStart = FItemStart;
  // A serial number shown from an earlier unit (allocated, or typed and
  // written) would go into this unit's record, or to this module again.
  const bool sent = Station().SerialNoSent[static_cast<std::size_t>(FPortNumberCopy) & 0xFF].exchange(false);
  const bool clearSerialNo = sent || Station().AutoSerial.load();
  FStationFault.clear();
  Sync([this, clearSerialNo] {
    FPortWindow->SetRunEditsEnabled(false);
    ClearPortWindow(*FPortWindow);
    if (clearSerialNo) FPortWindow->SetSerialNoLabel("");
    LockMainWindow(Station());
  });

  // A station folder without room for a shift's files starts no unit: the
  // module would get numbers and a verdict that no store keeps. A station
  // fault, before anything is sent or taken.
  bool diskFault = false;
  if (!StopRequested()) {
    const std::int64_t free = StationFreeBytes(station);
    if (free >= 0 && free < kShiftReserveBytes) {
      diskFault = true;
      const std::string dir = station.ProgramDir.empty() ? "." : station.ProgramDir;
      const std::string line = "     Fail(" + std::string(kDiskFailCode) + ")!!   Station fault: " + dir + " has " +
                               std::to_string(free / (1024 * 1024)) + " MB free, less than the " +
                               std::to_string(kShiftReserveBytes / (1024 * 1024)) +
                               " MB a shift needs; no unit starts until space is freed";
      Sync([this, &line] {
        FPortWindow->AppendLog(line);
        if (Station().ReportError) Station().ReportError(FPortNumberCopy, line);
        FFailCode = kDiskFailCode;
        FStationFault = "disk space";
        FResult = 0;
        FItemMask = 0;
      });
    }
  }

  // Download of the main image before the port is opened.
  if (!StopRequested() && !diskFault) {
    if ((FItemMask.load() & itDownload) && !station.SkipDownload.load())
      RunDownload(false);
    else if (station.SkipDownload.load())
      ClearItem(itDownload);
  }

  // Open the port; a stopped run does not open it again.
  bool opened = false;
  if (!StopRequested() && !diskFault) {
    opened = FPort->Open(FPortNumberCopy, Baud());
    if (!opened) {
      Sync([this] {
        FPortWindow->AppendLog(kOpenPortFailure);
        FResult = 0;
        FFailCode = "ComPort";
        FItemMask = 0;
      });
    }
  }

  if (opened) {
    // Set-up: the suites the module runs itself and the test satellite.
    SendCommand("PKVZ809");
    SleepMs(100);
    SendCommand("PKVZ811");
    SleepMs(100);
    SendCommand("PKVZ809");
    SleepMs(100);
    SendCommand(SetupBody(runMask, settings->SVid));

    // Main read loop: one read, the replies it brings, one procedure. The
    // read ends when the module has finished a line and gone quiet, so a
    // reply is judged without waiting out the window.
    while ((FItemMask.load() & ~LateItems) && !StopRequested()) {
      const std::size_t n = FPort->ReadLines(buf, TLineBuffers::kChunkMax);
      buf[n] = 0;
      if (StopRequested()) break;
      if (n > 0) HandleChunk(buf, n);
      if (Now() - FSentAt > 2 && FAwaiting == 1 && FResendable == 1) FAwaiting = 0;
      const ItemMask item = NextDispatchItem(FItemMask.load(), station.ModuleRunMode.load());
      if (item != 0)
        RunProcedure(item);
      else if (Pending(itEEPROM))
        RunProcedure(itEEPROM);  // no order holds it: it would keep the loop reading for ever
    }
  }

  // End of run: the end commands and the end phase, unless stopped.
  if (!ServeStop() && FPort->IsOpen()) {
    SendCommand("PKVZ811");
    SleepMs(100);
    SendCommand("PKVZ104");
    SleepMs(1000);
    if (AutoRepeatChecked() || (FItemMask.load() & EndPhaseItems)) SleepMs(1000);
    while ((FItemMask.load() & EndPhaseItems) && !StopRequested()) {
      const std::size_t n = FPort->Read(buf, TLineBuffers::kChunkMax);
      buf[n] = 0;
      if (StopRequested()) break;
      if (n > 0) ProcessChunk(*this, buf, n);
      RunProcedure(Pending(itGIO) ? ItemMask{itGIO} : ItemMask{itLogger});
    }
  }
  if (!ServeStop() && FPort->IsOpen()) {
    FPort->Purge(PurgeAll);
    FPort->Close();
  }

  // Late download of the custom image, after the port is closed.
  if (!StopRequested() && (FItemMask.load() & itCusROM)) {
    FCusRomRun = 1;
    RunDownload(true);
  }

  // A stopped run is reported as failing: "Abort", or the fail code of an
  // item that failed before the Stop (no verdict changes it afterwards).
  if (StopRequested()) FResult = 0;

  // Report.
  if (station.BtMacReadOnly.load() == 0) {
    try {
      // On this worker: the report does its file work here and only its
      // window parts in the window thread.
      if (FHooks.ReportStarting) FHooks.ReportStarting(*this);
      EndOfRunReport(*this);
    } catch (const std::exception& e) {
      // A window call of the report failed (the report handles its own file
      // errors): say so and finish the run, so the pull-out wait and the
      // run-end hook still happen.
      const std::string text = e.what();
      Sync([this, &text] { FPortWindow->AppendLog(text); });
    }
  } else {
    Sync([this] {
      const std::int32_t saved = Station().SavedNmeaBaud.load();
      Station().Settings.Update([saved](TestSettings& s) { s.Baudrate_NMEA = saved; });
    });
  }
  if (FHooks.RunEnded) Sync([this] { FHooks.RunEnded(*this); });

  Sync([this] { FPortWindow->SetRunEditsEnabled(true); });

  if (FPlugMode.load() && !StopRequested()) {
    Post([this] { FPortWindow->AppendLog(kPullOutNote); });
    WaitForPullOut(buf);
  }
  ServeStop();
}

}  // namespace veltora
