// Per-module log file: every command received ("RX"), every reply sent
// ("TX"), replies a fault suppressed ("DROP") and events ("EV"), one line
// each, flushed per line so a test can read it while the module runs.
// Line form: "HH:MM:SS.mmm RX $PKVZ605*2B".
//
// Thread-safety: owned by one module; the simulator serialises calls.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace veltora::sim {

class TModuleLog {
 public:
  TModuleLog() = default;  // discards everything
  ~TModuleLog();
  TModuleLog(const TModuleLog&) = delete;
  TModuleLog& operator=(const TModuleLog&) = delete;

  // Appends to `path` (created when missing). False when it cannot be opened.
  bool Open(const std::string& path);
  void Write(std::string_view tag, std::string_view text);

 private:
  std::FILE* FFile = nullptr;
};

}  // namespace veltora::sim
