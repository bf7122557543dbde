// One download over one port: handshake, DA upload, flash detection, baud
// change, erase, block writes, read-back verification, finish. Internal to
// the library (dl_library.cpp calls it).
//
// Thread-safety: runs on the caller's thread; touches only its arguments.
#pragma once

#include <cstdint>
#include <functional>

#include "dl/dl_format.h"
#include "dl/dl_library.h"

namespace veltora::dl {

struct TSessionArgs {
  IComPort* Port = nullptr;      // closed; the session opens and closes it
  int Com = 0;
  int Baud = 0;                  // the download rate
  const TDaFile* Da = nullptr;
  const TRomImage* Rom = nullptr;
  const TDlDaRecord* DaRecord = nullptr;
  const TDlImageRecord* ImageRecord = nullptr;
  std::function<bool()> Stopped;
  TFlashInfo* FlashInfo = nullptr;  // never null
  TDlTimeouts Timeouts;
};

std::uint32_t RunSession(const TSessionArgs& args);

// Block size and window (blocks in flight) of the transfer at a rate.
struct TBlockPlan {
  std::size_t Block;
  std::size_t Window;
};
TBlockPlan PlanBlocks(int baud);

}  // namespace veltora::dl
