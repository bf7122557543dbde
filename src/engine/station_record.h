// The station record: everything one worker knows about the run on its
// port. TFlashThread (engine/flash_thread.h) is a station record with a
// thread; item procedures, reply handlers and reports take the record, so
// unit tests drive them with a fake port, a fake window and a hand clock.
//
// Thread-safety: the record belongs to its worker. Reports run in the window
// thread through Sync() while the worker is blocked, so they may write any
// field. The window thread also writes FItemMask, FResult and FPlugMode
// (Stop, port window closing) and closes FPort while the worker runs: those
// three are atomics and the port's Close() is thread-safe.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/item_mask.h"
#include "engine/port_window.h"
#include "engine/station_context.h"
#include "link/codec.h"
#include "link/serial_port.h"
#include "items/test_results.h"

namespace veltora {

struct SatEntry {
  std::int32_t Id = 0;
  std::int32_t Cnr = 0;
};

class TStationRecord {
 public:
  TStationRecord(TStationContext& station, IPortWindow& window);
  virtual ~TStationRecord() = default;
  TStationRecord(const TStationRecord&) = delete;
  TStationRecord& operator=(const TStationRecord&) = delete;

  // --- seams ---------------------------------------------------------
  TStationContext& Station() { return FStation; }
  std::shared_ptr<const TestSettings> Settings() const { return FStation.Settings.Get(); }
  std::int32_t Now() const { return FStation.SecondsClock.load(std::memory_order_relaxed); }
  bool ModuleRun() const { return FStation.ModuleRunMode.load() != 0; }
  // Runs fn in the window thread and waits for it.
  void Sync(const std::function<void()>& fn);
  // Sleeps ms, cut short when the worker is asked to terminate.
  void SleepMs(int ms);
  // Frames body ("PKVZ809", without "$") and writes it to FPort.
  void SendCommand(const std::string& body);
  // Run-start reset of the record (run loop step 1).
  void ResetForRun();

  // --- the record ----------------------------------------------------
  IPortWindow* FPortWindow;
  TLineBuffers FLines;                           // FCarry and FWork

  std::array<std::int32_t, 64> FCnrSamples{};
  std::array<SatEntry, 14> FGpsSats{};
  std::array<SatEntry, 14> FGlonassSats{};
  std::array<std::int32_t, 12> FGlonassUsed{};

  std::int32_t FStage = 0;
  std::int32_t FStep = 0;
  std::int32_t FNameStep = 0;
  std::array<std::uint8_t, 24> FFlashInfo{};
  float FTcxoPrev = 0;
  std::int32_t FTcxoCount = 0;
  std::int32_t FCnrCount = 0;
  float FTcxoDriftSum = 0;
  std::int32_t FItemStart = 0;
  std::int32_t FRunStart = 0;
  std::int32_t FSentAt = 0;
  TestResults FResults;
  std::string FFailCode;
  std::uint8_t FResendable = 0;
  std::atomic<std::int32_t> FResult{0};
  std::uint32_t FGaugeColor = kColorRed;
  std::unique_ptr<IComPort> FPort;               // the port object; open or closed
  std::atomic<bool> FPlugMode{false};
  std::int16_t FGaugePos = 0;
  std::atomic<ItemMask> FItemMask{0};
  std::uint8_t FAwaiting = 0;
  std::int32_t FCusRomRun = 0;
  std::int32_t FLoggerStep = 0;
  std::string FBtMacText;
  std::string FDeviceNameText;
  std::string FMacRead;
  std::array<std::uint8_t, 6> FMacBytes{};
  std::uint8_t FVersionLong = 0;

  // Clock-drift statistics (signal curves); zeroed at run start.
  struct {
    std::int32_t Count = 0;
    std::int32_t Sum = 0;
    std::int32_t Min = 0;
    std::int32_t Max = 0;
    std::array<std::uint8_t, 124> Histogram{};
    std::array<std::uint8_t, 200> Samples{};
    float Factor = 0.4f;
  } FDrift;

  // Stop and terminate requests (window thread), seen by SleepMs and the loop.
  std::atomic<bool> FTerminateRequested{false};
  void RequestTerminate();

  // Item bit helpers for the common contract.
  void ClearItem(ItemMask bit) { FItemMask.fetch_and(~bit); }
  bool Pending(ItemMask bit) const { return (FItemMask.load() & bit) != 0; }

 private:
  TStationContext& FStation;
  std::mutex FSleepMutex;
  std::condition_variable FSleepCv;
};

}  // namespace veltora
