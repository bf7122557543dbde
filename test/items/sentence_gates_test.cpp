/*
 * Checks the two routing flags SentenceGates returns for a pending-item mask and a stage by
 * comparing them row by row against a table, so a change to the gating fails with its mask and
 * stage printed.
 */
#include "items/sentence_gates.h"

#include <gtest/gtest.h>

#include "product/item_mask.h"

namespace veltora {
namespace {

// One row holds the pending mask and the stage passed in, then the gpsGsv and rmc flags expected
// back.
struct GateCase {
  ItemMask mask;
  std::int32_t stage;
  bool gpsGsv;
  bool rmc;
};

TEST(SentenceGates, PendingItemsAndStage) {
  const ItemMask none = 0;
  // In these rows rmc is set only at stage 1 with a cold or hot start pending and no channel or
  // download item. A pending channel item clears gpsGsv unless the signal item is pending too.
  const GateCase cases[] = {
      {none, 0, true, false},
      {none, 1, true, false},
      {itChannel, 0, false, false},
      {itChannel | itColdStart, 0, false, false},  // low six bits only
      {itChannel | itSignal, 0, true, false},
      {itSignal, 0, true, false},
      {itColdStart, 1, true, true},
      {itHotStart, 1, true, true},
      {itColdStart, 0, true, false},
      {itColdStart, 2, true, false},
      {itHotStart, 0, true, false},
      {itColdStart | itHotStart, 1, true, true},  // cold start pending first
      {itHotStart | itSerialFlash, 1, true, true},
      {itHotStart | itChannel, 1, false, false},
      {itColdStart | itChannel, 1, false, false},
      {itColdStart | itDownload, 1, true, false},
      {itColdStart | itSerialFlash, 1, true, true},  // above 0x7F
  };
  for (const auto& c : cases) {
    const TRouteState g = SentenceGates(c.mask, c.stage);
    EXPECT_EQ(g.gpsGsv, c.gpsGsv) << "mask " << c.mask << " stage " << c.stage;
    EXPECT_EQ(g.rmc, c.rmc) << "mask " << c.mask << " stage " << c.stage;
  }
}

}  // namespace
}  // namespace veltora
