#include "items/sentence_gates.h"

#include "product/item_mask.h"

namespace veltora {

TRouteState SentenceGates(std::uint32_t itemMask, std::int32_t stage) {
  // Only the low bits count: a pending channel test keeps the satellites out
  // whatever other items remain, and a start test is the pending one only
  // when no lower item is left (a cold start before a hot one).
  const bool gpsGsv = (itemMask & 0x3F) != itChannel;
  const bool rmc = stage == 1 && ((itemMask & 0x7F) == itColdStart || (itemMask & 0xFF) == itHotStart);
  return {gpsGsv, rmc};
}

}  // namespace veltora
