#include "items/item_reports.h"

#include <string>

#include "engine/station_record.h"

namespace veltora {

bool ItemTimedOut(const TStationRecord& w, std::int64_t limitSeconds) {
  return static_cast<std::int64_t>(w.Now()) >= static_cast<std::int64_t>(w.FItemStart) + limitSeconds;
}

void TimeoutLines(TStationRecord& w) {
  w.FPortWindow->AppendLog("     Fail(" + w.FFailCode + ")!!   TimeOut!! [" +
                           std::to_string(w.Now() - w.FItemStart) + "]");
  w.FItemMask = 0;
  w.FResult = 0;
  w.FStep = 0;
  w.FNameStep = 0;
}

void PurgeAfterReport(TStationRecord& w) {
  if (w.FPort) w.FPort->Purge(PurgeAll);
}

}  // namespace veltora
