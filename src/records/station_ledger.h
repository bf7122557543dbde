// The station's ledger of numbers written: its record store (Veltora.db),
// opened as RecordUnit opens it.
//
// Thread-safety: any worker; the store serialises its own writes.
#pragma once

#include <memory>
#include <string>

#include "product/number_ledger.h"

namespace veltora {

struct TStationContext;

// Null with *error when the store cannot be opened (then nothing may be
// written: the item fails).
std::shared_ptr<INumberLedger> StationLedger(TStationContext& station, std::string* error);

}  // namespace veltora
