// The signal-curves measurement (item itSignalCurves): the worker keeps
// polling the module's tracking data of the test satellite (SVid) and hands
// every usable sample to the clock-drift statistics (curve_statistics.h),
// which the port window shows as four curves, a drift histogram and log
// lines. The item has no header, no timeout and no verdict of its own: it
// runs until Stop in the "Infinite" mode and ends after 600 samples in the
// "10 min" mode.
//
// The procedure TestSignalCurves (item_procedures.h) and the reply handlers
// OnSignalCurveSample and OnPhaseSample (reply_seams.h) run in the worker
// thread. CurveStatistics runs in the window thread while the worker waits;
// the sample's drift-log line is written afterwards on the worker's side.
#pragma once

#include <optional>

#include "station/curve_statistics.h"

namespace veltora {

class TStationRecord;

// The window-thread step of one sample: takes it into the record's
// statistics, hands the point and the histogram to the port window, appends
// the drift lines to the port log, and ends the measurement when the
// "10 min" mode has its 600 samples. Returns the sample, or nothing when the
// run has been stopped (then nothing changed).
std::optional<TCurveSample> CurveStatistics(TStationRecord& w);

}  // namespace veltora
