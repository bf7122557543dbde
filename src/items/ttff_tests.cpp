/*
 * Measures cold and hot start time to first fix. The worker calls TestColdStart or TestHotStart
 * repeatedly: the first call (FAwaiting 0) prints the header, sends the restart commands with
 * pauses and arms the clock, and every call checks the item's timeout against FItemStart. OnFix,
 * fed by the RMC parser, passes the item only while FStage is 1, through RunItemVerdict and the
 * window-thread reports. The reports clear FAwaiting and FStage and restart FItemStart, so the
 * next item's timing begins at the verdict.
 */
#include "items/ttff_tests.h"

#include <string>

#include "station/station_record.h"
#include "items/item_procedures.h"
#include "items/receiver_hooks.h"
#include "items/receiver_support.h"

namespace veltora {
namespace {

// Compared in 64 bits so FItemStart plus a large timeout cannot overflow; with FItemStart 100 and
// a timeout of 60 it is timed out from Now() 160 on.
bool TimedOut(const TStationRecord& w, std::int32_t seconds) {
  return static_cast<std::int64_t>(w.Now()) >= static_cast<std::int64_t>(w.FItemStart) + seconds;
}

// From here on the fix handler passes valid fixes to OnFix; nothing the
// module said before its restart may count.
void ArmTtffClock(TStationRecord& w) {
  // FAwaiting 1 makes later calls of the procedure skip the command sequence and only check the
  // timeout.
  w.FAwaiting = 1;
  w.FSentAt = w.Now();
  if (w.FPort) w.FPort->Purge(PurgeRx);
  w.FLines.Clear();
  // FStage 1 is the guard OnFix reads; it is set last, after the receive buffer and the collected
  // lines are emptied.
  w.FStage = 1;
}

// The same GLONASS number range as the satellites-in-view and active-satellites parsers use.
bool IsGlonass(std::int32_t id) { return id >= 65 && id <= 99; }

}  // namespace

void TestColdStart(TStationRecord& w) {
  const auto s = w.Settings();
  w.FResendable = 0;
  // A Pause that returns false ends the call before the clock is armed, so FAwaiting stays 0.
  if (w.FAwaiting == 0) {
    RunVerdict(w, [&w] { ReportHeader(w); });
    w.SendCommand("PKVZ103");
    if (!Pause(w, 1000)) return;
    w.SendCommand("PKVZ809");
    if (!Pause(w, 100)) return;
    w.SendCommand("PKVZ220,1000");
    if (!Pause(w, 100)) return;
    ArmTtffClock(w);
  }
  if (TimedOut(w, s->ColdStart_Timeout)) {
    RunItemTimeout(w, itColdStart, [&] {
      const std::string t = std::to_string(s->ColdStart_Timeout);
      w.FResults.ColdTtff.Tested = true;
      // With GlonassFix both the text and the fail code carry "(Glonass)"; a timeout of 120 gives
      // "Timeout(Glonass)(120)".
      if (s->GlonassFix) {
        w.FResults.ColdTtff.Text = "Timeout(Glonass)(" + t + ")";
        w.FFailCode = s->ColdStart_FailCode + "(Glonass)";
      } else {
        w.FResults.ColdTtff.Text = "Timeout(" + t + ")";
        w.FFailCode = s->ColdStart_FailCode;
      }
    });
  }
}

void TestHotStart(TStationRecord& w) {
  const auto s = w.Settings();
  w.FResendable = 0;
  if (w.FAwaiting == 0) {
    RunVerdict(w, [&w] { ReportHeader(w); });
    w.SendCommand("PJRC101");
    if (!Pause(w, 1000)) return;
    w.SendCommand("PKVZ220,1000");
    if (!Pause(w, 100)) return;
    // No pause follows this command; the clock is armed right after it is sent.
    w.SendCommand("PKVZ314,0,1,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0");
    ArmTtffClock(w);
  }
  if (TimedOut(w, s->HotStart_Timeout)) {
    RunItemTimeout(w, itHotStart, [&] {
      w.FResults.HotTtff.Tested = true;
      w.FResults.HotTtff.Text = "Timeout(" + std::to_string(s->HotStart_Timeout) + ")";
      w.FFailCode = s->HotStart_FailCode;
    });
  }
}

bool GlonassInFix(const TStationRecord& w) {
  bool used = false;
  // Unused entries hold 0, which is outside 65..99 and never counts as used.
  for (std::int32_t id : w.FGlonassUsed) used = used || IsGlonass(id);
  bool received = false;
  for (const SatEntry& sat : w.FGlonassSats)
    received = received || (IsGlonass(sat.Id) && sat.Cnr >= 1 && sat.Cnr <= 59);
  return used && received;
}

void OnFix(TStationRecord& w) {
  // The guard is read again here, not only when the chunk was routed: a
  // second RMC line of the same chunk must not pass the hot start with the
  // cold start's fix.
  if (w.FStage != 1) return;
  const auto s = w.Settings();
  const ItemMask mask = w.FItemMask.load();
  // The cold start branch runs only when the mask's bits under 0x7F equal itColdStart exactly, so
  // any other pending item among those bits keeps the fix from counting.
  if ((mask & 0x7F) == itColdStart) {
    if (s->GlonassFix && !GlonassInFix(w)) return;  // a fix without GLONASS does not count
    // False when the item was no longer pending, e.g. after a Stop; then the hot start is not
    // prepared either.
    if (!RunItemVerdict(w, itColdStart, [&] { ReportColdStart(w, *s); })) return;
    if (!w.Pending(itHotStart)) return;
    // Only this port's worker waits; the hot start's time counts from here.
    if (!Pause(w, kHotStartPauseMs)) return;
    // Set after the pause, so the hot start TTFF leaves out the 30 seconds the report's own reset
    // of FItemStart would have included.
    w.FItemStart = w.Now();
    if (w.FPort) w.FPort->Purge(PurgeAll);
  } else if ((mask & 0xFF) == itHotStart) {
    RunItemVerdict(w, itHotStart, [&] { ReportHotStart(w); });
  }
}

void ReportColdStart(TStationRecord& w, const TestSettings& s) {
  ResultCell& cell = w.FResults.ColdTtff;
  cell.Tested = true;
  // TTFF is Now() minus FItemStart, in the seconds the timeout uses: start 1000, fix at 1042 gives
  // "42", or "42(Glonass)".
  cell.Text = std::to_string(w.Now() - w.FItemStart) + (s.GlonassFix ? "(Glonass)" : "");
  w.FPortWindow->AppendLog(std::string("     Pass!!   Cold Start TTFF") +
                           (s.GlonassFix ? "(Glonass)" : "") + " : " + cell.Text);
  w.ClearItem(itColdStart);
  w.FAwaiting = 0;
  w.FResult = 1;
  // FStage 0 closes the fix guard, so a second RMC line cannot pass the item again.
  w.FStage = 0;
  w.FItemStart = w.Now();
}

void ReportHotStart(TStationRecord& w) {
  ResultCell& cell = w.FResults.HotTtff;
  cell.Tested = true;
  cell.Text = std::to_string(w.Now() - w.FItemStart);
  w.FPortWindow->AppendLog("     Pass!!   Hot Start TTFF : " + cell.Text);
  w.ClearItem(itHotStart);
  w.FItemStart = w.Now();
  w.FAwaiting = 0;
  w.FResult = 1;
  w.FStage = 0;
}

}  // namespace veltora
