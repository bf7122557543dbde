// Clock-drift statistics of the signal curves: the module's 16.368 MHz TCXO
// watched through the Doppler of one satellite. Each usable channel report
// (items/signal_curves.h) is one sample; a sample adds one point to each curve,
// counts the Doppler step in the drift histogram, and yields the log lines
// with the maximum, mean, current and (in the "10 min" mode) 95 % drift.
//
// Thread-safety: TDriftStatistics lives in a worker's station record; the
// functions here are plain computations on it and run wherever the caller
// holds the record (the worker, or the window thread while the worker waits).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "station/port_window.h"

namespace veltora {

inline constexpr int kDriftBinCount = 50;      // FDriftBins; the last one also counts everything above
inline constexpr int kDriftTopCount = 31;      // FDriftTop
inline constexpr int kTenMinuteSamples = 600;  // the "10 min" mode ends after this many samples
inline constexpr float kDriftBinWidth = 0.4f;  // ppb/s

struct TDriftStatistics {
  // The last sample, filled from the module's reports.
  std::int32_t FCurveDoppler = 0;
  std::int32_t FCurveSnr = 0;
  std::int32_t FCurvePhase = 0;  // 0 once a sample has taken it
  // The statistics of this run.
  std::int32_t FPrevDoppler = 0;
  std::int32_t FDriftCount = 0;  // samples taken
  float FDriftMax = 0;           // ppb/s
  float FDriftMean = 0;          // ppb/s
  // The largest Doppler steps, descending; the entry at FDriftTopIndex is
  // the 31st largest once 31 steps above zero have been seen, 0 before.
  std::array<std::int32_t, kDriftTopCount> FDriftTop{};
  std::int32_t FDriftTopIndex = 0;
  // Bin i counts drifts from i * FBinWidth up to (i + 1) * FBinWidth.
  std::array<std::int32_t, kDriftBinCount> FDriftBins{};
  float FBinWidth = kDriftBinWidth;
};

// A Doppler step in ppb/s of the 16.368 MHz clock, in single precision:
// step / 96 / 16.368 * 1000 (a step of 2 is 1.273 ppb/s).
float DriftPpbPerSecond(std::int32_t step);

// "1.273": fixed, three decimals, from the value rounded to seven
// significant digits.
std::string DriftText(float ppbPerSecond);

// What one sample produced.
struct TCurveSample {
  TCurvePoint Point;                // Diff is the Doppler step
  float Drift = 0;                  // ppb/s
  std::vector<TCnrBar> Histogram;   // the whole histogram, redrawn
  std::vector<std::string> Log;     // the port-log lines, in order
  bool Complete = false;            // the "10 min" mode has its 600 samples
};

// Takes the sample held in FCurveDoppler, FCurveSnr and FCurvePhase into the
// statistics. The first sample of a run has step 0: it counts in the mean
// and the maximum, never in the histogram. tenMinutes: the "10 min" mode is
// selected at this moment (95 % value and the end after 600 samples).
TCurveSample TakeCurveSample(TDriftStatistics& d, bool tenMinutes);

}  // namespace veltora
