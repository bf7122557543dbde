/*
 * Parses setting texts into a TModuleSettings and formats some of them back. Keys() is a static
 * table that pairs each key name with a setter lambda built on small validators: whole numbers in
 * ranges, booleans, number lists, sky and channel lists, hex records and byte lists. ApplySetting
 * matches keys without regard to case and runs the setter on a copy, so a rejected value leaves
 * the settings untouched. "Fault.<target>" keys take their own path into the Faults map. The
 * constructor fills the default sky and channels through the same parsers.
 */
#include "sim/module_settings.h"

#include <functional>

#include "sim/text_util.h"

namespace veltora::sim {

namespace {

using TSetter = std::function<bool(TModuleSettings&, std::string_view, std::string&)>;

// Shared range check: fails with a message that names the allowed range whenever the text is not a
// whole number within lo..hi inclusive.
bool Int(std::string_view v, int lo, int hi, int& out, std::string& err) {
  long n = 0;
  if (!ParseLong(v, n) || n < lo || n > hi) {
    err = "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    return false;
  }
  out = static_cast<int>(n);
  return true;
}

// Accepts 1/true/yes/on and 0/false/no/off in any case, with blanks around them allowed.
bool Bool(std::string_view v, bool& out, std::string& err) {
  const std::string t = Lower(Trim(v));
  if (t == "1" || t == "true" || t == "yes" || t == "on") return out = true, true;
  if (t == "0" || t == "false" || t == "no" || t == "off") return out = false, true;
  err = "expected 0 or 1";
  return false;
}

// Each element must lie within ±100000000. out is replaced only when the whole list parses, so a
// bad element leaves the old list in place.
bool IntList(std::string_view v, std::vector<int>& out, bool allowEmpty, std::string& err) {
  std::vector<int> list;
  for (const std::string& piece : SplitList(v, ',')) {
    int n = 0;
    if (!Int(piece, -100000000, 100000000, n, err)) return false;
    list.push_back(n);
  }
  if (list.empty() && !allowEmpty) {
    err = "expected a list of numbers";
    return false;
  }
  out = std::move(list);
  return true;
}

// "id:elevation:azimuth:cnr" separated by blanks or ';'; cnr may be empty.
bool SkyList(std::string_view v, std::vector<TSkySat>& out, std::string& err) {
  std::string text(v);
  for (char& c : text)
    if (c == ';') c = ' ';
  std::vector<TSkySat> sky;
  for (const std::string& word : SplitWords(text)) {
    const std::vector<std::string> f = SplitList(word, ':');
    TSkySat s;
    // Needs 3 or 4 fields, with the id in 1..255, elevation in 0..90 and azimuth in 0..359. Any
    // failure here replaces Int's message with the per-satellite one.
    if (f.size() < 3 || f.size() > 4 || !Int(f[0], 1, 255, s.Id, err) || !Int(f[1], 0, 90, s.Elevation, err) ||
        !Int(f[2], 0, 359, s.Azimuth, err)) {
      err = "satellite '" + word + "': expected id:elevation:azimuth:cnr";
      return false;
    }
    // An absent or empty fourth field keeps Cnr at -1. For example, "19:10:330:" is a satellite in
    // view that is not tracked.
    s.Cnr = -1;
    if (f.size() == 4 && !f[3].empty() && !Int(f[3], 0, 99, s.Cnr, err)) return false;
    sky.push_back(s);
  }
  out = std::move(sky);
  return true;
}

// "sat,cnr,count,doppler" groups separated by blanks or ';'; sat "n" is the
// test satellite.
bool ChannelList(std::string_view v, std::vector<TChannelGroup>& out, std::string& err) {
  std::string text(v);
  for (char& c : text)
    if (c == ';') c = ' ';
  std::vector<TChannelGroup> groups;
  for (const std::string& word : SplitWords(text)) {
    const std::vector<std::string> f = SplitList(word, ',');
    TChannelGroup g;
    // "n" (in any case) leaves Sat at 0, the test-satellite marker. Otherwise the first field must
    // be a number in 0..255, and the group must have exactly four fields.
    const bool satOk = Lower(f.empty() ? "" : f[0]) == "n" || (f.size() == 4 && Int(f[0], 0, 255, g.Sat, err));
    if (f.size() != 4 || !satOk || !Int(f[1], 0, 99, g.Cnr, err) || !Int(f[2], 0, 100000, g.Count, err) ||
        !Int(f[3], -100000, 100000, g.Doppler, err)) {
      err = "channel group '" + word + "': expected sat,cnr,count,doppler";
      return false;
    }
    groups.push_back(g);
  }
  // The "$PKVZ750" layout has exactly 14 groups, so any other count is rejected as a whole.
  if (groups.size() != 14) {
    err = "expected 14 channel groups";
    return false;
  }
  out = std::move(groups);
  return true;
}

bool HexRecord(std::string_view v, std::string& out, std::string& err) {
  const std::string t = Upper(Trim(v));
  // The value is upper-cased first, so "a1b2c3d4e5f6" is stored as "A1B2C3D4E5F6".
  if (t.size() != 12 || !IsHexText(t)) {
    err = "expected 12 hex digits";
    return false;
  }
  out = t;
  return true;
}

// Bytes as two-digit hex fields separated by ',' or blanks.
bool ByteList(std::string_view v, std::vector<std::uint8_t>& out, std::string& err) {
  std::string text(v);
  for (char& c : text)
    if (c == ',') c = ' ';
  std::vector<std::uint8_t> bytes;
  for (const std::string& w : SplitWords(text)) {
    std::uint32_t b = 0;
    // Each word must be one or two hex digits, so a word such as "100" is rejected instead of
    // being cut down to a byte.
    if (w.size() > 2 || !ParseHex(w, b)) {
      err = "expected hex bytes such as 41,42,00";
      return false;
    }
    bytes.push_back(static_cast<std::uint8_t>(b));
  }
  out = std::move(bytes);
  return true;
}

struct TKey {
  const char* Name;
  TSetter Set;
};

// Both macros expand to one TKey entry whose lambda writes straight into the named field, with the
// range checked by Int.
#define INT_KEY(name, field, lo, hi) \
  {name, [](TModuleSettings& s, std::string_view v, std::string& e) { return Int(v, lo, hi, s.field, e); }}
#define BOOL_KEY(name, field) \
  {name, [](TModuleSettings& s, std::string_view v, std::string& e) { return Bool(v, s.field, e); }}

// Built once on first use. Its order is the order SettingKeys reports.
const std::vector<TKey>& Keys() {
  static const std::vector<TKey> keys = {
      {"Version",
       [](TModuleSettings& s, std::string_view v, std::string& e) {
         const std::string t = Trim(v);
         // Carriage return and line feed are also refused, even though the message names only '*'
         // and '$'.
         if (t.find_first_of("*$\r\n") != std::string::npos) return e = "version text must not hold * or $", false;
         s.Version = t;
         return true;
       }},
      BOOL_KEY("ModuleRun", ModuleRun),
      INT_KEY("FixInterval", FixIntervalMs, 10, 600000),
      {"Rates",
       [](TModuleSettings& s, std::string_view v, std::string& e) {
         std::vector<int> r;
         if (!IntList(v, r, false, e)) return false;
         // Exactly kRateCount values are needed, and a negative rate is stored as 0, so "-1"
         // switches that sentence off in the same way as "0".
         if (r.size() != kRateCount) return e = "expected 19 rates", false;
         for (int i = 0; i < kRateCount; ++i) s.Rates[i] = r[i] < 0 ? 0 : r[i];
         return true;
       }},
      INT_KEY("AckFlag", AckFlag, 0, 9),
      INT_KEY("RestartMs", RestartMs, 0, 600000),
      INT_KEY("TtffColdMs", TtffColdMs, -1, 3600000),
      INT_KEY("TtffHotMs", TtffHotMs, -1, 3600000),
      BOOL_KEY("Glonass", Glonass),
      BOOL_KEY("GlonassInFix", GlonassInFix),
      {"Sky", [](TModuleSettings& s, std::string_view v, std::string& e) { return SkyList(v, s.Sky, e); }},
      {"GlonassSky",
       [](TModuleSettings& s, std::string_view v, std::string& e) { return SkyList(v, s.GlonassSky, e); }},
      INT_KEY("TestSat", TestSat, 1, 255),
      INT_KEY("AcqMs", AcqMs, -1, 3600000),
      INT_KEY("BitSyncMs", BitSyncMs, -1, 3600000),
      {"CnrSeries",
       [](TModuleSettings& s, std::string_view v, std::string& e) { return IntList(v, s.CnrSeries, false, e); }},
      {"OscSamples",
       [](TModuleSettings& s, std::string_view v, std::string& e) { return IntList(v, s.OscSamples, false, e); }},
      INT_KEY("Phase", Phase, -100000, 100000),
      {"Channels",
       [](TModuleSettings& s, std::string_view v, std::string& e) { return ChannelList(v, s.Channels, e); }},
      {"CurveSteps",
       [](TModuleSettings& s, std::string_view v, std::string& e) { return IntList(v, s.CurveSteps, true, e); }},
      {"CurveSnr",
       [](TModuleSettings& s, std::string_view v, std::string& e) { return IntList(v, s.CurveSnr, true, e); }},
      {"PhaseSeries",
       [](TModuleSettings& s, std::string_view v, std::string& e) { return IntList(v, s.PhaseSeries, true, e); }},
      INT_KEY("ChannelReports", ChannelReports, 1, 1000),
      INT_KEY("XtalResult", XtalResult, -9, 9),
      INT_KEY("XtalMs", XtalMs, 0, 3600000),
      INT_KEY("RtcResult", RtcResult, -9, 9),
      INT_KEY("RtcMs", RtcMs, 0, 3600000),
      {"FlashId",
       [](TModuleSettings& s, std::string_view v, std::string& e) {
         const std::string t = Trim(v);
         // The value must be six characters without '*', '$' or ','.
         if (t.size() != 6 || t.find_first_of("*$,") != std::string::npos)
           return e = "expected 6 characters", false;
         s.FlashId = t;
         return true;
       }},
      {"LoggerStatus",
       [](TModuleSettings& s, std::string_view v, std::string& e) {
         const std::string t = Upper(Trim(v));
         if (t.size() != 8 || !IsHexText(t)) return e = "expected 8 hex digits", false;
         s.LoggerStatus = t;
         return true;
       }},
      INT_KEY("LoggerAck", LoggerAck, 0, 9),
      INT_KEY("GioAck", GioAck, 0, 9),
      BOOL_KEY("FlashWriteOk", FlashWriteOk),
      {"BtMac", [](TModuleSettings& s, std::string_view v, std::string& e) { return HexRecord(v, s.BtMac, e); }},
      {"TestTime",
       [](TModuleSettings& s, std::string_view v, std::string& e) { return HexRecord(v, s.TestTime, e); }},
      {"Area1C0", [](TModuleSettings& s, std::string_view v, std::string& e) { return ByteList(v, s.Area1C0, e); }},
      {"Area90", [](TModuleSettings& s, std::string_view v, std::string& e) { return ByteList(v, s.Area90, e); }},
      {"FlashFile",
       [](TModuleSettings& s, std::string_view v, std::string&) {
         s.FlashFile = Trim(v);
         return true;
       }},
      {"BootFault",
       [](TModuleSettings& s, std::string_view v, std::string& e) {
         if (!ParseBootFault(v, s.BootFault)) return e = "unknown boot fault '" + Trim(v) + "'", false;
         return true;
       }},
      INT_KEY("FlashKb", FlashKb, 1, 65536),
      INT_KEY("EraseMs", EraseMs, 0, 600000),
      {"BadRecords",
       [](TModuleSettings& s, std::string_view v, std::string& e) {
         std::vector<std::string> records;
         // Names are matched without regard to case and stored upper-cased ("btmac" becomes
         // "BTMAC"). Empty pieces are skipped, so an empty value clears the list.
         for (const std::string& r : SplitList(std::string(v), ',')) {
           const std::string t = Upper(Trim(r));
           if (t.empty()) continue;
           if (t != "BTMAC" && t != "TESTTIME" && t != "1C0" && t != "90")
             return e = "expected BtMac, TestTime, 1C0 or 90", false;
           records.push_back(t);
         }
         s.BadRecords = records;
         return true;
       }},
      BOOL_KEY("RestartAfterWrite", RestartAfterWrite),
      INT_KEY("AreaReplyExtra", AreaReplyExtra, 0, 255),
      INT_KEY("AreaReplyMissing", AreaReplyMissing, 0, 255),
      INT_KEY("SuiteMs", SuiteMs, 0, 3600000),
      INT_KEY("SignalMs", SignalMs, -1, 3600000),
      INT_KEY("ChannelMs", ChannelMs, -1, 3600000),
      INT_KEY("Ack820Ms", Ack820Ms, -1, 3600000),
      INT_KEY("LateMs", LateMs, 0, 3600000),
      INT_KEY("NoiseBytes", NoiseBytes, 0, 1000000),
      INT_KEY("BurstBytes", BurstBytes, 0, 1000000),
      INT_KEY("SplitGapMs", SplitGapMs, 0, 60000),
      {"Seed",
       [](TModuleSettings& s, std::string_view v, std::string& e) {
         long n = 0;
         // Any non-negative long is accepted and then cast to 32 bits.
         if (!ParseLong(v, n) || n < 0) return e = "expected a whole number", false;
         s.Seed = static_cast<std::uint32_t>(n);
         return true;
       }},
      BOOL_KEY("PulledOut", PulledOut),
  };
  return keys;
}

}  // namespace

TModuleSettings::TModuleSettings() {
  std::string err;
  // Default GPS sky of ten satellites. Satellite 19 has an empty carrier-to-noise field and so
  // shows as in view but not tracked. The error text is ignored because these literals are fixed.
  SkyList("1:45:120:42 3:62:40:44 6:30:200:38 9:15:300:35 11:50:90:41 14:25:250:37 17:70:10:45 19:10:330: "
          "22:35:160:39 28:55:280:43",
          Sky, err);
  SkyList("65:40:100:40 66:55:200:42 72:20:310:36 81:35:60:39 88:12:150:", GlonassSky, err);
  // Default 14 channel groups, all on the test satellite (Sat 0), with Cnr cycling 42, 43, 44 and
  // Doppler rising by 5 from 1500 to 1565.
  for (int i = 0; i < 14; ++i) Channels.push_back({0, 42 + i % 3, 12, 1500 + i * 5});
}

bool ApplySetting(TModuleSettings& s, std::string_view key, std::string_view value, std::string& error) {
  const std::string k = Lower(Trim(key));
  if (k.rfind("fault.", 0) == 0) {
    // The target comes from the original key after trimming and upper-casing. "REPLIES" and
    // "STREAM" are then stored lower-case, while any other target stays upper-case.
    const std::string target = Upper(Trim(key).substr(6));
    TFault f;
    if (target.empty()) return error = "fault needs a target", false;
    if (!ParseFault(value, f)) return error = "unknown fault '" + Trim(value) + "'", false;
    const std::string t = (target == "REPLIES" || target == "STREAM") ? Lower(target) : target;
    // A fault of kind None removes the target's entry, so "Fault.X = none" undoes an earlier
    // fault.
    if (f.Kind == FaultKind::None)
      s.Faults.erase(t);
    else
      s.Faults[t] = f;
    return true;
  }
  for (const TKey& entry : Keys()) {
    if (Lower(entry.Name) != k) continue;
    // The setter runs on a copy, and the copy is moved in only on success. This keeps the header's
    // promise that a failed set leaves everything unchanged.
    TModuleSettings copy = s;
    if (!entry.Set(copy, value, error)) return false;
    s = std::move(copy);
    return true;
  }
  error = "unknown key '" + Trim(key) + "'";
  return false;
}

// Names are copied from Keys() once and cached. The "Fault." keys are not listed because they are
// not in the table.
const std::vector<std::string>& SettingKeys() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const TKey& k : Keys()) n.push_back(k.Name);
    return n;
  }();
  return names;
}

std::string RatesText(const std::array<int, kRateCount>& rates) {
  std::string out;
  for (int i = 0; i < kRateCount; ++i) {
    if (i) out += ',';
    out += std::to_string(rates[i]);
  }
  return out;
}

// Writes the form SkyList reads. A Cnr below 0 gives an empty last field, as in "19:10:330:", so
// the text parses back to the same sky.
std::string SkyText(const std::vector<TSkySat>& sky) {
  std::string out;
  for (const TSkySat& s : sky) {
    if (!out.empty()) out += ' ';
    out += std::to_string(s.Id) + ":" + std::to_string(s.Elevation) + ":" + std::to_string(s.Azimuth) + ":" +
           (s.Cnr >= 0 ? std::to_string(s.Cnr) : "");
  }
  return out;
}

}  // namespace veltora::sim
