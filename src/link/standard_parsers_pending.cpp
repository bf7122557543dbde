// The standard-sentence parsers arrive with the receiver measurement items;
// until then the routed lines are dropped here.
#include "link/standard_parsers.h"

namespace veltora {

void ParseGpsGsv(TStationRecord&, const char*, std::size_t) {}
void ParseGlonassGsv(TStationRecord&, const char*, std::size_t) {}
void ParseGnssGsa(TStationRecord&, const char*, std::size_t) {}
void ParseRmc(TStationRecord&, const char*, std::size_t) {}

}  // namespace veltora
