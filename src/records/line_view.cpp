/*
 * Builds the line page's JSON by hand. JsonString and JsonNumber render every text and number, and
 * the row, distribution and run helpers build nested objects. LineJson assembles the day-range
 * report with per-hour rates, slot flags, Paretos, distributions and number ranges. CapabilityOf
 * and SlotWellBelow derive the Cp/Cpk values and the well-below flag. Units per hour come from the
 * last-hour report when one is given, matched row by row on station, folder and port; otherwise
 * they come from the judged units over the queried range, up to Now.
 */
#include "records/line_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "records/unit_tally.h"

namespace veltora {
namespace {

void Hex4(std::string& out, unsigned v) {
  char buf[8];
  // The mask is harmless here: every caller passes a value below 0x10000 (ASCII controls and
  // markup, C1 controls, U+2028/2029).
  std::snprintf(buf, sizeof buf, "\\u%04X", v & 0xFFFF);
  out += buf;
}

// Length of the valid UTF-8 sequence at s[i], or 0 (overlong forms,
// surrogates and values beyond U+10FFFF are not valid).
std::size_t Utf8Length(std::string_view s, std::size_t i, unsigned* cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned c = b(0);
  std::size_t n = 0;
  unsigned v = 0, min = 0;
  // Lead bytes 0xC0, 0xC1 and those above 0xF4 are refused outright. The min check catches the
  // remaining overlong forms: E0 80 80 decodes to 0, which is below 0x800.
  if (c >= 0xC2 && c <= 0xDF) n = 2, v = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, v = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, v = c & 0x07, min = 0x10000;
  else return 0;
  // A sequence cut off by the end of the text is invalid, which also keeps b(k) inside s.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(k) & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

// An empty optional becomes null. A value goes through JsonNumber, so a non-finite one is null
// too.
std::string Opt(const std::optional<double>& v) { return v ? JsonNumber(*v) : "null"; }

// Epochs of zero or less mean no time and render as null.
std::string UtcOrNull(std::int64_t epoch) { return epoch > 0 ? JsonString(UtcText(epoch)) : "null"; }

// The object is left open so callers can append fields (slots, wellBelow) and close it themselves.
std::string RowJson(const TYieldRow& r, double perHour) {
  std::string o = "{\"station\":" + JsonString(r.Station) + ",\"folder\":" + JsonString(r.Folder) +
                  ",\"port\":" + std::to_string(r.Port) + ",\"units\":" + std::to_string(r.Units) +
                  ",\"passed\":" + std::to_string(r.Passed) + ",\"failed\":" + std::to_string(r.Failed) +
                  ",\"stopped\":" + std::to_string(r.Stopped) + ",\"stationFaults\":" + std::to_string(r.StationFaults) +
                  ",\"yield\":" + Opt(r.Yield()) +
                  ",\"perHour\":" + JsonNumber(perHour) +
                  ",\"lastEnd\":" + UtcOrNull(r.LastEnd) + ",\"lastVerdict\":" + JsonString(r.LastVerdict);
  return o;
}

std::string DistributionJson(const TDistribution& d) {
  const TCapability cap = CapabilityOf(d);
  std::string o = "{\"name\":" + JsonString(d.Name) + ",\"title\":" + JsonString(d.Title) +
                  ",\"low\":" + Opt(d.Limit.Low) + ",\"high\":" + Opt(d.Limit.High) +
                  ",\"limit\":" + JsonString(d.Limit.Text()) +
                  ",\"n\":" + std::to_string(d.Count ? d.Count : static_cast<std::int64_t>(d.Values.size())) +
                  ",\"notNumeric\":" + std::to_string(d.NotNumeric) + ",\"outOfLimit\":" + std::to_string(d.OutOfLimit) +
                  ",\"min\":" + Opt(d.Min) + ",\"max\":" + Opt(d.Max) + ",\"mean\":" + Opt(d.Mean) +
                  ",\"sigma\":" + Opt(d.Sigma) + ",\"cp\":" + Opt(cap.Cp) + ",\"cpk\":" + Opt(cap.Cpk) +
                  ",\"binLow\":" + JsonNumber(d.BinLow) + ",\"binWidth\":" + JsonNumber(d.BinWidth) + ",\"bins\":[";
  for (std::size_t i = 0; i < d.Bins.size(); ++i) o += (i ? "," : "") + std::to_string(d.Bins[i]);
  o += "],\"binsOutside\":[";
  for (std::size_t i = 0; i < d.BinsOutside.size(); ++i) o += (i ? "," : "") + std::to_string(d.BinsOutside[i]);
  return o + "]}";
}

std::string RunJson(const TUnitRecord& r) {
  std::string o = "{\"station\":" + JsonString(r.Station) + ",\"folder\":" + JsonString(r.StationId) +
                  ",\"port\":" + std::to_string(r.Port) + ",\"socket\":" + JsonString(r.Socket) +
                  ",\"serial\":" + JsonString(r.SerialNo) + ",\"mac\":" + JsonString(r.Mac) +
                  ",\"firmware\":" + JsonString(r.Firmware) + ",\"start\":" + UtcOrNull(r.StartEpoch) +
                  ",\"end\":" + UtcOrNull(r.EndEpoch) + ",\"seconds\":" + JsonNumber(r.TotalSeconds) +
                  ",\"verdict\":" + JsonString(r.Stopped ? "Stopped" : r.Verdict()) +
                  ",\"stationFault\":" + JsonString(r.StationFault) + ",\"items\":[";
  for (std::size_t i = 0; i < r.Items.size(); ++i) {
    const TItemRecord& it = r.Items[i];
    o += std::string(i ? "," : "") + "{\"item\":" + JsonString(it.Item) + ",\"result\":" +
         JsonString(OutcomeText(it.Result)) + ",\"seconds\":" + Opt(it.ElapsedSeconds) + ",\"values\":[";
    for (std::size_t k = 0; k < it.Values.size(); ++k)
      o += std::string(k ? "," : "") + "{\"name\":" + JsonString(it.Values[k].Name) +
           ",\"text\":" + JsonString(it.Values[k].Text) + "}";
    o += "]}";
  }
  return o + "]}";
}

}  // namespace

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Markup characters too: the text may end up inside HTML.
      if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&' || c == '\'') Hex4(out, c);
      else if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    unsigned cp = 0;
    const std::size_t n = Utf8Length(s, i, &cp);
    if (n == 0) {
      out += "\\uFFFD";
      ++i;
    } else if (cp <= 0x9F || cp == 0x2028 || cp == 0x2029) {
      // C1 controls, and the line ends that end a JavaScript line.
      Hex4(out, cp);
      i += n;
    } else {
      // Valid multibyte text is copied as its raw UTF-8 bytes.
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out + "\"";
}

std::string JsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  // Ten significant digits: 1.0/3 renders as 0.3333333333.
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

TCapability CapabilityOf(const TDistribution& d) {
  TCapability c;
  // The negated comparison also rejects a NaN sigma.
  if (!d.Mean || !d.Sigma || !(*d.Sigma > 0)) return c;
  const double three = 3 * *d.Sigma;
  std::optional<double> upper, lower;
  if (d.Limit.High) upper = (*d.Limit.High - *d.Mean) / three;
  if (d.Limit.Low) lower = (*d.Mean - *d.Limit.Low) / three;
  // Limits 9 to 11, mean 10.5 and sigma 0.25 give three = 0.75 and Cp = 2/1.5 ≈ 1.33. Upper is
  // 0.5/0.75 ≈ 0.67 and lower is 1.5/0.75 = 2, so Cpk ≈ 0.67.
  if (d.Limit.High && d.Limit.Low) c.Cp = (*d.Limit.High - *d.Limit.Low) / (2 * three);
  if (upper && lower) c.Cpk = std::min(*upper, *lower);
  else if (upper) c.Cpk = upper;
  else if (lower) c.Cpk = lower;
  return c;
}

bool SlotWellBelow(const TYieldRow& slot, const TYieldRow& station) {
  const int n = slot.Passed + slot.Failed;
  const int stationJudged = station.Passed + station.Failed;
  // Only passed and failed units count as judged; stopped runs and station faults do not.
  if (n < kSlotFlagMinJudged || stationJudged == 0) return false;
  const double p = static_cast<double>(station.Passed) / stationJudged;
  const double q = static_cast<double>(slot.Passed) / n;
  // A station that passes everything (or nothing) leaves no slot below it.
  if (p <= 0 || p >= 1) return false;
  // A normal approximation with the station's pass rate as p. A station at 950 of 1000 and a slot
  // at 15 of 20 give z = 0.2/sqrt(0.95*0.05/20) ≈ 4.1, so the slot is flagged.
  const double z = (p - q) / std::sqrt(p * (1 - p) / n);
  return z > kSlotFlagZ;
}

std::string LineJson(const TLineView& v) {
  const TUnitReport& rep = v.Report;
  double seconds = 0;
  // Without a start, seconds stays 0. Otherwise the span runs from FromEpoch to the earlier of
  // ToEpoch and Now, clamped at zero.
  if (rep.Query.FromEpoch > 0) {
    const std::int64_t end = rep.Query.ToEpoch > 0 ? std::min(v.Now, rep.Query.ToEpoch) : v.Now;
    seconds = static_cast<double>(std::max<std::int64_t>(0, end - rep.Query.FromEpoch));
  }
  // The row of the last hour's report that counts the same station and slot.
  const auto perHour = [&](const TYieldRow& r, const std::vector<TYieldRow>* lastHourRows) {
    if (!v.LastHour) return UnitsPerHour(r.Passed + r.Failed, seconds);
    int judged = 0;
    // The total row uses the last hour's total. A station or slot with no matching last-hour row
    // counts as zero judged units.
    if (!lastHourRows) judged = v.LastHour->Total.Passed + v.LastHour->Total.Failed;
    else
      for (const TYieldRow& h : *lastHourRows)
        if (h.Station == r.Station && h.Folder == r.Folder && h.Port == r.Port) judged = h.Passed + h.Failed;
    return UnitsPerHour(judged, 3600);
  };
  // Null without a last-hour report; perHour then never reads them.
  const std::vector<TYieldRow>* hourStations = v.LastHour ? &v.LastHour->Stations : nullptr;
  const std::vector<TYieldRow>* hourSlots = v.LastHour ? &v.LastHour->Slots : nullptr;
  // perHourOver tells the page which window the rates cover.
  std::string o = "{\"from\":" + JsonString(v.From) + ",\"to\":" + JsonString(v.To) + ",\"mark\":" +
                  JsonString(v.Mark) + ",\"source\":" + JsonString(rep.Source) + ",\"now\":" + UtcOrNull(v.Now) +
                  ",\"perHourOver\":" + JsonString(v.LastHour ? "the last hour" : "the days shown") +
                  ",\"total\":" + RowJson(rep.Total, perHour(rep.Total, nullptr)) + "},\"stations\":[";
  std::string faults;
  for (std::size_t i = 0; i < rep.Stations.size(); ++i) {
    const TYieldRow& st = rep.Stations[i];
    o += (i ? "," : "") + RowJson(st, perHour(st, hourStations)) + ",\"slots\":[";
    bool first = true;
    for (const TYieldRow& sl : rep.Slots) {
      // Slots are matched to their station by name and folder, so each station lists only its own
      // slots, in the order of rep.Slots.
      if (sl.Station != st.Station || sl.Folder != st.Folder) continue;
      o += (first ? "" : ",") + RowJson(sl, perHour(sl, hourSlots)) +
           ",\"wellBelow\":" + (SlotWellBelow(sl, st) ? "true" : "false") + "}";
      first = false;
    }
    o += "]}";
    // Stations with station faults are gathered here and emitted later as the separate
    // stationFaults array.
    if (st.StationFaults > 0)
      faults += std::string(faults.empty() ? "" : ",") + "{\"station\":" + JsonString(st.Station) +
                ",\"folder\":" + JsonString(st.Folder) + ",\"count\":" + std::to_string(st.StationFaults) + "}";
  }
  o += "],\"pareto\":[";
  for (std::size_t i = 0; i < rep.Pareto.size(); ++i) {
    const TParetoRow& p = rep.Pareto[i];
    o += std::string(i ? "," : "") + "{\"code\":" + JsonString(p.FailCode) + ",\"count\":" + std::to_string(p.Count) +
         ",\"share\":" + JsonNumber(p.Share) + ",\"cumulative\":" + JsonNumber(p.Cumulative) + "}";
  }
  o += "],\"stationPareto\":[";
  for (std::size_t i = 0; i < rep.StationPareto.size(); ++i) {
    const TParetoRow& p = rep.StationPareto[i];
    // The station Pareto carries only the code and count, without shares.
    o += std::string(i ? "," : "") + "{\"code\":" + JsonString(p.FailCode) + ",\"count\":" + std::to_string(p.Count) + "}";
  }
  o += "],\"stationFaults\":[" + faults + "],\"distributions\":[";
  for (std::size_t i = 0; i < rep.Distributions.size(); ++i)
    o += (i ? "," : "") + DistributionJson(rep.Distributions[i]);
  o += "],\"ranges\":[";
  for (std::size_t i = 0; i < v.Ranges.size(); ++i) {
    const TRangeView& r = v.Ranges[i];
    o += std::string(i ? "," : "") + "{\"kind\":" + JsonString(r.Kind) + ",\"hasRange\":" +
         (r.HasRange ? "true" : "false") + ",\"first\":" + JsonString(r.First) + ",\"last\":" + JsonString(r.Last) +
         ",\"next\":" + JsonString(r.Next) + ",\"size\":" + std::to_string(r.Size) + ",\"used\":" +
         std::to_string(r.Used) + ",\"left\":" + std::to_string(r.Left) + ",\"percent\":" + JsonNumber(r.Percent) +
         ",\"nearlyUsedUp\":" + (r.NearlyUsedUp ? "true" : "false") + "}";
  }
  return o + "]}";
}

std::string UnitHistoryJson(const std::string& key, const std::vector<TUnitRecord>& runs) {
  std::string o = "{\"key\":" + JsonString(key) + ",\"runs\":[";
  for (std::size_t i = 0; i < runs.size(); ++i) o += (i ? "," : "") + RunJson(runs[i]);
  return o + "]}";
}

}  // namespace veltora
