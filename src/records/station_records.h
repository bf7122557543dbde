// The unit record of a finished run, taken from the station record, and its
// write into the station's record store. Called by the end-of-run report on
// the unit's worker, after the CSV line is on disk.
//
// Thread-safety: worker thread (the station record belongs to it); the
// station's store is shared by all workers through TStationContext.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/record_store.h"
#include "records/unit_record.h"

namespace veltora {

class TStationRecord;
struct TStationContext;
struct TUnitLabels;

// Name of an item bit in records ("Acquisition", "ColdStart", ...).
const char* RecordItemName(std::uint32_t item);

struct TRunFacts {
  bool ItemsPassed = false;   // the verdict the items gave (before any log trouble)
  bool Stopped = false;       // the operator stopped the run
  std::int64_t EndEpoch = 0;  // wall clock at the report
  std::int32_t TotalSeconds = 0;
  std::string Day;            // local date "YYYY-MM-DD"
};

// Everything the run knew: labels, verdict, each selected item's outcome,
// elapsed time and the values its result cells hold.
TUnitRecord UnitRecordOf(TStationRecord& w, const TUnitLabels& unit, const TRunFacts& facts);

// The station's store path: RecordsPath, or ProgramDir + "/Veltora.db".
std::string StationRecordsPath(const TStationContext& station);

// Writes rec into the station's store, opening it when needed. Never
// throws; the port-log lines that say what went wrong (none when it went
// well). A store that cannot be opened is tried again at the next unit.
// givenUp cuts a wait for a busy store short (the worker was stopped).
std::vector<std::string> RecordUnit(TStationContext& station, const TUnitRecord& rec,
                                    const std::function<bool()>& givenUp = nullptr);

}  // namespace veltora
