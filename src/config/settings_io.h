// Loading and saving the settings record: Veltora.ini beside the program and
// the operator's profiles (same sections and keys, any path).
//
// Loading also has side effects on the main window (menu check marks, status
// bar texts, initial files of the file dialogs) through ISettingsHost, and
// hands the DA, ROM and custom ROM files to the download library.
//
// Thread-safety: LoadSettings and SaveSettings run in the window thread. The
// per-unit writers (WriteMacCounter, WriteSerialNoInfix) run in workers; every
// read-modify-write of an INI file by this module is serialised by one
// process-wide lock, so writers of different keys never lose each other's
// change. Workers read settings from TSettingsStore snapshots, never from a
// record that is being loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "config/ini_file.h"
#include "config/settings_store.h"
#include "config/stored_password.h"
#include "config/test_settings.h"
#include "dl/download_library.h"
#include "engine/item_mask.h"

namespace veltora {

inline constexpr const char* kSettingsFileName = "Veltora.ini";
inline constexpr const char* kDefaultsFileName = "Veltora.defaults.ini";
inline constexpr const char* kScatterFileName = "scat.txt";

// The folder of the running program file, with a trailing "/".
std::string ProgramDirectory();
// dir + "Veltora.ini" / "Veltora.defaults.ini" / "scat.txt" (a "/" is added
// between when dir does not end in one).
std::string ProgramSettingsPath(const std::string& programDir);
std::string ProgramDefaultsPath(const std::string& programDir);
std::string ProgramScatterPath(const std::string& programDir);

// The three baud-rate menus of the main window. Item tags equal their values
// (baud rates; 1..10 for the download rate index).
enum class TBaudMenu { Nmea, NmeaBt, Update };

// Sub-items of the "Signal Curves" menu.
enum class TCurvesPeriod { None, TenMinutes, Infinite };

// What loading and saving need from the main window. The Qt main window
// implements it; headless mode and the tests use TSettingsHostState.
// Called in the window thread only.
class ISettingsHost {
 public:
  virtual ~ISettingsHost() = default;
  // Check the item whose tag equals value, uncheck all others (none checked
  // when no tag matches).
  virtual void CheckBaudItem(TBaudMenu menu, std::int32_t value) = 0;
  virtual void SetAutoTestingChecked(bool checked) = 0;
  virtual bool AutoTestingChecked() const = 0;
  // Checks S7110 (true) or S7120 (false); exactly one of them is checked.
  virtual void SetChip7110Checked(bool is7110) = 0;
  virtual bool Chip7110Checked() const = 0;
  virtual void SetSignalCurvesChecked(bool checked) = 0;
  virtual bool SignalCurvesChecked() const = 0;
  virtual void SetSignalCurvesPeriod(TCurvesPeriod period) = 0;
  // bar 0: the first status bar (panel 1 DA, panel 3 ROM);
  // bar 1: the second one, "Final ROM" (panel 1 custom ROM).
  virtual void SetStatusText(int bar, int panel, const std::string& text) = 0;
  // Initial files of the DA, ROM and custom ROM file dialogs.
  virtual void SetDaDialogFile(const std::string& path) = 0;
  virtual void SetRomDialogFile(const std::string& path) = 0;
  virtual void SetCusRomDialogFile(const std::string& path) = 0;
  // The file name last chosen in the DA file dialog ("" when none).
  virtual std::string DaDialogFileName() const = 0;
};

// A host without windows: it keeps the menu state so that load and save see
// the same marks as a main window would, and records what was shown.
// Starts as the main window's form does: S7110 checked, "NMEA Baudrate"
// 38400, "BTBaudrate" 38400, "Update Baudrate" index 4 (115200), auto testing
// unchecked, "Signal Curves" unchecked with sub-item "None".
class TSettingsHostState : public ISettingsHost {
 public:
  void CheckBaudItem(TBaudMenu menu, std::int32_t value) override;
  void SetAutoTestingChecked(bool checked) override { AutoTesting = checked; }
  bool AutoTestingChecked() const override { return AutoTesting; }
  void SetChip7110Checked(bool is7110) override { S7110 = is7110; }
  bool Chip7110Checked() const override { return S7110; }
  void SetSignalCurvesChecked(bool checked) override { SignalCurves = checked; }
  bool SignalCurvesChecked() const override { return SignalCurves; }
  void SetSignalCurvesPeriod(TCurvesPeriod period) override { CurvesPeriod = period; }
  void SetStatusText(int bar, int panel, const std::string& text) override;
  void SetDaDialogFile(const std::string& path) override { DaDialogFile = path; }
  void SetRomDialogFile(const std::string& path) override { RomDialogFile = path; }
  void SetCusRomDialogFile(const std::string& path) override { CusRomDialogFile = path; }
  std::string DaDialogFileName() const override { return DaDialogFile; }

  // Tag of the checked item of each baud menu; 0 when none is checked.
  // Items that exist on the menus (a value outside them checks nothing).
  std::int32_t NmeaBaudChecked = 38400;
  std::int32_t NmeaBtBaudChecked = 38400;
  std::int32_t UpdateBaudChecked = 4;
  bool AutoTesting = false;
  bool S7110 = true;
  bool SignalCurves = false;
  TCurvesPeriod CurvesPeriod = TCurvesPeriod::None;
  std::string StatusText[2][4];
  std::string DaDialogFile, RomDialogFile, CusRomDialogFile;
};

// The download library's handles and what has been loaded into them. Owned by
// the main window beside the settings record.
struct TLibraryState {
  DlHandle FDaHandle = 0;
  DlHandle FRomHandle = 0;
  DlHandle FCusRomHandle = 0;
  bool DaLoaded = false;      // never cleared once set
  bool RomLoaded = false;
  bool CusRomLoaded = false;
  std::string ScatterFile;    // ProgramScatterPath(program folder)
};

struct TSettingsLoadResult {
  bool Ok = true;
  std::string Key;      // the key that stopped the load, or the file on a read error
  std::string Message;  // text for the message box / standard error
  explicit operator bool() const { return Ok; }
};

// Reads every key of path into settings, section by section in the order of the record, with
// the menu, status bar and library side effects. A missing file reads as empty
// (every field its default). A conversion error in BT_Mac, BT_MacE, GIO_List or
// SerialNo_Infix stops the load at that key: earlier keys are taken, later
// ones keep their previous values, and the result carries the message. A file
// that exists but cannot be read changes nothing and is reported likewise.
//
// Loading hands files to the library: callers must not load while a download
// runs (the main window refuses "Load Profile" during runs).
TSettingsLoadResult LoadSettings(const std::string& path, TestSettings& settings, ISettingsHost& host,
                                 IDownloadLibrary& library, TLibraryState& state);

// The same, published: loads into a copy of the current snapshot and publishes
// it (also after a conversion error, as far as it got).
TSettingsLoadResult LoadSettings(const std::string& path, TSettingsStore& store, ISettingsHost& host,
                                 IDownloadLibrary& library, TLibraryState& state);

// Writes the record into path (keeping every other line of the file), then
// replaces the file atomically. "Extra" keys are written only for the items of
// available. False when the file could not be read or written; it is then
// unchanged. error (when given) receives the reason.
bool SaveSettings(const std::string& path, const TestSettings& settings, const ISettingsHost& host,
                  ItemMask available = AvailableItems, std::string* error = nullptr);

// Load path, apply change, save atomically, under the process-wide INI lock.
// A file that exists but cannot be read is left alone (false).
bool UpdateIniFile(const std::string& path, const std::function<void(TIniFile&)>& change,
                   std::string* error = nullptr);

// Per-unit writers: always the program's own Veltora.ini (pass
// ProgramSettingsPath(ProgramDirectory()) or the station folder's file), also
// after a profile was loaded.
bool WriteMacCounter(const std::string& programIniPath, std::uint64_t macCounter);
bool WriteSerialNoInfix(const std::string& programIniPath, const std::string& infix);

// Conversions of the keys the program converts itself.
std::string FormatMac(std::uint64_t mac);                      // 12 upper-case hex digits
std::string FormatComSelect(const TestSettings& settings);     // "3,5," ("" for none)
std::string FormatGioList(std::uint32_t gio);                  // 8 upper-case hex digits
// SerialNo_Infix as a number: hexadecimal (up to 8 digits) or decimal
// (0..4294967295). False for anything else, the empty text included.
bool ParseSerialNoInfix(const std::string& infix, bool hex, std::uint32_t* out);

}  // namespace veltora
