/*
 * Turns a report's inclusive number range into size, used, left and percent used, flagging it near
 * full at the warn level.
 */
#include "line/range_use.h"

#include <algorithm>

namespace veltora::line {

TRangeUse RangeUseOf(const TKindReport& r) {
  TRangeUse u;
  if (!r.HasRange || r.Last < r.First) return u;
  u.Size = r.Last - r.First + 1;
  // Next before First counts as 0 used; Next past Last counts as Size.
  u.Used = std::clamp<std::int64_t>(r.Next - r.First, 0, u.Size);
  u.Left = u.Size - u.Used;
  u.Percent = 100.0 * static_cast<double>(u.Used) / static_cast<double>(u.Size);
  u.NearlyUsedUp = u.Percent >= kRangeWarnPercent;
  return u;
}

}  // namespace veltora::line
