#include "items/drift_log.h"

#include <cerrno>

namespace veltora {

std::string DriftLogPath(const std::string& stationDir) {
  if (stationDir.empty()) return kDriftLogName;
  if (stationDir.back() == '/') return stationDir + kDriftLogName;
  return stationDir + "/" + kDriftLogName;
}

std::string DriftLogLine(int port, const std::string& date, const std::string& time, std::int32_t doppler,
                         std::int32_t step, std::int32_t snr, std::int32_t phase) {
  return "COM" + std::to_string(port) + "," + date + "," + time + "," + std::to_string(doppler) + "," +
         std::to_string(step) + "," + std::to_string(snr) + "," + std::to_string(phase) + "\r\n";
}

TDriftLog::TDriftLog(std::string path) : FPath(std::move(path)) {}

TDriftLog::~TDriftLog() { Close(); }

bool TDriftLog::Open(int* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FFile) return true;
  // Binary: the lines carry their own CR LF.
  FFile = std::fopen(FPath.c_str(), "ab");
  if (!FFile && error) *error = errno;
  return FFile != nullptr;
}

void TDriftLog::Close() {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FFile) return;
  std::fclose(FFile);
  FFile = nullptr;
}

bool TDriftLog::IsOpen() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FFile != nullptr;
}

bool TDriftLog::Append(const std::string& line) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FFile) return false;
  const bool written = std::fwrite(line.data(), 1, line.size(), FFile) == line.size();
  return std::fflush(FFile) == 0 && written;
}

}  // namespace veltora
