/*
 * Implements the record's helpers: window-thread calls through the bridge, an interruptible sleep,
 * framed commands to the port and the per-run reset of the run's fields.
 */
#include "engine/station_record.h"

#include <chrono>

namespace veltora {

TStationRecord::TStationRecord(TStationContext& station, IPortWindow& window)
    : FPortWindow(&window), FStation(station) {
  FLines.Clear();
  // Without MakePort, FPort stays null and SendCommand writes nothing.
  if (station.MakePort) FPort = station.MakePort();
}

void TStationRecord::Sync(const std::function<void()>& fn) {
  if (FStation.Bridge)
    FStation.Bridge->Synchronize(fn);
  else
    fn();
}

void TStationRecord::SleepMs(int ms) {
  // SleepPercent scales each sleep in 64-bit arithmetic: 500 ms at 50 gives 250 ms.
  ms = static_cast<int>(static_cast<long long>(ms) * FStation.SleepPercent.load() / 100);
  std::unique_lock<std::mutex> lock(FSleepMutex);
  FSleepCv.wait_for(lock, std::chrono::milliseconds(ms),
                    [this] { return FTerminateRequested.load(); });
}

void TStationRecord::RequestTerminate() {
  {
    // The flag is set under the sleep mutex so a SleepMs between its predicate check and its wait
    // cannot miss the notify.
    std::lock_guard<std::mutex> lock(FSleepMutex);
    FTerminateRequested = true;
  }
  FSleepCv.notify_all();
}

void TStationRecord::SendCommand(const std::string& body) {
  if (!FPort) return;
  const std::string framed = FrameSentence(body);
  FPort->Write(framed.data(), framed.size());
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
  // FStep and FNameStep survive the run start on purpose.
}

}  // namespace veltora
