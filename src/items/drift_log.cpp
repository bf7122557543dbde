#include "items/drift_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  if (FFd >= 0) return true;
  // Unbuffered: each line is one write, so a failed one can be taken back.
  // Never blocking: a FIFO in the log's place fails at once.
  FFd = ::open(FPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  FFailing = false;
  if (FFd < 0 && error) *error = errno;
  return FFd >= 0;
}

void TDriftLog::Close() {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FFd < 0) return;
  ::close(FFd);
  FFd = -1;
}

bool TDriftLog::IsOpen() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FFd >= 0;
}

bool TDriftLog::Append(const std::string& line, std::string* news) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FFd < 0) return false;
  int err = 0;
  struct stat st {};
  if (::fstat(FFd, &st) != 0) err = errno;
  const char* data = line.data();
  std::size_t left = err ? 0 : line.size();
  while (left > 0) {
    const ssize_t n = ::write(FFd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      // A full disk takes part of a line: take it back, or the next line
      // would join the torn one (shortening a file needs no space).
      [[maybe_unused]] const int cut = ::ftruncate(FFd, st.st_size);
      break;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  const bool ok = err == 0;
  if (news && ok == FFailing)
    *news = ok ? "Drift log " + FPath + " is written again"
               : "Cannot write drift log " + FPath + ": " + std::strerror(err) +
                     " (samples are not logged until it can be written)";
  FFailing = !ok;
  return ok;
}

}  // namespace veltora
