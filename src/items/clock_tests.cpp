#include "items/clock_tests.h"

#include <string>

#include "station/station_record.h"
#include "items/item_procedures.h"
#include "items/receiver_support.h"
#include "items/reply_seams.h"

namespace veltora {
namespace {

bool TimedOut(const TStationRecord& w, std::int32_t seconds) {
  return static_cast<std::int64_t>(w.Now()) >= static_cast<std::int64_t>(w.FItemStart) + seconds;
}

std::string SecondsSinceStart(const TStationRecord& w) { return std::to_string(w.Now() - w.FItemStart); }

// Both items send one command and wait for its result. They send it once:
// the calibration and the clock check take their time on the module, and a
// command repeated at every pass (which the re-send rule would do with the
// FResendable and FSentAt an earlier item left behind) would restart the
// module's work and fill the log with header lines. A lost command ends in
// the item's timeout.
void SendOnce(TStationRecord& w, const char* body) {
  w.FResendable = 0;
  if (w.FAwaiting != 0) return;
  RunVerdict(w, [&w] { ReportHeader(w); });
  w.SendCommand(body);
  if (!Pause(w, 100)) return;
  w.FAwaiting = 1;
}

// The common timeout: the cell shows the configured timeout, the run ends
// with the item's fail code, and the port is purged on the worker's side.
void CheckTimeout(TStationRecord& w, ItemMask item, std::int32_t seconds, const std::string& failCode,
                  ResultCell& cell) {
  if (!TimedOut(w, seconds)) return;
  RunItemVerdict(w, item, [&] {
    cell.Tested = true;
    cell.Text = "Timeout(" + std::to_string(seconds) + ")";
    w.FFailCode = failCode;
    ReportTimeout(w);
  });
}

// The result field of a reply (the second field); a reply without one
// reports no success.
std::int32_t ResultField(const char* line, std::size_t len) {
  std::int32_t r = 0;
  if (!IntField(line, len, 2, r)) return 0;
  return r;
}

}  // namespace

// --- XTAL calibration --------------------------------------------------------

void TestXtal(TStationRecord& w) {
  const auto s = w.Settings();
  SendOnce(w, "PKVZ830");
  if (StopRequested(w)) return;
  CheckTimeout(w, itXTAL, s->XTAL_Timeout, s->XTAL_FailCode, w.FResults.Xtal);
}

void OnXtalReply(TStationRecord& w, const char* line, std::size_t len) {
  const std::int32_t r = ResultField(line, len);
  if (!w.Pending(itXTAL)) return;
  const auto s = w.Settings();
  RunItemVerdict(w, itXTAL, [&] {
    w.FResult = r == kXtalCalibrated ? 1 : 0;
    if (w.FResult == 1) w.FResults.Xtal.Text = SecondsSinceStart(w);
    ReportXtal(w, *s);
  });
}

void ReportXtal(TStationRecord& w, const TestSettings& s) {
  w.FResults.Xtal.Tested = true;
  w.FStep = 0;
  if (w.FResult == 1) {
    w.ClearItem(itXTAL);
    w.FPortWindow->AppendLog("     Pass!!   XTAL Calibration Test : " + SecondsSinceStart(w));
    w.FItemStart = w.Now();
    w.FAwaiting = 0;
  } else {
    w.FFailCode = s.XTAL_FailCode;
    w.FPortWindow->AppendLog("    Fail!!   XTAL Calibration Test.");
    w.FItemMask = 0;
  }
}

// --- RTC check -----------------------------------------------------------------

void TestRtc(TStationRecord& w) {
  const auto s = w.Settings();
  SendOnce(w, "PKVZ601,4609");
  if (StopRequested(w)) return;
  CheckTimeout(w, itRTC, s->RTC_Timeout, s->RTC_FailCode, w.FResults.Rtc);
}

// Judged whenever it arrives while the item is pending, also before the
// item's own turn. A result for an RTC item that is not pending (not
// enabled, or already judged) is ignored: it must neither end the run of
// another item nor restart that item's timeout.
void OnRtcReply(TStationRecord& w, const char* line, std::size_t len) {
  const std::int32_t r = ResultField(line, len);
  const auto s = w.Settings();
  RunItemVerdict(w, itRTC, [&] {
    w.FResult = r == kRtcWorks ? 1 : 0;
    if (w.FResult == 1) w.FResults.Rtc.Text = SecondsSinceStart(w);
    ReportRtc(w, *s);
  });
}

void ReportRtc(TStationRecord& w, const TestSettings& s) {
  w.FResults.Rtc.Tested = true;
  if (w.FResult == 1) {
    w.ClearItem(itRTC);
    w.FPortWindow->AppendLog("     Pass!!   RTC Test  ");
    w.FItemStart = w.Now();
    w.FAwaiting = 0;
  } else {
    w.FFailCode = s.RTC_FailCode;
    w.FPortWindow->AppendLog("    Fail!!   RTC Test.");
    w.FItemMask = 0;
  }
}

}  // namespace veltora
