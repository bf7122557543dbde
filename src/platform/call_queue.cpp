#include "platform/call_queue.h"

#include <exception>

namespace veltora {

struct TCallQueue::TCall {
  std::function<void()> Fn;  // a copy: a dropped call's caller returns before it is freed
  bool Posted = false;       // nobody waits for it
  std::thread::id Thread;    // the caller: its calls keep their order
  std::chrono::steady_clock::time_point Queued;
  bool Running = false;      // begun on the window thread: its caller waits for Done
  bool Done = false;
  std::exception_ptr Error;
};

bool TCallQueue::Closed() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FClosed;
}

int TCallQueue::PendingCalls() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return int(FQueue.size());
}

void TCallQueue::Synchronize(const std::function<void()>& fn) {
  auto call = std::make_shared<TCall>();
  call->Fn = fn;
  call->Thread = std::this_thread::get_id();
  call->Queued = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FClosed) return;
    FQueue.push_back(call);
    ++FWaitingCalls;
  }
  FWake();
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(FMutex);
    FDone.wait(lock, [&] { return call->Done || (FClosed && !call->Running); });
    // Taken out under the lock: the exception is then this thread's alone,
    // and the window thread, freeing the call later, never frees it.
    if (call->Done) error = std::move(call->Error);
  }
  if (error) std::rethrow_exception(error);
}

void TCallQueue::Post(std::function<void()> fn) {
  auto call = std::make_shared<TCall>();
  call->Fn = std::move(fn);
  call->Posted = true;
  call->Thread = std::this_thread::get_id();
  call->Queued = std::chrono::steady_clock::now();
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FClosed) return;
    first = FQueue.empty();
    FQueue.push_back(std::move(call));
  }
  // A queue that was not empty has its wake-up pending already (Drain
  // asks again when it leaves calls behind), so a burst of lines costs one.
  if (first) FWake();
}

std::shared_ptr<TCallQueue::TCall> TCallQueue::TakeNext(bool withinBudget) {
  if (FQueue.empty()) return nullptr;
  auto take = [this](std::deque<std::shared_ptr<TCall>>::iterator it) {
    std::shared_ptr<TCall> call = *it;
    FQueue.erase(it);
    if (!call->Posted) --FWaitingCalls;
    call->Running = true;
    return call;
  };
  if (FWaitingCalls > 0) {
    // A worker is blocked: serve it now, after only its own earlier calls.
    auto waiting = FQueue.begin();
    while ((*waiting)->Posted) ++waiting;
    for (auto it = FQueue.begin(); it != waiting; ++it)
      if ((*it)->Thread == (*waiting)->Thread) return take(it);
    return take(waiting);
  }
  if (!withinBudget) return nullptr;
  return take(FQueue.begin());
}

void TCallQueue::Drain(std::chrono::milliseconds postedBudget) {
  const auto until = std::chrono::steady_clock::now() + postedBudget;
  // At least one posted call a pass, however late the pass began: a window
  // thread that is always behind still makes progress.
  bool ranPosted = false;
  for (;;) {
    std::shared_ptr<TCall> call;
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FClosed) return;
      call = TakeNext(!ranPosted || std::chrono::steady_clock::now() < until);
      if (!call) {
        // Posted calls left over: the next pass, after the event loop has
        // repainted and taken input.
        if (!FQueue.empty()) wake = true;
      } else {
        // A waited-for call may run a nested event loop (a modal dialog):
        // the calls left behind must wake it, since Post wakes only an
        // empty queue. Posted calls never run one.
        wake = !call->Posted && !FQueue.empty();
      }
    }
    if (wake) FWake();
    if (!call) return;
    std::exception_ptr error;
    try {
      call->Fn();
    } catch (...) {
      error = std::current_exception();
    }
    if (FObserver) FObserver(call->Posted, std::chrono::steady_clock::now() - call->Queued);
    if (call->Posted) {
      ranPosted = true;
      continue;  // nobody to tell; an exception is dropped
    }
    {
      std::lock_guard<std::mutex> lock(FMutex);
      call->Done = true;
      call->Error = std::move(error);  // the caller's alone from here
    }
    FDone.notify_all();
  }
}

void TCallQueue::Close() {
  {
    // Drops the calls not yet begun; running ones release their callers
    // when they end (Drain).
    std::lock_guard<std::mutex> lock(FMutex);
    FClosed = true;
    FQueue.clear();
    FWaitingCalls = 0;
  }
  FDone.notify_all();
}

}  // namespace veltora
