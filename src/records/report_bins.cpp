#include "records/report_bins.h"

#include <algorithm>
#include <cmath>

#include "records/unit_report.h"

namespace veltora {
namespace {

// The fewest bins of a nice step that stay at most this many.
constexpr int kAimBins = 20;
// A limit is covered while the span with it stays within this many times
// the values' own span; further out it would crowd the values into a bin or
// two, and the chart's title still names it.
constexpr double kReach = 10;

// Multiples of a resolution beyond this are not told apart by a double's
// rounding; such values are binned as if their resolution were unknown.
constexpr double kGridMax = 1e9;

bool OnGrid(double v, double r) {
  const double q = v / r;
  return std::fabs(q) < kGridMax && std::fabs(q - std::round(q)) < 1e-6;
}

// A step of mantissa 1, 2 or 5 times 10^Exp times the base (the resolution,
// or 1 when it is not known).
struct TStep {
  double Base = 1;
  int Mantissa = 1;
  int Exp = 0;
  double Value() const {
    // 10^-k by division, so 0.1 and 0.001 come out as their literals do.
    return Exp >= 0 ? Base * Mantissa * std::pow(10.0, Exp) : Base * Mantissa / std::pow(10.0, -Exp);
  }
  void Next() {
    if (Mantissa == 1) {
      Mantissa = 2;
    } else if (Mantissa == 2) {
      Mantissa = 5;
    } else {
      Mantissa = 1;
      ++Exp;
    }
  }
};

// The smallest nice step of at least x (> 0) times base.
TStep NiceAtLeast(double x, double base) {
  TStep s{base, 1, static_cast<int>(std::floor(std::log10(x)))};
  const double m = x / std::pow(10.0, s.Exp);
  if (m <= 1 + 1e-9) s.Mantissa = 1;
  else if (m <= 2 + 1e-9) s.Mantissa = 2;
  else if (m <= 5 + 1e-9) s.Mantissa = 5;
  else s = TStep{base, 1, s.Exp + 1};
  return s;
}

// Bins of step s whose edges lie offset below its multiples.
double BinCount(double lo, double hi, double s, double offset) {
  return std::floor(hi / s + offset / s) - std::floor(lo / s + offset / s) + 1;
}

// Whether a limit beyond the values [min, max] is near enough to cover;
// halves keep +-1e308 from overflowing.
bool Reachable(double limit, double min, double max, double halfOwn) {
  if (limit >= min && limit <= max) return true;
  const double halfWith = limit < min ? max / 2 - limit / 2 : limit / 2 - min / 2;
  return halfWith <= kReach * halfOwn;
}

}  // namespace

TBinning ChooseBins(double min, double max, const TLimit& limit, double resolution) {
  if (std::isnan(min) || std::isnan(max)) return {};
  if (min > max) std::swap(min, max);
  double r = resolution;
  if (!(r > 0) || !std::isfinite(r) || !OnGrid(min, r) || !OnGrid(max, r)) r = 0;

  // The values' own span, as at least two resolution steps, so a limit a
  // few steps from constant values is still shown.
  double halfOwn = std::max(max / 2 - min / 2, r);
  if (!(halfOwn > 0)) halfOwn = min != 0 ? std::fabs(min) / 20 : 0.5;
  double lo = min, hi = max;
  for (const std::optional<double>& l : {limit.Low, limit.High}) {
    if (!l || !std::isfinite(*l) || !Reachable(*l, min, max, halfOwn)) continue;
    lo = std::min(lo, *l);
    hi = std::max(hi, *l);
  }

  if (lo == hi && r == 0) {
    // One bin centred on the constant value, about a tenth of it wide.
    const double w = lo != 0 ? NiceAtLeast(std::fabs(lo) / 10, 1).Value() : 1.0;
    return {lo - w / 2, w, 1};
  }

  // Steps from the span, up until they give at most kAimBins bins. With a
  // resolution the step is a whole number of it and the edges lie halfway
  // between its multiples.
  const double offset = r / 2;
  const double raw = (hi / 2 - lo / 2) / (kAimBins / 2.0);
  TStep step = r > 0 ? NiceAtLeast(std::max(raw / r, 1.0), r) : NiceAtLeast(raw, 1);
  double s = step.Value();
  for (int i = 0; i < 64 && std::isfinite(s) && BinCount(lo, hi, s, offset) > kAimBins; ++i) {
    step.Next();
    s = step.Value();
  }
  if (!std::isfinite(s) || !(s > 0)) return {lo, std::fabs(hi / 2 - lo / 2), 2};

  TBinning b;
  b.Width = s;
  b.Low = std::floor(lo / s + offset / s) * s - offset;
  if (!std::isfinite(b.Low) || b.Low > lo) b.Low = lo;  // an edge beyond the largest double
  b.Count = static_cast<int>(std::clamp(BinCount(lo, hi, s, offset), 1.0, static_cast<double>(kMaxBins)));
  return b;
}

int BinIndex(const TBinning& b, double v) {
  if (b.Count <= 0 || !(b.Width > 0)) return 0;
  double pos = (v - b.Low) / b.Width;
  if (!std::isfinite(pos)) pos = v / b.Width - b.Low / b.Width;
  // Clamped as a double: only a position within the bins becomes an int.
  if (!(pos >= 0)) return 0;
  if (pos >= b.Count - 1) return b.Count - 1;
  return static_cast<int>(pos);
}

double NiceStep(double x) { return x > 0 && std::isfinite(x) ? NiceAtLeast(x, 1).Value() : 1.0; }

int StepDecimals(double step) {
  step = std::fabs(step);
  for (int d = 0; d < 6; ++d) {
    const double scaled = step * std::pow(10.0, d);
    if (std::fabs(scaled - std::round(scaled)) < 1e-9 * std::max(1.0, scaled)) return d;
  }
  return 6;
}

}  // namespace veltora
