#include "records/report_bins.h"

#include <algorithm>
#include <cmath>

namespace veltora {

TBinning ChooseBins(double min, double max, const TLimit&, double) {
  constexpr int kBins = 10;
  TBinning b;
  b.Count = kBins;
  b.Low = min;
  // Values far apart may span more than a double holds; each tenth alone
  // does not.
  const double span = max - min;
  b.Width = !(span > 0) ? 1.0 : std::isfinite(span) ? span / kBins : max / kBins - min / kBins;
  return b;
}

int BinIndex(const TBinning& b, double v) {
  // Clamped as a double: only a number within the bins becomes an int.
  const double pos = (v - b.Low) / b.Width;
  return pos >= 0 ? static_cast<int>(std::min(pos, static_cast<double>(b.Count - 1))) : 0;
}

}  // namespace veltora
