// The procedure of each item bit, the common timeout report and the header
// callback.
#include <string>

#include "station/station_record.h"
#include "items/item_procedures.h"

namespace veltora {

// Maps one item bit to the procedure the worker runs for it. itDownload, itCusROM, itAck820 and
// any other bit without a case fall to the default and get null.
ItemProcedure ProcedureFor(ItemMask item) {
  switch (item) {
    case itVersion: return &TestVersion;
    case itAcquisition: return &TestAcquisition;
    case itBitSync: return &TestBitSync;
    case itSignal: return &TestSignal;
    case itChannel: return &TestChannel;
    case itColdStart: return &TestColdStart;
    case itHotStart: return &TestHotStart;
    case itSerialFlash: return &TestSerialFlash;
    case itRTC: return &TestRtc;
    case itBTMac: return &TestBtMac;
    case itTestingTime: return &TestTestingTime;
    case itReset: return &TestReset;
    case itNMEA: return &TestNmea;
    case itLogger: return &TestLogger;
    case itSerialNo: return &TestSerialNo;
    case itGIO: return &TestGio;
    case itUpdateHz: return &TestUpdateHz;
    case itSignalCurves: return &TestSignalCurves;
    case itDeviceName: return &TestDeviceName;
    case itXTAL: return &TestXtal;
    case itEEPROM: return &TestEeprom;
    default: return nullptr;  // itDownload, itCusROM, itAck820
  }
}

namespace {

// Gives the title shown in brackets on an item's header line. Any bit without a case here, such as
// itSignalCurves, itEEPROM or itAck820, yields null.
const char* HeaderTitle(ItemMask item) {
  switch (item) {
    case itDownload: return "Flash Download";
    case itVersion: return "Firmware Version";
    case itAcquisition: return "Acquisition Time";
    case itBitSync: return "Bit Sync Time";
    case itSignal: return "Signal Quality";
    case itChannel: return "Channel";
    case itColdStart: return "Cold Start TTFF";
    case itHotStart: return "Hot Start TTFF";
    case itSerialFlash: return "Serial Flash";
    case itRTC: return "RTC Test";
    case itBTMac: return "Bluetooth Mac Address";
    case itTestingTime: return "Write Testing Time";
    case itReset: return "Factory Reset";
    case itNMEA: return "NMEA Type";
    case itLogger: return "Logger";
    case itSerialNo: return "Serial Number";
    case itGIO: return "GIO";
    case itCusROM: return "Custom ROM";
    case itUpdateHz: return "UpdateHZ";
    case itDeviceName: return "Device Name";
    case itXTAL: return "XTAL Calibration Test";
    default: return nullptr;
  }
}

}  // namespace

// Reads the mask once so that one snapshot decides the header. Only the first item in HeaderOrder
// whose bit is still set gets a line, and nothing is logged when no bit is set.
void ReportHeader(TStationRecord& w) {
  const ItemMask pending = w.FItemMask.load();
  for (TestItem item : HeaderOrder) {
    if (pending & item) {
      w.FPortWindow->AppendLog(std::string("[") + HeaderTitle(item) + "]");
      return;
    }
  }
}

// Window thread, through SyncVerdict; the item purges the port on the worker
// once it has run (a window-thread callback never touches the port).
void ReportTimeout(TStationRecord& w) {
  // The elapsed value is counted from the item's start. For example, FFailCode "7", FItemStart 100
  // and Now 130 give "     Fail(7)!!   TimeOut!! [30]".
  w.FPortWindow->AppendLog("     Fail(" + w.FFailCode + ")!!   TimeOut!! [" +
                           std::to_string(w.Now() - w.FItemStart) + "]");
  // Zeroing the whole mask clears every pending item, not only the one that timed out. Result and
  // both step counters also go back to zero.
  w.FItemMask = 0;
  w.FResult = 0;
  w.FStep = 0;
  w.FNameStep = 0;
}

}  // namespace veltora
