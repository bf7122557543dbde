// Headless mode: the station without a display. Loads Veltora.ini from the
// station folder, connects the ports of ComSelect and presses "Test" as an
// operator would, printing every port-log line as "COM<n>: <line>".
//
// Thread-safety: RunHeadless runs on the program's main thread, which only
// waits and watches for signals; the engine's window thread is a
// TDispatcher it creates. The main thread hands work to the window thread
// without blocking on it, so SIGINT and SIGTERM are always taken.
//
// Stopping: the first SIGINT/SIGTERM stops the runs ("Abort") and closes
// the ports. A further one while stopping ends the process at once with
// status 1, after any CSV line being written is complete. Stopping that
// takes longer than 10 s prints "veltora: COM 3, COM 5 did not stop" (the
// ports whose workers had not ended) on standard error and ends the
// process with status 1 the same way, after saving Veltora.ini.
#pragma once

#include <cstdio>
#include <string>

namespace veltora {

struct THeadlessOptions {
  std::string Dir;          // station folder; empty: the program's folder
  int Runs = -1;            // presses of "Test"; -1: not given
  bool SkipDownload = false;
  bool DriftLog = false;    // the clock-drift log on from the start
  std::string PortDevice;   // overrides the PortDevice key for this session
};

// Exit codes.
inline constexpr int kHeadlessAllPassed = 0;
inline constexpr int kHeadlessSomeFailed = 1;
inline constexpr int kHeadlessUsage = 2;

// Parses the options after "--headless". False, with the reason, on a usage
// error.
bool ParseHeadlessOptions(int argc, char** argv, int first, THeadlessOptions& options,
                          std::string& error);
const char* HeadlessUsage();

// Blocks SIGINT and SIGTERM in the calling thread and every thread it creates
// later; RunHeadless then takes them with sigtimedwait. Call first in main.
void BlockStopSignals();

// Runs the station. Runs: N presses (waiting until every worker is idle
// between presses), or without --runs one press, or with auto testing
// enabled in the INI until SIGINT/SIGTERM. --runs 0 loads, connects, closes
// and saves. Returns kHeadlessAllPassed, kHeadlessSomeFailed or
// kHeadlessUsage (configuration error).
int RunHeadless(const THeadlessOptions& options, std::FILE* out, std::FILE* err);

}  // namespace veltora
