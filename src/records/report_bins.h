// The bins of a report's histograms. Steps are 1, 2 or 5 x 10^k (or such
// multiples of the values' resolution), so an engineer reads the axis at a
// glance; edges lie halfway between the values a measure can take, so
// whole-second TTFFs never leave false empty bins; and the bins reach the
// limits near the values, so a limit line falls on the axis.
//
// Plain functions; values may be any finite double (+-1e308 included).
#pragma once

namespace veltora {

struct TLimit;  // records/unit_report.h

// Count bins of Width from Low: bin i is [Low + i*Width, Low + (i+1)*Width).
struct TBinning {
  double Low = 0;
  double Width = 1;
  int Count = 0;
};

// At most this many bins; ChooseBins aims at 8 to 20.
inline constexpr int kMaxBins = 25;

// Bins for values from min to max with the given limit. resolution is the
// step the values come in (0.1 for CNR, 1 for whole seconds), 0 when not
// known; it is ignored when min or max is not a multiple of it. A limit is
// covered unless it lies so far beyond the values that they would crowd
// into one or two bins. Count 0 when min or max is not a number.
TBinning ChooseBins(double min, double max, const TLimit& limit, double resolution);

// The bin of v, clamped to the first and last bin (0 when Count is 0 or v
// is not a number).
int BinIndex(const TBinning& b, double v);

// The smallest 1, 2 or 5 x 10^k of at least x (> 0): a chart's tick step.
double NiceStep(double x);

// Decimals that print every multiple of step exactly ("%.*f"): 0 for 5,
// 1 for 0.5, 3 for 0.001; at most 6.
int StepDecimals(double step);

}  // namespace veltora
