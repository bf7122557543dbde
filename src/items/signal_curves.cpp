#include "items/signal_curves.h"

#include <ctime>
#include <string>

#include "station/station_record.h"
#include "items/drift_log.h"
#include "items/item_procedures.h"
#include "items/receiver_support.h"
#include "items/reply_seams.h"
#include "items/result_log.h"

namespace veltora {
namespace {

constexpr int kChannelGroups = 14;
// A channel that has tracked the satellite this long gives a usable sample.
constexpr std::int32_t kMinTrackCount = 5;

// Appends the sample's line to the drift log when the operator has it on.
// Worker side: a slow disk holds up this port's polling, never the window.
void LogSample(TStationRecord& w, const TCurveSample& sample) {
  TDriftLog* log = w.Station().DriftLog.get();
  if (!log || !log->IsOpen()) return;
  const TStationContext& station = w.Station();
  const std::time_t now = station.WallClock ? static_cast<std::time_t>(station.WallClock()) : std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::locale loc = UserTimeLocale();
  std::string news;
  log->Append(DriftLogLine(w.FPortWindow->PortNumber(), ShortDate(local, loc), LongTime(local, loc),
                           sample.Point.Doppler, sample.Point.Diff, sample.Point.Snr, sample.Point.Phase),
              &news);
  // Once when the log stops taking lines (a full disk), once when it
  // takes them again: in the port log of the sample that found it out.
  if (!news.empty()) w.Post([&w, news] { w.FPortWindow->AppendLog(news); });
}

}  // namespace

// One polling cycle: a set-up query (the measurement on the test satellite,
// or the phase), then the channel query whose report is the sample. The
// cycle is re-sent when no report came within about three seconds, in both
// modes: the measurement has no timeout, so a lost report must not stop it
// for good.
void TestSignalCurves(TStationRecord& w) {
  w.FResendable = 1;
  if (w.FAwaiting != 0) return;
  const auto s = w.Settings();
  if (w.FStage == 0) {
    w.SendCommand("PKVZ801," + std::to_string(s->SVid) + ",400");
    w.FStage = 1;
  } else {
    w.SendCommand("PKVZ651");
  }
  if (!Pause(w, 100)) return;
  w.SendCommand("PKVZ650");
  w.FSentAt = w.Now();
  w.FAwaiting = 1;
}

// "$PKVZ750": 14 groups of satellite, carrier-to-noise, count, Doppler. The
// first group of the test satellite that is tracked (ratio above 0) and has
// been for a while (count 5 or more) is the sample; without one no sample is
// taken and the last group read stays in the fields.
void OnSignalCurveSample(TStationRecord& w, const char* line, std::size_t len) {
  const std::int32_t svid = w.Settings()->SVid;
  for (int g = 0; g < kChannelGroups; ++g) {
    std::int32_t sat = 0, snr = 0, count = 0, doppler = 0;
    if (!IntField(line, len, 4 * g + 1, sat) || !IntField(line, len, 4 * g + 2, snr) ||
        !IntField(line, len, 4 * g + 3, count) || !IntField(line, len, 4 * g + 4, doppler))
      return;  // a group the report does not carry
    w.FDrift.FCurveSnr = snr;
    w.FDrift.FCurveDoppler = doppler;
    if (sat == svid && snr > 0 && count >= kMinTrackCount) {
      // Reports that arrive after the measurement ended draw nothing more.
      if (!w.Pending(itSignalCurves)) return;
      if (const auto sample = CurveStatistics(w)) LogSample(w, *sample);
      return;
    }
  }
}

// "$PKVZ751" while the curves run: the phase of the next sample. The next
// cycle sets the measurement up again.
void OnPhaseSample(TStationRecord& w, const char* line, std::size_t len) {
  std::int32_t phase = 0;
  IntField(line, len, 1, phase);
  w.FDrift.FCurvePhase = phase;
  w.FStage = 0;
}

std::optional<TCurveSample> CurveStatistics(TStationRecord& w) {
  std::optional<TCurveSample> taken;
  RunVerdict(w, [&] {
    // The mode is read here, in the window thread where the menu changes.
    const bool tenMinutes = w.Station().CurvesTenMinutes.load();
    TCurveSample sample = TakeCurveSample(w.FDrift, tenMinutes);
    w.FPortWindow->AddCurveSample(sample.Point, sample.Histogram);
    for (const std::string& l : sample.Log) w.FPortWindow->AppendLog(l);
    // The measurement is complete. The curves are the last item of both
    // orders, so every item before them has passed: the main loop ends as
    // after a pass, and the end-phase items (logger, GIO, custom ROM) still
    // run. A run of the curves alone passes.
    if (sample.Complete && w.Pending(itSignalCurves)) {
      w.ClearItem(itSignalCurves);
      w.FResult = 1;
    }
    taken = std::move(sample);
  });
  return taken;
}

}  // namespace veltora
