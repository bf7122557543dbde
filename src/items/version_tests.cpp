/*
 * Runs the four configuration items as polled procedures on the worker. Each procedure sends its
 * PKVZ query once, guarded by FAwaiting (and by FStep for the two-step items), then checks a
 * timeout counted from FItemStart. Each reply handler parses the answer, compares it with the text
 * built from the settings, and runs the Report step inside SyncVerdict, which sets FResult and
 * then logs. A pass clears the item bit, restarts FItemStart and resets FAwaiting to 0; a fail
 * takes the fail code and zeroes FItemMask. The port is purged only after a verdict has run.
 */
#include "items/version_tests.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "station/station_record.h"
#include "link/codec.h"
#include "items/item_procedures.h"

namespace veltora {
namespace {

// Text of a reply from after its first comma up to its first "*" (with the
// "*" when keepStar), cut to max characters. Empty when the reply has no
// field. `cut` tells whether anything was dropped.
std::string ReplyText(const char* line, std::size_t len, bool keepStar, std::size_t max,
                      bool& cut) {
  // Example: "$PKVZ705,AB,12*3F" gives "AB,12", or "AB,12*" with keepStar. A comma after the star,
  // or no comma or no star at all, gives empty.
  cut = false;
  const char* end = line + len;
  const char* comma = static_cast<const char*>(std::memchr(line, ',', len));
  const char* star = static_cast<const char*>(std::memchr(line, '*', len));
  if (!comma || !star || comma > star) return {};
  const char* from = comma + 1;
  const char* to = keepStar ? star + 1 : star;
  if (to > end) to = end;
  std::size_t n = static_cast<std::size_t>(to - from);
  // A longer field is cut to max and flagged, so the caller can fail it even if the kept part
  // matches.
  if (n > max) {
    n = max;
    cut = true;
  }
  return std::string(from, n);
}

// The port is purged on the worker once a verdict has run: a window-thread
// callback never touches the worker's port.
void PurgePort(TStationRecord& w) {
  if (w.FPort) w.FPort->Purge(PurgeAll);
}

// During a module run the port is left untouched.
void PurgeInStationRun(TStationRecord& w) {
  if (!w.ModuleRun()) PurgePort(w);
}

// Checks the item's timeout (limit seconds from FItemStart); on expiry fills
// the cell, takes the fail code and runs the common timeout report, all as
// one verdict that a Stop cancels.
void CheckTimeout(TStationRecord& w, std::int64_t limit, std::int32_t shown,
                  const std::string& failCode, bool& tested, std::string& text) {
  // Both sides are widened to 64 bits before the sum. Example: FItemStart 100 and limit 5 expire
  // from Now() 105 on, and on every later poll until the verdict runs.
  if (static_cast<std::int64_t>(w.Now()) < static_cast<std::int64_t>(w.FItemStart) + limit) return;
  const bool ran = w.SyncVerdict([&] {
    tested = true;
    // The text shows `shown`, not `limit`; for NMEA the two differ by one second.
    text = "Timeout(" + std::to_string(shown) + ")";
    w.FFailCode = failCode;
    ReportTimeout(w);
  });
  // SyncVerdict reports whether the body ran; a cancelled verdict leaves the port as it is.
  if (ran) PurgePort(w);
}

void Header(TStationRecord& w) {
  w.Sync([&w] { ReportHeader(w); });
}

void FailItem(TStationRecord& w, const std::string& failCode) {
  w.FFailCode = failCode;
}

// Runs in the window thread after SyncVerdict has set FResult.
void ReportVersion(TStationRecord& w, const std::string& reported, const std::string& expected,
                   const std::string& failCode) {
  w.FResults.Version.Tested = true;
  if (w.FResult == 1) {
    w.FPortWindow->AppendLog("     Pass!!   [" + expected + "]");
    w.ClearItem(itVersion);
    // A pass restarts the clock and frees the send guard, so the next item starts with a fresh
    // timeout.
    w.FItemStart = w.Now();
    w.FAwaiting = 0;
    w.FPortWindow->SetVersionLabel(reported);
  } else {
    FailItem(w, failCode);
    // This reads FFailCode after FailItem has just set it.
    w.FPortWindow->AppendLog("     Fail(" + w.FFailCode + ")!!   Device[" + reported +
                             "], Check[" + expected + "]");
    w.FItemMask = 0;
  }
}

void ReportUpdateHz(TStationRecord& w, float configured, const std::string& failCode) {
  w.FResults.UpdateHz.Tested = true;
  // FStep returns to 0 on both outcomes, so the next two-step procedure starts again at its first
  // send.
  w.FStep = 0;
  // Example: an interval of 200 gives a rate of 5, logged as "5".
  const std::string rate = FormatGeneral(w.FResults.UpdateHz.Rate);
  if (w.FResult == 1) {
    w.ClearItem(itUpdateHz);
    w.FPortWindow->AppendLog("     Pass!!   UpdateHz:" + rate + "Hz");
    w.FItemStart = w.Now();
    w.FAwaiting = 0;
  } else {
    FailItem(w, failCode);
    w.FPortWindow->AppendLog("    Fail!!   UpdateHz:" + rate + "Hz" + ",Check" +
                             FormatGeneral(configured) + "Hz");
    w.FItemMask = 0;
  }
}

// The order matches ExpectedRates and the field positions of the module's rate reply.
constexpr std::array<const char*, 19> kNmeaNames = {
    "GLL", "RMC", "VTG", "GGA",  "GSA",  "GSV",  "GRS",  "GST", "PLT", "PLP",
    "PLS", "PLI", "PLH", "MALM", "MEPH", "MDGP", "MDBG", "ZDA", "MCHN"};

// Only positions 0–5 (GLL to GSV), 17 (ZDA) and 18 (MCHN) come from the settings; every other rate
// is expected to be "0".
std::array<std::string, 19> ExpectedRates(const TestSettings& s) {
  std::array<std::string, 19> r;
  r.fill("0");
  const std::int32_t configured[] = {s.NMEA_Freq_GLL, s.NMEA_Freq_RMC, s.NMEA_Freq_VTG,
                                     s.NMEA_Freq_GGA, s.NMEA_Freq_GSA, s.NMEA_Freq_GSV};
  for (std::size_t i = 0; i < 6; ++i) r[i] = std::to_string(configured[i]);
  r[17] = std::to_string(s.NMEA_Freq_ZDA);
  r[18] = std::to_string(s.NMEA_Freq_MCHN);
  return r;
}

void ReportNmea(TStationRecord& w, const std::string& reported, const std::string& expected,
                const TestSettings& s) {
  w.FResults.NmeaType.Tested = true;
  w.FStep = 0;
  if (w.FResult == 1) {
    w.FPortWindow->AppendLog("     Pass!!   NMEA ");
    w.ClearItem(itNMEA);
    w.FItemStart = w.Now();
    w.FAwaiting = 0;
  } else {
    FailItem(w, s.NMEA_FailCode);
    w.FPortWindow->AppendLog("     Fail(" + w.FFailCode + ")!!   Device[" + reported +
                             "], Check[" + expected + "]");
    w.FPortWindow->AppendLog("\t==== Device === Check ===");
    std::array<std::string, 19> device;
    std::size_t n = 0;
    std::size_t start = 0;
    // Splits the reply on ',' and '*' into at most 19 columns. Empty fields are skipped, so later
    // values move up. Example: "1,1,0*" fills device[0..2] and leaves the rest empty.
    for (std::size_t i = 0; i <= reported.size() && n < device.size(); ++i) {
      if (i == reported.size() || reported[i] == ',' || reported[i] == '*') {
        if (i > start) device[n++] = reported.substr(start, i - start);
        start = i + 1;
      }
    }
    const auto want = ExpectedRates(s);
    for (std::size_t i = 0; i < kNmeaNames.size(); ++i)
      w.FPortWindow->AppendLog(std::string("\t") + kNmeaNames[i] + " :\t" + device[i] + "\t" +
                               want[i]);
    w.FItemMask = 0;
  }
}

}  // namespace

std::string FormatGeneral(double value) {
  char buf[64];
  // The precision is 15 and trailing zeros are dropped: 5.0 prints "5" and 0.1 prints "0.1",
  // whatever the locale.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  return std::string(buf, res.ptr);
}

// Example: six 1s, eleven 0s, then ZDA 1 and MCHN 1 give "1,1,1,1,1,1,0,0,0,0,0,0,0,0,0,0,0,1,1*",
// with a star after the last value.
std::string NmeaRateText(const TestSettings& s) {
  const auto r = ExpectedRates(s);
  std::string text;
  for (std::size_t i = 0; i < r.size(); ++i) {
    text += r[i];
    text += i + 1 < r.size() ? "," : "*";
  }
  return text;
}

// --- procedures (worker thread) ---------------------------------------

void TestVersion(TStationRecord& w) {
  const auto s = w.Settings();
  w.FResendable = 0;
  if (!w.ModuleRun()) {
    w.FResendable = 1;
    // Sends only while nothing is awaited. Both commands go out in a row, 100 ms apart, and
    // FSentAt marks the moment of the second.
    if (w.FAwaiting == 0) {
      Header(w);
      w.SendCommand("PKVZ220,1000");
      w.SleepMs(100);
      w.SendCommand("PKVZ605");
      w.FSentAt = w.Now();
      w.FAwaiting = 1;
    }
  }
  // The timeout is checked on every poll, in a module run too.
  CheckTimeout(w, s->Version_Timeout, s->Version_Timeout, s->Version_FailCode,
               w.FResults.Version.Tested, w.FResults.Version.Text);
}

void TestUpdateHz(TStationRecord& w) {
  const auto s = w.Settings();
  if (!w.ModuleRun()) {
    // The second send happens only when FStep is 2 and FAwaiting is back to 0. This procedure
    // never sets FStep to 2 itself.
    if (w.FAwaiting == 0 && w.FStep == 0) {
      w.FStep = 1;
      Header(w);
      w.SendCommand("PKVZ104");
      w.SleepMs(100);
      w.FAwaiting = 1;
    }
    if (w.FAwaiting == 0 && w.FStep == 2) {
      w.SendCommand("PKVZ400");
      w.SleepMs(50);
      w.FAwaiting = 1;
    }
  }
  CheckTimeout(w, s->Hz_Timeout, s->Hz_Timeout, s->UpdateHz_FailCode, w.FResults.UpdateHz.Tested,
               w.FResults.UpdateHz.Text);
}

void TestNmea(TStationRecord& w) {
  const auto s = w.Settings();
  w.FResendable = 0;
  if (!w.ModuleRun()) {
    w.FResendable = 1;
    if (w.FAwaiting == 0 && w.FStep == 0) {
      w.FStep = 1;
      Header(w);
      w.SendCommand("PKVZ104");
      w.SleepMs(100);
      w.FAwaiting = 1;
    }
    if (w.FAwaiting == 0 && w.FStep == 2) {
      w.SendCommand("PKVZ414");
      // FSentAt marks the second command, not the first.
      w.FSentAt = w.Now();
      w.SleepMs(50);
      w.FAwaiting = 1;
    }
  }
  // The module needs a restart before it can answer: one second more.
  CheckTimeout(w, static_cast<std::int64_t>(s->NMEA_Timeout) + 1, s->NMEA_Timeout,
               s->NMEA_FailCode, w.FResults.NmeaType.Tested, w.FResults.NmeaType.Text);
}

void TestReset(TStationRecord& w) {
  const auto s = w.Settings();
  // Unlike the other procedures, this one sends even during a module run, and FResendable is
  // always 1.
  w.FResendable = 1;
  if (w.FAwaiting == 0) {
    Header(w);
    w.SendCommand("PKVZ104");
    w.FSentAt = w.Now();
    w.FAwaiting = 1;
    w.SleepMs(100);
  }
  CheckTimeout(w, s->Reset_Timeout, s->Reset_Timeout, s->Reset_FailCode, w.FResults.Reset.Tested,
               w.FResults.Reset.Text);
}

// --- reply handlers (worker thread) -----------------------------------

void OnVersionReply(TStationRecord& w, const char* line, std::size_t len) {
  bool cut = false;
  const std::string reported = ReplyText(line, len, false, kVersionTextMax, cut);
  // The reply is parsed first, but it is dropped unless the item is still pending.
  if (!w.Pending(itVersion)) return;
  const auto s = w.Settings();
  w.FResults.Version.Text = reported;
  const auto commas = std::count(reported.begin(), reported.end(), ',');
  // Two or more commas mark the long form. The expected text then adds the product model and SDK
  // version, for example "K1,C1,M1,S1" instead of "K1,C1".
  w.FVersionLong = commas >= 2 ? 1 : 0;
  std::string expected = s->Version_KVZ + "," + s->Version_Customer;
  if (w.FVersionLong) expected += "," + s->Version_Product_Model + "," + s->Version_SDKver;
  const std::int32_t verdict = (!cut && reported == expected) ? 1 : 0;
  if (w.SyncVerdict([&] {
        w.FResult = verdict;
        ReportVersion(w, reported, expected, s->Version_FailCode);
      }))
    PurgeInStationRun(w);
}

void OnRateReply(TStationRecord& w, const char* line, std::size_t len) {
  const char* comma = static_cast<const char*>(std::memchr(line, ',', len));
  // Example: an interval of 200 gives 5 Hz. This is an exact float comparison with Update_Hz, so
  // 1000/3 passes only if Update_Hz holds that same float.
  const std::int32_t interval = comma ? FieldToInt(comma + 1) : 0;
  if (!w.Pending(itUpdateHz)) return;
  const auto s = w.Settings();
  // No usable interval means no rate: shown as 0 Hz and never a pass, even
  // against a configured rate of 0.
  const float rate = interval > 0 ? static_cast<float>(1000.0 / interval) : 0.0f;
  w.FResults.UpdateHz.Rate = rate;
  const std::int32_t verdict = (interval > 0 && rate == s->Update_Hz) ? 1 : 0;
  if (w.SyncVerdict([&] {
        w.FResult = verdict;
        ReportUpdateHz(w, s->Update_Hz, s->UpdateHz_FailCode);
      }))
    PurgeInStationRun(w);
}

void OnNmeaReply(TStationRecord& w, const char* line, std::size_t len) {
  bool cut = false;
  // The star is kept because NmeaRateText ends in "*", so the two texts compare whole.
  const std::string reported = ReplyText(line, len, true, kRateTextMax, cut);
  if (!w.Pending(itNMEA)) return;
  const auto s = w.Settings();
  w.FResults.NmeaType.Text = reported;
  const std::string expected = NmeaRateText(*s);
  const std::int32_t verdict = (!cut && reported == expected) ? 1 : 0;
  if (w.SyncVerdict([&] {
        w.FResult = verdict;
        ReportNmea(w, reported, expected, *s);
      }))
    PurgeInStationRun(w);
}

// --- window thread ------------------------------------------------------

// The caller purges the port on the worker once this has run.
void ReportReset(TStationRecord& w) {
  w.FResults.Reset.Tested = true;
  // The elapsed seconds are taken before FItemStart is restarted; reversed, the text would always
  // be near 0.
  w.FResults.Reset.Text = std::to_string(w.Now() - w.FItemStart);
  w.FPortWindow->AppendLog("     Pass!!   Already Reset!!");
  w.ClearItem(itReset);
  w.FItemStart = w.Now();
  w.FAwaiting = 0;
  // Here FResult is set by the report itself, not by the verdict body.
  w.FResult = 1;
}

}  // namespace veltora
