/*
 * Moves the station's settings between INI files and the in-memory settings record. A load reads
 * one TIniFile key by key, in file order, into a copy of the record. Along the way it sets the
 * host's menus and status panels and hands DA and ROM images to the download library. The store
 * then publishes the copy; when a conversion stopped the load, the store also keeps the texts of
 * the keys that were not taken. A save sends every key through WriteRecordKeys into a sink.
 * IniSink leaves those kept keys alone while their text is unchanged. Every read-modify-write
 * first takes a TIniWriteTurn from one process-wide gate, then runs UpdateLocked.
 */
#include "config/settings_io.h"

#include "config/settings_schema.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace veltora {

namespace {

constexpr const char* kSystem = "System";
constexpr const char* kBasic = "Basic";
constexpr const char* kExtra = "Extra";
constexpr const char* kOption = "Option";
// Twelve zeros: the text a missing MAC key reads as, and the text converted in place of any MAC
// text that is not exactly twelve characters long.
constexpr const char* kZeroMac = "000000000000";

// Every read-modify-write of an INI file in this process: per-unit writers in
// several workers, the password and the saves at OK and at exit must not lose
// each other's keys. A writer waits at most kIniLockWaitSeconds for its turn:
// a write stuck on the disk fails the writes queued behind it (each says so)
// instead of freezing the window thread. A flag under a plain mutex rather
// than a timed mutex, whose steady-clock wait the thread checker cannot see.
constexpr int kIniLockWaitSeconds = 5;

// One busy flag guarded by FMutex, with FFree signalled when the flag drops. Enter waits up to
// kIniLockWaitSeconds for the flag to clear and then sets it. On timeout it returns false without
// setting the flag. Turns do not nest: a thread that already holds the turn and enters again waits
// the full time and gets false.
class TIniWriteGate {
 public:
  bool Enter() {
    std::unique_lock<std::mutex> lock(FMutex);
    // The predicate is checked again after every wake-up, so false comes only when the time runs
    // out with the flag still set.
    if (!FFree.wait_for(lock, std::chrono::seconds(kIniLockWaitSeconds), [this] { return !FBusy; }))
      return false;
    FBusy = true;
    return true;
  }
  void Leave() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      // The flag is cleared under the mutex, so a woken waiter's predicate sees it free; the
      // notify comes after the lock is released.
      FBusy = false;
    }
    FFree.notify_one();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FFree;
  bool FBusy = false;
};

// A function-local static gives one gate for the whole process, built on first use. Writes of
// different files queue behind each other as well.
TIniWriteGate& IniWriteGate() {
  static TIniWriteGate gate;
  return gate;
}

// The turn of one write, held until it goes out of scope.
class TIniWriteTurn {
 public:
  // FHeld records whether Enter succeeded. The error text is filled only on timeout and only when
  // a pointer is given, so callers must test the turn before touching the file.
  TIniWriteTurn(const std::string& path, std::string* error) : FHeld(IniWriteGate().Enter()) {
    if (!FHeld && error)
      *error = "another write of " + path + " did not end within " + std::to_string(kIniLockWaitSeconds) + " s";
  }
  // Only a turn that was actually taken is given back, so a timed-out turn never frees another
  // writer's turn.
  ~TIniWriteTurn() {
    if (FHeld) IniWriteGate().Leave();
  }
  TIniWriteTurn(const TIniWriteTurn&) = delete;
  TIniWriteTurn& operator=(const TIniWriteTurn&) = delete;
  explicit operator bool() const { return FHeld; }

 private:
  const bool FHeld;
};

// For example "dir" and "dir/" both give "dir/a.ini". An empty dir gives the bare name, which is
// then relative to the working folder.
std::string JoinPath(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The value of one hexadecimal digit in either case, or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes one to eight digits with no prefix. Eight digits fill 32 bits exactly, so the shifts
// cannot lose bits: "FFFFFFFF" gives 0xFFFFFFFF. An empty text or nine digits gives false, and out
// is left untouched.
bool ParseHex32(const std::string& text, std::uint32_t* out) {
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    int d = HexValue(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  *out = v;
  return true;
}

// Twelve characters, six hexadecimal pairs, most significant byte first.
bool ParseMac(const std::string& text, std::uint64_t* out) {
  // Expects at least twelve characters (MacText ensures exactly twelve); anything after the
  // twelfth is ignored. "0A1B2C3D4E5F" gives 0x0A1B2C3D4E5F. Any non-hex character gives false and
  // leaves out unchanged.
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 12; i += 2) {
    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    v = (v << 8) | static_cast<std::uint64_t>(hi * 16 + lo);
  }
  *out = v;
  return true;
}

// "3,,5" selects COM3 and COM5. A piece counts by its leading digits (none:
// 0). Only the first 16 numbers fit the selection; the rest are dropped.
void ParseComSelect(const std::string& text, TestSettings& s) {
  // The selection is cleared first, so an empty text selects no port.
  s.FSelectedCount = 0;
  s.FSelectedPorts.fill(0);
  std::size_t pos = 0;
  // The `<=` lets the loop run once after the last comma, and setting pos to size + 1 ends it.
  // "3,,5" gives the pieces "3", "" and "5", so COM3 and COM5 with a count of 2. A trailing comma
  // only adds an empty piece.
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    std::string piece = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    pos = comma == std::string::npos ? text.size() + 1 : comma + 1;
    // Empty pieces are skipped and not counted. A piece of blanks or letters has no digits and is
    // stored as port 0.
    if (piece.empty()) continue;
    std::size_t i = 0;
    while (i < piece.size() && (piece[i] == ' ' || piece[i] == '\t')) ++i;
    std::uint32_t n = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
      n = n * 10 + static_cast<std::uint32_t>(piece[i] - '0');
      // Stopping at the first value above 65535 keeps n from overflowing on long digit runs.
      // "70000" passes the limit at its fifth digit and is then stored as 0.
      if (n > 0xFFFF) break;
    }
    if (n > 0xFFFF) n = 0;  // no such port number
    // Numbers beyond the array's capacity are dropped without notice.
    if (s.FSelectedCount < s.FSelectedPorts.size())
      s.FSelectedPorts[s.FSelectedCount++] = static_cast<std::uint16_t>(n);
  }
}

// The message every load failure carries, for example "GIO_List: 'XYZ' is not a valid number".
std::string NotANumber(const std::string& key, const std::string& text) {
  return key + ": '" + text + "' is not a valid number";
}

// Store a non-empty path and hand a ROM image to the library.
void LoadRomImage(const std::string& path, DlHandle rom, const std::string& scatter,
                  IDownloadLibrary& library, bool& loaded) {
  // The library calls go in this order: scatter file, ROM option, load at index 0, enable. The
  // flag is set only on a loaded status and is never cleared here, so a failed reload keeps an
  // earlier true.
  library.DlLoadScatter(rom, scatter);
  library.DlSetRomOption(rom, 256);
  std::uint32_t status = library.DlLoadRom(rom, 0, path);
  library.DlEnableRom(rom, 0, 1);
  if (DlLoaded(status)) loaded = true;
}

// A key as the unread-key lists name it: "section/key", lower case.
std::string KeyId(const std::string& section, const std::string& key) {
  // Only ASCII A to Z are lowered, so "Extra" and "BT_Mac" give "extra/bt_mac". Differently cased
  // spellings of a key then match, as they do in TIniFile lookups.
  std::string id = section + "/" + key;
  for (char& c : id)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return id;
}

// The keys a load can still miss when a conversion error stops it, in the
// order the load takes them (SerialNo_Infix counts as taken where it is
// converted, after SerialNo_FailCode). Everything before BT_Mac is always
// taken.
constexpr std::pair<const char*, const char*> kKeysFromBtMacOn[] = {
    {kExtra, "BT_Mac"},
    {kExtra, "BT_MacE"},
    {kExtra, "BT_FailCode"},
    {kExtra, "BT_Timeout"},
    {kExtra, "DeviceName_FailCode"},
    {kExtra, "DeviceName_Timeout"},
    {kExtra, "Device Name"},
    {kExtra, "XTAL_FailCode"},
    {kExtra, "XTAL_Timeout"},
    {kExtra, "RTC_FailCode"},
    {kExtra, "RTC_Timeout"},
    {kExtra, "TestingTime_FailCode"},
    {kExtra, "TestingTime_Timeout"},
    {kExtra, "Logger_FailCode"},
    {kExtra, "Logger_Timeout"},
    {kExtra, "SerialNo_Prefix"},
    {kExtra, "SerialNo_Hex"},
    {kExtra, "SerialNo_Postfix"},
    {kExtra, "Auto_Burn"},
    {kExtra, "SerialNo_Timeout"},
    {kExtra, "SerialNo_FailCode"},
    {kExtra, "SerialNo_Infix"},
    {kExtra, "GIO_List"},
    {kExtra, "GIO_Timeout"},
    {kExtra, "GIO_FailCode"},
    {kExtra, "DopplerEnable"},
    {kExtra, "CusROM_Path"},
    {kExtra, "CusROM_Baudrate"},
    {kExtra, "CusROM_FailCode"},
    {kOption, "7110"},
};

// The key that stopped a load and every key after it.
std::vector<std::string> KeysNotTaken(const std::string& stoppedAt) {
  // The list is walked in load order, and everything from the first key whose name matches is
  // collected; the section is not compared. A name not in the list, including an empty key or a
  // key read before BT_Mac, gives an empty list. "SerialNo_Infix" gives nine ids, from
  // extra/serialno_infix to option/7110.
  std::vector<std::string> out;
  bool from = false;
  for (const auto& [section, key] : kKeysFromBtMacOn) {
    if (!from && stoppedAt == key) from = true;
    if (from) out.push_back(KeyId(section, key));
  }
  return out;
}

// The texts of the keys the program converts itself.
bool MacText(const std::string& raw, std::uint64_t* out) {
  // A text whose length is not twelve converts as zeros and succeeds with 0, so only a
  // twelve-character text with a non-hex character fails: "12345" gives 0, "00112233445G" gives
  // false.
  return ParseMac(raw.size() == 12 ? raw : std::string(kZeroMac), out);
}

// The check and the load both read through these, so they judge the same text with the same
// default.
std::string MacKeyText(const TIniFile& ini, const char* key) { return ini.ReadString(kExtra, key, kZeroMac); }
std::string InfixText(const TIniFile& ini) { return ini.ReadString(kExtra, "SerialNo_Infix", "0"); }
std::string GioText(const TIniFile& ini) { return ini.ReadString(kExtra, "GIO_List", "01F1"); }

// Equal strings count as the same without touching the disk. Otherwise both paths are resolved
// with weakly_canonical, which follows links, removes . and .., and accepts a tail that does not
// exist. Any error counts as different.
bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ea, eb;
  auto ca = std::filesystem::weakly_canonical(a, ea);
  auto cb = std::filesystem::weakly_canonical(b, eb);
  return !ea && !eb && ca == cb;
}

using TKeySink = std::function<void(const char* section, const char* key, const std::string& text)>;

// The texts a save writes for integers and flags: -5 gives "-5", true gives "1".
std::string IntText(std::int32_t v) { return std::to_string(v); }
std::string BoolText(bool v) { return v ? "1" : "0"; }

// Every key a save writes, with the text it writes, in file order.
void WriteRecordKeys(const TestSettings& s, const ISettingsHost& host, ItemMask available, const TKeySink& put);

// The texts a save would write for the given keys ("section/key").
std::map<std::string, std::string> TextsOf(const TestSettings& s, const ISettingsHost& host,
                                           const std::vector<std::string>& ids) {
  // Runs a full save with every item bit set, so each key can appear whatever the product offers,
  // and keeps only the ids asked for. The host is asked as in a real save. An id the save never
  // produces is absent from the map.
  std::map<std::string, std::string> out;
  WriteRecordKeys(s, host, ~ItemMask{0}, [&](const char* section, const char* key, const std::string& text) {
    const std::string id = KeyId(section, key);
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) out[id] = text;
  });
  return out;
}

}  // namespace

// On Linux, /proc/self/exe links to the running program. readlink adds no terminating NUL, so only
// n bytes are taken. The result keeps its trailing slash. On failure, or with no slash, it is
// "./"; a path longer than 4095 bytes is cut short.
std::string ProgramDirectory() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string exe(buf, static_cast<std::size_t>(n));
  std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "./" : exe.substr(0, slash + 1);
}

std::string CanonicalFolder(const std::string& dir) {
  std::string out = dir;
  // With a null buffer, realpath allocates the result, which std::free releases. If resolution
  // fails the folder is kept as given. A slash is always appended when missing.
  if (char* real = ::realpath(dir.c_str(), nullptr)) {
    out = real;
    std::free(real);
  }
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

std::string ProgramSettingsPath(const std::string& programDir) {
  return JoinPath(programDir, kSettingsFileName);
}
std::string ProgramDefaultsPath(const std::string& programDir) {
  return JoinPath(programDir, kDefaultsFileName);
}
std::string ProgramScatterPath(const std::string& programDir) {
  return JoinPath(programDir, kScatterFileName);
}

// For the NMEA menus the checked item is the rate itself when it is one of the seven listed,
// otherwise 0 for no item: 9600 stays 9600, 9601 gives 0. For the update menu only 1 to 10 count.
void TSettingsHostState::CheckBaudItem(TBaudMenu menu, std::int32_t value) {
  static constexpr std::int32_t kNmeaRates[] = {115200, 57600, 38400, 19200, 14400, 9600, 4800};
  switch (menu) {
    case TBaudMenu::Nmea:
    case TBaudMenu::NmeaBt: {
      bool onMenu = std::find(std::begin(kNmeaRates), std::end(kNmeaRates), value) != std::end(kNmeaRates);
      (menu == TBaudMenu::Nmea ? NmeaBaudChecked : NmeaBtBaudChecked) = onMenu ? value : 0;
      break;
    }
    case TBaudMenu::Update:
      UpdateBaudChecked = (value >= 1 && value <= 10) ? value : 0;
      break;
  }
}

// Two bars of four panels; any other position is ignored. The load uses bar 0 panel 1 for the DA
// path, bar 0 panel 3 for the ROM, and bar 1 panel 1 for the custom ROM.
void TSettingsHostState::SetStatusText(int bar, int panel, const std::string& text) {
  if (bar >= 0 && bar < 2 && panel >= 0 && panel < 4) StatusText[bar][panel] = text;
}

std::string FormatMac(std::uint64_t mac) {
  char buf[16];
  // Only the low 48 bits are printed, as twelve zero-padded upper-case digits that ParseMac reads
  // back: 0x1A2B gives "000000001A2B".
  std::snprintf(buf, sizeof buf, "%012llX", static_cast<unsigned long long>(mac & 0xFFFFFFFFFFFFULL));
  return buf;
}

// Each port is followed by a comma, the last one too: ports 3 and 5 give "3,5,". ParseComSelect
// skips the trailing empty piece, so the text reads back the same. The count is clamped to the
// array size.
std::string FormatComSelect(const TestSettings& s) {
  std::string out;
  std::size_t count = std::min<std::size_t>(s.FSelectedCount, s.FSelectedPorts.size());
  for (std::size_t i = 0; i < count; ++i) out += std::to_string(s.FSelectedPorts[i]) + ",";
  return out;
}

std::string FormatGioList(std::uint32_t gio) {
  char buf[16];
  // Eight zero-padded upper-case digits that ParseHex32 reads back: 0x1F1 gives "000001F1".
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(gio));
  return buf;
}

// Hex takes one to eight digits. Decimal takes one to ten digits with no sign or blanks, built in
// 64 bits so ten digits cannot overflow, then capped at 4294967295. "4294967296" is false, and
// "0042" gives 42. On false, out is untouched.
bool ParseSerialNoInfix(const std::string& infix, bool hex, std::uint32_t* out) {
  if (hex) return ParseHex32(infix, out);
  if (infix.empty() || infix.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : infix) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFULL) return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

// A dry run of the conversions that can stop a load (both MAC keys, the serial-number infix and
// the GIO list), with the same texts and defaults and nothing changed. SerialNo_Hex is read here
// with ReadBool. A default result, which means success, is returned when all of them convert.
TSettingsLoadResult CheckSettingsText(const TIniFile& ini) {
  auto fail = [](const std::string& key, const std::string& text) {
    return TSettingsLoadResult{false, key, NotANumber(key, text)};
  };
  std::uint64_t mac;
  for (const char* key : {"BT_Mac", "BT_MacE"})
    if (std::string text = MacKeyText(ini, key); !MacText(text, &mac)) return fail(key, text);
  std::uint32_t n;
  if (std::string text = InfixText(ini); !ParseSerialNoInfix(text, ini.ReadBool(kExtra, "SerialNo_Hex", false), &n))
    return fail("SerialNo_Infix", text);
  if (std::string text = GioText(ini); !ParseHex32(text, &n)) return fail("GIO_List", text);
  return {};
}

namespace {

// Reads every key in a fixed order into s, driving the host's menus and panels and the library as
// it goes. It is not all-or-nothing. When a conversion fails, the fields already read stay changed
// and the library calls already made stay made. The result's Key names where the load stopped,
// which KeysNotTaken relies on. Values the settings table replaced are added to issues.
TSettingsLoadResult LoadFromIniKeys(const TIniFile& ini, TestSettings& s, ISettingsHost& host,
                                    IDownloadLibrary& library, TLibraryState& state,
                                    std::vector<TSettingIssue>& issues) {
  auto fail = [](const std::string& key, const std::string& text) {
    return TSettingsLoadResult{false, key, NotANumber(key, text)};
  };
  // A missing key takes def; a key that is present but empty gives "".
  auto str = [&](const char* sec, const char* key, std::string& field, const char* def) {
    field = ini.ReadString(sec, key, def);
  };
  // Numbers go through the settings table: a value the station cannot use
  // is replaced by the key's default and named in the result.
  auto num = [&](const char* key, std::int32_t& field) { field = ReadIntSetting(ini, key, &issues); };
  auto flt = [&](const char* key, float& field) { field = ReadFloatSetting(ini, key, &issues); };
  // Flags also go through the settings table, so a replaced flag is named in issues too.
  auto flag = [&](const char* key) { return ReadFlagSetting(ini, key, &issues); };

  // [System]
  ParseComSelect(ReadPortListSetting(ini, *FindSetting("ComSelect"), &issues), s);
  num("Baudrate_NMEA", s.Baudrate_NMEA);
  // After each rate is read, its menu item is checked; a rate that is not on the menu leaves the
  // menu with no item checked.
  host.CheckBaudItem(TBaudMenu::Nmea, s.Baudrate_NMEA);
  num("Baudrate_NMEA(BT)", s.Baudrate_NMEA_BT);
  host.CheckBaudItem(TBaudMenu::NmeaBt, s.Baudrate_NMEA_BT);
  num("Baudrate_Update", s.Baudrate_Update);
  host.CheckBaudItem(TBaudMenu::Update, s.Baudrate_Update);
  num("Enable_Test", s.Enable_Test);
  // Loading switches auto testing on, never off; the field mirrors the mark.
  if (flag("AutoTest_Enable")) host.SetAutoTestingChecked(true);
  s.AutoTest_Enable = host.AutoTestingChecked();
  num("AutoTest_Timer", s.AutoTest_Timer);
  num("AutoTest_Type", s.AutoTest_Type);
  // An empty pattern would name no device at all.
  s.PortDevice = ini.ReadString(kSystem, "PortDevice", TestSettings{}.PortDevice);
  if (s.PortDevice.empty()) s.PortDevice = TestSettings{}.PortDevice;
  s.Line_Database = ini.ReadString(kSystem, "Line_Database", "");
  // Records whether the file had the key at all, so a save writes it back only when it was present
  // or is now true.
  s.Fail_Sound_Chosen = ini.HasKey(kSystem, "Fail_Sound");
  s.Fail_Sound = flag("Fail_Sound");
  str(kBasic, "FlashDownload_FailCode", s.FlashDownload_FailCode, "Download");

  // DA files: only the series selected at this moment is loaded.
  struct TDaKey {
    const char* Key;
    std::string TestSettings::*Field;
    bool Is7110;
    std::uint32_t Chip;
  };
  // Both paths are stored, but only the series matching the 7110 menu sets the DA chip and loads
  // its file. The menu still shows the series from before this load, because [Option]/7110 is
  // applied only at the end.
  for (const TDaKey& da : {TDaKey{"FlashDownload_DA7110_Path", &TestSettings::FlashDownload_DA7110_Path, true,
                                  kChipOption7110},
                           TDaKey{"FlashDownload_DA7120_Path", &TestSettings::FlashDownload_DA7120_Path, false,
                                  kChipOption7120}}) {
    std::string text = ini.ReadString(kBasic, da.Key, "");
    // A missing or empty path leaves the field as it was, so on a store load the path of the
    // current record stays.
    if (text.empty()) continue;
    s.*da.Field = text;
    if (host.Chip7110Checked() != da.Is7110) continue;
    library.DlSetDaChip(state.FDaHandle, da.Chip);
    std::uint32_t status = library.DlLoadDa(state.FDaHandle, text);
    host.SetStatusText(0, 1, text);
    // DaLoaded is only ever set to true here.
    if (DlLoaded(status)) state.DaLoaded = true;
  }

  // The ROM image is loaded whichever series is selected.
  if (std::string rom = ini.ReadString(kBasic, "FlashDownload_ROM_Path", ""); !rom.empty()) {
    s.FlashDownload_ROM_Path = rom;
    host.SetRomDialogFile(rom);
    LoadRomImage(rom, state.FRomHandle, state.ScatterFile, library, state.RomLoaded);
    host.SetStatusText(0, 3, rom);
  }

  // [Basic], the rest in file order
  flt("Update_Hz", s.Update_Hz);
  num("Hz_Timeout", s.Hz_Timeout);
  str(kBasic, "Version_KVZ", s.Version_KVZ, "Ostra_1.8");
  str(kBasic, "Version_Customer", s.Version_Customer, "0000");
  str(kBasic, "Version_Product_Model", s.Version_Product_Model, "");
  str(kBasic, "Version_SDKver", s.Version_SDKver, "");
  num("Version_Timeout", s.Version_Timeout);
  str(kBasic, "Version_FailCode", s.Version_FailCode, "Version");
  // The cast keeps the low eight bits of what the settings table returns: 300 would become 44.
  s.SVid = static_cast<std::uint8_t>(ReadIntSetting(ini, "SVid", &issues));
  num("AcqTime_Timeout", s.AcqTime_Timeout);
  str(kBasic, "AcqTime_FailCode", s.AcqTime_FailCode, "Acq");
  num("BitSync_Timeout", s.BitSync_Timeout);
  str(kBasic, "BitSync_FailCode", s.BitSync_FailCode, "BitSync");
  flt("Signal_Phase_Ratio", s.Signal_Phase_Ratio);
  num("TCXO_Drift_Spec", s.TCXO_Drift_Spec);
  str(kBasic, "Signal_Phase_FailCode", s.Signal_Phase_FailCode, "Phase");
  flt("Signal_TCXO_Offset", s.Signal_TCXO_Offset);
  flt("Signal_TCXO_Drift", s.Signal_TCXO_Drift);
  str(kBasic, "Signal_TCXO_FailCode", s.Signal_TCXO_FailCode, "TCXO");
  flt("Signal_CNR_Threshold", s.Signal_CNR_Threshold);
  flt("Signal_CNR_Dev", s.Signal_CNR_Dev);
  str(kBasic, "Signal_CNR_FailCode", s.Signal_CNR_FailCode, "CNR");
  num("Signal_Timeout", s.Signal_Timeout);
  num("ColdStart_Timeout", s.ColdStart_Timeout);
  str(kBasic, "ColdStart_FailCode", s.ColdStart_FailCode, "CTTFF");
  // The file's "G+G" key is held in GlonassFix.
  s.GlonassFix = flag("G+G");
  num("Reset_Timeout", s.Reset_Timeout);
  str(kBasic, "Reset_FailCode", s.Reset_FailCode, "Reset");
  num("NMEA_Freq_GLL", s.NMEA_Freq_GLL);
  num("NMEA_Freq_RMC", s.NMEA_Freq_RMC);
  num("NMEA_Freq_VTG", s.NMEA_Freq_VTG);
  num("NMEA_Freq_GSA", s.NMEA_Freq_GSA);
  num("NMEA_Freq_GSV", s.NMEA_Freq_GSV);
  num("NMEA_Freq_GGA", s.NMEA_Freq_GGA);
  num("NMEA_Freq_ZDA", s.NMEA_Freq_ZDA);
  num("NMEA_Freq_MCHN", s.NMEA_Freq_MCHN);
  num("NMEA_Timeout", s.NMEA_Timeout);
  str(kBasic, "NMEA_FailCode", s.NMEA_FailCode, "NMEA");

  // [Extra]: every key is read, whatever the product offers.
  num("Channel_Timeout", s.Channel_Timeout);
  str(kExtra, "Channel_FailCode", s.Channel_FailCode, "Channel");
  num("HotStart_Timeout", s.HotStart_Timeout);
  str(kExtra, "HotStart_FailCode", s.HotStart_FailCode, "HTTFF");
  str(kExtra, "Serial_FlashID", s.Serial_FlashID, "C22015");
  str(kExtra, "Serial_FailCode", s.Serial_FailCode, "SerialID");
  num("Serial_Timeout", s.Serial_Timeout);
  // BT_Mac is converted before BT_MacE. If BT_MacE fails, the load stops with MacCounter already
  // set from BT_Mac.
  for (auto [key, field] : {std::pair{"BT_Mac", &TestSettings::MacCounter},
                            std::pair{"BT_MacE", &TestSettings::MacRangeEnd}}) {
    const std::string text = MacKeyText(ini, key);
    std::uint64_t mac;
    if (!MacText(text, &mac)) return fail(key, text);
    s.*field = mac;
  }
  str(kExtra, "BT_FailCode", s.BT_FailCode, "BT_Mac");
  num("BT_Timeout", s.BT_Timeout);
  str(kExtra, "DeviceName_FailCode", s.DeviceName_FailCode, "DeviceName");
  num("DeviceName_Timeout", s.DeviceName_Timeout);
  str(kExtra, "Device Name", s.DeviceName, "");
  str(kExtra, "XTAL_FailCode", s.XTAL_FailCode, "XTAL");
  num("XTAL_Timeout", s.XTAL_Timeout);
  str(kExtra, "RTC_FailCode", s.RTC_FailCode, "RTC");
  num("RTC_Timeout", s.RTC_Timeout);
  str(kExtra, "TestingTime_FailCode", s.TestingTime_FailCode, "TestingTime");
  num("TestingTime_Timeout", s.TestingTime_Timeout);
  str(kExtra, "Logger_FailCode", s.Logger_FailCode, "Logger");
  num("Logger_Timeout", s.Logger_Timeout);
  str(kExtra, "SerialNo_Prefix", s.SerialNo_Prefix, "");
  s.SerialNo_Hex = flag("SerialNo_Hex");
  // The infix text and its counter are taken together or not at all, so the
  // digits shown and the number counted always agree.
  const std::string infix = InfixText(ini);
  str(kExtra, "SerialNo_Postfix", s.SerialNo_Postfix, "");
  s.Auto_Burn = flag("Auto_Burn");
  num("SerialNo_Timeout", s.SerialNo_Timeout);
  str(kExtra, "SerialNo_FailCode", s.SerialNo_FailCode, "SerialNo");
  // Hex "1F" gives 31. Decimal "0042" gives 42 and keeps the text "0042", so leading zeros still
  // show. On failure neither the infix nor the counter changes, and the load stops.
  if (std::uint32_t counter; ParseSerialNoInfix(infix, s.SerialNo_Hex, &counter)) {
    s.SerialNo_Infix = infix;
    s.SerialNoCounter = counter;
  } else {
    return fail("SerialNo_Infix", infix);
  }
  // s.GIO_List is written only when the text converts.
  if (std::string text = GioText(ini); !ParseHex32(text, &s.GIO_List)) return fail("GIO_List", text);
  num("GIO_Timeout", s.GIO_Timeout);
  str(kExtra, "GIO_FailCode", s.GIO_FailCode, "GIO");
  num("DopplerEnable", s.DopplerEnable);
  // A non-zero value ticks the curves and sets their period to ten minutes; zero unticks them and
  // leaves the period as it was.
  host.SetSignalCurvesChecked(s.DopplerEnable != 0);
  if (s.DopplerEnable != 0) host.SetSignalCurvesPeriod(TCurvesPeriod::TenMinutes);
  if (std::string rom = ini.ReadString(kExtra, "CusROM_Path", ""); !rom.empty()) {
    s.CusROM_Path = rom;
    host.SetCusRomDialogFile(rom);
    host.SetStatusText(1, 1, rom);
    LoadRomImage(rom, state.FCusRomHandle, state.ScatterFile, library, state.CusRomLoaded);
  }
  num("CusROM_Baudrate", s.CusROM_Baudrate);
  str(kExtra, "CusROM_FailCode", s.CusROM_FailCode, "CusROM");

  // [Option]
  s.Chip7110 = flag("7110");
  host.SetChip7110Checked(s.Chip7110);
  library.DlSetDaChip(state.FDaHandle, s.Chip7110 ? kChipOption7110 : kChipOption7120);
  return {};
}

// Every load of a file passes here: the values it replaced travel with the
// result, whether or not the load went through.
TSettingsLoadResult LoadFromIni(const TIniFile& ini, TestSettings& s, ISettingsHost& host,
                                IDownloadLibrary& library, TLibraryState& state) {
  // The replaced values travel with the result whether the load succeeded or stopped.
  std::vector<TSettingIssue> issues;
  TSettingsLoadResult result = LoadFromIniKeys(ini, s, host, library, state, issues);
  result.Replaced = std::move(issues);
  return result;
}

// Load, change and save path; the caller holds a TIniWriteTurn.
bool UpdateLocked(const std::string& path, const std::function<void(TIniFile&)>& change, std::string* error) {
  // A missing file loads as empty, so change builds a new file. Only Error stops here, so an
  // unreadable file is never overwritten. When Save fails the old file stays, and error takes
  // TIniFile's text.
  TIniFile ini;
  if (ini.LoadFile(path) == TIniLoadStatus::Error) {
    if (error) *error = ini.LastError();
    return false;
  }
  change(ini);
  if (!ini.Save(path)) {
    if (error) *error = ini.LastError();
    return false;
  }
  return true;
}

// Writes put's keys into ini, except unread keys of this file whose text is
// still the one kept at the failed load.
TKeySink IniSink(TIniFile& ini, const std::string& path, const TUnreadKeys* unread) {
  // Kept texts count only when the unread record names this same file, so a save to another path,
  // a profile for instance, writes every key. A key is skipped only while the text it would write
  // equals the kept text; a changed value is written. The sink holds references to ini and unread
  // and must not outlive them.
  const bool honour = unread && !unread->Kept.empty() && SameFile(unread->Path, path);
  return [&ini, honour, unread](const char* section, const char* key, const std::string& text) {
    if (honour) {
      auto it = unread->Kept.find(KeyId(section, key));
      if (it != unread->Kept.end() && it->second == text) return;
    }
    ini.WriteString(section, key, text);
  };
}

bool SaveLocked(const std::string& path, const TestSettings& s, const ISettingsHost& host, ItemMask available,
                const TUnreadKeys* unread, std::string* error) {
  return UpdateLocked(
      path, [&](TIniFile& ini) { WriteRecordKeys(s, host, available, IniSink(ini, path, unread)); }, error);
}

// Writes one counter key under its own turn. The snapshot is taken after the turn is held, so the
// value is the latest at write time. It goes through IniSink, so a counter that is still unread
// and unchanged is not written.
bool WriteCounterKey(const std::string& path, const TSettingsStore& store, const char* key,
                     std::string (*text)(const TestSettings&), std::string* error) {
  const TIniWriteTurn turn(path, error);
  if (!turn) return false;
  const TSettingsSnapshot now = store.Snapshot();
  return UpdateLocked(
      path, [&](TIniFile& ini) { IniSink(ini, path, now.Unread.get())(kExtra, key, text(*now.Record)); }, error);
}

}  // namespace

TSettingsLoadResult LoadSettings(const std::string& path, TestSettings& s, ISettingsHost& host,
                                 IDownloadLibrary& library, TLibraryState& state) {
  TIniFile ini;
  // Only an unreadable file stops the load here. A missing file loads as one without keys, and
  // each key read takes its default.
  if (ini.LoadFile(path) == TIniLoadStatus::Error) return {false, path, ini.LastError()};
  return LoadFromIni(ini, s, host, library, state);
}

namespace {

// The line database is chosen at start-up only: a profile that names
// another one would send numbers there while the records still go to the
// first. A profile without the key leaves it as it is.
TSettingsLoadResult CheckProfileLine(const TIniFile& ini, const TestSettings& current) {
  // A profile without the key passes, and so does one with the same value, both empty included.
  if (!ini.HasKey(kSystem, "Line_Database")) return {};
  if (ini.ReadString(kSystem, "Line_Database", "") == current.Line_Database) return {};
  return {false, "Line_Database",
          "Line_Database of this profile differs from the station's: the line database is chosen at start-up "
          "only. The profile was not loaded."};
}

// A profile never moves a counter back (numbers once handed out would go
// out again) nor takes the station off its line: the larger counter wins,
// the line database stays.
void KeepProfileOffNumbers(TestSettings& loaded, const TestSettings& current) {
  // A profile's MAC counter of 0xF0 with a current one of 0x100 is raised to 0x100. The infix text
  // moves with its counter, so the text and the number agree.
  if (current.MacCounter > loaded.MacCounter) loaded.MacCounter = current.MacCounter;
  if (current.SerialNoCounter > loaded.SerialNoCounter) {
    loaded.SerialNoCounter = current.SerialNoCounter;
    loaded.SerialNo_Infix = current.SerialNo_Infix;
  }
  loaded.Line_Database = current.Line_Database;
}

}  // namespace

// KeepOldSettings is the profile load: a bad conversion or a different line refuses the file
// before anything changes, and counters never go back. KeepWhatWasRead skips both checks and
// publishes whatever the load read. The load runs on a copy of the record; Publish then applies it
// against the current record, which workers may have advanced in the meantime.
TSettingsLoadResult LoadSettings(const std::string& path, TSettingsStore& store, ISettingsHost& host,
                                 IDownloadLibrary& library, TLibraryState& state, TLoadFailure onFailure) {
  TIniFile ini;
  if (ini.LoadFile(path) == TIniLoadStatus::Error) return {false, path, ini.LastError()};
  if (onFailure == TLoadFailure::KeepOldSettings) {
    if (TSettingsLoadResult check = CheckSettingsText(ini); !check) return check;
  }
  const bool profile = onFailure == TLoadFailure::KeepOldSettings;
  if (profile) {
    if (TSettingsLoadResult line = CheckProfileLine(ini, *store.Get()); !line) return line;
  }
  TestSettings loaded = *store.Get();
  const TSettingsLoadResult result = LoadFromIni(ini, loaded, host, library, state);
  store.Publish([&](TestSettings& current, TUnreadKeys& unread) {
    // On success, an empty TUnreadKeys makes the next save write every key again.
    if (result) {
      if (profile) KeepProfileOffNumbers(loaded, current);
      current = std::move(loaded);
      unread = TUnreadKeys{};
      return;
    }
    // On failure, the fields from the stopping key on keep the values the copy started with,
    // except the counters, which take the current ones. Kept then holds the texts a save would
    // write for those keys. If GIO_List "XYZ" stopped the load, a later save of this file leaves
    // "XYZ" in place unless the value has since changed.
    const std::vector<std::string> notTaken = KeysNotTaken(result.Key);
    auto held = [&](const char* key) {
      return std::find(notTaken.begin(), notTaken.end(), KeyId(kExtra, key)) != notTaken.end();
    };
    // Counters the load did not take keep what a worker may have advanced
    // them to meanwhile.
    TestSettings next = std::move(loaded);
    if (held("BT_Mac")) next.MacCounter = current.MacCounter;
    if (held("SerialNo_Infix")) {
      next.SerialNo_Infix = current.SerialNo_Infix;
      next.SerialNoCounter = current.SerialNoCounter;
    }
    current = std::move(next);
    unread.Path = path;
    unread.Kept = TextsOf(current, host, notTaken);
  });
  return result;
}

// An empty text gives AvailableItems. A "0x" or "0X" prefix followed by at least one character
// means hex, and anything else is decimal, so "0x" alone fails at the 'x'. Each digit is checked
// against AllItemBits, so a value above it fails as soon as it passes the limit.
bool ParseOfferedItems(const std::string& text, ItemMask* out) {
  if (text.empty()) {
    *out = AvailableItems;
    return true;
  }
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  std::uint64_t v = 0;
  for (char c : digits) {
    const int d = hex ? HexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return false;
    v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    if (v > AllItemBits) return false;
  }
  if (digits.empty()) return false;
  *out = static_cast<ItemMask>(v);
  return true;
}

TSettingsLoadResult LoadStartupSettings(const std::string& path, TSettingsStore& store, ISettingsHost& host,
                                        IDownloadLibrary& library, TLibraryState& state) {
  // The set is read before anything else and whatever the rest of the file
  // holds, so the save at exit and every CSV line of this run follow it.
  TSettingsLoadResult offeredError;
  TIniFile ini;
  // A missing file also publishes the mask, as AvailableItems. An unreadable file publishes
  // nothing, and the load below reports it.
  if (ini.LoadFile(path) != TIniLoadStatus::Error) {
    const std::string text = ini.ReadString(kSystem, kOfferedItemsKey, "");
    ItemMask offered = AvailableItems;
    // An invalid mask falls back to AvailableItems and the error is kept, but the rest of the file
    // is still loaded.
    if (!ParseOfferedItems(text, &offered)) {
      offered = AvailableItems;
      offeredError = {false, kOfferedItemsKey,
                      std::string(kOfferedItemsKey) + ": '" + text + "' is not a valid item mask"};
    }
    store.Update([offered](TestSettings& s) { s.Offered_Items = offered; });
  }
  TSettingsLoadResult result = LoadSettings(path, store, host, library, state, TLoadFailure::KeepWhatWasRead);
  // With a valid mask the load's result is returned as it is. With an invalid one, the mask error
  // is returned even when the load succeeded, with the load's message appended when it failed and
  // its replaced values carried over.
  if (offeredError) return result;
  if (!result) offeredError.Message += "\n" + result.Message;
  offeredError.Replaced = std::move(result.Replaced);
  return offeredError;
}

// A dry run on a throwaway store, host state and null library, so nothing in the running station
// changes. Unlike a start-up, a missing file is reported as a failure here.
TSettingsLoadResult CheckSettingsFile(const std::string& path) {
  TIniFile probe;
  switch (probe.LoadFile(path)) {
    case TIniLoadStatus::Error: return {false, path, probe.LastError()};
    case TIniLoadStatus::Missing: return {false, path, "no such file: the station would start on the defaults"};
    case TIniLoadStatus::Loaded: break;
  }
  TSettingsStore store;
  TSettingsHostState host;
  TNullDownloadLibrary library;
  TLibraryState state;
  return LoadStartupSettings(path, store, host, library, state);
}

std::string ReplacedValuesText(const TSettingsLoadResult& result, const std::string& prefix) {
  std::string out;
  // One line per replaced value, each starting with prefix and ending in "\n"; an empty text when
  // nothing was replaced.
  for (const TSettingIssue& issue : result.Replaced) out += prefix + issue.Message + "\n";
  return out;
}

bool UpdateIniFile(const std::string& path, const std::function<void(TIniFile&)>& change,
                   std::string* error) {
  // If the turn cannot be had in time, false is returned with error set and the file is not
  // touched.
  const TIniWriteTurn turn(path, error);
  if (!turn) return false;
  return UpdateLocked(path, change, error);
}

// The per-unit counters; the infix text and its counter are always copied together.
void TakePerUnitCounters(TestSettings& to, const TestSettings& from) {
  to.MacCounter = from.MacCounter;
  to.SerialNo_Infix = from.SerialNo_Infix;
  to.SerialNoCounter = from.SerialNoCounter;
}

bool SaveSettings(const std::string& path, const TSettingsStore& store, const ISettingsHost& host,
                  std::optional<ItemMask> available, std::string* error) {
  const TIniWriteTurn turn(path, error);
  if (!turn) return false;
  // The record and its unread keys come from one snapshot taken inside the turn, so they agree.
  // With no available mask, the record's Offered_Items decides which items are written.
  const TSettingsSnapshot now = store.Snapshot();
  const TestSettings& record = *now.Record;
  return SaveLocked(path, record, host, available.value_or(record.Offered_Items), now.Unread.get(), error);
}

// Saves a record the caller gives. When countersFrom is set, the counters and unread keys come
// from that store's latest snapshot, so the save cannot move a counter back. Without it the
// counters are written as given and no key is skipped. The offered mask always comes from
// settings.
bool SaveSettings(const std::string& path, const TestSettings& settings, const ISettingsHost& host,
                  std::optional<ItemMask> available, std::string* error, const TSettingsStore* countersFrom) {
  const ItemMask offered = available.value_or(settings.Offered_Items);
  const TIniWriteTurn turn(path, error);
  if (!turn) return false;
  if (!countersFrom) return SaveLocked(path, settings, host, offered, nullptr, error);
  const TSettingsSnapshot now = countersFrom->Snapshot();
  TestSettings record = settings;
  TakePerUnitCounters(record, *now.Record);
  return SaveLocked(path, record, host, offered, now.Unread.get(), error);
}

bool WriteMacCounter(const std::string& programIniPath, const TSettingsStore& store, std::string* error) {
  // Only the BT_Mac key is written, as twelve hex digits.
  return WriteCounterKey(
      programIniPath, store, "BT_Mac", [](const TestSettings& s) { return FormatMac(s.MacCounter); }, error);
}

bool WriteSerialNoInfix(const std::string& programIniPath, const TSettingsStore& store, std::string* error) {
  // The infix is written as its text, so leading zeros survive.
  return WriteCounterKey(
      programIniPath, store, "SerialNo_Infix", [](const TestSettings& s) { return s.SerialNo_Infix; }, error);
}

// True only while the key's kept text is still the one a save would write now, which means a save
// would skip it.
bool CounterUnread(const TSettingsStore& store, const std::string& key) {
  const TSettingsSnapshot now = store.Snapshot();
  auto it = now.Unread->Kept.find(KeyId(kExtra, key));
  if (it == now.Unread->Kept.end()) return false;
  // The counters' texts do not depend on the menus.
  TSettingsHostState noMenus;
  return TextsOf(*now.Record, noMenus, {it->first})[it->first] == it->second;
}

namespace {

// TWriter mirrors TIniFile's write names, so the list reads like direct writes while every key
// goes through put. The same list serves real saves and TextsOf. [System], [Basic] and [Option]
// are always written; [Extra] keys are written per offered item.
void WriteRecordKeys(const TestSettings& s, const ISettingsHost& host, ItemMask available, const TKeySink& put) {
  struct TWriter {
    const TKeySink& Put;
    void WriteString(const char* sec, const char* key, const std::string& v) const { Put(sec, key, v); }
    void WriteInteger(const char* sec, const char* key, std::int32_t v) const { Put(sec, key, IntText(v)); }
    void WriteFloat(const char* sec, const char* key, float v) const { Put(sec, key, FormatIniFloat(v)); }
    void WriteBool(const char* sec, const char* key, bool v) const { Put(sec, key, BoolText(v)); }
  } ini{put};
  ini.WriteString(kSystem, "ComSelect", FormatComSelect(s));
  ini.WriteInteger(kSystem, "Baudrate_NMEA", s.Baudrate_NMEA);
  ini.WriteInteger(kSystem, "Baudrate_NMEA(BT)", s.Baudrate_NMEA_BT);
  ini.WriteInteger(kSystem, "Baudrate_Update", s.Baudrate_Update);
  ini.WriteInteger(kSystem, "Enable_Test", s.Enable_Test);
  // Taken from the host's menu rather than the record's field.
  ini.WriteBool(kSystem, "AutoTest_Enable", host.AutoTestingChecked());
  ini.WriteInteger(kSystem, "AutoTest_Type", s.AutoTest_Type);
  ini.WriteInteger(kSystem, "AutoTest_Timer", s.AutoTest_Timer);
  ini.WriteString(kSystem, "PortDevice", s.PortDevice);
  // Only a station of a line has the key: a single station's file stays as it was.
  if (!s.Line_Database.empty()) ini.WriteString(kSystem, "Line_Database", s.Line_Database);
  if (s.Fail_Sound || s.Fail_Sound_Chosen) ini.WriteBool(kSystem, "Fail_Sound", s.Fail_Sound);

  // The selected series takes the DA dialog's last file when it has no
  // path of its own.
  const bool is7110 = host.Chip7110Checked();
  // Copies are used, so only the written text takes the dialog's file and the record stays as it
  // is.
  std::string da7110 = s.FlashDownload_DA7110_Path, da7120 = s.FlashDownload_DA7120_Path;
  std::string& selected = is7110 ? da7110 : da7120;
  if (selected.empty()) selected = host.DaDialogFileName();
  ini.WriteString(kBasic, "FlashDownload_DA7110_Path", da7110);
  ini.WriteString(kBasic, "FlashDownload_DA7120_Path", da7120);
  ini.WriteString(kBasic, "FlashDownload_ROM_Path", s.FlashDownload_ROM_Path);
  ini.WriteString(kBasic, "FlashDownload_FailCode", s.FlashDownload_FailCode);
  ini.WriteFloat(kBasic, "Update_Hz", s.Update_Hz);
  ini.WriteInteger(kBasic, "Hz_Timeout", s.Hz_Timeout);
  ini.WriteString(kBasic, "Version_KVZ", s.Version_KVZ);
  ini.WriteString(kBasic, "Version_Customer", s.Version_Customer);
  ini.WriteString(kBasic, "Version_Product_Model", s.Version_Product_Model);
  ini.WriteString(kBasic, "Version_SDKver", s.Version_SDKver);
  ini.WriteInteger(kBasic, "Version_Timeout", s.Version_Timeout);
  ini.WriteString(kBasic, "Version_FailCode", s.Version_FailCode);
  // The eight-bit SVid is written back as an ordinary integer.
  ini.WriteInteger(kBasic, "SVid", s.SVid);
  ini.WriteInteger(kBasic, "AcqTime_Timeout", s.AcqTime_Timeout);
  ini.WriteString(kBasic, "AcqTime_FailCode", s.AcqTime_FailCode);
  ini.WriteInteger(kBasic, "BitSync_Timeout", s.BitSync_Timeout);
  ini.WriteString(kBasic, "BitSync_FailCode", s.BitSync_FailCode);
  ini.WriteFloat(kBasic, "Signal_Phase_Ratio", s.Signal_Phase_Ratio);
  ini.WriteInteger(kBasic, "TCXO_Drift_Spec", s.TCXO_Drift_Spec);
  ini.WriteString(kBasic, "Signal_Phase_FailCode", s.Signal_Phase_FailCode);
  ini.WriteFloat(kBasic, "Signal_TCXO_Offset", s.Signal_TCXO_Offset);
  ini.WriteFloat(kBasic, "Signal_TCXO_Drift", s.Signal_TCXO_Drift);
  ini.WriteString(kBasic, "Signal_TCXO_FailCode", s.Signal_TCXO_FailCode);
  ini.WriteFloat(kBasic, "Signal_CNR_Threshold", s.Signal_CNR_Threshold);
  ini.WriteFloat(kBasic, "Signal_CNR_Dev", s.Signal_CNR_Dev);
  ini.WriteString(kBasic, "Signal_CNR_FailCode", s.Signal_CNR_FailCode);
  ini.WriteInteger(kBasic, "Signal_Timeout", s.Signal_Timeout);
  ini.WriteInteger(kBasic, "ColdStart_Timeout", s.ColdStart_Timeout);
  ini.WriteString(kBasic, "ColdStart_FailCode", s.ColdStart_FailCode);
  // GlonassFix is written under the "G+G" key as 0 or 1.
  ini.WriteInteger(kBasic, "G+G", s.GlonassFix ? 1 : 0);
  ini.WriteInteger(kBasic, "Reset_Timeout", s.Reset_Timeout);
  ini.WriteString(kBasic, "Reset_FailCode", s.Reset_FailCode);
  ini.WriteInteger(kBasic, "NMEA_Freq_GLL", s.NMEA_Freq_GLL);
  ini.WriteInteger(kBasic, "NMEA_Freq_RMC", s.NMEA_Freq_RMC);
  ini.WriteInteger(kBasic, "NMEA_Freq_VTG", s.NMEA_Freq_VTG);
  ini.WriteInteger(kBasic, "NMEA_Freq_GSA", s.NMEA_Freq_GSA);
  ini.WriteInteger(kBasic, "NMEA_Freq_GSV", s.NMEA_Freq_GSV);
  ini.WriteInteger(kBasic, "NMEA_Freq_GGA", s.NMEA_Freq_GGA);
  ini.WriteInteger(kBasic, "NMEA_Freq_ZDA", s.NMEA_Freq_ZDA);
  ini.WriteInteger(kBasic, "NMEA_Freq_MCHN", s.NMEA_Freq_MCHN);
  ini.WriteInteger(kBasic, "NMEA_Timeout", s.NMEA_Timeout);
  ini.WriteString(kBasic, "NMEA_FailCode", s.NMEA_FailCode);

  // [Extra]: only the keys of items this product offers.
  auto offers = [&](ItemMask item) { return (available & item) != 0; };
  if (offers(itChannel)) {
    ini.WriteInteger(kExtra, "Channel_Timeout", s.Channel_Timeout);
    ini.WriteString(kExtra, "Channel_FailCode", s.Channel_FailCode);
  }
  if (offers(itHotStart)) {
    ini.WriteInteger(kExtra, "HotStart_Timeout", s.HotStart_Timeout);
    ini.WriteString(kExtra, "HotStart_FailCode", s.HotStart_FailCode);
  }
  if (offers(itSerialFlash)) {
    ini.WriteString(kExtra, "Serial_FlashID", s.Serial_FlashID);
    ini.WriteString(kExtra, "Serial_FailCode", s.Serial_FailCode);
    ini.WriteInteger(kExtra, "Serial_Timeout", s.Serial_Timeout);
  }
  if (offers(itBTMac)) {
    // Both counter and range end go out as twelve digits that the load's MAC check accepts.
    ini.WriteString(kExtra, "BT_Mac", FormatMac(s.MacCounter));
    ini.WriteString(kExtra, "BT_MacE", FormatMac(s.MacRangeEnd));
    ini.WriteString(kExtra, "BT_FailCode", s.BT_FailCode);
    ini.WriteInteger(kExtra, "BT_Timeout", s.BT_Timeout);
  }
  if (offers(itDeviceName)) {
    ini.WriteString(kExtra, "DeviceName_FailCode", s.DeviceName_FailCode);
    ini.WriteInteger(kExtra, "DeviceName_Timeout", s.DeviceName_Timeout);
    ini.WriteString(kExtra, "Device Name", s.DeviceName);
  }
  if (offers(itXTAL)) {
    ini.WriteString(kExtra, "XTAL_FailCode", s.XTAL_FailCode);
    ini.WriteInteger(kExtra, "XTAL_Timeout", s.XTAL_Timeout);
  }
  if (offers(itRTC)) {
    ini.WriteString(kExtra, "RTC_FailCode", s.RTC_FailCode);
    ini.WriteInteger(kExtra, "RTC_Timeout", s.RTC_Timeout);
  }
  if (offers(itTestingTime)) {
    ini.WriteString(kExtra, "TestingTime_FailCode", s.TestingTime_FailCode);
    ini.WriteInteger(kExtra, "TestingTime_Timeout", s.TestingTime_Timeout);
  }
  if (offers(itLogger)) {
    ini.WriteString(kExtra, "Logger_FailCode", s.Logger_FailCode);
    ini.WriteInteger(kExtra, "Logger_Timeout", s.Logger_Timeout);
  }
  if (offers(itSerialNo)) {
    ini.WriteString(kExtra, "SerialNo_Prefix", s.SerialNo_Prefix);
    ini.WriteBool(kExtra, "SerialNo_Hex", s.SerialNo_Hex);
    ini.WriteString(kExtra, "SerialNo_Infix", s.SerialNo_Infix);
    ini.WriteString(kExtra, "SerialNo_Postfix", s.SerialNo_Postfix);
    ini.WriteBool(kExtra, "Auto_Burn", s.Auto_Burn);
    ini.WriteInteger(kExtra, "SerialNo_Timeout", s.SerialNo_Timeout);
    ini.WriteString(kExtra, "SerialNo_FailCode", s.SerialNo_FailCode);
  }
  if (offers(itGIO)) {
    ini.WriteString(kExtra, "GIO_List", FormatGioList(s.GIO_List));
    ini.WriteInteger(kExtra, "GIO_Timeout", s.GIO_Timeout);
    ini.WriteString(kExtra, "GIO_FailCode", s.GIO_FailCode);
  }
  // Taken from the curves menu, which the load set from this key.
  if (offers(itSignalCurves)) ini.WriteInteger(kExtra, "DopplerEnable", host.SignalCurvesChecked() ? 1 : 0);
  if (offers(itCusROM)) {
    ini.WriteString(kExtra, "CusROM_Path", s.CusROM_Path);
    ini.WriteInteger(kExtra, "CusROM_Baudrate", s.CusROM_Baudrate);
    ini.WriteString(kExtra, "CusROM_FailCode", s.CusROM_FailCode);
  }

  // The series comes from the menu, not from s.Chip7110.
  ini.WriteBool(kOption, "7110", is7110);
}

}  // namespace

}  // namespace veltora
