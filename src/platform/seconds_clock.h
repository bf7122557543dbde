// SecondsClock: whole seconds since the station started, the time base of
// every item timeout, the re-send rule, acquisition, bit sync and TTFF.
//
// It reads the monotonic clock (steady_clock) and depends on no thread's
// timer, so a window thread that is late (a dialog, drawing, disk work)
// stretches no timeout and no "Take(n)". Unit tests switch it to a hand
// clock that moves only when they say so.
//
// Thread-safety: every method may be called from any thread. Now() is
// lock-free; Set/Advance are for tests (or a test's helper thread).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace veltora {

class TSecondsClock {
 public:
  using Steady = std::chrono::steady_clock;

  // Starts at 0 now, on the steady clock.
  TSecondsClock() : FStart(Steady::now()) {}
  TSecondsClock(const TSecondsClock&) = delete;
  TSecondsClock& operator=(const TSecondsClock&) = delete;

  // Whole seconds since construction, or the hand clock's reading.
  std::int32_t Now() const {
    if (FHand.load(std::memory_order_acquire)) return FHandValue.load(std::memory_order_acquire);
    return static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Steady::now() - FStart).count());
  }

  // Test seam: from now on the clock reads `seconds` and moves only through
  // Set and Advance.
  void Set(std::int32_t seconds) {
    FHandValue.store(seconds, std::memory_order_release);
    FHand.store(true, std::memory_order_release);
  }
  void Advance(std::int32_t seconds) {
    if (!FHand.load(std::memory_order_acquire)) Set(Now());
    FHandValue.fetch_add(seconds, std::memory_order_acq_rel);
  }
  bool IsHand() const { return FHand.load(std::memory_order_acquire); }

 private:
  const Steady::time_point FStart;
  std::atomic<bool> FHand{false};
  std::atomic<std::int32_t> FHandValue{0};
};

}  // namespace veltora
