// Empty reply handlers of the items not built yet: their replies are taken
// off the line and change nothing, so no verdict is faked. Their items fail
// with "Not available" at their first dispatch (unbuilt_items.h), so a
// reply can neither pass them nor keep a run going. Remove a handler here
// when its item group defines it.
#include "items/reply_seams.h"

namespace veltora {

void OnSignalCurveSample(TStationRecord&, const char*, std::size_t) {}
void OnPhaseSample(TStationRecord&, const char*, std::size_t) {}

}  // namespace veltora
