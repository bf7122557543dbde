// Dispatch slots of the items whose procedures are not built yet: they do
// nothing, so a run holding only such items runs to its end or until it is
// stopped, and no verdict is faked. Remove an item here when it lands.
#include "items/item_procedures.h"

namespace veltora {

void TestAcquisition(TStationRecord&) {}
void TestBitSync(TStationRecord&) {}
void TestSignal(TStationRecord&) {}
void TestChannel(TStationRecord&) {}
void TestColdStart(TStationRecord&) {}
void TestHotStart(TStationRecord&) {}
void TestXtal(TStationRecord&) {}
void TestRtc(TStationRecord&) {}
void TestSignalCurves(TStationRecord&) {}
void TestSerialFlash(TStationRecord&) {}
void TestBtMac(TStationRecord&) {}
void TestDeviceName(TStationRecord&) {}
void TestTestingTime(TStationRecord&) {}
void TestSerialNo(TStationRecord&) {}
void TestLogger(TStationRecord&) {}
void TestGio(TStationRecord&) {}

}  // namespace veltora
