// Hooks through which the standard-sentence parsers (link/) feed the
// receiver items (items/): the satellites-in-view parser calls the first two
// for every GPS satellite slot before it stores the slot, in this order; the
// fix parser calls OnFix for a valid fix while the TTFF clock is armed.
//
// Thread-safety: worker thread of the line's port; they write only that
// worker's record.
#pragma once

namespace veltora {

class TStationRecord;

// True when the parser must stop working on the sentence (the slot is then
// neither stored nor drawn).
bool CheckAcquisition(TStationRecord& w, int id, int cnr);
bool AddCnrSample(TStationRecord& w, int id, int cnr);

// A valid fix ("A" in an RMC sentence) under the fix guard: judges the cold
// or hot start item.
void OnFix(TStationRecord& w);

}  // namespace veltora
