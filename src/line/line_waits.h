// What every wait of one line database's connection shares: the station's
// stop, which wakes a wait at once, and the line's "down until" mark, which
// fails every caller at once while the last attempt's failure holds, so
// that sixteen ports queued behind one lost link fail within one bound,
// not one bound after another.
//
// Thread-safety: Stop() from any thread, never blocking; the rest from any
// thread too (the mark has its own lock, held only to copy it).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

namespace veltora::line {

class TLineWaits {
 public:
  TLineWaits();
  ~TLineWaits();
  TLineWaits(const TLineWaits&) = delete;
  TLineWaits& operator=(const TLineWaits&) = delete;

  // The station stops: every wait ends now and every later one at once.
  void Stop();
  bool Stopped() const { return FStopped.load(); }
  // Readable once stopped (poll it beside the server's socket); -1 when the
  // system gave no descriptor, and then waits poll in short slices.
  int WakeFd() const { return FWakeFd; }

  // True, with *why, while a failure marked less than its hold ago lasts.
  bool Down(std::string* why);
  void MarkDown(const std::string& why, int holdMs);
  void MarkUp();

 private:
  std::atomic<bool> FStopped{false};
  int FWakeFd = -1;
  std::mutex FMutex;
  std::chrono::steady_clock::time_point FDownUntil{};  // guarded by FMutex
  std::string FDownWhy;                                // guarded by FMutex
};

}  // namespace veltora::line
