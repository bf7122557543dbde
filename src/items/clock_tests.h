// XTAL calibration and RTC check: two short command-and-reply items that
// ask the module to check its crystal and its real-time clock. The
// procedures (TestXtal, TestRtc, item_procedures.h) and the reply handlers
// (OnXtalReply, OnRtcReply, reply_seams.h) run in the worker thread; the
// Report... operations run in the window thread through RunItemVerdict while
// the worker waits. A result for an item that is no longer pending changes
// nothing: a Stop or an earlier failure keeps its outcome.
#pragma once

#include <cstdint>

namespace veltora {

class TStationRecord;
struct TestSettings;

// The module's words for success: "$PKVZ830,1,1" and "$PKVZ701,4609,3".
inline constexpr std::int32_t kXtalCalibrated = 1;
inline constexpr std::int32_t kRtcWorks = 3;

// Window thread; FResult already holds the verdict.
void ReportXtal(TStationRecord& w, const TestSettings& s);
void ReportRtc(TStationRecord& w, const TestSettings& s);

}  // namespace veltora
