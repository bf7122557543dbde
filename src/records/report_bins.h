// Histogram bins for a measurement's values.
#pragma once

#include "records/unit_report.h"

namespace veltora {

struct TBinning {
  double Low = 0;
  double Width = 1;
  int Count = 0;
};

TBinning ChooseBins(double min, double max, const TLimit& limit, double resolution);
// The bin of v, clamped to the first and last.
int BinIndex(const TBinning& b, double v);

}  // namespace veltora
