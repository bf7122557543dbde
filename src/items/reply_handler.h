// The proprietary reply handler: recognises acknowledgements, the start-up
// message and every item's reply, stores what they carry in the record and
// runs the item's verdict in the window thread. Worker thread.
#pragma once

#include <cstddef>

namespace veltora {

class TStationRecord;

// One zero-terminated "$PKVZ" line (never "$PKVZCHN").
void HandleReply(TStationRecord& w, const char* line, std::size_t len);

}  // namespace veltora
