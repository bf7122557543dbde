// The module's flash records and their optional file, so a simulated unit
// keeps its MAC and serial number across simulator runs. The file is plain
// "key=value" text, rewritten whole (temporary file and rename) on every
// write so a crash never leaves half a record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltora::sim {

struct TFlashRecords {
  std::string BtMac = "FFFFFFFFFFFF";     // 12 hex digits, command order
  std::string TestTime = "FFFFFFFFFFFF";  // 12 hex digits
  std::vector<std::uint8_t> Area1C0;      // serial number bytes
  std::vector<std::uint8_t> Area90;       // device name bytes
};

// False when the file does not exist or cannot be parsed; `out` then keeps
// what it held.
bool LoadFlashFile(const std::string& path, TFlashRecords& out, std::string& error);
bool SaveFlashFile(const std::string& path, const TFlashRecords& records, std::string& error);

}  // namespace veltora::sim
