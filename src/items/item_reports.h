// Small pieces the product-data and flash-check items share: the timeout
// test, the header and the timeout report of an item (both through the
// stop-aware verdict call), and the purge that follows every verdict.
//
// Thread-safety: all run in the worker; the window parts run in the window
// thread while the worker waits. The port is purged on the worker's side
// after the window call has returned, never inside it.
#pragma once

#include <cstdint>
#include <string>

#include "product/item_mask.h"
#include "station/test_results.h"

namespace veltora {

class TStationRecord;

// SecondsClock has reached FItemStart + limitSeconds.
bool ItemTimedOut(const TStationRecord& w, std::int64_t limitSeconds);

// The header line of the first pending item (nothing after a Stop).
void ItemHeader(TStationRecord& w);

// The timeout of `item`, while it is still pending: its cell (when given)
// "Timeout(shown)", FFailCode `code`, the common timeout report; then the
// purge on the worker's side.
void ItemTimeout(TStationRecord& w, ItemMask item, const std::string& code, ResultCell* cell,
                 std::int32_t shown);

// All four purge flags on the worker's open port.
void PurgeAfterReport(TStationRecord& w);

}  // namespace veltora
