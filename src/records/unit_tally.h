// The one rule for counting units, shared by the console's slot band,
// station line and Pareto and by `veltora report`, so both give the same
// numbers for the same runs.
//
// A run the operator ended (Stop, or closing its port window) finishes with
// the fail code "Abort": the module was not judged, so the run is counted
// apart, as stopped, and left out of the yield and the fail codes. Units per
// hour count judged units over at least kRateMinWindowSeconds, so the first
// minutes of a session do not read as thousands per hour.
//
// Plain data and free functions; no locks.
#pragma once

#include <optional>
#include <string_view>

namespace veltora {

inline constexpr std::string_view kStoppedFailCode = "Abort";
inline constexpr double kRateMinWindowSeconds = 600;

// StationFault: the unit failed for the station's sake (the line database
// away, the test log unwritable), not the module's: reports keep it out of
// the yield and apart in the Pareto.
enum class TUnitOutcome { Passed, Failed, Stopped, StationFault };

// stopped: the run was asked to stop (a record's flag; the console, which
// sees only the code, passes true for "Abort").
TUnitOutcome UnitOutcome(bool passed, bool stopped, std::string_view failCode);
// A record's outcome: a failed, unstopped unit with a station fault counts
// as that.
TUnitOutcome UnitOutcome(bool passed, bool stopped, std::string_view failCode, std::string_view stationFault);

struct TUnitTally {
  int Passed = 0;
  int Failed = 0;
  int Stopped = 0;
  int StationFaults = 0;

  void Add(TUnitOutcome outcome);
  int Judged() const { return Passed + Failed; }
  int Units() const { return Passed + Failed + Stopped + StationFaults; }
  // Passed of judged, in percent; empty while nothing was judged.
  std::optional<double> YieldPercent() const;
};

// Judged units per hour over elapsedSeconds, never over less than the
// minimum window.
double UnitsPerHour(int judged, double elapsedSeconds);

}  // namespace veltora
