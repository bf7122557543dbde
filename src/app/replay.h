// veltora --replay: a captured serial log through the station's sentence
// codec and standard-sentence parsers, read in chunks as a port would, with
// every completed satellites-in-view cycle and every GSA used list printed as
// the station's tables hold them. A diagnostic for line engineers: it shows
// what the station makes of a module's output without a module or a window.
//
// Thread-safety: everything runs on the caller's thread; the record's
// synchronous hand-off to the window thread runs inline.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "station/port_window.h"
#include "station/station_record.h"
#include "link/codec.h"

namespace veltora {

struct TReplayOptions {
  std::string File;
  int SvId = 0;                                  // 0: no test satellite named
  std::size_t Chunk = TLineBuffers::kChunkMax;   // bytes per read
};

// Parses the arguments after "--replay". False, with the reason, on a usage
// error.
bool ParseReplayOptions(int argc, char** argv, int first, TReplayOptions& options, std::string& error);
const char* ReplayUsage();

struct TReplayEvent {
  enum class TKind { GpsCycle, GlonassCycle, GnssGsa };
  TKind Kind;
  int Number;                        // of its kind, counted from 1
  const TStationRecord& Record;      // the tables as the parser left them
  const std::vector<TCnrBar>& Bars;  // the chart after a cycle; empty for GSA
};

struct TReplayTotals {
  std::size_t Bytes = 0;
  std::size_t Reads = 0;
  std::size_t HeldBack = 0;  // the carry at the end: waits for a next read
  int GpsCycles = 0;
  int GlonassCycles = 0;
  int GsaSentences = 0;
};

// Feeds data in reads of chunk bytes (1..4000; the last read may be shorter)
// through TakeChunk and DispatchLines into the parsers of a fresh record
// (no item pending, so the fix handler is never reached), calling observe
// after each completed cycle and each "$GNGSA".
TReplayTotals Replay(std::string_view data, std::size_t chunk,
                     const std::function<void(const TReplayEvent&)>& observe);

// One event as printed (lines end in "\n").
std::string FormatReplayEvent(const TReplayEvent& event, int svId);

// veltora --replay ...: returns 0, or 2 for a usage error or an unreadable
// file.
int ReplayMain(int argc, char** argv, int first, std::FILE* out, std::FILE* err);

}  // namespace veltora
