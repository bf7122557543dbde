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

// Writes rec into the station's store, opening it when needed. Never
// throws; the port-log lines that say what went wrong (none when it went
// well). A store that cannot be opened is tried again at the next unit.
// givenUp cuts a wait for a busy store short (the worker was stopped).
std::vector<std::string> RecordUnit(TStationContext& station, const TUnitRecord& rec,
                                    const std::function<bool()>& givenUp = nullptr);

}  // namespace veltora
