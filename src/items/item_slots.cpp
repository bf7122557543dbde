// Dispatch slots of the items whose procedures are not built yet: each one
// fails its run at once with "Not available" and the item's fail code (see
// unbuilt_items.h), so an enabled item that does not exist yet can neither
// pass nor hang a run. An item group that lands removes its slots here and
// its rows from the unbuilt table.
#include "items/item_procedures.h"
#include "items/unbuilt_items.h"

namespace veltora {

void TestEeprom(TStationRecord& w) { FailUnbuiltItem(w, itEEPROM); }

}  // namespace veltora
