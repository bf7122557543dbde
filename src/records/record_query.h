// Which records a report reads.
#pragma once

#include <cstdint>

namespace veltora {

// Epochs are wall-clock seconds (UTC); the range is [From, To), 0 = open end.
struct TRecordQuery {
  std::int64_t FromEpoch = 0;
  std::int64_t ToEpoch = 0;
};

}  // namespace veltora
