/*
 * Backs TLineWaits in two parts. Stop sets the flag and writes to an eventfd that nothing drains,
 * so a poll beside the server socket wakes now and on every later wait. The down mark is a
 * steady-clock deadline plus a reason under one mutex: MarkDown sets it, MarkUp clears it and Down
 * reads it.
 */
#include "line/line_waits.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace veltora::line {

// Nonblocking, so Stop's write can never block; if eventfd fails the descriptor stays -1 and Stop
// only sets the flag.
TLineWaits::TLineWaits() : FWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TLineWaits::~TLineWaits() {
  if (FWakeFd >= 0) ::close(FWakeFd);
}

void TLineWaits::Stop() {
  FStopped = true;
  if (FWakeFd >= 0) {
    const std::uint64_t one = 1;
    // Never drained: it stays readable, so every later wait ends at once.
    [[maybe_unused]] const ssize_t n = ::write(FWakeFd, &one, sizeof one);
  }
}

bool TLineWaits::Down(std::string* why) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (std::chrono::steady_clock::now() >= FDownUntil) return false;
  if (why) *why = FDownWhy + "; not tried again yet";
  return true;
}

void TLineWaits::MarkDown(const std::string& why, int holdMs) {
  std::lock_guard<std::mutex> lock(FMutex);
  FDownUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs);
  FDownWhy = why;
}

void TLineWaits::MarkUp() {
  std::lock_guard<std::mutex> lock(FMutex);
  FDownUntil = {};
  FDownWhy.clear();
}

}  // namespace veltora::line
