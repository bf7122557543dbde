/*
 * Builds the unit report from an IUnitAggregates source and prints it as text. BuildUnitReport
 * folds each grouped tally into the total, per-station, per-slot and per-day yield rows and into
 * two fail-code counts (module and station). It then asks the source for each charted measure's
 * ascending (value, count) pairs and summarizes them into statistics and histogram bins. The
 * in-memory overload wraps records in TMemoryAggregates and also keeps the raw values.
 * FormatUnitReport prints the result as aligned tables, each cell passed through ShownText. Also
 * reads limits from an ini file and converts between epochs and local days.
 */
#include "records/unit_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <tuple>
#include <utility>

#include "config/ini_file.h"
#include "platform/shown_text.h"
#include "records/memory_aggregates.h"
#include "records/report_bins.h"
#include "records/report_measures.h"
#include "records/unit_tally.h"

namespace veltora {
namespace {

std::string Fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Four significant digits with trailing zeros dropped, so 40.0 prints as "40" and 2.5 as "2.5".
std::string Number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

// One decimal and a percent sign, or "-" when the row judged no unit.
std::string Percent(const std::optional<double>& v) { return v ? Fixed(*v, 1) + "%" : "-"; }

// Units takes every group, so it always equals the sum of the four outcome columns; group counts
// are narrowed to int.
void Count(TYieldRow& row, TUnitOutcome outcome, std::int64_t n) {
  const int k = static_cast<int>(n);
  row.Units += k;
  switch (outcome) {
    case TUnitOutcome::Passed: row.Passed += k; break;
    case TUnitOutcome::Failed: row.Failed += k; break;
    case TUnitOutcome::Stopped: row.Stopped += k; break;
    case TUnitOutcome::StationFault: row.StationFaults += k; break;
  }
}

// Failed and StationFault both print as "Fail(code)"; only the table column tells them apart.
std::string VerdictText(const TTallyRow& t) {
  switch (t.Outcome) {
    case TUnitOutcome::Passed: return "Pass";
    case TUnitOutcome::Stopped: return "Stopped";
    case TUnitOutcome::Failed:
    case TUnitOutcome::StationFault: break;
  }
  return "Fail(" + t.FailCode + ")";
}

// A group's units counted into a station's or slot's row, which remembers
// its latest unit.
void CountLatest(TYieldRow& row, const TTallyRow& t) {
  Count(row, t.Outcome, t.Count);
  // The first group always sets the verdict because LastVerdict starts empty. A later group
  // replaces it only when it ends strictly later, so a tie keeps the group seen first.
  if (row.LastVerdict.empty() || t.LastEnd > row.LastEnd) {
    row.LastEnd = t.LastEnd;
    row.LastVerdict = VerdictText(t);
  }
}

// Finite values of one measurement as ascending (value, count) pairs: the
// sums run over the values in ascending order, as over a sorted list.
using TValueCounts = std::vector<std::pair<double, std::int64_t>>;

// The value at a rank (0-based) of the sorted values.
double AtRank(const TValueCounts& v, std::int64_t rank) {
  // Walks the cumulative counts: for {(1,2),(3,1)}, ranks 0 and 1 give 1 and rank 2 gives 3. A
  // rank past the total gives the largest value.
  std::int64_t seen = 0;
  for (const auto& [value, n] : v) {
    seen += n;
    if (rank < seen) return value;
  }
  return v.back().first;
}

// Linear interpolation between the closest ranks of the sorted values.
double Quantile(const TValueCounts& v, std::int64_t n, double q) {
  // Example: for {(1,2),(3,1)}, n=3 and q=0.95 give pos=1.9, a=1 and b=3, so the result is
  // 1+2*0.9=2.8.
  if (n == 1) return v.front().first;
  const double pos = q * static_cast<double>(n - 1);
  const auto lo = static_cast<std::int64_t>(std::floor(pos));
  // Clamped so that q=1 (pos=n-1) does not ask for a rank beyond the last.
  const std::int64_t hi = std::min(lo + 1, n - 1);
  const double a = AtRank(v, lo), b = AtRank(v, hi);
  return a + (b - a) * (pos - static_cast<double>(lo));
}

// v must be ascending, so its front and back are the minimum and maximum. With no values, Count is
// 0 and every optional stays empty.
void Summarize(TDistribution& d, const TValueCounts& v) {
  std::int64_t n = 0;
  for (const auto& [value, k] : v) n += k;
  d.Count = n;
  if (n == 0) return;
  d.Min = v.front().first;
  d.Max = v.back().first;
  double sum = 0;
  // Each value is added once per unit it counts for, so the mean is computed before the squared
  // deviations are taken around it; sigma divides by n-1.
  for (const auto& [value, k] : v)
    for (std::int64_t i = 0; i < k; ++i) sum += value;
  const double mean = sum / static_cast<double>(n);
  double sq = 0;
  for (const auto& [value, k] : v)
    for (std::int64_t i = 0; i < k; ++i) sq += (value - mean) * (value - mean);
  d.Mean = mean;
  // Equal values spread by nothing, whatever the rounding of their mean.
  d.Sigma = n > 1 && *d.Min != *d.Max ? std::sqrt(sq / static_cast<double>(n - 1)) : 0.0;
  d.Median = Quantile(v, n, 0.5);
  d.P5 = Quantile(v, n, 0.05);
  d.P95 = Quantile(v, n, 0.95);
  for (const auto& [value, k] : v) d.OutOfLimit += d.Limit.Inside(value) ? 0 : static_cast<int>(k);
  // Each (value, count) pair lands whole in the bin BinIndex gives it; BinsOutside counts the same
  // units only when they lie outside the limit, so it never exceeds Bins.
  const TBinning bins = ChooseBins(*d.Min, *d.Max, d.Limit, d.Resolution);
  d.BinLow = bins.Low;
  d.BinWidth = bins.Width;
  d.Bins.assign(static_cast<std::size_t>(bins.Count), 0);
  d.BinsOutside.assign(static_cast<std::size_t>(bins.Count), 0);
  for (const auto& [value, k] : v) {
    const auto b = static_cast<std::size_t>(BinIndex(bins, value));
    d.Bins[b] += static_cast<int>(k);
    if (!d.Limit.Inside(value)) d.BinsOutside[b] += static_cast<int>(k);
  }
}

// std::map iteration gives sorted rows: stations by host then folder, slots by host, folder and
// port number, and days by their "YYYY-MM-DD" text, which is date order.
template <class K>
std::vector<TYieldRow> Rows(const std::map<K, TYieldRow>& m) {
  std::vector<TYieldRow> out;
  for (const auto& [key, row] : m) out.push_back(row);
  return out;
}

// Text already at or beyond the width is returned whole, never cut.
std::string Pad(const std::string& s, std::size_t w, bool right) {
  if (s.size() >= w) return s;
  return right ? std::string(w - s.size(), ' ') + s : s + std::string(w - s.size(), ' ');
}

// A table with the first column left-aligned and the others right-aligned.
// Station names and fail codes come from the records, which any station of
// the line wrote: every cell is shown as text, controls and all.
std::string Table(std::vector<std::vector<std::string>> rows) {
  // Cells are made shown text before widths are measured, so the widths fit what is printed.
  for (auto& r : rows)
    for (std::string& cell : r) cell = ShownText(cell);
  std::vector<std::size_t> width;
  for (const auto& r : rows)
    for (std::size_t i = 0; i < r.size(); ++i) {
      // Rows may have different lengths; the column widths grow to cover the longest row.
      if (width.size() <= i) width.push_back(0);
      width[i] = std::max(width[i], r[i].size());
    }
  std::string out;
  for (const auto& r : rows) {
    std::string line;
    // Two spaces separate columns; only the first column is padded on the right.
    for (std::size_t i = 0; i < r.size(); ++i) line += (i ? "  " : "") + Pad(r[i], width[i], i != 0);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

// Station and slot rows name their station by host and folder; the
// station-fault column shows only when some unit failed for the station's
// sake, so a report without any reads as it always did.
std::string YieldTable(const std::string& first, const std::vector<TYieldRow>& rows, bool stationFaults,
                       bool withStation = false, bool withSlot = false) {
  // The station table shows only station and folder, the slot table adds the slot, and the day
  // table shows just the day. The cells below must follow the same order as these headings.
  std::vector<std::string> head;
  if (withStation) head = {"station", "folder"};
  if (withSlot || !withStation) head.push_back(first);
  for (const char* h : {"units", "pass", "fail", "stopped"}) head.push_back(h);
  if (stationFaults) head.push_back("station fault");
  head.push_back("yield");
  std::vector<std::vector<std::string>> t{head};
  for (const TYieldRow& r : rows) {
    std::vector<std::string> line;
    if (withStation) line = {r.Station, r.Folder.empty() ? "-" : r.Folder};
    if (withSlot || !withStation) line.push_back(r.Key);
    for (int n : {r.Units, r.Passed, r.Failed, r.Stopped}) line.push_back(std::to_string(n));
    if (stationFaults) line.push_back(std::to_string(r.StationFaults));
    line.push_back(Percent(r.Yield()));
    t.push_back(std::move(line));
  }
  return Table(std::move(t));
}

// The map gives codes in text order, and stable_sort keeps that order among equal counts. Example:
// {A:1, B:3} gives B 75% (cumulative 75%) and then A 25% (100%). An empty map never reaches the
// division.
std::vector<TParetoRow> Pareto(const std::map<std::string, std::int64_t>& codes) {
  std::vector<TParetoRow> out;
  std::int64_t failures = 0;
  for (const auto& [code, n] : codes) {
    out.push_back({code, static_cast<int>(n), 0, 0});
    failures += n;
  }
  std::stable_sort(out.begin(), out.end(), [](const TParetoRow& a, const TParetoRow& b) { return a.Count > b.Count; });
  double cumulative = 0;
  for (TParetoRow& p : out) {
    p.Share = 100.0 * p.Count / static_cast<double>(failures);
    cumulative += p.Share;
    p.Cumulative = cumulative;
  }
  return out;
}

std::string ParetoTable(const std::vector<TParetoRow>& rows) {
  std::vector<std::vector<std::string>> t{{"fail code", "units", "share", "cumulative"}};
  for (const TParetoRow& p : rows)
    t.push_back({p.FailCode.empty() ? "(none)" : p.FailCode, std::to_string(p.Count), Fixed(p.Share, 1) + "%",
                 Fixed(p.Cumulative, 1) + "%"});
  return Table(std::move(t));
}


}  // namespace

std::optional<double> TYieldRow::Yield() const {
  // Station faults are not passed on, so they count neither for nor against the yield.
  return TUnitTally{Passed, Failed, Stopped}.YieldPercent();
}

std::string TLimit::Text() const {
  // Low -7 and High 7 print as "-7 .. 7".
  if (Low && High) return Number(*Low) + " .. " + Number(*High);
  if (Low) return ">= " + Number(*Low);
  if (High) return "<= " + Number(*High);
  return "";
}

bool LimitsFromIni(const std::string& iniPath, TReportLimits& limits) {
  TIniFile ini;
  if (ini.LoadFile(iniPath) != TIniLoadStatus::Loaded) return false;
  // A throw from the timeout reads leaves the CNR and TCXO limits already set in limits.
  try {
    const double cnr = ini.ReadFloat("Basic", "Signal_CNR_Threshold", 40.0f);
    const double dev = ini.ReadFloat("Basic", "Signal_CNR_Dev", 1.0f);
    const double offset = ini.ReadFloat("Basic", "Signal_TCXO_Offset", 2.5f);
    const double drift = ini.ReadFloat("Basic", "Signal_TCXO_Drift", 7.0f);
    limits.CnrMean.Low = cnr;
    limits.CnrSigma.High = dev;
    // One setting gives a symmetric band: an offset of 2.5 allows -2.5 .. 2.5.
    limits.TcxoOffset = TLimit{-offset, offset};
    limits.TcxoDrift = TLimit{-drift, drift};
    limits.ColdTtff.High = ini.ReadInteger("Basic", "ColdStart_Timeout", 90);
    limits.HotTtff.High = ini.ReadInteger("Extra", "HotStart_Timeout", 10);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::vector<TDistribution> ReportDistributions(const TReportLimits& limits) {
  auto dist = [](const char* name, const char* title, const TLimit& limit) {
    TDistribution d;
    d.Name = name;
    d.Title = title;
    d.Limit = limit;
    d.Resolution = MeasureResolution(name);
    return d;
  };
  // The order here is the order of the measurement table and of the histograms.
  return {
      dist("cnr_mean", "CNR mean (dB-Hz)", limits.CnrMean),
      dist("cnr_sigma", "CNR sigma (dB-Hz)", limits.CnrSigma),
      dist("cold_ttff", "Cold start TTFF (s)", limits.ColdTtff),
      dist("hot_ttff", "Hot start TTFF (s)", limits.HotTtff),
      dist("tcxo_drift", "TCXO drift", limits.TcxoDrift),
      dist("tcxo_offset", "TCXO offset", limits.TcxoOffset),
  };
}

bool BuildUnitReport(IUnitAggregates& source, const TRecordQuery& q, const TReportLimits& limits, TUnitReport& out,
                     std::string* error) {
  // The report is built in a local and moved into out only at the end, so out is left unchanged
  // when a read fails.
  TUnitReport rep;
  rep.Source = source.Describe();
  rep.Query = q;
  rep.Total.Key = "all";
  std::map<std::pair<std::string, std::string>, TYieldRow> stations;
  std::map<std::tuple<std::string, std::string, int>, TYieldRow> slots;
  std::map<std::string, TYieldRow> days;
  std::map<std::string, std::int64_t> codes, stationCodes;
  const bool read = source.Tallies(
      q,
      [&](const TTallyRow& t) {
        Count(rep.Total, t.Outcome, t.Count);
        // operator[] creates a row the first time a key is seen. The key fields are rewritten each
        // time with the same values.
        TYieldRow& st = stations[{t.Station, t.Folder}];
        st.Key = st.Station = t.Station;
        st.Folder = t.Folder;
        CountLatest(st, t);
        TYieldRow& sl = slots[{t.Station, t.Folder, t.Port}];
        // Port 3 gives "COM3"; port 0 (no port) gives "N/A".
        sl.Key = t.Port ? "COM" + std::to_string(t.Port) : std::string("N/A");
        sl.Station = t.Station;
        sl.Folder = t.Folder;
        sl.Port = t.Port;
        CountLatest(sl, t);
        // A record without a day falls back to the start of its quarter: Quarter 4 gives epoch
        // 3600. Since a local day is made of whole quarters, that start falls on the same local
        // day as the end.
        const std::string day = t.Day.empty() ? LocalDayText(t.Quarter * 900) : t.Day;
        TYieldRow& dy = days[day];
        dy.Key = day;
        Count(dy, t.Outcome, t.Count);
        // Passed and stopped units enter neither Pareto. Failures split by outcome into the
        // module's codes and the station's codes.
        if (t.Outcome == TUnitOutcome::Failed) codes[t.FailCode] += t.Count;
        if (t.Outcome == TUnitOutcome::StationFault) stationCodes[t.FailCode] += t.Count;
      },
      error);
  if (!read) return false;
  rep.Stations = Rows(stations);
  rep.Slots = Rows(slots);
  rep.Days = Rows(days);
  rep.Pareto = Pareto(codes);
  rep.StationPareto = Pareto(stationCodes);
  rep.Distributions = ReportDistributions(limits);
  for (TDistribution& d : rep.Distributions) {
    TValueCounts values;
    std::int64_t notNumeric = 0;
    // Each measure is read with its own query; the first read error ends the build with nothing
    // written to out.
    if (!source.MeasureValues(d.Name, q, [&](double v, std::int64_t n) { values.emplace_back(v, n); }, &notNumeric,
                              error))
      return false;
    d.NotNumeric = static_cast<int>(notNumeric);
    Summarize(d, values);
  }
  out = std::move(rep);
  return true;
}

TUnitReport BuildUnitReport(const std::vector<TUnitRecord>& records, const TReportLimits& limits) {
  TMemoryAggregates memory(records);
  TUnitReport rep;
  std::string error;
  // The source has no description, so FormatUnitReport titles the report "records".
  BuildUnitReport(memory, {}, limits, rep, &error);  // memory never fails
  rep.Source.clear();
  // Records in memory are few: keep their values too, in record order.
  for (TDistribution& d : rep.Distributions)
    for (const TUnitRecord& r : records)
      if (const TMeasuredValue* v = r.Value(d.Name); v && v->Number && std::isfinite(*v->Number))
        d.Values.push_back(*v->Number);
  return rep;
}

std::string FormatUnitReport(const TUnitReport& rep) {
  std::ostringstream os;
  os << "Unit report: " << (rep.Source.empty() ? std::string("records") : ShownText(rep.Source));
  // The range is printed only when bounded. Subtracting one second from ToEpoch makes an end at
  // local midnight print the day before it.
  if (rep.Query.FromEpoch || rep.Query.ToEpoch) {
    os << ", " << (rep.Query.FromEpoch ? LocalDayText(rep.Query.FromEpoch) : std::string("start")) << " to "
       << (rep.Query.ToEpoch ? LocalDayText(rep.Query.ToEpoch - 1) : std::string("now"));
  }
  os << "\n";
  os << "Units " << rep.Total.Units << ", passed " << rep.Total.Passed << ", failed " << rep.Total.Failed
     << ", stopped " << rep.Total.Stopped;
  // Station faults add a column to each yield table and a second Pareto, but only when there is at
  // least one.
  const bool faults = rep.Total.StationFaults > 0;
  if (faults) os << ", station faults " << rep.Total.StationFaults;
  os << ", yield " << Percent(rep.Total.Yield()) << "\n\n";
  os << "Yield per station\n" << YieldTable("station", rep.Stations, faults, true) << "\n";
  os << "Yield per slot\n" << YieldTable("slot", rep.Slots, faults, true, true) << "\n";
  os << "Yield per day\n" << YieldTable("day", rep.Days, faults) << "\n";
  os << "Fail codes (Pareto)\n" << (rep.Pareto.empty() ? std::string("(no failures)\n") : ParetoTable(rep.Pareto));
  if (faults)
    os << "\nStation faults (the station failed the unit, not the module)\n" << ParetoTable(rep.StationPareto);
  os << "\nMeasurements\n";
  std::vector<std::vector<std::string>> t{
      {"value", "units", "min", "p5", "median", "mean", "sigma", "p95", "max", "limit", "outside", "no number"}};
  for (const TDistribution& d : rep.Distributions) {
    if (d.Count == 0 && d.NotNumeric == 0) continue;  // an item this station never tested
    auto n = [](const std::optional<double>& v) { return v ? Number(*v) : std::string("-"); };
    t.push_back({d.Name, std::to_string(d.Count), n(d.Min), n(d.P5), n(d.Median), n(d.Mean), n(d.Sigma),
                 n(d.P95), n(d.Max), d.Limit.Text().empty() ? "-" : d.Limit.Text(), std::to_string(d.OutOfLimit),
                 std::to_string(d.NotNumeric)});
  }
  os << Table(std::move(t));
  for (const TDistribution& d : rep.Distributions) {
    // Histograms are printed only for measures that have finite values.
    if (d.Count == 0) continue;
    os << "\n" << d.Title << (d.Limit.Text().empty() ? "" : ", limit " + d.Limit.Text()) << "\n";
    const int most = *std::max_element(d.Bins.begin(), d.Bins.end());
    std::vector<std::vector<std::string>> h;
    for (std::size_t i = 0; i < d.Bins.size(); ++i) {
      const double lo = d.BinLow + d.BinWidth * static_cast<double>(i);
      h.push_back({Number(lo) + " .. " + Number(lo + d.BinWidth), std::to_string(d.Bins[i])});
    }
    // The bin table has no heading row, so its line i is bin i. Each aligned line is read back so
    // its bar can be added after the columns.
    std::istringstream lines(Table(std::move(h)));
    std::string line;
    for (std::size_t i = 0; std::getline(lines, line) && i < d.Bins.size(); ++i) {
      // The fullest bin gets 40 '#' characters, and the division rounds up, so any non-empty bin
      // shows at least one. With most=10, a bin of 1 gets (40+9)/10=4.
      const int bar = most > 0 ? (d.Bins[i] * 40 + most - 1) / most : 0;
      os << line << (bar ? "  " + std::string(static_cast<std::size_t>(bar), '#') : std::string()) << "\n";
    }
  }
  return os.str();
}

// Uses the process's local time zone.
std::string LocalDayText(std::int64_t epoch) {
  const std::time_t t = static_cast<std::time_t>(epoch);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

std::optional<std::int64_t> LocalDayStart(const std::string& date) {
  int y = 0, m = 0, d = 0;
  char extra = 0;
  // An %c match means extra text after the date, giving 4 conversions and a rejection.
  if (std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &extra) != 3) return std::nullopt;
  // Only the month and day ranges are checked. mktime normalizes a day past the month's end, such
  // as 31 in a 30-day month, into the following month.
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  // -1 lets mktime work out whether daylight saving applies to that local midnight.
  t.tm_isdst = -1;
  const std::time_t e = std::mktime(&t);
  if (e == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(e);
}

}  // namespace veltora
