// Empty reply handlers of the items not built yet: their replies are taken
// off the line and change nothing, so no verdict is faked. Their items fail
// with "Not available" at their first dispatch (unbuilt_items.h), so a
// reply can neither pass them nor keep a run going. Remove a handler here
// when its item group defines it.
#include "items/reply_seams.h"

namespace veltora {

void OnXtalReply(TStationRecord&, const char*, std::size_t) {}
void OnRtcReply(TStationRecord&, const char*, std::size_t) {}
void OnSignalCurveSample(TStationRecord&, const char*, std::size_t) {}
void OnPhaseSample(TStationRecord&, const char*, std::size_t) {}
void OnTcxoSampleReply(TStationRecord&, const char*, std::size_t) {}
void OnBitSyncCountReply(TStationRecord&, const char*, std::size_t) {}
void OnPhaseRatioReply(TStationRecord&, const char*, std::size_t) {}
void OnModuleAcquisition(TStationRecord&, const char*, std::size_t) {}
void OnModuleBitSync(TStationRecord&, const char*, std::size_t) {}
void OnModuleSignalResults(TStationRecord&, const char*, std::size_t) {}
void OnChannelReport(TStationRecord&, const char*, std::size_t) {}
void OnModuleChannel(TStationRecord&, const char*, std::size_t) {}

}  // namespace veltora
