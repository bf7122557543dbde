/*
 * Opens the station's record store once under the records mutex, then hands that shared store out
 * as a number ledger.
 */
#include "records/station_ledger.h"

#include <mutex>

#include "records/record_store.h"
#include "records/station_records.h"
#include "station/station_context.h"

namespace veltora {

std::shared_ptr<INumberLedger> StationLedger(TStationContext& station, std::string* error) {
  std::lock_guard<std::mutex> lock(station.RecordsMutex);
  if (!station.Records) {
    station.Records = TSqliteRecordStore::Open(StationRecordsPath(station), error);
    if (!station.Records) return nullptr;
  }
  // A store lacking the ledger interface yields null, and the reason is set only when error is
  // non-null.
  auto ledger = std::dynamic_pointer_cast<INumberLedger>(station.Records);
  if (!ledger && error) *error = StationRecordsPath(station) + ": keeps no ledger of numbers";
  return ledger;
}

}  // namespace veltora
