// The end-of-run report: the unit's CSV line in the day's test log, its
// backup copy, the verdict picture and caption, and the closing log lines.
// Window thread only (the worker waits in Sync meanwhile).
#pragma once

namespace veltora {

class TStationRecord;

void EndOfRunReport(TStationRecord& w);

}  // namespace veltora
