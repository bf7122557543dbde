// Placeholder until the reply table lands: replies are dropped.
#include "link/reply_handler.h"

namespace veltora {

void HandleReply(TStationRecord&, const char*, std::size_t) {}

}  // namespace veltora
