// Parsers of the standard sentences the station uses: satellites in view
// (GPS, GLONASS), active satellites (combined talker) and the fix (RMC).
// Worker thread; they write only their own worker's record.
#pragma once

#include <cstddef>

namespace veltora {

class TStationRecord;

void ParseGpsGsv(TStationRecord& w, const char* line, std::size_t len);
void ParseGlonassGsv(TStationRecord& w, const char* line, std::size_t len);
void ParseGnssGsa(TStationRecord& w, const char* line, std::size_t len);
void ParseRmc(TStationRecord& w, const char* line, std::size_t len);

}  // namespace veltora
