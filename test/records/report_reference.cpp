/*
 * Computes the unit report directly from a list of unit records, holding every value in memory.
 * One pass counts each record into the total, per-station, per-slot and per-day tallies, counts
 * the fail codes of failed units, and collects each of six named measures' finite numbers. A
 * second pass sorts each measure's values and derives its statistics and out-of-limit count.
 */
#include "report_reference.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "records/unit_tally.h"

namespace veltora::testing {
namespace {

void Count(TReferenceTally& t, const TUnitRecord& r) {
  ++t.Units;
  switch (UnitOutcome(r.Passed, r.Stopped, r.FailCode)) {
    case TUnitOutcome::Passed: ++t.Passed; break;
    case TUnitOutcome::Stopped: ++t.Stopped; break;
    default: ++t.Failed; break;
  }
}

// Linear interpolation between neighbours; e.g. {1,2,3,4,5}, q=0.95: pos=3.8, lo=3, hi=4, result
// 4.8. The caller never passes an empty list.
double Quantile(const std::vector<double>& sorted, double q) {
  if (sorted.size() == 1) return sorted[0];
  const double pos = q * static_cast<double>(sorted.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(pos));
  const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - static_cast<double>(lo));
}

std::string DayText(std::int64_t epoch) {
  const std::time_t t = static_cast<std::time_t>(epoch);
  std::tm local{};
  // The day is taken in the local time zone.
  localtime_r(&t, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

}  // namespace

TReferenceReport ReferenceReport(const std::vector<TUnitRecord>& records, const TReportLimits& limits) {
  TReferenceReport rep;
  const char* names[] = {"cnr_mean", "cnr_sigma", "cold_ttff", "hot_ttff", "tcxo_drift", "tcxo_offset"};
  const TLimit lims[] = {limits.CnrMean,  limits.CnrSigma,  limits.ColdTtff,
                         limits.HotTtff,  limits.TcxoDrift, limits.TcxoOffset};
  std::vector<std::vector<double>> values(6);
  rep.Measures.resize(6);
  for (const TUnitRecord& r : records) {
    Count(rep.Total, r);
    Count(rep.Hosts[r.Station], r);
    // Port 0 goes under "N/A".
    Count(rep.Slots[r.Port ? "COM" + std::to_string(r.Port) : std::string("N/A")], r);
    Count(rep.Days[r.Day.empty() ? DayText(r.EndEpoch) : r.Day], r);
    // Stopped and passed units add no fail code.
    if (UnitOutcome(r.Passed, r.Stopped, r.FailCode) == TUnitOutcome::Failed) ++rep.Codes[r.FailCode];
    for (int i = 0; i < 6; ++i) {
      const TMeasuredValue* v = r.Value(names[i]);
      // A record without this measure counts neither as a value nor as not numeric.
      if (!v) continue;
      if (v->Number && std::isfinite(*v->Number))
        values[i].push_back(*v->Number);
      else
        ++rep.Measures[i].NotNumeric;
    }
  }
  for (int i = 0; i < 6; ++i) {
    TReferenceMeasure& m = rep.Measures[i];
    std::vector<double> s = values[i];
    m.Count = s.size();
    // With no values, every optional statistic stays unset.
    if (s.empty()) continue;
    std::sort(s.begin(), s.end());
    m.Min = s.front();
    m.Max = s.back();
    double sum = 0;
    for (double v : s) sum += v;
    const double mean = sum / static_cast<double>(s.size());
    double sq = 0;
    for (double v : s) sq += (v - mean) * (v - mean);
    m.Mean = mean;
    // Sample sigma divides by n-1; a single value gives 0.
    m.Sigma = s.size() > 1 ? std::sqrt(sq / static_cast<double>(s.size() - 1)) : 0.0;
    m.Median = Quantile(s, 0.5);
    m.P5 = Quantile(s, 0.05);
    m.P95 = Quantile(s, 0.95);
    for (double v : s) m.OutOfLimit += lims[i].Inside(v) ? 0 : 1;
  }
  return rep;
}

}  // namespace veltora::testing
