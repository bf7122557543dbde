// What all workers of one station share: the clock, the process-wide mode
// words, the settings snapshots, the four locks, the main window's check
// marks that runs read, and the seams to the window thread and the ports.
//
// Thread-safety: SecondsClock may be read from any thread. The atomics are written by the window thread (and, for
// ModuleRunMode, by whichever worker receives the acknowledgement) and read
// by every worker without a lock. Each lock is held around one short
// operation, never two at a time, never while a reply is awaited.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "config/settings_store.h"
#include "link/serial_port.h"
#include "platform/seconds_clock.h"
#include "platform/window_bridge.h"

namespace veltora {

class IMainControls;
class IRecordStore;
struct TUnstoredRecords;
class TDriftLog;

struct TStationContext {
  // Whole seconds of the monotonic clock since the station started; the base
  // of every timeout. No thread's timer drives it. Tests: SecondsClock.Set(n).
  TSecondsClock SecondsClock;
  // -1 until a module answers "$PKVZ811"; anything but 0 is module-run.
  std::atomic<std::int32_t> ModuleRunMode{-1};
  std::atomic<std::int32_t> BtMacReadOnly{0};
  std::atomic<std::int32_t> BtMacRewrite{0};

  // Main-window state that runs read.
  std::atomic<bool> AutoTesting{false};       // "Auto Testing" (MenuTimer) checked
  std::atomic<bool> SignalCurves{false};      // "Signal Curves" menu checked
  std::atomic<bool> CurvesTenMinutes{false};  // its "10 min" entry checked
  std::atomic<bool> ChkDownload{false};       // basic dialog's download box
  std::atomic<bool> ChkDLEnable{false};       // extra dialog's custom ROM box
  std::atomic<bool> ChkChannel{false};        // extra dialog's channel box
  std::atomic<bool> AutoSerial{false};        // extra dialog's Auto_Serial box
  std::atomic<bool> SkipDownload{false};      // FSkipDownload
  std::atomic<std::int32_t> SavedNmeaBaud{38400};  // FSavedNmeaBaud
  std::atomic<std::int32_t> DownloadStop{0};  // FDownloadStop: 9876 = give up

  // "Plug in and Test", by COM number: a module's run began and the module
  // was not seen pulled out since. Outlives the workers (Stop releases
  // them; the next tick makes new ones), so a module left in its socket is
  // never tested twice. Written by the worker of that port only.
  std::array<std::atomic<bool>, 256> ModuleInSocket{};

  // By COM number: the serial number shown in that port window went to a
  // module; the next run there starts with none. The port's, not the
  // worker's: a Stop that makes a new worker never writes it twice.
  // Written by the worker of that port and the window thread.
  std::array<std::atomic<bool>, 256> SerialNoSent{};

  TSettingsStore Settings;

  std::mutex SecMac;
  std::mutex SecSerialNo;
  std::mutex SecDeviceName;
  std::mutex SecLog;

  // The folder of the program: Veltora.ini, the CSV log and backup/ live here.
  std::string ProgramDir;

  // The clock-drift log that the signal curves of every port append to;
  // null when the front end keeps none. Set before the first worker starts
  // and never replaced; LogSave opens and closes the log inside it.
  std::shared_ptr<TDriftLog> DriftLog;

  IWindowBridge* Bridge = nullptr;
  IMainControls* MainControls = nullptr;

  // Makes the port object of a new worker (the real serial port, or a fake).
  std::function<std::unique_ptr<IComPort>()> MakePort;

  // Percentage of every fixed pause (SleepMs) actually waited; unit tests
  // shorten the 100 ms and 1000 ms pauses of the run loop with it.
  std::atomic<int> SleepPercent{100};

  // Free bytes of the station folder's file system (null: statvfs of
  // ProgramDir; tests give their own). Below kShiftReserveBytes no unit
  // starts: its CSV line, backup and record need room.
  std::function<std::int64_t()> FreeBytes;

  // The unit-record database (records/record_store.h): opened by the first
  // end-of-run report that needs it, again after a failed open. Empty path:
  // ProgramDir + "/Veltora.db". RecordsMutex guards Records (held only to
  // take or open it, never with another lock); the store serializes its
  // writes itself.
  std::string RecordsPath;
  std::string StationName;  // names the station in its records; empty: the host name
  std::mutex RecordsMutex;
  std::shared_ptr<IRecordStore> Records;
  // Unit records the store did not take, tried again before the next unit's
  // (records/station_records.h); guarded by RecordsMutex.
  std::shared_ptr<TUnstoredRecords> Unstored;

  // Local wall-clock time for the CSV log (replaceable in tests).
  std::function<std::int64_t()> WallClock;  // seconds since the epoch

  // Where a port's file errors go besides its port log (headless: standard
  // error), e.g. a test log that cannot be written. Window thread; null =
  // nowhere else.
  std::function<void(int port, const std::string& text)> ReportError;
};

}  // namespace veltora
