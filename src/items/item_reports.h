// Small pieces the product-data and flash-check items share: the timeout
// test, the window part of the common timeout report and the purge that
// follows every verdict.
//
// Thread-safety: ItemTimedOut and PurgeAfterReport run in the worker;
// TimeoutLines runs in the window thread (inside a verdict call) while the
// worker waits. The port is purged on the worker's side after the window
// call has returned, never inside it.
#pragma once

#include <cstdint>

namespace veltora {

class TStationRecord;

// SecondsClock has reached FItemStart + limitSeconds.
bool ItemTimedOut(const TStationRecord& w, std::int64_t limitSeconds);

// The common timeout report without its purge: "     Fail(" + FFailCode +
// ")!!   TimeOut!! [" + seconds since FItemStart + "]", then FItemMask,
// FResult, FStep and FNameStep to 0.
void TimeoutLines(TStationRecord& w);

// All four purge flags on the worker's open port.
void PurgeAfterReport(TStationRecord& w);

}  // namespace veltora
