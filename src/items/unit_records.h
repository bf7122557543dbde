// The unit record of a finished run, taken from the station record: labels,
// verdict, each selected item's outcome, elapsed time and the values its
// result cells hold. The records and the line store it; only the items know
// what the results mean.
//
// Thread-safety: worker thread (the station record belongs to it).
#pragma once

#include <cstdint>
#include <string>

#include "records/unit_record.h"

namespace veltora {

class TStationRecord;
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

}  // namespace veltora
