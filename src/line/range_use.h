// How much of a number range is used: one rule for `veltora line check` and
// the line page, so both warn at the same point.
#pragma once

#include <cstdint>

#include "line/line_database.h"

namespace veltora::line {

// A range this full is nearly used up: time to order the next block.
inline constexpr double kRangeWarnPercent = 90.0;

struct TRangeUse {
  std::int64_t Size = 0;  // values from first to last, both included
  std::int64_t Used = 0;  // handed out (first up to next)
  std::int64_t Left = 0;
  double Percent = 0;     // Used of Size
  bool NearlyUsedUp = false;
};

TRangeUse RangeUseOf(const TKindReport& report);

}  // namespace veltora::line
