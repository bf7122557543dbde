// What the standard sentences the station uses do to a worker's record:
// satellites in view (GPS, GLONASS), active satellites (combined talker) and
// the fix (RMC). link/nmea_sentences.h reads their fields.
//
// Each takes one routed line (it begins with the talker and type; len is its
// length without CR LF) and first checks its checksum. They work on the line
// in place and on the record's fixed tables: nothing is allocated per
// sentence.
//
// Thread-safety: the worker thread of the line's port; they write only that
// worker's record. A completed satellites-in-view cycle hands DrawCnrChart to
// the window thread through the record's synchronous call, so the window
// reads the tables while the worker waits.
#pragma once

#include <cstddef>

namespace veltora {

class TStationRecord;

// "$GPGSV": fills FGpsSats; offers every satellite to the acquisition check
// and the CNR sampler first; redraws the chart when the cycle is complete.
void ParseGpsGsv(TStationRecord& w, const char* line, std::size_t len);
// "$GLGSV": fills FGlonassSats; redraws the chart when the cycle is complete.
void ParseGlonassGsv(TStationRecord& w, const char* line, std::size_t len);
// "$GNGSA": replaces FGlonassUsed (cleared even when the checksum is wrong).
void ParseGnssGsa(TStationRecord& w, const char* line, std::size_t len);
// "$GPRMC" / "$GNRMC" under the fix guard: a valid fix ("A") calls OnFix.
void ParseRmc(TStationRecord& w, const char* line, std::size_t len);

// The receiver items the parsers feed. The plain parsers above use the real
// ones (items/receiver_hooks.h); tests hand in their own to watch the calls
// and their order.
struct TParserHooks {
  // Each returns true when the parser must stop working on the sentence.
  bool (*CheckAcquisition)(TStationRecord& w, int id, int cnr);
  bool (*AddCnrSample)(TStationRecord& w, int id, int cnr);
  void (*OnFix)(TStationRecord& w);
};
const TParserHooks& ReceiverHooks();

void ParseGpsGsv(TStationRecord& w, const char* line, std::size_t len, const TParserHooks& hooks);
void ParseRmc(TStationRecord& w, const char* line, std::size_t len, const TParserHooks& hooks);

}  // namespace veltora
