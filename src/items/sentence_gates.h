// Which guarded standard sentences the items want from the codec: the
// satellites in view feed every receiver item but the channel test run on
// its own, and a fix matters only while a start test waits for it.
//
// Thread-safety: pure.
#pragma once

#include <cstdint>

#include "link/codec.h"

namespace veltora {

// itemMask is the record's FItemMask, stage its FStage.
TRouteState SentenceGates(std::uint32_t itemMask, std::int32_t stage);

}  // namespace veltora
