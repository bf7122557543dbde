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
// change, and each write takes the per-unit counters from the store while it
// holds that lock. Workers read settings from TSettingsStore snapshots, never
// from a record that is being loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/ini_file.h"
#include "config/settings_schema.h"
#include "config/settings_store.h"
#include "config/stored_password.h"
#include "config/test_settings.h"
#include "dl/download_library.h"
#include "product/item_mask.h"

namespace veltora {

inline constexpr const char* kSettingsFileName = "Veltora.ini";
inline constexpr const char* kDefaultsFileName = "Veltora.defaults.ini";
inline constexpr const char* kScatterFileName = "scat.txt";
// [System] key of the offered item set (TestSettings::Offered_Items).
inline constexpr const char* kOfferedItemsKey = "Offered_Items";

// The folder of the running program file, with a trailing "/".
std::string ProgramDirectory();
// The folder as one absolute path, links resolved, with a trailing "/":
// records name their station by it, so "stA", "./stA/" and "/tmp/stA" are
// one station. A folder that cannot be resolved is kept as given.
std::string CanonicalFolder(const std::string& dir);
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
  TSettingsLoadResult() = default;
  TSettingsLoadResult(bool ok, std::string key, std::string message)
      : Ok(ok), Key(std::move(key)), Message(std::move(message)) {}

  bool Ok = true;
  std::string Key;      // the key that stopped the load, or the file on a read error
  std::string Message;  // text for the message box / standard error
  // Values of the file the load did not use as written (not a number, or
  // outside the range of the settings table) and what it used instead: the
  // key's default. Filled whether or not the load stopped; every caller
  // shows them (start-up output, console status, profile message).
  std::vector<TSettingIssue> Replaced;
  explicit operator bool() const { return Ok; }
};

// What a load that meets a conversion error leaves behind.
enum class TLoadFailure {
  // Start-up: the keys before the bad one are taken (with their menu, status
  // bar and library effects), the bad key and every later one keep their
  // previous values and become unread keys of that file (TUnreadKeys): saves
  // leave their lines as they are.
  KeepWhatWasRead,
  // "Load Profile": the file is checked first; when a key cannot be
  // converted nothing is taken, nothing is handed to the library and no menu
  // or status bar changes. The station keeps its old settings entirely.
  // A profile also never moves BT_Mac or SerialNo_Infix back (the larger
  // counter wins) and never changes Line_Database: a profile that names
  // another one is refused whole (Key "Line_Database").
  KeepOldSettings,
};

// Reads every key of path into settings, section by section in the order of the record, with
// the menu, status bar and library side effects. A missing file reads as empty
// (every field its default). A conversion error in BT_Mac, BT_MacE, GIO_List or
// SerialNo_Infix stops the load at that key: earlier keys are taken, that key
// and the later ones keep their previous values (SerialNo_Infix keeps its old
// text together with SerialNoCounter), and the result carries the message. A
// file that exists but cannot be read changes nothing and is reported
// likewise. This form publishes nothing and records no unread keys.
//
// Loading hands files to the library: callers must not load while a download
// runs (the main window refuses "Load Profile" during runs).
TSettingsLoadResult LoadSettings(const std::string& path, TestSettings& settings, ISettingsHost& host,
                                 IDownloadLibrary& library, TLibraryState& state);

// The same, published through the store's writer lock: loads into a copy of
// the current record and publishes it with the keys it did not take
// (onFailure says what a conversion error leaves). Counters that the load did
// not take keep the value they have at the moment of publishing, so an
// advance made meanwhile is never undone. A load that takes every key clears
// the unread keys.
TSettingsLoadResult LoadSettings(const std::string& path, TSettingsStore& store, ISettingsHost& host,
                                 IDownloadLibrary& library, TLibraryState& state,
                                 TLoadFailure onFailure = TLoadFailure::KeepWhatWasRead);

// The program's start-up load: reads the offered item set ([System]
// Offered_Items) into the record, then every other key as LoadSettings does
// (KeepWhatWasRead). This is the only place the set is ever read: profile
// loads keep it, so it stays the same while the program runs.
// A missing or empty key gives AvailableItems (0x305F). A value that is not
// an item mask (ParseOfferedItems) is a settings error: the set stays
// AvailableItems, the other keys are still loaded, and the result carries
// the message (with the load's own error, if any, on the next line).
TSettingsLoadResult LoadStartupSettings(const std::string& path, TSettingsStore& store, ISettingsHost& host,
                                        IDownloadLibrary& library, TLibraryState& state);

// What the start-up load of path would say, without touching the station or
// the download library: the values it would replace (Replaced) and the error
// that would stop it or the offered set's (Ok false). A missing file is an
// error here: the station would start on the defaults, which is seldom what
// a check of a station folder means. For `veltora --check-settings DIR`.
TSettingsLoadResult CheckSettingsFile(const std::string& path);

// The replaced values as lines for standard error or a message box, one
// line each, every line starting with prefix.
std::string ReplacedValuesText(const TSettingsLoadResult& result, const std::string& prefix = "");

// An offered item set as the key holds it: decimal, or hexadecimal with
// "0x"; only item bits (AllItemBits). The empty text gives AvailableItems.
// False for anything else (signs, other characters, other bits, overflow).
bool ParseOfferedItems(const std::string& text, ItemMask* out);

// The first key of the file that a load would stop at ({} when none): the
// check "Load Profile" makes before it takes anything.
TSettingsLoadResult CheckSettingsText(const TIniFile& ini);

// One writer per INI file: every write below takes the same process-wide
// lock, and under it reads the per-unit counters (BT_Mac from MacCounter,
// SerialNo_Infix) from the store as they stand at that moment. Whatever order
// the writes come in, a file never gets a counter older than one it already
// holds, and the last write leaves the newest values.
//
// A worker that allocates advances the counter in the store and then writes:
//   store.Update([&](TestSettings& s) { candidate = s.MacCounter; s.MacCounter = next; });
//   WriteMacCounter(programIniPath, store);
// and must refuse to allocate while CounterUnread() says the file's value was
// never read.
//
// Keys listed in the store's unread keys for path are written only when the
// record's value for them has changed since the failed load.

// Writes the record into path (keeping every other line of the file), then
// replaces the file atomically. "Extra" keys are written only for the items of
// available, by default the record's Offered_Items. Offered_Items itself is
// never written: it is the station's own setting, edited in the file by hand,
// and a profile does not carry it. False when the file could not be read or
// written; it is then unchanged. error (when given) receives the reason.
// This form writes the store's current record, taken under the lock.
bool SaveSettings(const std::string& path, const TSettingsStore& store, const ISettingsHost& host,
                  std::optional<ItemMask> available = std::nullopt, std::string* error = nullptr);

// The same for a record the caller holds (a copy with a change of its own).
// With countersFrom the per-unit counters and the unread keys are taken from
// that store under the lock instead of from settings; without it the record
// is written as given (only for files no worker writes).
bool SaveSettings(const std::string& path, const TestSettings& settings, const ISettingsHost& host,
                  std::optional<ItemMask> available = std::nullopt, std::string* error = nullptr,
                  const TSettingsStore* countersFrom = nullptr);

// Load path, apply change, save atomically, under the process-wide INI lock.
// A file that exists but cannot be read is left alone (false).
bool UpdateIniFile(const std::string& path, const std::function<void(TIniFile&)>& change,
                   std::string* error = nullptr);

// Per-unit writers: always the program's own Veltora.ini (pass
// ProgramSettingsPath(ProgramDirectory()) or the station folder's file), also
// after a profile was loaded. Each writes its key from the store's record as
// it stands when the lock is taken.
bool WriteMacCounter(const std::string& programIniPath, const TSettingsStore& store,
                     std::string* error = nullptr);
bool WriteSerialNoInfix(const std::string& programIniPath, const TSettingsStore& store,
                        std::string* error = nullptr);

// True when key ("BT_Mac" or "SerialNo_Infix") is an unread key of the last
// failed load and the record still holds the value it kept then: the counter
// in memory is not the file's, and allocating from it could repeat a number.
bool CounterUnread(const TSettingsStore& store, const std::string& key);

// Copies the per-unit counters (MacCounter, SerialNo_Infix, SerialNoCounter)
// from one record to another: the one list of values that workers advance.
void TakePerUnitCounters(TestSettings& to, const TestSettings& from);

// Conversions of the keys the program converts itself.
std::string FormatMac(std::uint64_t mac);                      // 12 upper-case hex digits
std::string FormatComSelect(const TestSettings& settings);     // "3,5," ("" for none)
std::string FormatGioList(std::uint32_t gio);                  // 8 upper-case hex digits
// SerialNo_Infix as a number: hexadecimal (up to 8 digits) or decimal
// (0..4294967295). False for anything else, the empty text included.
bool ParseSerialNoInfix(const std::string& infix, bool hex, std::uint32_t* out);

}  // namespace veltora
