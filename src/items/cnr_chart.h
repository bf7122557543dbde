// The port window's signal-strength chart: one bar per satellite of the
// current satellites-in-view tables, GPS blue, GLONASS yellow.
//
// Thread-safety: DrawCnrChart runs in the window thread while the record's
// worker waits in its synchronous call, so the tables hold still. CnrBars is
// a pure function.
#pragma once

#include <array>
#include <vector>

#include "station/port_window.h"
#include "station/station_record.h"

namespace veltora {

// The bars for the two tables, at x = 1, 2, ... in slot order. A slot whose
// GPS satellite number is 0 or less draws nothing, not even the GLONASS
// satellite at the same slot; a GPS satellite is drawn when its Cnr is above
// 0, a GLONASS one when its number lies in 65..99 and its Cnr in 1..60.
std::vector<TCnrBar> CnrBars(const std::array<SatEntry, 14>& gps, const std::array<SatEntry, 14>& glonass);

// Replaces every bar of the record's port window with CnrBars of its tables.
void DrawCnrChart(TStationRecord& w);

}  // namespace veltora
