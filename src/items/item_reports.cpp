/*
 * Shared helpers for the items: a timeout check against FItemStart, plus header and timeout
 * reports that run in the window thread through SyncVerdict and are followed by a port purge on
 * the worker.
 */
#include "items/item_reports.h"

#include <string>

#include "station/station_record.h"
#include "items/item_procedures.h"

namespace veltora {

bool ItemTimedOut(const TStationRecord& w, std::int64_t limitSeconds) {
  return static_cast<std::int64_t>(w.Now()) >= static_cast<std::int64_t>(w.FItemStart) + limitSeconds;
}

void ItemHeader(TStationRecord& w) {
  w.SyncVerdict([&w] { ReportHeader(w); });
}

void ItemTimeout(TStationRecord& w, ItemMask item, const std::string& code, ResultCell* cell,
                 std::int32_t shown) {
  w.SyncVerdict([&] {
    // An item that has already ended, or a stopped run, gets no cell text or report; the purge
    // after the call still runs.
    if (!w.Pending(item)) return;
    if (cell) {
      cell->Tested = true;
      cell->Text = "Timeout(" + std::to_string(shown) + ")";
    }
    w.FFailCode = code;
    ReportTimeout(w);
  });
  PurgeAfterReport(w);
}

void PurgeAfterReport(TStationRecord& w) {
  if (w.FPort) w.FPort->Purge(PurgeAll);
}

}  // namespace veltora
