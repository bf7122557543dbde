// The result record of one run: one cell per CSV column (or column pair).
// Zeroed at the start of every run; written only by the cell's own item.
#pragma once

#include <string>

namespace veltora {

struct ResultCell {
  bool Tested = false;
  std::string Text;
};

struct ResultPair {
  bool Tested = false;
  std::string First;
  std::string Second;
};

struct RateCell {
  float Rate = 0.0f;  // Hz; the log prints this, never Text
  std::string Text;
  bool Tested = false;
};

struct TestResults {
  ResultCell Flash;
  ResultCell Version;
  ResultCell NmeaType;
  ResultCell AcqTime;
  ResultCell BitSync;
  ResultCell PhaseError;
  ResultPair Tcxo;
  ResultPair Cnr;
  ResultCell Channel;
  ResultCell ColdTtff;
  ResultCell HotTtff;
  ResultCell SerialId;
  ResultCell Logger;
  ResultCell Reset;
  ResultCell SerialNoInFlash;
  ResultCell DeviceNameInFlash;
  ResultCell BtMac;         // the MAC written (allocated, or the unit's own in a rewrite)
  ResultCell BtMacInFlash;  // the MAC the module read back, as it reads; for the unit record only
  ResultCell TestTimeInFlash;
  ResultCell CusRom;
  ResultCell Xtal;
  ResultCell Rtc;
  RateCell UpdateHz;
};

}  // namespace veltora
