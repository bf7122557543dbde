// The queue behind the GUI's window-thread bridge, without the GUI: workers
// hand calls over, the window thread serves them when woken.
//
// Serving: one Drain serves every call queued by then. A waiting call is
// served first, after only the calls its own thread queued before it, so a
// verdict never waits behind other ports' lines. Posted calls are served
// for at most the drain's budget (at least one a pass); the rest wait for
// the next pass, which the queue asks for through the wake function.
//
// Closing: after Close() no call begins. Calls queued but not yet begun are
// dropped: their callers return without the operation having run, so a late
// worker never hangs on a window thread that has gone. A call that has
// begun runs to its end before its caller returns: the operation may hold
// references to the caller's locals, which must outlive it.
//
// Thread-safety: Synchronize and Post from any thread but the one that
// drains (the window thread); Drain and Close from the window thread; the
// wake function may be called from any thread, also under no lock of ours.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace veltora {

class TCallQueue {
 public:
  using TWake = std::function<void()>;
  // Told, in the window thread, each time a call has run: whether it was
  // posted and how long after it was handed over it ended.
  using TCallObserver = std::function<void(bool posted, std::chrono::steady_clock::duration)>;

  explicit TCallQueue(TWake wake) : FWake(std::move(wake)) {}

  // Blocks until fn has run in the window thread (rethrowing what it threw)
  // or was dropped by Close().
  void Synchronize(const std::function<void()>& fn);
  // Queues fn and returns; dropped after Close().
  void Post(std::function<void()> fn);
  // Window thread: runs queued calls, one at a time and without the lock (a
  // call may run a nested event loop that drains further calls meanwhile).
  void Drain(std::chrono::milliseconds postedBudget);
  // Never waits.
  void Close();
  bool Closed() const;
  int PendingCalls() const;
  // Set before workers start.
  void SetCallObserver(TCallObserver observer) { FObserver = std::move(observer); }

 private:
  struct TCall;
  // The next call to run, under FMutex: the oldest call of the thread whose
  // waiting call came first, else (within budget) the oldest posted one.
  std::shared_ptr<TCall> TakeNext(bool withinBudget);

  TWake FWake;
  mutable std::mutex FMutex;                  // guards everything below and each call's state
  bool FClosed = false;
  std::deque<std::shared_ptr<TCall>> FQueue;  // FIFO over all workers
  int FWaitingCalls = 0;                      // Synchronize calls in FQueue
  std::condition_variable FDone;
  TCallObserver FObserver;                    // window thread
};

}  // namespace veltora
