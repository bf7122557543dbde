#include "station/station_record.h"

#include <bit>
#include <chrono>

namespace veltora {

TStationRecord::TStationRecord(TStationContext& station, IPortWindow& window)
    : FPortWindow(&window), FStation(station) {
  FLines.Clear();
  if (station.MakePort) FPort = station.MakePort();
}

void TStationRecord::Sync(const std::function<void()>& fn) {
  // Whether it runs or is dropped, every earlier Post has been served when
  // it returns (the bridge keeps one worker's calls in order).
  FPostedSinceSync = false;
  if (FStation.Bridge)
    FStation.Bridge->Synchronize(fn);
  else
    fn();
}

void TStationRecord::Post(std::function<void()> fn) {
  if (FStation.Bridge) {
    FPostedSinceSync = true;
    FStation.Bridge->Post(std::move(fn));
  } else {
    fn();
  }
}

void TStationRecord::FlushPosts() {
  if (FPostedSinceSync) Sync([] {});
}

bool TStationRecord::SyncVerdict(const std::function<void()>& fn) {
  bool ran = false;
  Sync([&] {
    if (StopRequested()) return;
    fn();
    ran = true;
  });
  return ran;
}

void TStationRecord::SleepMs(int ms) {
  ms = static_cast<int>(static_cast<long long>(ms) * FStation.SleepPercent.load() / 100);
  if (ms <= 0) return;
  std::unique_lock<std::mutex> lock(FStopMutex);
  FStopCv.wait_for(lock, std::chrono::milliseconds(ms),
                   [this] { return FStopRequested.load() || FTerminateRequested.load(); });
}

void TStationRecord::RequestRunStop(bool terminate) {
  {
    std::lock_guard<std::mutex> lock(FStopMutex);
    FStopRequested = true;
    if (terminate) FTerminateRequested = true;
    // Under the lock, so BeginRun cannot re-arm the port between the flag
    // and the wake-up.
    if (FPort) FPort->Abort();
  }
  FStopCv.notify_all();
}

bool TStationRecord::BeginRun() {
  std::lock_guard<std::mutex> lock(FStopMutex);
  if (FTerminateRequested.load()) return false;
  FStopRequested = false;
  if (FPort) FPort->ClearAbort();
  return true;
}

void TStationRecord::SendCommand(const std::string& body) {
  if (!FPort || StopRequested()) return;
  const std::string framed = FrameSentence(body);
  FPort->Write(framed.data(), framed.size());
}

void TStationRecord::TItemTimes::Reset() {
  BeganMs.fill(-1);
  EndedMs.fill(-1);
  Last = -1;
}

void TStationRecord::TItemTimes::Enter(ItemMask item) {
  if (item == 0) return;
  const int bit = std::countr_zero(item);
  if (bit >= 24 || bit == Last) return;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  if (Last >= 0) EndedMs[static_cast<std::size_t>(Last)] = now;
  if (BeganMs[static_cast<std::size_t>(bit)] < 0) BeganMs[static_cast<std::size_t>(bit)] = now;
  EndedMs[static_cast<std::size_t>(bit)] = -1;
  Last = bit;
}

void TStationRecord::ResetForRun() {
  FLines.Clear();
  FFlashInfo.fill(0);
  FCnrSamples.fill(0);
  FGpsSats.fill({});
  FGlonassSats.fill({});
  FGlonassUsed.fill(0);
  FResults = TestResults{};
  FFailCode = "Abort";
  FRunId.clear();
  // The device name tells a MAC this run wrote from the module's own by it.
  FBtMacText.clear();
  FMacRead.clear();
  FStage = 0;
  FAwaiting = 0;
  FResult = 0;
  FTcxoPrev = 0;
  FTcxoCount = 0;
  FCnrCount = 0;
  FTcxoDriftSum = 0;
  FCusRomRun = 0;
  FLoggerStep = 0;
  FResendable = 0;
  FDrift = {};
  FRunMask = 0;
  FItemTimes.Reset();
  // A step left by a stopped run would skip the next unit's write.
  FStep = 0;
  FNameStep = 0;
  // A rewrite is for the one run after the read; any later unit on this
  // port is another module and gets a MAC of its own.
  FRewriteRun = FWriteBackPending && FStation.BtMacRewrite.load() != 0 && FStation.BtMacReadOnly.load() == 0;
  FWriteBackPending = false;
  if (!FRewriteRun) FMacBytes.fill(0);
}

}  // namespace veltora
