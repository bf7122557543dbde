// The write of a unit record into the station's record store. Called by the
// end-of-run report on the unit's worker, after the CSV line is on disk.
//
// Thread-safety: any worker; the station's store is shared by all workers
// through TStationContext.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/record_store.h"
#include "records/unit_record.h"

namespace veltora {

struct TStationContext;

// The station's store path: RecordsPath, or ProgramDir + "/Veltora.db".
std::string StationRecordsPath(const TStationContext& station);

// The unit records a station's store did not take yet, oldest first; at
// most kMaxUnstored (the oldest go first beyond that, and are said so).
struct TUnstoredRecords {
  std::vector<TUnitRecord> Records;
  static constexpr std::size_t kMaxUnstored = 2000;
};

// Writes rec into the station's store, opening it when needed, after the
// records an earlier call could not write (each is written once: they keep
// their RecordId). Never throws; the port-log lines that say what went
// wrong (none when it went well). A record that cannot be written waits in
// memory for the next call; a store that cannot be opened is tried again
// then. givenUp cuts a wait for a busy store short (the worker was
// stopped). *stored: rec is in the store.
std::vector<std::string> RecordUnit(TStationContext& station, const TUnitRecord& rec,
                                    const std::function<bool()>& givenUp = nullptr, bool* stored = nullptr);

// One more try of the records still waiting (the station closes); lines
// as RecordUnit's, none when there were none.
std::vector<std::string> WriteUnstoredRecords(TStationContext& station);
// The unit records still waiting for the store: a station that ends with
// any says so and exits non-zero (the CSV log holds those units).
std::size_t UnstoredRecordCount(TStationContext& station);

}  // namespace veltora
