// A station's own numbers: the serial-number and MAC counters of its
// settings, written to its Veltora.ini before a number may be sent. A
// failed write or a counter never read hands nothing out.
//
// Thread-safety: any worker; the counting of each kind holds that kind's
// mutex (the station's SecMac and SecSerialNo) around read, count and write.
#pragma once

#include <mutex>
#include <string>

#include "config/settings_store.h"
#include "product/unit_numbers.h"

namespace veltora {

class TCounterNumbers final : public INumberSource {
 public:
  // iniPath: the station's own Veltora.ini, also when the settings came
  // from a profile.
  TCounterNumbers(TSettingsStore& settings, std::mutex& secMac, std::mutex& secSerialNo, std::string iniPath);

  // The candidate is the current MacCounter; when it is within the range,
  // the counter advances (NextMac) and is written before this returns Ok. On
  // OutOfRange, NoMac and CounterUnread the counter is unchanged; on
  // NotSaved it stays advanced in memory (this process never repeats it;
  // after a restart the file's older value is the next one, and the
  // candidate was never sent).
  TMacAllocation TakeMac(int slot) override;
  // Renders SerialNoCounter with the length of SerialNo_Infix, advances the
  // counter, sets SerialNo_Infix to the advanced digits and writes it.
  // RangeUsedUp, counter unchanged, at the digits' last value.
  TSerialAllocation TakeSerialNo(int slot) override;
  // The counters keep no record of what a module took.
  void Written(bool, int, const std::string&) override {}
  void NotWritten(bool, int, const std::string&, const std::string&) override {}

 private:
  TSettingsStore& FSettings;
  std::mutex& FSecMac;
  std::mutex& FSecSerialNo;
  std::string FIniPath;
};

}  // namespace veltora
