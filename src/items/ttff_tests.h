// Cold and hot start time to first fix. The procedures (TestColdStart,
// TestHotStart, item_procedures.h) and OnFix (receiver_hooks.h) run in the
// worker thread; the reports run in the window thread through RunVerdict.
#pragma once

namespace veltora {

class TStationRecord;
struct TestSettings;

// The pause between a passed cold start and the hot start's restart, so the
// module keeps what it learnt from its first fix.
inline constexpr int kHotStartPauseMs = 30000;

// With GlonassFix set a fix counts only when the last "$GNGSA" lists a
// GLONASS satellite (65..99) as used and a GLONASS satellite (65..99) is
// received with a carrier-to-noise ratio from 1 to 59.
bool GlonassInFix(const TStationRecord& w);

// Window thread.
void ReportColdStart(TStationRecord& w, const TestSettings& s);
void ReportHotStart(TStationRecord& w);

}  // namespace veltora
