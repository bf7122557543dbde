// The procedures of the test items, one per item, called by the run loop
// once per pass (worker thread). Each follows the item contract: set
// FResendable, send its command when due, watch its timeout. Verdicts come
// from the reply handler, not from here.
#pragma once

#include "product/item_mask.h"

namespace veltora {

class TStationRecord;
using ItemProcedure = void (*)(TStationRecord&);

void TestVersion(TStationRecord& w);
void TestUpdateHz(TStationRecord& w);
void TestNmea(TStationRecord& w);
void TestReset(TStationRecord& w);
void TestAcquisition(TStationRecord& w);
void TestBitSync(TStationRecord& w);
void TestSignal(TStationRecord& w);
void TestChannel(TStationRecord& w);
void TestColdStart(TStationRecord& w);
void TestHotStart(TStationRecord& w);
void TestXtal(TStationRecord& w);
void TestRtc(TStationRecord& w);
void TestSignalCurves(TStationRecord& w);
void TestSerialFlash(TStationRecord& w);
void TestBtMac(TStationRecord& w);
void TestDeviceName(TStationRecord& w);
void TestTestingTime(TStationRecord& w);
void TestSerialNo(TStationRecord& w);
void TestLogger(TStationRecord& w);
void TestGio(TStationRecord& w);
// No EEPROM test exists on this product: a mask that carries the bit fails
// the run when nothing else is left, instead of reading until Stop.
void TestEeprom(TStationRecord& w);

// The procedure of one item bit; null for items without one (itDownload,
// itCusROM, itAck820, itEEPROM).
ItemProcedure ProcedureFor(ItemMask item);

// Window-thread reports the run loop itself triggers.
void ReportReset(TStationRecord& w);      // start-up message while only itReset is pending
void ReportTimeout(TStationRecord& w);    // common timeout report
void ReportHeader(TStationRecord& w);     // header of the first pending item in HeaderOrder

}  // namespace veltora
