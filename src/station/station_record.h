// The station record: everything one worker knows about the run on its
// port. TFlashThread (engine/flash_thread.h) is a station record with a
// thread; item procedures, reply handlers and reports take the record, so
// unit tests drive them with a fake port, a fake window and a hand clock.
//
// Thread-safety: the record belongs to its worker. Reports run in the window
// thread through Sync() while the worker is blocked, so they may write any
// field. Another thread never writes the worker's fields: Stop and closing a
// port window set the stop state (RequestRunStop), which the worker reads
// after it takes its mask and in every wait. FItemMask, FResult and
// FPlugMode stay atomics because tests and the auto testing dialog's
// Disable (TStation::ClearPlugModes) read or clear them from other threads.
//
// Writing an item on this record (the contract every item group follows):
// - A verdict, a timeout report or any other report that judges an item
//   runs through SyncVerdict(fn), never Sync(fn): after a Stop it must
//   change nothing (the run ends as "Abort", or with the fail code of an
//   item that failed before the Stop). Set FResult, FFailCode, FItemMask
//   and the item's result cell inside fn, not before it on the worker.
// - A window-thread callback never touches FPort (no purge, no close): the
//   port belongs to the worker. Purge after SyncVerdict returns true:
//     if (w.SyncVerdict([&] { ReportMyItem(w); })) w.FPort->Purge(PurgeAll);
// - Pauses go through SleepMs, which a stop cuts short; a loop that sleeps
//   also tests StopRequested(), so a cut-short pause never becomes a spin.
// - Commands go through SendCommand, which writes nothing once the run is
//   stopped.
// - The end-of-run report decides the Stop once, in the window thread, and
//   makes FResult 0 for a stopped run (FFailCode keeps "Abort", or the code
//   of an item that failed before the Stop); everything it writes reads that
//   one decision, so a Stop landing during the report never splits it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "product/item_mask.h"
#include "station/port_window.h"
#include "station/station_context.h"
#include "link/codec.h"
#include "link/serial_port.h"
#include "station/curve_statistics.h"
#include "station/test_results.h"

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
  std::int32_t Now() const { return FStation.SecondsClock.Now(); }
  bool ModuleRun() const { return FStation.ModuleRunMode.load() != 0; }
  // Runs fn in the window thread and waits for it (window changes, notes,
  // the end-of-run report). For anything that judges an item: SyncVerdict.
  void Sync(const std::function<void()>& fn);
  // Runs a verdict in the window thread, unless the run has been stopped.
  // The stop state is tested in the window thread itself, where Stop runs,
  // so a verdict the worker handed over before a Stop but that runs after it
  // changes nothing. True when fn ran. Worker thread.
  bool SyncVerdict(const std::function<void()>& fn);
  // Hands fn to the window thread without waiting: log lines, gauge
  // positions, chart data, which nothing on the worker reads back. It runs
  // in order with this worker's Sync calls, or is dropped once the window
  // thread has closed. fn may refer to this record (the worker ends only
  // after a last Sync, which returns once every earlier Post has run or been
  // dropped) but never to the caller's locals, nor read fields the worker
  // goes on writing: copy what it shows. Worker thread.
  void Post(std::function<void()> fn);
  // Waits until every call posted so far has run or been dropped (nothing
  // to wait for when a Sync came after the last Post). Worker thread.
  void FlushPosts();
  // Sleeps ms, cut short by a stop or a terminate request.
  void SleepMs(int ms);
  // Frames body ("PKVZ809", without "$") and writes it to FPort; writes
  // nothing once the run is stopped.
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
  // The channel test's first half, kept while the second half is measured
  // (the chart shows both halves at the end).
  std::array<SatEntry, 6> FChannelSave{};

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
  // Set when the station, not the module, failed the unit ("line database",
  // "number counter", "test log"): reports keep it out of the yield.
  std::string FStationFault;
  std::uint8_t FResendable = 0;
  std::atomic<std::int32_t> FResult{0};
  std::uint32_t FGaugeColor = kColorRed;
  // The port object, made once with the record and never replaced; open or
  // closed. Worker only, except Abort(), which RequestRunStop calls.
  std::unique_ptr<IComPort> FPort;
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
  // A BT-MAC-only run asked this unit for its MAC: the next run may write
  // FMacBytes back (when "Test" set BtMacRewrite), and only that one run.
  bool FWriteBackPending = false;
  // This run writes FMacBytes back instead of allocating; set at run start.
  bool FRewriteRun = false;
  // The unit of this run in the ledger of numbers and its record: made by
  // the first number written, empty again at every run start. Worker only.
  std::string FRunId;
  std::uint8_t FVersionLong = 0;

  // For the unit's record: the run's item selection and when each item was
  // first handed its procedure (or download) and when another item took
  // over; steady-clock milliseconds, -1 = not yet. Worker only.
  ItemMask FRunMask = 0;
  struct TItemTimes {
    std::array<std::int64_t, 24> BeganMs{};
    std::array<std::int64_t, 24> EndedMs{};
    int Last = -1;  // bit index of the item entered last
    TItemTimes() { Reset(); }
    void Reset();
    void Enter(ItemMask item);  // one bit
  } FItemTimes;

  // The signal curves' last sample and clock-drift statistics
  // (station/curve_statistics.h); zeroed at run start, bin width 0.4 ppb/s.
  TDriftStatistics FDrift;

  // --- stop state ------------------------------------------------------
  // Stop and close are a state, never an overwrite of the worker's fields.
  // Any thread (the window thread in the station): sets the stop state of
  // the current run and, with terminate, asks the worker to end after it;
  // cuts every SleepMs short and wakes a blocked read or write of FPort
  // (IComPort::Abort). Never blocks.
  void RequestRunStop(bool terminate);
  // Any thread. Set from RequestRunStop until the worker begins its next run
  // on purpose (BeginRun), which it never does once asked to terminate.
  bool StopRequested() const { return FStopRequested.load(); }
  bool TerminateRequested() const { return FTerminateRequested.load(); }
  // Worker: begins a run on purpose: clears the stop state and re-arms
  // FPort, unless the worker is asked to end; then false (do not run).
  bool BeginRun();

  // Item bit helpers for the common contract.
  void ClearItem(ItemMask bit) { FItemMask.fetch_and(~bit); }
  bool Pending(ItemMask bit) const { return (FItemMask.load() & bit) != 0; }

 private:
  TStationContext& FStation;
  // Guards the transitions of the two flags against each other (a Stop can
  // never be lost to BeginRun) and wakes SleepMs.
  std::mutex FStopMutex;
  std::condition_variable FStopCv;
  std::atomic<bool> FStopRequested{false};
  std::atomic<bool> FTerminateRequested{false};
  bool FPostedSinceSync = false;  // worker only
};

}  // namespace veltora
