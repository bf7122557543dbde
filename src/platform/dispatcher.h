// The window thread of headless mode: one dispatcher thread that runs
// queued calls one at a time, the workers' synchronous calls as well as the
// operator's actions and the one-second timer ticks. Code that runs on it
// needs no locks beyond the station's four.
//
// Thread-safety: Synchronize, Invoke and Post from any thread; Synchronize
// and Invoke on the dispatcher thread itself run the call at once.
// ServePending only on the dispatcher thread. SetTicker before or after
// Start, from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/window_bridge.h"

namespace veltora {

class TDispatcher final : public IWindowBridge {
 public:
  TDispatcher();
  ~TDispatcher() override;  // Stop()
  TDispatcher(const TDispatcher&) = delete;
  TDispatcher& operator=(const TDispatcher&) = delete;

  // Runs fn on the dispatcher and waits; an exception thrown by fn is
  // rethrown here. After Stop() the call runs on the caller's thread, one at
  // a time, so a late caller never hangs.
  void Synchronize(const std::function<void()>& fn) override;
  bool InWindowThread() const override;

  // Same as Synchronize, for the front end's own thread.
  void Invoke(const std::function<void()>& fn) { Synchronize(fn); }
  // Queues fn without waiting, behind every call queued before it. After
  // Stop() it runs on the caller's thread, like a late Synchronize, so a
  // late worker's lines keep their order with its waited-for calls.
  void Post(std::function<void()> fn) override;

  // Runs tick every intervalMs on the dispatcher, first after intervalMs.
  void SetTicker(int intervalMs, std::function<void()> tick);

  // Runs the calls queued or arriving during maxMs, then returns. Ticks are
  // not run meanwhile. Dispatcher thread only (used while the station waits
  // for its workers to end).
  void ServePending(int maxMs);

  // Ends the thread once no call is queued; idempotent. Called on the
  // dispatcher itself it only asks (the owner joins in the destructor).
  void Stop();

 private:
  struct TCall {
    std::function<void()> Fn;
    bool Done = false;
    std::exception_ptr Error;
  };
  void Loop();
  // Runs one call outside the lock; relocks to mark it done.
  void RunCall(std::unique_lock<std::mutex>& lock, const std::shared_ptr<TCall>& call);

  mutable std::mutex FMutex;
  std::condition_variable FQueueCv;   // calls arrive, ticker changes, stop
  std::condition_variable FDoneCv;    // a waited call finished
  std::deque<std::shared_ptr<TCall>> FQueue;
  bool FStopping = false;
  bool FStopped = false;
  std::mutex FLateMutex;              // serialises calls after Stop
  std::function<void()> FTick;
  std::chrono::milliseconds FInterval{0};
  std::chrono::steady_clock::time_point FNextTick;
  std::thread::id FThreadId;
  std::thread FThread;
};

}  // namespace veltora
