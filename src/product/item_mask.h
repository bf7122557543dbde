// Test item bits, the groups the run loop treats specially, and the two
// dispatch orders. Plain constants: readable from any thread.
#pragma once

#include <array>
#include <cstdint>

namespace veltora {

using ItemMask = std::uint32_t;

enum TestItem : ItemMask {
  itDownload = 0x1,
  itVersion = 0x2,
  itAcquisition = 0x4,
  itBitSync = 0x8,
  itSignal = 0x10,
  itChannel = 0x20,
  itColdStart = 0x40,
  itHotStart = 0x80,
  itSerialFlash = 0x100,
  itRTC = 0x200,
  itBTMac = 0x400,
  itTestingTime = 0x800,
  itReset = 0x1000,
  itNMEA = 0x2000,
  itLogger = 0x4000,
  itSerialNo = 0x8000,
  itGIO = 0x10000,
  itCusROM = 0x20000,
  itAck820 = 0x40000,
  itUpdateHz = 0x80000,
  itSignalCurves = 0x100000,
  itDeviceName = 0x200000,
  itEEPROM = 0x400000,
  itXTAL = 0x800000,
};

// Items the module runs itself in module-run mode (bit 1 of the suite mask).
inline constexpr ItemMask SuiteItems = itVersion | itNMEA | itUpdateHz;           // 0x82002
// The main read loop runs while any bit outside this group is pending.
inline constexpr ItemMask LateItems = itLogger | itGIO | itCusROM;                // 0x34000
// Worked off after the end-of-run commands.
inline constexpr ItemMask EndPhaseItems = itLogger | itGIO;                       // 0x14000

// The items a station offers when its Veltora.ini does not name a set
// ([System] Offered_Items, TestSettings::Offered_Items): download, version,
// acquisition, bit sync, signal, cold start, reset and NMEA.
inline constexpr ItemMask AvailableItems = 0x305F;
// Every bit that names an item; an offered set holds no other.
inline constexpr ItemMask AllItemBits = 0xFFFFFF;

// The 16-bit mask sent in "$PKVZ810,MMMM,SS": which suites the module runs.
constexpr std::uint16_t SuiteMask(ItemMask m) {
  std::uint16_t s = 0;
  if (m & SuiteItems) s |= 0x1;
  if (m & itAcquisition) s |= 0x2;
  if (m & itBitSync) s |= 0x4;
  if (m & itSignal) s |= 0x8;
  if (m & itChannel) s |= 0x10;
  return s;
}

inline constexpr std::array<TestItem, 21> HeaderOrder = {
    itDownload, itVersion,     itAcquisition, itBitSync,     itSignal, itChannel,   itXTAL,
    itRTC,      itColdStart,   itHotStart,    itSerialFlash, itBTMac,  itDeviceName, itTestingTime,
    itReset,    itNMEA,        itSerialNo,    itUpdateHz,    itGIO,    itLogger,    itCusROM};

inline constexpr std::array<TestItem, 18> StationRunOrder = {
    itVersion,  itAcquisition, itBitSync,     itSignal, itChannel,    itXTAL,
    itRTC,      itColdStart,   itHotStart,    itSerialFlash, itBTMac, itDeviceName,
    itTestingTime, itReset,    itNMEA,        itSerialNo, itUpdateHz, itSignalCurves};

// Module-run mode: the suite items first (in this order) while any is pending...
inline constexpr std::array<TestItem, 3> ModuleRunSuiteOrder = {itVersion, itNMEA, itUpdateHz};
// ...otherwise these.
inline constexpr std::array<TestItem, 15> ModuleRunOrder = {
    itAcquisition, itBitSync,     itSignal,      itChannel, itXTAL,   itRTC,
    itColdStart,   itHotStart,    itSerialFlash, itBTMac,   itDeviceName, itTestingTime,
    itReset,       itSerialNo,    itSignalCurves};

// The item whose procedure runs on this pass, or 0 when none is pending.
// moduleRunMode: any value other than 0 (including the initial -1) is module-run.
constexpr ItemMask NextDispatchItem(ItemMask pending, std::int32_t moduleRunMode) {
  if (moduleRunMode == 0) {
    for (TestItem it : StationRunOrder)
      if (pending & it) return it;
    return 0;
  }
  if (pending & SuiteItems) {
    for (TestItem it : ModuleRunSuiteOrder)
      if (pending & it) return it;
  }
  for (TestItem it : ModuleRunOrder)
    if (pending & it) return it;
  return 0;
}

}  // namespace veltora
