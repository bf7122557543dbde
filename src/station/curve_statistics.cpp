#include "station/curve_statistics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "platform/decimal_text.h"

namespace veltora {
namespace {

std::string OneDecimal(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(v));
  return buf;
}

}  // namespace

float DriftPpbPerSecond(std::int32_t step) {
  return static_cast<float>(step) * (1.0f / 96.0f) * (1.0f / 16.368f) * 1000.0f;
}

std::string DriftText(float ppbPerSecond) {
  // Seven significant digits first, as a single-precision value carries,
  // then three decimals: no digits that the float never held. The seven
  // digits are the value from then on, so "1.272500" is a tie and reads
  // 1.273, as on a calculator.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6e", static_cast<double>(ppbPerSecond));
  const double seven = std::strtod(buf, nullptr);
  // The shortest text that reads back as `seven` is those digits again.
  const auto res = std::to_chars(buf, buf + sizeof buf, seven, std::chars_format::fixed);
  if (res.ec != std::errc()) return "0.000";
  return RoundDecimalText(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)), 3);
}

TCurveSample TakeCurveSample(TDriftStatistics& d, bool tenMinutes) {
  TCurveSample out;
  const std::int32_t step =
      d.FDriftCount > 0 ? static_cast<std::int32_t>(std::llabs(static_cast<long long>(d.FCurveDoppler) - d.FPrevDoppler))
                        : 0;
  const float drift = DriftPpbPerSecond(step);
  out.Drift = drift;
  out.Point = TCurvePoint{d.FDriftCount, d.FCurveDoppler, step, d.FCurveSnr, d.FCurvePhase};

  if (drift > d.FDriftMax) d.FDriftMax = drift;
  d.FDriftMean = (static_cast<float>(d.FDriftCount) * d.FDriftMean + drift) / static_cast<float>(d.FDriftCount + 1);

  // Keep the 31 largest steps: with 600 samples the 31st largest is the
  // 95th percentile. The index moves up one place per step above zero until
  // it reaches the last entry, so that entry stays 0 until 31 such steps.
  if (tenMinutes && d.FDriftTop[static_cast<std::size_t>(d.FDriftTopIndex)] < step) {
    if (d.FDriftTopIndex < kDriftTopCount - 1) ++d.FDriftTopIndex;
    d.FDriftTop[static_cast<std::size_t>(d.FDriftTopIndex)] = step;
    std::sort(d.FDriftTop.begin(), d.FDriftTop.end(), std::greater<>());
  }

  // The first sample has no step: it stays out of the histogram.
  if (d.FDriftCount > 0) {
    const float bin = std::floor(drift / d.FBinWidth);
    const int i = bin >= static_cast<float>(kDriftBinCount - 1) ? kDriftBinCount - 1 : static_cast<int>(bin);
    ++d.FDriftBins[static_cast<std::size_t>(i)];
  }

  const float top = d.FDriftMax / d.FBinWidth;
  const int bars = top >= static_cast<float>(kDriftBinCount - 1) ? kDriftBinCount - 1 : static_cast<int>(top);
  out.Histogram.reserve(static_cast<std::size_t>(bars) + 1);
  for (int i = 0; i <= bars; ++i)
    out.Histogram.push_back(TCnrBar{i, d.FDriftBins[static_cast<std::size_t>(i)],
                                    OneDecimal(static_cast<float>(i + 1) * d.FBinWidth), kColorBlue});

  out.Log.push_back("[Clock drift in 16.368MHz TCXO domain]");
  out.Log.push_back("Max(ppb/sec):" + DriftText(d.FDriftMax));
  out.Log.push_back("Mean(ppb/sec):" + DriftText(d.FDriftMean));
  if (tenMinutes)
    out.Log.push_back("95%(ppb/sec):" +
                      DriftText(DriftPpbPerSecond(d.FDriftTop[static_cast<std::size_t>(d.FDriftTopIndex)])));
  out.Log.push_back("Now(ppb/sec):" + DriftText(drift));

  d.FPrevDoppler = d.FCurveDoppler;
  ++d.FDriftCount;
  out.Complete = tenMinutes && d.FDriftCount >= kTenMinuteSamples;
  d.FCurvePhase = 0;
  return out;
}

}  // namespace veltora
