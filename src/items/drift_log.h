// The clock-drift log: one text line per signal-curve sample of any port,
// appended to one file while the operator has switched it on (LogSave,
// Ctrl+Alt+S). The file is "Veltora.csv" in the station folder, beside
// Veltora.ini and the daily test logs; no header, lines end in CR LF:
//   COM3,<date>,<time>,<Doppler>,<step>,<SNR>,<phase>
//
// Thread-safety: every member may be called from any thread. Workers append
// their own samples on their side (never the window thread, which must not
// wait for a disk); the window thread opens and closes. One mutex keeps
// lines whole and orders them as they arrive; each line reaches the file
// (one write, no buffer) before Append returns, so a station that is killed
// keeps every sample it logged. A line the disk took only part of is cut
// off again, so the file holds whole lines only.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace veltora {

inline constexpr const char* kDriftLogName = "Veltora.csv";

// The drift log's path in a station folder (with or without a trailing "/").
std::string DriftLogPath(const std::string& stationDir);

// One line, CR LF included. date and time are already formatted.
std::string DriftLogLine(int port, const std::string& date, const std::string& time, std::int32_t doppler,
                         std::int32_t step, std::int32_t snr, std::int32_t phase);

class TDriftLog {
 public:
  explicit TDriftLog(std::string path);
  ~TDriftLog();
  TDriftLog(const TDriftLog&) = delete;
  TDriftLog& operator=(const TDriftLog&) = delete;

  // Opens the file for appending; true when it is open afterwards. A file
  // that cannot be opened leaves the log off (errno in *error).
  bool Open(int* error = nullptr);
  void Close();
  bool IsOpen() const;
  const std::string& Path() const { return FPath; }

  // Appends one whole line when the log is open; false when it is off or the
  // write failed (then nothing of the line stays in the file). *news gets a
  // port-log line when the log stops taking lines ("Cannot write drift
  // log ...") and when it takes them again, once each, not per sample.
  bool Append(const std::string& line, std::string* news = nullptr);

 private:
  const std::string FPath;
  mutable std::mutex FMutex;
  int FFd = -1;           // guarded by FMutex
  bool FFailing = false;  // guarded by FMutex: the last line was not written
};

}  // namespace veltora
