#include "records/unit_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <utility>

#include "config/ini_file.h"
#include "platform/shown_text.h"
#include "records/unit_tally.h"

namespace veltora {
namespace {

constexpr int kBins = 10;

std::string Fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string Number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

std::string Percent(const std::optional<double>& v) { return v ? Fixed(*v, 1) + "%" : "-"; }

TUnitOutcome OutcomeOf(const TUnitRecord& r) { return UnitOutcome(r.Passed, r.Stopped, r.FailCode, r.StationFault); }

void Count(TYieldRow& row, const TUnitRecord& r) {
  ++row.Units;
  switch (OutcomeOf(r)) {
    case TUnitOutcome::Passed: ++row.Passed; break;
    case TUnitOutcome::Failed: ++row.Failed; break;
    case TUnitOutcome::Stopped: ++row.Stopped; break;
    case TUnitOutcome::StationFault: ++row.StationFaults; break;
  }
}

// Linear interpolation between the closest ranks of sorted values.
double Quantile(const std::vector<double>& sorted, double q) {
  if (sorted.size() == 1) return sorted[0];
  const double pos = q * static_cast<double>(sorted.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(pos));
  const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - static_cast<double>(lo));
}

void Summarize(TDistribution& d) {
  if (d.Values.empty()) return;
  std::vector<double> s = d.Values;
  std::sort(s.begin(), s.end());
  d.Min = s.front();
  d.Max = s.back();
  double sum = 0;
  for (double v : s) sum += v;
  const double mean = sum / static_cast<double>(s.size());
  double sq = 0;
  for (double v : s) sq += (v - mean) * (v - mean);
  d.Mean = mean;
  d.Sigma = s.size() > 1 ? std::sqrt(sq / static_cast<double>(s.size() - 1)) : 0.0;
  d.Median = Quantile(s, 0.5);
  d.P5 = Quantile(s, 0.05);
  d.P95 = Quantile(s, 0.95);
  for (double v : s) d.OutOfLimit += d.Limit.Inside(v) ? 0 : 1;
  d.Bins.assign(kBins, 0);
  d.BinLow = s.front();
  // Values far apart may span more than a double holds; each tenth alone
  // does not.
  const double span = s.back() - s.front();
  d.BinWidth = !(span > 0) ? 1.0 : std::isfinite(span) ? span / kBins : s.back() / kBins - s.front() / kBins;
  for (double v : s) {
    // Clamped as a double: only a number within the bins becomes an int.
    const double pos = (v - d.BinLow) / d.BinWidth;
    const int b = pos >= 0 ? static_cast<int>(std::min(pos, static_cast<double>(kBins - 1))) : 0;
    ++d.Bins[static_cast<std::size_t>(b)];
  }
}

// Slots sort by their number ("COM2" before "COM10").
bool SlotLess(const TYieldRow& a, const TYieldRow& b) {
  auto num = [](const std::string& k) { return k.size() > 3 ? std::atoi(k.c_str() + 3) : 0; };
  return num(a.Key) != num(b.Key) ? num(a.Key) < num(b.Key) : a.Key < b.Key;
}

std::vector<TYieldRow> Rows(const std::map<std::string, TYieldRow>& m) {
  std::vector<TYieldRow> out;
  for (const auto& [key, row] : m) out.push_back(row);
  return out;
}

std::string Pad(const std::string& s, std::size_t w, bool right) {
  if (s.size() >= w) return s;
  return right ? std::string(w - s.size(), ' ') + s : s + std::string(w - s.size(), ' ');
}

// A table with the first column left-aligned and the others right-aligned.
// Station names and fail codes come from the records, which any station of
// the line wrote: every cell is shown as text, controls and all.
std::string Table(std::vector<std::vector<std::string>> rows) {
  for (auto& r : rows)
    for (std::string& cell : r) cell = ShownText(cell);
  std::vector<std::size_t> width;
  for (const auto& r : rows)
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (width.size() <= i) width.push_back(0);
      width[i] = std::max(width[i], r[i].size());
    }
  std::string out;
  for (const auto& r : rows) {
    std::string line;
    for (std::size_t i = 0; i < r.size(); ++i) line += (i ? "  " : "") + Pad(r[i], width[i], i != 0);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

std::string YieldTable(const std::string& first, const std::vector<TYieldRow>& rows) {
  std::vector<std::vector<std::string>> t{{first, "units", "pass", "fail", "stopped", "yield"}};
  for (const TYieldRow& r : rows)
    t.push_back({r.Key, std::to_string(r.Units), std::to_string(r.Passed), std::to_string(r.Failed),
                 std::to_string(r.Stopped), Percent(r.Yield())});
  return Table(std::move(t));
}

std::string DayText(std::int64_t epoch) {
  const std::time_t t = static_cast<std::time_t>(epoch);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

}  // namespace

std::optional<double> TYieldRow::Yield() const {
  return TUnitTally{Passed, Failed, Stopped}.YieldPercent();
}

std::string TLimit::Text() const {
  if (Low && High) return Number(*Low) + " .. " + Number(*High);
  if (Low) return ">= " + Number(*Low);
  if (High) return "<= " + Number(*High);
  return "";
}

bool LimitsFromIni(const std::string& iniPath, TReportLimits& limits) {
  TIniFile ini;
  if (ini.LoadFile(iniPath) != TIniLoadStatus::Loaded) return false;
  try {
    const double cnr = ini.ReadFloat("Basic", "Signal_CNR_Threshold", 40.0f);
    const double dev = ini.ReadFloat("Basic", "Signal_CNR_Dev", 1.0f);
    const double offset = ini.ReadFloat("Basic", "Signal_TCXO_Offset", 2.5f);
    const double drift = ini.ReadFloat("Basic", "Signal_TCXO_Drift", 7.0f);
    limits.CnrMean.Low = cnr;
    limits.CnrSigma.High = dev;
    limits.TcxoOffset = TLimit{-offset, offset};
    limits.TcxoDrift = TLimit{-drift, drift};
    limits.ColdTtff.High = ini.ReadInteger("Basic", "ColdStart_Timeout", 90);
    limits.HotTtff.High = ini.ReadInteger("Extra", "HotStart_Timeout", 10);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

TUnitReport BuildUnitReport(const std::vector<TUnitRecord>& records, const TReportLimits& limits) {
  TUnitReport rep;
  rep.Total.Key = "all";
  std::map<std::string, TYieldRow> stations, slots, days;
  std::map<std::string, int> codes;
  auto dist = [](const char* name, const char* title, const TLimit& limit) {
    TDistribution d;
    d.Name = name;
    d.Title = title;
    d.Limit = limit;
    return d;
  };
  rep.Distributions = {
      dist("cnr_mean", "CNR mean (dB-Hz)", limits.CnrMean),
      dist("cnr_sigma", "CNR sigma (dB-Hz)", limits.CnrSigma),
      dist("cold_ttff", "Cold start TTFF (s)", limits.ColdTtff),
      dist("hot_ttff", "Hot start TTFF (s)", limits.HotTtff),
      dist("tcxo_drift", "TCXO drift", limits.TcxoDrift),
      dist("tcxo_offset", "TCXO offset", limits.TcxoOffset),
  };

  for (const TUnitRecord& r : records) {
    Count(rep.Total, r);
    auto count = [&](std::map<std::string, TYieldRow>& m, const std::string& key) {
      TYieldRow& row = m[key];
      row.Key = key;
      Count(row, r);
    };
    count(stations, r.Station);
    count(slots, r.Port ? "COM" + std::to_string(r.Port) : std::string("N/A"));
    count(days, r.Day.empty() ? DayText(r.EndEpoch) : r.Day);
    if (OutcomeOf(r) == TUnitOutcome::Failed) ++codes[r.FailCode];
    for (TDistribution& d : rep.Distributions) {
      const TMeasuredValue* v = r.Value(d.Name);
      if (!v) continue;
      // A record from another source or an older station may hold an
      // infinity or NaN: it has no place in a mean or a bin.
      if (v->Number && std::isfinite(*v->Number))
        d.Values.push_back(*v->Number);
      else
        ++d.NotNumeric;
    }
  }
  rep.Stations = Rows(stations);
  rep.Slots = Rows(slots);
  std::sort(rep.Slots.begin(), rep.Slots.end(), SlotLess);
  rep.Days = Rows(days);
  int failures = 0;
  for (const auto& [code, n] : codes) {
    rep.Pareto.push_back({code, n, 0, 0});
    failures += n;
  }
  std::stable_sort(rep.Pareto.begin(), rep.Pareto.end(),
                   [](const TParetoRow& a, const TParetoRow& b) { return a.Count > b.Count; });
  double cumulative = 0;
  for (TParetoRow& p : rep.Pareto) {
    p.Share = 100.0 * p.Count / failures;
    cumulative += p.Share;
    p.Cumulative = cumulative;
  }
  for (TDistribution& d : rep.Distributions) Summarize(d);
  return rep;
}

bool BuildUnitReport(IRecordSource& source, const TRecordQuery& q, const TReportLimits& limits, TUnitReport& out,
                     std::string* error) {
  std::vector<TUnitRecord> records;
  if (!source.ForEach(q, [&](const TUnitRecord& r) { records.push_back(r); }, error)) return false;
  out = BuildUnitReport(records, limits);
  out.Source = source.Describe();
  out.Query = q;
  return true;
}

std::string FormatUnitReport(const TUnitReport& rep) {
  std::ostringstream os;
  os << "Unit report: " << (rep.Source.empty() ? std::string("records") : ShownText(rep.Source));
  if (rep.Query.FromEpoch || rep.Query.ToEpoch) {
    os << ", " << (rep.Query.FromEpoch ? DayText(rep.Query.FromEpoch) : std::string("start")) << " to "
       << (rep.Query.ToEpoch ? DayText(rep.Query.ToEpoch - 1) : std::string("now"));
  }
  os << "\n";
  os << "Units " << rep.Total.Units << ", passed " << rep.Total.Passed << ", failed " << rep.Total.Failed
     << ", stopped " << rep.Total.Stopped << ", yield " << Percent(rep.Total.Yield()) << "\n\n";
  os << "Yield per station\n" << YieldTable("station", rep.Stations) << "\n";
  os << "Yield per slot\n" << YieldTable("slot", rep.Slots) << "\n";
  os << "Yield per day\n" << YieldTable("day", rep.Days) << "\n";
  os << "Fail codes (Pareto)\n";
  if (rep.Pareto.empty()) {
    os << "(no failures)\n";
  } else {
    std::vector<std::vector<std::string>> t{{"fail code", "units", "share", "cumulative"}};
    for (const TParetoRow& p : rep.Pareto)
      t.push_back({p.FailCode.empty() ? "(none)" : p.FailCode, std::to_string(p.Count), Fixed(p.Share, 1) + "%",
                   Fixed(p.Cumulative, 1) + "%"});
    os << Table(std::move(t));
  }
  os << "\nMeasurements\n";
  std::vector<std::vector<std::string>> t{
      {"value", "units", "min", "p5", "median", "mean", "sigma", "p95", "max", "limit", "outside", "no number"}};
  for (const TDistribution& d : rep.Distributions) {
    auto n = [](const std::optional<double>& v) { return v ? Number(*v) : std::string("-"); };
    t.push_back({d.Name, std::to_string(d.Values.size()), n(d.Min), n(d.P5), n(d.Median), n(d.Mean), n(d.Sigma),
                 n(d.P95), n(d.Max), d.Limit.Text().empty() ? "-" : d.Limit.Text(), std::to_string(d.OutOfLimit),
                 std::to_string(d.NotNumeric)});
  }
  os << Table(std::move(t));
  for (const TDistribution& d : rep.Distributions) {
    if (d.Values.empty()) continue;
    os << "\n" << d.Title << (d.Limit.Text().empty() ? "" : ", limit " + d.Limit.Text()) << "\n";
    const int most = *std::max_element(d.Bins.begin(), d.Bins.end());
    std::vector<std::vector<std::string>> h;
    for (std::size_t i = 0; i < d.Bins.size(); ++i) {
      const double lo = d.BinLow + d.BinWidth * static_cast<double>(i);
      h.push_back({Number(lo) + " .. " + Number(lo + d.BinWidth), std::to_string(d.Bins[i])});
    }
    std::istringstream lines(Table(std::move(h)));
    std::string line;
    for (std::size_t i = 0; std::getline(lines, line) && i < d.Bins.size(); ++i) {
      const int bar = most > 0 ? (d.Bins[i] * 40 + most - 1) / most : 0;
      os << line << (bar ? "  " + std::string(static_cast<std::size_t>(bar), '#') : std::string()) << "\n";
    }
  }
  return os.str();
}

std::optional<std::int64_t> LocalDayStart(const std::string& date) {
  int y = 0, m = 0, d = 0;
  char extra = 0;
  if (std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &extra) != 3) return std::nullopt;
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_isdst = -1;
  const std::time_t e = std::mktime(&t);
  if (e == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(e);
}

}  // namespace veltora
