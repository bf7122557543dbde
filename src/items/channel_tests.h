// The channel test: the module's report of its 14 receiver channels on the
// test satellite, judged in two halves (channels 1 to 6, then 7 to 14). The
// procedure (TestChannel, item_procedures.h) and the reply handlers
// (reply_seams.h) run in the worker thread; ReportChannel and the chart run
// in the window thread through RunVerdict while the worker waits.
#pragma once

#include <array>
#include <cstddef>

#include "station/station_record.h"

namespace veltora {

struct TestSettings;

enum class TChannelHalf { First, Second };

inline constexpr int kChannelGroups = 14;
inline constexpr int kFirstHalfChannels = 6;
// A half passes when every channel counted at least this much, and the
// carrier-to-noise and Doppler values of its channels stay this close.
inline constexpr int kChannelMinCount = 5;
inline constexpr int kChannelCnrSpread = 5;        // largest - smallest must stay below
inline constexpr int kChannelDopplerSpread = 100;  // likewise

// Evaluates one half of a "$PKVZ750" report (line = the whole checked
// sentence): fills FGpsSats with the channel numbers and their heights for
// the chart (carrier-to-noise minus 3), keeps the first half for the
// second, redraws the chart and returns whether the half passed. A report
// with fewer channel groups than the half needs fails that half.
bool ChannelCheck(TStationRecord& w, const char* line, std::size_t len, TChannelHalf half);

// The first half's six channel slots, kept for the second half (FChannelSave
// of this worker).
std::array<SatEntry, kFirstHalfChannels>& ChannelSave(TStationRecord& w);

// Window thread.
void ReportChannel(TStationRecord& w);

}  // namespace veltora
