/*
 * Runs one window thread that serves queued calls in arrival order, with timer ticks between them.
 * A waiting caller shares a TCall with the queue and sleeps on FDoneCv until the thread marks it
 * Done under FMutex. Stop sets FStopping; the loop empties the queue and then sets FStopped, after
 * which Synchronize and Post run calls on the caller's own thread, one at a time under FLateMutex.
 */
#include "platform/dispatcher.h"

#include <pthread.h>

namespace veltora {

TDispatcher::TDispatcher() {
  // Held while the thread starts: Loop takes FMutex first, so it cannot compare thread ids before
  // FThreadId is set.
  std::lock_guard<std::mutex> lock(FMutex);
  FThread = std::thread([this] { Loop(); });
  FThreadId = FThread.get_id();
}

TDispatcher::~TDispatcher() { Stop(); }

bool TDispatcher::InWindowThread() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return std::this_thread::get_id() == FThreadId;
}

void TDispatcher::Synchronize(const std::function<void()>& fn) {
  auto call = std::make_shared<TCall>();
  {
    std::unique_lock<std::mutex> lock(FMutex);
    // A call from the window thread would wait for itself, so it runs at once.
    if (std::this_thread::get_id() == FThreadId) {
      lock.unlock();
      fn();
      return;
    }
    if (!FStopped) {
      call->Fn = fn;
      FQueue.push_back(call);
      FQueueCv.notify_all();
      FDoneCv.wait(lock, [&call] { return call->Done; });
      if (call->Error) std::rethrow_exception(call->Error);
      return;
    }
  }
  std::lock_guard<std::mutex> late(FLateMutex);
  fn();
}

void TDispatcher::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (!FStopped) {
      auto call = std::make_shared<TCall>();
      call->Fn = std::move(fn);
      FQueue.push_back(std::move(call));
      FQueueCv.notify_all();
      return;
    }
  }
  std::lock_guard<std::mutex> late(FLateMutex);
  try {
    fn();
  } catch (...) {
    // A posted call has no one to hand its failure to.
  }
}

void TDispatcher::SetTicker(int intervalMs, std::function<void()> tick) {
  std::lock_guard<std::mutex> lock(FMutex);
  FTick = std::move(tick);
  FInterval = std::chrono::milliseconds(intervalMs);
  FNextTick = std::chrono::steady_clock::now() + FInterval;
  FQueueCv.notify_all();
}

void TDispatcher::RunCall(std::unique_lock<std::mutex>& lock, const std::shared_ptr<TCall>& call) {
  lock.unlock();
  try {
    call->Fn();
  } catch (...) {
    call->Error = std::current_exception();
  }
  lock.lock();
  call->Done = true;
  FDoneCv.notify_all();
}

void TDispatcher::ServePending(int maxMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  std::unique_lock<std::mutex> lock(FMutex);
  while (true) {
    if (!FQueue.empty()) {
      auto call = FQueue.front();
      FQueue.pop_front();
      RunCall(lock, call);
      continue;
    }
    // True once a call arrives before the deadline; false on timeout with the queue still empty.
    if (FQueueCv.wait_until(lock, until, [this] { return !FQueue.empty(); })) continue;
    return;
  }
}

void TDispatcher::Loop() {
  pthread_setname_np(pthread_self(), "WindowThread");
  std::unique_lock<std::mutex> lock(FMutex);
  while (true) {
    if (!FQueue.empty()) {
      auto call = FQueue.front();
      FQueue.pop_front();
      RunCall(lock, call);
      continue;
    }
    // Checked only with the queue empty, so every call queued before Stop still runs.
    if (FStopping) break;
    if (FTick) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= FNextTick) {
        FNextTick += FInterval;
        // A tick due at 5000 ms but reached at 7500 ms after a long one: 6000 is already past, so
        // the next is set to 8500 rather than run at once.
        if (FNextTick < now) FNextTick = now + FInterval;  // a slow tick does not cause a burst
        auto tick = FTick;
        lock.unlock();
        try {
          tick();
        } catch (...) {
          // A failing tick must not end the window thread; the next one runs.
        }
        lock.lock();
        continue;
      }
      FQueueCv.wait_until(lock, FNextTick);
    } else {
      FQueueCv.wait(lock);
    }
  }
  // Set under the same lock that saw the queue empty, so no call can be queued after the last pass
  // and be left waiting.
  FStopped = true;
}

void TDispatcher::Stop() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // Joining its own thread would deadlock.
    if (std::this_thread::get_id() == FThreadId) {
      // From a call on the dispatcher itself: end after it returns.
      FStopping = true;
      FQueueCv.notify_all();
      return;
    }
    FStopping = true;
    FQueueCv.notify_all();
  }
  if (FThread.joinable()) FThread.join();
}

}  // namespace veltora
