/*
 * Runs the channel test on the worker in stages held in FStage. TestChannel sends a set-up command
 * and then a report request. OnChannelReport moves the stage on and judges each report with
 * ChannelCheck. ReportChannel records the pass. Stage 1 judges channels 0 to 5; a pass sets stage
 * 2, which sends the second set-up; stage 3 judges channels 6 to 13. A timeout counted from
 * FItemStart ends the item at any stage.
 */
#include "items/channel_tests.h"

#include "items/cnr_chart.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "items/item_procedures.h"
#include "items/receiver_support.h"
#include "items/reply_seams.h"

namespace veltora {
namespace {

std::string TimeoutText(std::int32_t seconds) { return "Timeout(" + std::to_string(seconds) + ")"; }


}  // namespace

std::array<SatEntry, kFirstHalfChannels>& ChannelSave(TStationRecord& w) { return w.FChannelSave; }

void TestChannel(TStationRecord& w) {
  const auto s = w.Settings();
  const std::string sv = std::to_string(static_cast<int>(s->SVid));
  w.FResendable = w.ModuleRun() ? 0 : 1;
  // The signal-curves measurement owns the channel report while its menu
  // is checked: the channel item then only waits for its timeout.
  if (!w.ModuleRun() && !w.Station().SignalCurves.load()) {
    if (w.FAwaiting == 0 && w.FStage == 0) {
      RunVerdict(w, [&w] { ReportHeader(w); });
      w.SendCommand("PKVZ220,1000");
      if (!Pause(w, 100)) return;
      w.SendCommand("PKVZ802");
      w.SendCommand("PKVZ800," + sv + ",1");
      w.FSentAt = w.Now();
      if (!Pause(w, 1000)) return;
    }
    if (w.FAwaiting == 0 && w.FStage == 2) {
      w.SendCommand("PKVZ800," + sv + ",3");
      w.FSentAt = w.Now();
    }
    // Asks for a report only while none is awaited; FAwaiting stays 1 until the reply handler
    // clears it, so the request is not repeated on every pass.
    if (w.FAwaiting == 0) {
      w.SendCommand("PKVZ650");
      w.FSentAt = w.Now();
      w.FAwaiting = 1;
    }
  }
  // The sum is taken in 64 bits, so a large timeout setting cannot overflow it.
  if (static_cast<std::int64_t>(w.Now()) >=
      static_cast<std::int64_t>(w.FItemStart) + s->Channel_Timeout) {
    RunItemTimeout(w, itChannel, [&] {
      w.FResults.Channel.Tested = true;
      w.FResults.Channel.Text = TimeoutText(s->Channel_Timeout);
      w.FFailCode = s->Channel_FailCode;
    });
  }
}

bool ChannelCheck(TStationRecord& w, const char* line, std::size_t len, TChannelHalf half) {
  bool ok = true;
  w.FGpsSats.fill({});
  w.FGlonassSats.fill({});
  // The GPS slots get Ids 1 to 14, so each channel with a height above 0 is drawn. The zeroed
  // GLONASS slots are never drawn.
  for (std::size_t i = 0; i < w.FGpsSats.size(); ++i) w.FGpsSats[i].Id = static_cast<std::int32_t>(i + 1);

  const int first = half == TChannelHalf::First ? 0 : kFirstHalfChannels;
  const int last = half == TChannelHalf::First ? kFirstHalfChannels : kChannelGroups;
  int cnrLo = INT_MAX, cnrHi = INT_MIN, dopplerLo = INT_MAX, dopplerHi = INT_MIN;
  for (int ch = first; ch < last; ++ch) {
    // Group ch: satellite, carrier-to-noise (c1), count (c2), Doppler (c3).
    std::int32_t c1 = 0, c2 = 0, c3 = 0;
    // Channel ch's group starts at field 4*ch+1. For ch 6 that means fields 26, 27 and 28 are
    // read.
    if (!IntField(line, len, 4 * ch + 2, c1) || !IntField(line, len, 4 * ch + 3, c2) ||
        !IntField(line, len, 4 * ch + 4, c3)) {
      ok = false;  // a channel the report does not carry cannot pass
      break;
    }
    if (c2 < kChannelMinCount) ok = false;
    // A carrier-to-noise of 45 gives a bar of 42. Values below 3 are kept unchanged, so a bar
    // never goes negative.
    w.FGpsSats[static_cast<std::size_t>(ch)].Cnr = c1 >= 3 ? c1 - 3 : c1;
    cnrLo = std::min(cnrLo, c1);
    cnrHi = std::max(cnrHi, c1);
    dopplerLo = std::min(dopplerLo, c3);
    dopplerHi = std::max(dopplerHi, c3);
  }
  if (ok) {
    // Skipped after a break, when the bounds may still be INT_MAX and INT_MIN. Values from 40 to
    // 44 (spread 4) pass; values from 40 to 45 (spread 5) fail.
    if (static_cast<std::int64_t>(cnrHi) - cnrLo >= kChannelCnrSpread) ok = false;
    if (static_cast<std::int64_t>(dopplerHi) - dopplerLo >= kChannelDopplerSpread) ok = false;
  }

  // The second half copies the saved slots back over the slots zeroed above, so the chart shows
  // all 14 channels.
  auto& save = ChannelSave(w);
  if (half == TChannelHalf::First)
    std::copy_n(w.FGpsSats.begin(), kFirstHalfChannels, save.begin());
  else
    std::copy_n(save.begin(), kFirstHalfChannels, w.FGpsSats.begin());

  const std::vector<TCnrBar> bars = CnrBars(w.FGpsSats, w.FGlonassSats);
  RunVerdict(w, [&] { w.FPortWindow->SetCnrBars(bars); });
  return ok;
}

void OnChannelReport(TStationRecord& w, const char* line, std::size_t len) {
  // FAwaiting is already 0. Only the channel item, as the current item,
  // may step its stages: a stray report must not move another item's.
  if ((w.FItemMask.load() & 0x3F) != itChannel) return;
  // From stage 0 the stage becomes 1, and from 2 it becomes 3. A failed half leaves an odd stage,
  // so later reports judge the same half again until the timeout.
  if (w.FStage % 2 == 0) ++w.FStage;  // a report after each set-up command
  if (w.FStage == 1) {
    if (ChannelCheck(w, line, len, TChannelHalf::First)) w.FStage = 2;
  } else if (w.FStage == 3) {
    if (ChannelCheck(w, line, len, TChannelHalf::Second))
      RunItemVerdict(w, itChannel, [&] { ReportChannel(w); });
  }
}

void OnModuleChannel(TStationRecord& w, const char*, std::size_t) {
  // In a module run, any channel report passes the item at once.
  RunItemVerdict(w, itChannel, [&] { ReportChannel(w); }, kModuleReportPurge);
}

void ReportChannel(TStationRecord& w) {
  w.FResults.Channel.Tested = true;
  w.FResults.Channel.Text = std::to_string(w.Now() - w.FItemStart);
  w.FPortWindow->AppendLog("     Pass!!   All Channel OK!!(" + w.FResults.Channel.Text + " secs)");
  w.ClearItem(itChannel);
  // Restarts the clock, so the next item's timeout counts from this pass.
  w.FItemStart = w.Now();
  w.FAwaiting = 0;
  w.FResult = 1;
}

}  // namespace veltora
