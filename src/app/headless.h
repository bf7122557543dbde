// Headless mode: the station without a display. Loads Veltora.ini from the
// station folder, connects the ports of ComSelect and presses "Test" as an
// operator would, printing every port-log line as "COM<n>: <line>".
//
// Thread-safety: RunHeadless runs on the program's main thread, which only
// waits and watches for signals; the engine's window thread is a
// TDispatcher it creates.
#pragma once

#include <cstdio>
#include <string>

namespace veltora {

struct THeadlessOptions {
  std::string Dir;          // station folder; empty: the program's folder
  int Runs = -1;            // presses of "Test"; -1: not given
  bool SkipDownload = false;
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
