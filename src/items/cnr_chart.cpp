#include "items/cnr_chart.h"

#include <string>

namespace veltora {

std::vector<TCnrBar> CnrBars(const std::array<SatEntry, 14>& gps, const std::array<SatEntry, 14>& glonass) {
  std::vector<TCnrBar> bars;
  bars.reserve(gps.size() + glonass.size());
  int x = 1;
  for (std::size_t i = 0; i < gps.size(); ++i) {
    // The GLONASS slot rides on the GPS slot: without a GPS satellite at
    // slot i neither is drawn.
    if (gps[i].Id <= 0) continue;
    if (gps[i].Cnr > 0) bars.push_back({x++, gps[i].Cnr, std::to_string(gps[i].Id), kColorBlue});
    const SatEntry& gl = glonass[i];
    if (gl.Id >= 65 && gl.Id <= 99 && gl.Cnr >= 1 && gl.Cnr <= 60)
      bars.push_back({x++, gl.Cnr, std::to_string(gl.Id), kColorYellow});
  }
  return bars;
}

void DrawCnrChart(TStationRecord& w) {
  if (w.FPortWindow) w.FPortWindow->SetCnrBars(CnrBars(w.FGpsSats, w.FGlonassSats));
}

}  // namespace veltora
