// The report over unit records: yield per station, slot and day, the
// Pareto of fail codes, and the distributions of the main measurements
// against their limits. Reads any IRecordSource (the station's SQLite file,
// a line database), so every source gives the same report.
//
// Yield counts finished units: a run the operator stopped ("Abort") is
// listed as stopped and left out of the yield, as the module was not judged.
//
// Plain functions on plain data; no locks, no I/O besides the source.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/record_store.h"
#include "records/unit_aggregates.h"

namespace veltora {

struct TYieldRow {
  std::string Key;  // station, "COM3", or "2026-12-13"
  // Stations and slots: which station (host and folder) and slot (0 for a
  // station's row) the row counts.
  std::string Station, Folder;
  int Port = 0;
  std::int64_t LastEnd = 0;   // end of the latest unit counted
  std::string LastVerdict;    // its verdict: "Pass", "Fail(CODE)", "Stopped"
  int Units = 0;
  int Passed = 0;
  int Failed = 0;
  int Stopped = 0;
  int StationFaults = 0;  // failed for the station's sake: out of the yield
  // Passed / (Passed + Failed), in percent; empty when nothing was judged.
  std::optional<double> Yield() const;
};

struct TParetoRow {
  std::string FailCode;
  int Count = 0;
  double Share = 0;       // percent of all failures
  double Cumulative = 0;  // percent, this row and the ones above it
};

// A measurement's limit: value must lie within [Low, High] (either open).
struct TLimit {
  std::optional<double> Low;
  std::optional<double> High;
  bool Inside(double v) const { return (!Low || v >= *Low) && (!High || v <= *High); }
  std::string Text() const;  // ">= 40", "<= 90", "-7 .. 7", "" when none
};

struct TDistribution {
  std::string Name;   // value name in the records ("cnr_mean")
  std::string Title;  // heading ("CNR mean (dB-Hz)")
  TLimit Limit;
  std::vector<double> Values;  // built from records in memory: every finite number, in record order
  int NotNumeric = 0;          // values that were texts ("Timeout(90)") or not finite
  // Summary over Values (empty when there are none).
  std::optional<double> Min, Max, Mean, Sigma, Median, P5, P95;
  std::int64_t Count = 0;       // finite numbers (Values may be left empty at scale)
  double Resolution = 0;        // the step the values come in (0.1 dB-Hz, 1 s); 0 when unknown
  int OutOfLimit = 0;
  // Bins of BinWidth from BinLow; BinsOutside counts the part of each bin
  // outside the limit.
  std::vector<int> Bins, BinsOutside;
  double BinLow = 0, BinWidth = 0;
};

// Limits for the distributions; empty when the settings are not known.
struct TReportLimits {
  TLimit CnrMean, CnrSigma, ColdTtff, HotTtff, TcxoDrift, TcxoOffset;
};
// The limits of a station's Veltora.ini ([Basic] Signal_CNR_Threshold,
// Signal_CNR_Dev, Signal_TCXO_Offset, Signal_TCXO_Drift, ColdStart_Timeout;
// [Extra] HotStart_Timeout); false when the file cannot be read (limits stay
// empty).
bool LimitsFromIni(const std::string& iniPath, TReportLimits& limits);

struct TUnitReport {
  std::string Source;
  TRecordQuery Query;
  TYieldRow Total;
  std::vector<TYieldRow> Stations, Slots, Days;  // sorted by key (slots by number)
  std::vector<TParetoRow> Pareto;                // the modules' fail codes, most frequent first
  std::vector<TParetoRow> StationPareto;         // units the station failed (line database away, log unwritable)
  // Stations by host and folder; slots by station, then number.
  std::vector<TDistribution> Distributions;      // CNR mean, CNR sigma, cold TTFF, hot TTFF, TCXO drift, offset
};

// The report from the source's aggregates: memory grows with stations,
// slots, days and distinct values, never with the units. False on a read
// error, with *error.
bool BuildUnitReport(IUnitAggregates& source, const TRecordQuery& q, const TReportLimits& limits,
                     TUnitReport& out, std::string* error);
// The same from records already read (tests, other sources).
TUnitReport BuildUnitReport(const std::vector<TUnitRecord>& records, const TReportLimits& limits);

// The report as text tables, lines ending in "\n".
std::string FormatUnitReport(const TUnitReport& report);

// "2026-12-13" as local midnight in epoch seconds; empty when not a date.
std::optional<std::int64_t> LocalDayStart(const std::string& date);
// The local day of an epoch, "2026-12-13".
std::string LocalDayText(std::int64_t epoch);

}  // namespace veltora
