/*
 * Writes one module's log lines to an appended file, stamped with local time to the millisecond.
 * Open closes any earlier file first, and until a file is open, Write does nothing.
 */
#include "sim/module_log.h"

#include <chrono>
#include <ctime>

namespace veltora::sim {

TModuleLog::~TModuleLog() {
  if (FFile) std::fclose(FFile);
}

bool TModuleLog::Open(const std::string& path) {
  if (FFile) std::fclose(FFile);
  FFile = std::fopen(path.c_str(), "ae");
  return FFile != nullptr;
}

void TModuleLog::Write(std::string_view tag, std::string_view text) {
  if (!FFile) return;
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  // Milliseconds come from the same clock reading as the seconds, taken modulo 1000, so the stamp
  // stays consistent.
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // Line ends and control bytes of a sentence would break the one-line rule.
  std::string clean;
  clean.reserve(text.size());
  // For example, "$PKVZ605*2B\r\n" is logged as "$PKVZ605*2B..".
  for (char c : text) clean.push_back((static_cast<unsigned char>(c) < 0x20) ? '.' : c);
  std::fprintf(FFile, "%02d:%02d:%02d.%03d %.*s %s\n", tm.tm_hour, tm.tm_min, tm.tm_sec, ms,
               static_cast<int>(tag.size()), tag.data(), clean.c_str());
  // Each line is flushed at once so that readers see it immediately.
  std::fflush(FFile);
}

}  // namespace veltora::sim
