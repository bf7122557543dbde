/*
 * Turns a run's pass flag, stop flag, fail code and station fault into one outcome, counts
 * outcomes in a tally, and derives the yield and the hourly rate from those counts.
 */
#include "records/unit_tally.h"

#include <algorithm>

namespace veltora {

TUnitOutcome UnitOutcome(bool passed, bool stopped, std::string_view failCode) {
  if (passed) return TUnitOutcome::Passed;
  // The stop flag alone is not enough: a stopped run whose fail code is not "Abort" still counts
  // as Failed.
  return stopped && failCode == kStoppedFailCode ? TUnitOutcome::Stopped : TUnitOutcome::Failed;
}

TUnitOutcome UnitOutcome(bool passed, bool stopped, std::string_view failCode, std::string_view stationFault) {
  const TUnitOutcome o = UnitOutcome(passed, stopped, failCode);
  // A station fault only replaces Failed, so passed and stopped runs keep their outcome.
  return o == TUnitOutcome::Failed && !stationFault.empty() ? TUnitOutcome::StationFault : o;
}

void TUnitTally::Add(TUnitOutcome outcome) {
  switch (outcome) {
    case TUnitOutcome::Passed: ++Passed; break;
    case TUnitOutcome::Failed: ++Failed; break;
    case TUnitOutcome::Stopped: ++Stopped; break;
    case TUnitOutcome::StationFault: ++StationFaults; break;
  }
}

std::optional<double> TUnitTally::YieldPercent() const {
  if (Judged() == 0) return std::nullopt;
  return 100.0 * Passed / Judged();
}

double UnitsPerHour(int judged, double elapsedSeconds) {
  // Example: 30 judged units after 300 s give 30 * 3600 / 600 = 180 per hour, not 360.
  return judged * 3600.0 / std::max(elapsedSeconds, kRateMinWindowSeconds);
}

}  // namespace veltora
