/*
 * Hands out MAC addresses and serial numbers from counters in the shared settings store. Each kind
 * holds its own mutex across the check, the advance and the write to Veltora.ini, so two slots
 * never take the same number from this process. The slot argument is unused.
 */
#include "config/counter_numbers.h"

#include <limits>
#include <utility>

#include "config/settings_io.h"

namespace veltora {

TCounterNumbers::TCounterNumbers(TSettingsStore& settings, std::mutex& secMac, std::mutex& secSerialNo,
                                 std::string iniPath)
    : FSettings(settings), FSecMac(secMac), FSecSerialNo(secSerialNo), FIniPath(std::move(iniPath)) {}

TMacAllocation TCounterNumbers::TakeMac(int) {
  TMacAllocation a;
  a.IniPath = FIniPath;
  std::lock_guard<std::mutex> lock(FSecMac);
  // A counter not yet read from the file is never advanced or written; the masked current value is
  // still reported with the status.
  if (CounterUnread(FSettings, "BT_Mac")) {
    a.Mac = FSettings.Get()->MacCounter & kMacMask;
    a.Status = TAllocStatus::CounterUnread;
    return a;
  }
  bool inRange = false;
  // The range test and the advance run in the same Update callback, so the counter moves only when
  // the candidate is a valid MAC within the range end.
  FSettings.Update([&](TestSettings& s) {
    a.Mac = s.MacCounter & kMacMask;
    inRange = !IsNoMac(a.Mac) && MacInRange(a.Mac, s.MacRangeEnd & kMacMask);
    if (inRange) s.MacCounter = NextMac(a.Mac);
  });
  // NoMac is tested first because inRange is also false for it; only a real MAC gives OutOfRange.
  if (IsNoMac(a.Mac)) {
    a.Status = TAllocStatus::NoMac;
    return a;
  }
  if (!inRange) {
    a.Status = TAllocStatus::OutOfRange;
    return a;
  }
  // On disk before anyone may send the candidate.
  if (!WriteMacCounter(a.IniPath, FSettings, &a.Error)) a.Status = TAllocStatus::NotSaved;
  return a;
}

TSerialAllocation TCounterNumbers::TakeSerialNo(int) {
  TSerialAllocation a;
  a.IniPath = FIniPath;
  std::lock_guard<std::mutex> lock(FSecSerialNo);
  if (CounterUnread(FSettings, "SerialNo_Infix")) {
    a.Status = TAllocStatus::CounterUnread;
    return a;
  }
  bool usedUp = false;
  FSettings.Update([&](TestSettings& s) {
    const std::size_t length = s.SerialNo_Infix.size();
    // The number handed out is rendered from the counter before the increment; its width is the
    // current infix length.
    a.Digits = Digits(s.SerialNoCounter, length, s.SerialNo_Hex);
    a.Text = s.SerialNo_Prefix + a.Digits + s.SerialNo_Postfix;
    // Never past the digits' end nor the counter's width: no wrap to zero.
    const std::uint64_t end =
        SerialCounterEnd(length, s.SerialNo_Hex, std::numeric_limits<decltype(s.SerialNoCounter)>::max());
    // At the end the callback returns before any change, so the counter and infix stay at the last
    // value.
    if (s.SerialNoCounter >= end) {
      usedUp = true;
      return;
    }
    ++s.SerialNoCounter;
    a.NextDigits = Digits(s.SerialNoCounter, length, s.SerialNo_Hex);
    // The infix holds the next digits, which is what WriteSerialNoInfix puts on disk; a.Text holds
    // the current number.
    s.SerialNo_Infix = a.NextDigits;
  });
  if (usedUp) {
    a.Status = TAllocStatus::RangeUsedUp;
    return a;
  }
  if (!WriteSerialNoInfix(a.IniPath, FSettings, &a.Error)) a.Status = TAllocStatus::NotSaved;
  return a;
}

}  // namespace veltora
