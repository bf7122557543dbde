// The receiver items that consume these hooks are not built yet: the
// parsers go on as if nothing asked them to stop.
#include "items/receiver_hooks.h"

namespace veltora {

bool CheckAcquisition(TStationRecord&, int, int) { return false; }
bool AddCnrSample(TStationRecord&, int, int) { return false; }
void OnFix(TStationRecord&) {}

}  // namespace veltora
