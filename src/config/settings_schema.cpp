/*
 * Holds a table of INI settings and the functions that look up, check, read and document them.
 * Each rule gives a setting's section, key, type, range, default, unit, item, meaning and, for
 * numbers, the TestSettings member it fills. The readers take a rule, or a key found in the table
 * ignoring case, and return the rule's default when the key is absent. When the text does not
 * parse or fails the range check, they return the default and record an issue describing the
 * replacement. SettingAccepts and SettingRangeText follow the same type-by-type rules, so a
 * rejection message names the range that was checked; SettingsReferenceMarkdown renders the whole
 * table as Markdown.
 */
#include "config/settings_schema.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "config/ini_file.h"
#include "product/item_mask.h"

namespace veltora {

namespace {

using T = TSettingType;
using S = TestSettings;

// What a timeout of an item may be: at least a whole second on the seconds
// clock (0 times an item out before its first reply), at most an hour.
constexpr double kTimeoutMin = 1, kTimeoutMax = 3600;
// Rates the serial layer can set: the termios table and custom rates.
constexpr double kBaudMin = 50, kBaudMax = 4000000;
// GSV reports CNR as two digits, 00 to 99 dB-Hz.
constexpr double kCnrMax = 99;

// OneOf list of TCXO_Drift_Spec. Because SettingAccepts checks OneOf before Min/Max, only 5 or 25
// pass: 10 lies inside 5..25 but is rejected.
constexpr std::int32_t kTcxoSpecs[] = {5, 25};

// The key is stringized for the INI name and also used as the member name, so a TIMEOUT key must
// spell a TestSettings field exactly; every timeout shares the 1..3600 s range.
#define TIMEOUT(sec, key, def, item, meaning) \
  TSettingRule { sec, #key, T::Integer, kTimeoutMin, kTimeoutMax, {}, def, "s", item, meaning, &S::key }
// Here the key is already a string literal and no member pointer is given, so the failure code is
// a text setting that this table binds to no TestSettings field.
#define FAILCODE(sec, key, def, item) \
  TSettingRule { sec, key, T::Text, 0, 0, {}, def, "", item, "fail code reported when the item fails" }
// An integer in [Basic] from 0 to 10 per fix, with both the INI key and the member taken from key;
// name only goes into the meaning text.
#define NMEA_FREQ(key, def, name)                                                                       \
  TSettingRule {                                                                                        \
    "Basic", #key, T::Integer, 0, 10, {}, def, "per fix", "NMEA (itNMEA)",                               \
        "expected output rate of " name " sentences (0: none)", &S::key                                 \
  }

// Rules of one section must stay next to each other: SettingsReferenceMarkdown starts a new
// heading whenever the section changes, so a stray entry would split its section into two tables.
// FindSetting returns the first key that matches ignoring case, so keys must also differ in more
// than case.
const TSettingRule kSchema[] = {
    // [System]
    {"System", "ComSelect", T::PortList, 1, 255, {}, "1,", "", "ports (Connect)",
     "COM numbers selected for Connect, each followed by \",\"; at most 16"},
    {"System", "Baudrate_NMEA", T::Integer, kBaudMin, kBaudMax, {}, "38400", "baud", "every item",
     "baud rate of every module's NMEA port", &S::Baudrate_NMEA},
    {"System", "Baudrate_NMEA(BT)", T::Integer, kBaudMin, kBaudMax, {}, "38400", "baud", "ReadBTMAC run",
     "baud rate of the BT-MAC-only run", &S::Baudrate_NMEA_BT},
    {"System", "Baudrate_Update", T::Integer, 1, 10, {}, "4", "", "Download (itDownload)",
     "download rate: 1 = 921600, 2 = 460800, 3 = 230400, 4 = 115200, 5 = 57600, 6 = 38400, 7 = 19200, "
     "8 = 14400, 9 = 9600, 10 = 4800",
     &S::Baudrate_Update},
    {"System", "Enable_Test", T::ItemMask, 0, 0, {}, "1", "item bits", "every item",
     "the items of a run (bits of the items, decimal or 0x hexadecimal)", &S::Enable_Test},
    {"System", "AutoTest_Enable", T::Flag, 0, 0, {}, "0", "", "auto testing", "auto testing is on"},
    {"System", "AutoTest_Type", T::Integer, 0, 1, {}, "0", "", "auto testing",
     "0 = \"Repeat\" every AutoTest_Timer seconds, 1 = \"Plug in and Test\"", &S::AutoTest_Type},
    {"System", "AutoTest_Timer", T::Integer, 1, 86400, {}, "120", "s", "auto testing",
     "repeat period of auto testing", &S::AutoTest_Timer},
    {"System", "PortDevice", T::Text, 0, 0, {}, "/dev/ttyUSB{n-1}", "", "ports",
     "device of COM n; \"{n}\" and \"{n-1}\" stand for the number (empty: the default)"},
    {"System", "Line_Database", T::Text, 0, 0, {}, "", "", "serial numbers and BT MACs",
     "libpq connection string of the line database; empty: the counters of this file"},
    {"System", "Fail_Sound", T::Flag, 0, 0, {}, "0", "", "verdicts", "a sound with every failing verdict"},
    {"System", "Offered_Items", T::ItemMask, 0, 0, {}, "0x305F", "item bits", "the station",
     "the items this station offers; read at start-up only, edited by hand"},
    // [Basic]
    {"Basic", "FlashDownload_DA7110_Path", T::Text, 0, 0, {}, "", "", "Download (itDownload)",
     "DA file for the 7110 chip series"},
    {"Basic", "FlashDownload_DA7120_Path", T::Text, 0, 0, {}, "", "", "Download (itDownload)",
     "DA file for the other chip series"},
    {"Basic", "FlashDownload_ROM_Path", T::Text, 0, 0, {}, "", "", "Download (itDownload)", "ROM image"},
    FAILCODE("Basic", "FlashDownload_FailCode", "Download", "Download (itDownload)"),
    {"Basic", "Update_Hz", T::Float, 1, 10, {}, "1", "Hz", "UpdateHz (itUpdateHz)",
     "expected position update rate", nullptr, &S::Update_Hz},
    TIMEOUT("Basic", Hz_Timeout, "5", "UpdateHz (itUpdateHz)", "timeout of the item"),
    {"Basic", "Version_KVZ", T::Text, 0, 0, {}, "Ostra_1.8", "", "Version (itVersion)",
     "expected maker firmware version"},
    {"Basic", "Version_Customer", T::Text, 0, 0, {}, "0000", "", "Version (itVersion)",
     "expected customer firmware version"},
    {"Basic", "Version_Product_Model", T::Text, 0, 0, {}, "", "", "Version (itVersion)", "expected product model"},
    {"Basic", "Version_SDKver", T::Text, 0, 0, {}, "", "", "Version (itVersion)", "expected SDK version"},
    TIMEOUT("Basic", Version_Timeout, "5", "Version (itVersion)", "timeout of the item"),
    FAILCODE("Basic", "Version_FailCode", "Version", "Version (itVersion)"),
    {"Basic", "SVid", T::Integer, 1, 32, {}, "29", "PRN", "single-channel items",
     "GPS satellite of the single-channel tests"},
    TIMEOUT("Basic", AcqTime_Timeout, "10", "Acquisition (itAcquisition)", "acquisition time limit"),
    FAILCODE("Basic", "AcqTime_FailCode", "Acq", "Acquisition (itAcquisition)"),
    TIMEOUT("Basic", BitSync_Timeout, "5", "Bit Sync (itBitSync)", "bit-sync time limit"),
    FAILCODE("Basic", "BitSync_FailCode", "BitSync", "Bit Sync (itBitSync)"),
    {"Basic", "Signal_Phase_Ratio", T::Float, 0, 1, {}, "0.85", "", "Signal (itSignal)",
     "lowest phase ratio that passes", nullptr, &S::Signal_Phase_Ratio},
    {"Basic", "TCXO_Drift_Spec", T::Integer, 5, 25, kTcxoSpecs, "5", "", "Signal (itSignal)",
     "TCXO rating chosen in the basic dialog: 5 = 0.5 ppm, 25 = 2.0 ppm", &S::TCXO_Drift_Spec},
    FAILCODE("Basic", "Signal_Phase_FailCode", "Phase", "Signal (itSignal)"),
    {"Basic", "Signal_TCXO_Offset", T::Float, 0, 50, {}, "2.5", "ppm", "Signal (itSignal)",
     "largest clock offset that passes", nullptr, &S::Signal_TCXO_Offset},
    {"Basic", "Signal_TCXO_Drift", T::Float, 0, 1000, {}, "7", "ppb/s", "Signal (itSignal)",
     "largest clock drift rate that passes", nullptr, &S::Signal_TCXO_Drift},
    FAILCODE("Basic", "Signal_TCXO_FailCode", "TCXO", "Signal (itSignal)"),
    {"Basic", "Signal_CNR_Threshold", T::Float, 0, kCnrMax, {}, "40", "dB-Hz", "Signal (itSignal)",
     "lowest CNR mean that passes", nullptr, &S::Signal_CNR_Threshold},
    {"Basic", "Signal_CNR_Dev", T::Float, 0, kCnrMax, {}, "1", "dB-Hz", "Signal (itSignal)",
     "largest CNR deviation that passes", nullptr, &S::Signal_CNR_Dev},
    FAILCODE("Basic", "Signal_CNR_FailCode", "CNR", "Signal (itSignal)"),
    TIMEOUT("Basic", Signal_Timeout, "20", "Signal (itSignal)", "timeout of the item"),
    TIMEOUT("Basic", ColdStart_Timeout, "90", "Cold start TTFF (itColdStart)", "cold start TTFF limit"),
    FAILCODE("Basic", "ColdStart_FailCode", "CTTFF", "Cold start TTFF (itColdStart)"),
    {"Basic", "G+G", T::Flag, 0, 0, {}, "0", "", "Cold start TTFF (itColdStart)",
     "the cold start needs a GLONASS fix as well"},
    TIMEOUT("Basic", Reset_Timeout, "5", "Factory reset (itReset)", "timeout of the item"),
    FAILCODE("Basic", "Reset_FailCode", "Reset", "Factory reset (itReset)"),
    NMEA_FREQ(NMEA_Freq_GLL, "1", "GLL"),
    NMEA_FREQ(NMEA_Freq_RMC, "1", "RMC"),
    NMEA_FREQ(NMEA_Freq_VTG, "1", "VTG"),
    NMEA_FREQ(NMEA_Freq_GSA, "1", "GSA"),
    NMEA_FREQ(NMEA_Freq_GSV, "1", "GSV"),
    NMEA_FREQ(NMEA_Freq_GGA, "1", "GGA"),
    NMEA_FREQ(NMEA_Freq_ZDA, "0", "ZDA"),
    NMEA_FREQ(NMEA_Freq_MCHN, "0", "MCHN"),
    TIMEOUT("Basic", NMEA_Timeout, "5", "NMEA (itNMEA)", "timeout of the item"),
    FAILCODE("Basic", "NMEA_FailCode", "NMEA", "NMEA (itNMEA)"),
    // [Extra]
    TIMEOUT("Extra", Channel_Timeout, "20", "Channel (itChannel)", "timeout of the item"),
    FAILCODE("Extra", "Channel_FailCode", "Channel", "Channel (itChannel)"),
    TIMEOUT("Extra", HotStart_Timeout, "10", "Hot start TTFF (itHotStart)", "hot start TTFF limit"),
    FAILCODE("Extra", "HotStart_FailCode", "HTTFF", "Hot start TTFF (itHotStart)"),
    {"Extra", "Serial_FlashID", T::Text, 0, 0, {}, "C22015", "", "Serial flash (itSerialFlash)",
     "expected serial-flash ID, hexadecimal text"},
    FAILCODE("Extra", "Serial_FailCode", "SerialID", "Serial flash (itSerialFlash)"),
    TIMEOUT("Extra", Serial_Timeout, "5", "Serial flash (itSerialFlash)", "timeout of the item"),
    {"Extra", "BT_Mac", T::Mac, 0, 0, {}, "000000000000", "", "BT MAC (itBTMac)",
     "next BT MAC address to write, most significant byte first"},
    {"Extra", "BT_MacE", T::Mac, 0, 0, {}, "000000000000", "", "BT MAC (itBTMac)",
     "last BT MAC address of the range"},
    FAILCODE("Extra", "BT_FailCode", "BT_Mac", "BT MAC (itBTMac)"),
    TIMEOUT("Extra", BT_Timeout, "5", "BT MAC (itBTMac)", "timeout of the item"),
    FAILCODE("Extra", "DeviceName_FailCode", "DeviceName", "Device name (itDeviceName)"),
    TIMEOUT("Extra", DeviceName_Timeout, "10", "Device name (itDeviceName)", "timeout of the item"),
    {"Extra", "Device Name", T::Text, 0, 0, {}, "", "", "Device name (itDeviceName)",
     "device name written into each module"},
    FAILCODE("Extra", "XTAL_FailCode", "XTAL", "XTAL (itXTAL)"),
    TIMEOUT("Extra", XTAL_Timeout, "90", "XTAL (itXTAL)", "timeout of the item"),
    FAILCODE("Extra", "RTC_FailCode", "RTC", "RTC (itRTC)"),
    TIMEOUT("Extra", RTC_Timeout, "5", "RTC (itRTC)", "timeout of the item"),
    FAILCODE("Extra", "TestingTime_FailCode", "TestingTime", "Testing time (itTestingTime)"),
    TIMEOUT("Extra", TestingTime_Timeout, "5", "Testing time (itTestingTime)", "timeout of the item"),
    FAILCODE("Extra", "Logger_FailCode", "Logger", "Logger (itLogger)"),
    TIMEOUT("Extra", Logger_Timeout, "15", "Logger (itLogger)", "timeout of the item"),
    {"Extra", "SerialNo_Prefix", T::Text, 0, 0, {}, "", "", "Serial number (itSerialNo)",
     "text before the running part"},
    {"Extra", "SerialNo_Hex", T::Flag, 0, 0, {}, "0", "", "Serial number (itSerialNo)",
     "the running part is hexadecimal"},
    {"Extra", "SerialNo_Infix", T::Counter, 0, 0, {}, "0", "", "Serial number (itSerialNo)",
     "running part of the next serial number (decimal, or up to 8 hexadecimal digits with SerialNo_Hex)"},
    {"Extra", "SerialNo_Postfix", T::Text, 0, 0, {}, "", "", "Serial number (itSerialNo)",
     "text after the running part"},
    {"Extra", "Auto_Burn", T::Flag, 0, 0, {}, "0", "", "Serial number (itSerialNo)",
     "the \"Auto\" box of the serial-number tab"},
    TIMEOUT("Extra", SerialNo_Timeout, "10", "Serial number (itSerialNo)", "timeout of the item"),
    FAILCODE("Extra", "SerialNo_FailCode", "SerialNo", "Serial number (itSerialNo)"),
    {"Extra", "GIO_List", T::Hex, 0, 0, {}, "01F1", "", "GIO (itGIO)",
     "GIO register mask, bit 0 = GIO 0, up to 8 hexadecimal digits"},
    TIMEOUT("Extra", GIO_Timeout, "5", "GIO (itGIO)", "timeout of the item"),
    FAILCODE("Extra", "GIO_FailCode", "GIO", "GIO (itGIO)"),
    {"Extra", "DopplerEnable", T::Flag, 0, 0, {}, "0", "", "Signal curves (itSignalCurves)",
     "check mark of the \"Signal Curves\" menu"},
    {"Extra", "CusROM_Path", T::Text, 0, 0, {}, "", "", "Custom ROM (itCusROM)", "custom ROM image"},
    {"Extra", "CusROM_Baudrate", T::Integer, kBaudMin, kBaudMax, {}, "57600", "baud", "Custom ROM (itCusROM)",
     "baud rate of the custom ROM download", &S::CusROM_Baudrate},
    FAILCODE("Extra", "CusROM_FailCode", "CusROM", "Custom ROM (itCusROM)"),
    // [Option]
    {"Option", "7110", T::Flag, 0, 0, {}, "0", "", "Download (itDownload)",
     "1 selects the 7110 chip series, 0 the other series"},
};

#undef TIMEOUT
#undef FAILCODE
#undef NMEA_FREQ

// Full-length ASCII comparison that ignores case, so "baudrate_nmea" matches "Baudrate_NMEA". A
// prefix fails because both strings must end at the same index; only A–Z are folded.
bool SameKey(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

// "%.15g" keeps integral limits free of decimals or exponents, so 4000000 prints as "4000000" and
// 0.85 as "0.85".
std::string Number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// Backs the key-based readers, so each key they are given must exist in kSchema.
const TSettingRule& RuleOf(const char* key) {
  const TSettingRule* rule = FindSetting(key);
  if (!rule) std::abort();  // a key of the load that the table lacks: a programming error
  return *rule;
}

// Records only; the caller must still return the rule's default, which the message claims is used.
// An empty default or a port-list default is quoted, for example "[Basic] Update_Hz=20 is out of
// range (1 to 10 Hz); using 1, its default".
void Replace(const TSettingRule& rule, const std::string& text, const std::string& why,
             std::vector<TSettingIssue>* issues) {
  if (!issues) return;
  const std::string used = rule.Default;
  issues->push_back({rule.Section, rule.Key, text, used,
                     "[" + std::string(rule.Section) + "] " + rule.Key + "=" + text + " " + why + "; using " +
                         (used.empty() || rule.Type == T::PortList ? "\"" + used + "\"" : used) + ", its default"});
}

std::string OutOfRange(const TSettingRule& rule) { return "is out of range (" + SettingRangeText(rule) + ")"; }

}  // namespace

// The span views the static table, so it stays valid for the life of the program.
std::span<const TSettingRule> SettingsSchema() { return kSchema; }

// Linear search with SameKey; the lookup text must match a whole key, differing at most in letter
// case.
const TSettingRule* FindSetting(const std::string& key) {
  for (const TSettingRule& s : kSchema)
    if (SameKey(key, s.Key)) return &s;
  return nullptr;
}

// Rules without an integer member are skipped, so a null field argument never matches.
const TSettingRule* FindSetting(std::int32_t TestSettings::*field) {
  for (const TSettingRule& s : kSchema)
    if (s.IntField && s.IntField == field) return &s;
  return nullptr;
}

// Same search over the float members; integer rules have a null FloatField and are skipped.
const TSettingRule* FindSetting(float TestSettings::*field) {
  for (const TSettingRule& s : kSchema)
    if (s.FloatField && s.FloatField == field) return &s;
  return nullptr;
}

// NaN and infinities fail for every type before the switch.
bool SettingAccepts(const TSettingRule& rule, double value) {
  if (!std::isfinite(value)) return false;
  switch (rule.Type) {
    // With a OneOf list the value must equal a listed entry exactly; otherwise the inclusive
    // Min..Max range applies, so 3600 passes a timeout and 3601 fails.
    case T::Integer:
      if (!rule.OneOf.empty()) {
        for (std::int32_t v : rule.OneOf)
          if (value == v) return true;
        return false;
      }
      return value >= rule.Min && value <= rule.Max;
    case T::Float:
    // For a port list the value is one COM number, checked piece by piece by ReadPortListSetting.
    case T::PortList:
      return value >= rule.Min && value <= rule.Max;
    // The value must fit under AllItemBits and, after conversion to ItemMask, set no bit outside
    // it.
    case T::ItemMask:
      return value >= 0 && value <= AllItemBits &&
             (static_cast<ItemMask>(value) & ~AllItemBits) == 0;
    // Flag, Text, Hex, Mac and Counter values get no range check here.
    default:
      return true;
  }
}

std::string SettingRangeText(const TSettingRule& rule) {
  // Item masks never show their "item bits" unit, because the text already says it.
  const std::string unit = *rule.Unit && rule.Type != T::ItemMask ? std::string(" ") + rule.Unit : "";
  switch (rule.Type) {
    case T::Integer:
      if (!rule.OneOf.empty()) {
        std::string out;
        for (std::size_t i = 0; i < rule.OneOf.size(); ++i)
          out += (i == 0 ? "" : i + 1 == rule.OneOf.size() ? " or " : ", ") + Number(rule.OneOf[i]);
        return out + unit;
      }
      // A two-value range such as AutoTest_Type's 0..1 reads "0 or 1" rather than "0 to 1".
      if (rule.Max == rule.Min + 1) return Number(rule.Min) + " or " + Number(rule.Max) + unit;
      return Number(rule.Min) + " to " + Number(rule.Max) + unit;
    case T::Float:
      return Number(rule.Min) + " to " + Number(rule.Max) + unit;
    case T::PortList:
      return "COM numbers " + Number(rule.Min) + " to " + Number(rule.Max);
    case T::ItemMask:
      return "item bits only (0 to 0xFFFFFF)";
    case T::Flag:
      return "0 or 1";
    case T::Hex:
      return "1 to 8 hexadecimal digits";
    case T::Mac:
      return "12 hexadecimal digits";
    case T::Counter:
      return "decimal, or hexadecimal with SerialNo_Hex";
    // An empty range shows as "any" in the reference table.
    case T::Text:
      return "";
  }
  return "";
}

// For example "Update_Hz takes 1 to 10 Hz: '20' is outside that range."
std::string OutOfRangeText(const TSettingRule& rule, const std::string& typed) {
  return std::string(rule.Key) + " takes " + SettingRangeText(rule) + ": '" + typed + "' is outside that range.";
}

// The default is parsed from the rule's own text, so Default should be a valid integer for the
// rule's type.
std::int32_t ReadIntSetting(const TIniFile& ini, const TSettingRule& rule, std::vector<TSettingIssue>* issues) {
  std::int32_t def = 0;
  ParseIniInteger(rule.Default, &def);
  // A missing key quietly yields the default and records no issue.
  if (!ini.HasKey(rule.Section, rule.Key)) return def;
  const std::string text = ini.ReadString(rule.Section, rule.Key, "");
  std::int32_t v = 0;
  if (!ParseIniInteger(text, &v)) {
    Replace(rule, text, "is not a whole number", issues);
    return def;
  }
  // A mask is a bit pattern: "0xFFFFFFFF" reads as -1 and names bits of no item.
  const double value = rule.Type == T::ItemMask ? static_cast<double>(static_cast<std::uint32_t>(v)) : v;
  // For example Baudrate_NMEA=10 fails the 50..4000000 check, adds "is out of range (50 to 4000000
  // baud)" and returns 38400.
  if (!SettingAccepts(rule, value)) {
    Replace(rule, text, rule.Type == T::ItemMask ? "holds bits that name no item" : OutOfRange(rule), issues);
    return def;
  }
  // A mask that passes is returned as the signed value it was parsed as, not as the unsigned form
  // that was checked.
  return v;
}

// Same steps as ReadIntSetting for float members.
float ReadFloatSetting(const TIniFile& ini, const TSettingRule& rule, std::vector<TSettingIssue>* issues) {
  float def = 0;
  ParseIniFloat(rule.Default, &def);
  if (!ini.HasKey(rule.Section, rule.Key)) return def;
  const std::string text = ini.ReadString(rule.Section, rule.Key, "");
  float v = 0;
  if (!ParseIniFloat(text, &v)) {
    Replace(rule, text, "is not a number", issues);
    return def;
  }
  // The range check sees the value after it is rounded to float, not the text as written.
  if (!SettingAccepts(rule, v)) {
    Replace(rule, text, OutOfRange(rule), issues);
    return def;
  }
  return v;
}

bool ReadFlagSetting(const TIniFile& ini, const TSettingRule& rule, std::vector<TSettingIssue>* issues) {
  // The default is true unless Default is exactly "0".
  const bool def = std::string(rule.Default) != "0";
  if (!ini.HasKey(rule.Section, rule.Key)) return def;
  const std::string text = ini.ReadString(rule.Section, rule.Key, "");
  std::int32_t v = 0;
  if (!ParseIniInteger(text, &v)) {
    Replace(rule, text, "is not 0 or 1", issues);
    return def;
  }
  // Any whole number other than 0 reads as true, so "2" turns a flag on; no 0/1 range check is
  // made.
  return v != 0;
}

// Unlike the other readers, an absent key returns the default text and records no issue.
std::string ReadPortListSetting(const TIniFile& ini, const TSettingRule& rule, std::vector<TSettingIssue>* issues) {
  const std::string text = ini.ReadString(rule.Section, rule.Key, rule.Default);
  // Each piece counts by its leading digits, as the port list is parsed.
  std::size_t pos = 0;
  // The loop test uses <= so that the piece after the last comma is checked too; setting pos past
  // the end stops the loop.
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    const std::string piece = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    pos = comma == std::string::npos ? text.size() + 1 : comma + 1;
    // Empty pieces are skipped, so the trailing comma of "1," or a doubled comma is accepted.
    if (piece.empty()) continue;
    std::size_t i = 0;
    while (i < piece.size() && (piece[i] == ' ' || piece[i] == '\t')) ++i;
    double n = 0;
    // Only leading blanks and then digits count: "3x" reads as 3, and a piece with no digits reads
    // as 0, which fails the minimum of 1.
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) n = n * 10 + (piece[i] - '0');
    // For example "1,300" stops at "300" (above 255), reports it and returns "1," in place of the
    // whole list.
    if (!SettingAccepts(rule, n)) {
      Replace(rule, text, "names a port that cannot exist ('" + piece + "'; " + SettingRangeText(rule) + ")",
              issues);
      return rule.Default;
    }
  }
  // Text that passes is returned as read, suffixes after the digits included.
  return text;
}

// A key missing from kSchema aborts in RuleOf instead of reading anything.
std::int32_t ReadIntSetting(const TIniFile& ini, const char* key, std::vector<TSettingIssue>* issues) {
  return ReadIntSetting(ini, RuleOf(key), issues);
}
float ReadFloatSetting(const TIniFile& ini, const char* key, std::vector<TSettingIssue>* issues) {
  return ReadFloatSetting(ini, RuleOf(key), issues);
}
bool ReadFlagSetting(const TIniFile& ini, const char* key, std::vector<TSettingIssue>* issues) {
  return ReadFlagSetting(ini, RuleOf(key), issues);
}

namespace {

// A table cell: "|" would end the cell.
std::string Cell(const std::string& text) {
  std::string out;
  // Each "|" becomes "\|"; every other character is copied unchanged, so "a|b" becomes "a\|b".
  for (char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

// Label for the Type column of the reference table.
const char* TypeName(TSettingType type) {
  switch (type) {
    case T::Integer: return "integer";
    case T::Float: return "number";
    case T::Flag: return "0 or 1";
    case T::Text: return "text";
    case T::PortList: return "port list";
    case T::ItemMask: return "item mask";
    case T::Hex: return "hexadecimal";
    case T::Mac: return "MAC";
    case T::Counter: return "counter";
  }
  return "";
}

}  // namespace

std::string SettingsReferenceMarkdown() {
  std::string out;
  std::string section;
  for (const TSettingRule& s : kSchema) {
    // A heading and a table header are written each time the section changes, with a blank line
    // before every heading except the first.
    if (section != s.Section) {
      section = s.Section;
      out += (out.empty() ? "" : "\n") + std::string("### [") + section + "]\n\n";
      out += "| Key | Type | Values | Default | Unit | Item | Meaning |\n";
      out += "|---|---|---|---|---|---|---|\n";
    }
    const std::string range = SettingRangeText(s);
    // An empty range is shown as "any" and an empty default as "(empty)". For example the
    // Hz_Timeout row reads "| `Hz_Timeout` | integer | 1 to 3600 s | `5` | s | UpdateHz
    // (itUpdateHz) | timeout of the item |".
    out += "| `" + Cell(s.Key) + "` | " + TypeName(s.Type) + " | " + Cell(range.empty() ? "any" : range) + " | " +
           (*s.Default ? "`" + Cell(s.Default) + "`" : std::string("(empty)")) + " | " + Cell(s.Unit) + " | " +
           Cell(s.Item) + " | " + Cell(s.Meaning) + " |\n";
  }
  return out;
}

}  // namespace veltora
