/*
 * Turns a TFixView snapshot into the sentence bodies of one fix, in a fixed order: GGA, GLL, GSA,
 * GSV, RMC, VTG, ZDA and the channel list, each one only on fixes that its rate makes due.
 * Position fields come from constants when fixed and stay empty otherwise. Time and date come from
 * the view's UTC seconds and milliseconds.
 */
#include "sim/sentences.h"

#include <cstdio>

namespace veltora::sim {

namespace {

constexpr const char* kLat = "2503.7100";
constexpr const char* kLon = "12134.5600";

// A rate of 0 or less never emits. Rate r emits on fix counts 0, r, 2r and so on, so with r = 3
// the fixes 0, 3 and 6 carry the sentence.
bool Due(const TFixView& f, int index) {
  const int r = f.Rates[index];
  return r > 0 && f.FixCount % static_cast<std::uint64_t>(r) == 0;
}

std::string Time(const TFixView& f) {
  std::tm tm{};
  gmtime_r(&f.Utc, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, f.UtcMs % 1000);
  return buf;
}

std::string Date(const TFixView& f) {
  std::tm tm{};
  gmtime_r(&f.Utc, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
  return buf;
}

// Without a fix no satellite counts as used. Otherwise each satellite with a carrier-to-noise
// value above 0 counts, in list order, up to the 12 slots of a GSA sentence.
std::vector<int> Used(const std::vector<TSatView>& sats, bool fixed) {
  std::vector<int> ids;
  if (!fixed) return ids;
  for (const TSatView& s : sats)
    if (s.Cnr > 0 && ids.size() < 12) ids.push_back(s.Id);
  return ids;
}

// Always writes twelve satellite fields, leaving them empty past the used list, so the field count
// never changes.
std::string Gsa(const char* talker, const std::vector<int>& used, bool fixed) {
  std::string s = std::string(talker) + "GSA,A," + (fixed ? "3" : "1");
  for (std::size_t i = 0; i < 12; ++i) s += "," + (i < used.size() ? std::to_string(used[i]) : std::string());
  s += fixed ? ",1.8,1.0,1.5" : ",,,";
  return s;
}

}  // namespace

std::vector<std::string> BuildGsv(const char* talker, const std::vector<TSatView>& sats) {
  std::vector<std::string> out;
  const std::size_t n = sats.size();
  // Four satellites go in each sentence, rounded up: 9 satellites give 3 sentences, with one in
  // the last. An empty list still gives one sentence with a count of 00 and no satellite fields.
  const std::size_t total = n == 0 ? 1 : (n + 3) / 4;
  for (std::size_t m = 0; m < total; ++m) {
    std::string s = std::string(talker) + "GSV," + std::to_string(total) + "," + std::to_string(m + 1) + "," +
                    (n < 10 ? "0" : "") + std::to_string(n);
    for (std::size_t k = 4 * m; k < n && k < 4 * m + 4; ++k) {
      const TSatView& v = sats[k];
      char buf[32];
      std::snprintf(buf, sizeof buf, ",%02d,%02d,%03d,", v.Id, v.Elevation, v.Azimuth);
      s += buf;
      // A negative value leaves the trailing field empty but keeps its comma.
      if (v.Cnr >= 0) {
        std::snprintf(buf, sizeof buf, "%02d", v.Cnr);
        s += buf;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> BuildFixSentences(const TFixView& f) {
  std::vector<std::string> out;
  // The shared sentences use talker GN when GLONASS is on and GP otherwise. GSV below keeps one
  // talker per constellation.
  const char* t = f.Glonass ? "GN" : "GP";
  const std::string time = Time(f);
  const std::string T(t);
  const std::vector<int> gpsUsed = Used(f.Gps, f.Fixed);
  const std::vector<int> glUsed = f.Glonass && f.GlonassInFix ? Used(f.GlonassSats, f.Fixed) : std::vector<int>{};
  const std::string pos = f.Fixed ? std::string(kLat) + ",N," + kLon + ",E" : std::string(",,,");

  if (Due(f, rGGA)) {
    // The count sums both constellations, so 8 GPS and 4 GLONASS satellites give 12.
    const std::size_t used = gpsUsed.size() + glUsed.size();
    char n[8];
    std::snprintf(n, sizeof n, "%02zu", used);
    out.push_back(T + "GGA," + time + "," + pos + "," + (f.Fixed ? "1" : "0") + "," + n + "," +
                  (f.Fixed ? "1.0,52.3,M,15.0,M,," : ",,M,,M,,"));
  }
  if (Due(f, rGLL)) out.push_back(T + "GLL," + pos + "," + time + "," + (f.Fixed ? "A,A" : "V,N"));
  if (Due(f, rGSA)) {
    // One sentence per constellation; the last one names the GLONASS
    // satellites used, which is what a station keeps.
    out.push_back(Gsa(t, gpsUsed, f.Fixed));
    if (f.Glonass) out.push_back(Gsa(t, glUsed, f.Fixed));
  }
  if (Due(f, rGSV)) {
    for (std::string& s : BuildGsv("GP", f.Gps)) out.push_back(std::move(s));
    if (f.Glonass)
      for (std::string& s : BuildGsv("GL", f.GlonassSats)) out.push_back(std::move(s));
  }
  if (Due(f, rRMC))
    out.push_back(T + "RMC," + time + "," + (f.Fixed ? "A" : "V") + "," + pos + ",0.00,0.00," + Date(f) + ",,," +
                  (f.Fixed ? "A" : "N"));
  if (Due(f, rVTG)) out.push_back(T + "VTG,0.00,T,,M,0.00,N,0.00,K," + (f.Fixed ? "A" : "N"));
  if (Due(f, rZDA)) {
    std::tm tm{};
    gmtime_r(&f.Utc, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, ",%02d,%02d,%04d,00,00", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    out.push_back(T + "ZDA," + time + buf);
  }
  if (Due(f, rMCHN)) {
    std::string s = "PKVZCHN";
    // A negative carrier-to-noise value is written as 0, so each satellite always has a number.
    for (const TSatView& v : f.Gps) s += "," + std::to_string(v.Id) + "," + std::to_string(v.Cnr < 0 ? 0 : v.Cnr);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace veltora::sim
