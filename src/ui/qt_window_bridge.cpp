#include "ui/qt_window_bridge.h"

#include <QSocketNotifier>

#include <cstdint>
#include <exception>
#include <sys/eventfd.h>
#include <unistd.h>

namespace veltora::ui {

struct TQtWindowBridge::TCall {
  std::function<void()> Fn;  // a copy: a dropped call's caller returns before it is freed
  bool Posted = false;       // nobody waits for it
  std::thread::id Thread;    // the caller: its calls keep their order
  std::chrono::steady_clock::time_point Queued;
  bool Running = false;      // begun on the window thread: its caller waits for Done
  bool Done = false;
  std::exception_ptr Error;
};

TQtWindowBridge::TQtWindowBridge(QObject* parent)
    : QObject(parent), FWindowThread(std::this_thread::get_id()) {
  FWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FWakeFd >= 0) {
    FNotifier = new QSocketNotifier(FWakeFd, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { Drain(); });
  }
}

TQtWindowBridge::~TQtWindowBridge() {
  Close();
  delete FNotifier;
  if (FWakeFd >= 0) ::close(FWakeFd);
}

bool TQtWindowBridge::InWindowThread() const {
  return std::this_thread::get_id() == FWindowThread;
}

int TQtWindowBridge::PendingCalls() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return int(FQueue.size());
}

void TQtWindowBridge::Wake() {
  const std::uint64_t one = 1;
  // A full counter (never in practice) still leaves the notifier readable.
  [[maybe_unused]] const ssize_t n = ::write(FWakeFd, &one, sizeof one);
}

void TQtWindowBridge::Synchronize(const std::function<void()>& fn) {
  if (InWindowThread()) {
    fn();
    return;
  }
  auto call = std::make_shared<TCall>();
  call->Fn = fn;
  call->Thread = std::this_thread::get_id();
  call->Queued = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FClosed.load() || FWakeFd < 0) return;
    FQueue.push_back(call);
    ++FWaitingCalls;
  }
  Wake();
  std::unique_lock<std::mutex> lock(FMutex);
  FDone.wait(lock, [&] { return call->Done || (FClosed.load() && !call->Running); });
  if (call->Done && call->Error) std::rethrow_exception(call->Error);
}

void TQtWindowBridge::Post(std::function<void()> fn) {
  auto call = std::make_shared<TCall>();
  call->Fn = std::move(fn);
  call->Posted = true;
  call->Thread = std::this_thread::get_id();
  call->Queued = std::chrono::steady_clock::now();
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FClosed.load() || FWakeFd < 0) return;
    first = FQueue.empty();
    FQueue.push_back(std::move(call));
  }
  // A queue that was not empty has its wake-up pending already (Drain
  // re-arms when it leaves calls behind), so a burst of lines costs one.
  if (first) Wake();
}

std::shared_ptr<TQtWindowBridge::TCall> TQtWindowBridge::TakeNext(bool withinBudget) {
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

void TQtWindowBridge::Drain() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(FWakeFd, &count, sizeof count);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainBudgetMs);
  // One call at a time, without the lock: a call may run a nested event
  // loop that drains further calls meanwhile.
  for (;;) {
    std::shared_ptr<TCall> call;
    bool rearm = false;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FClosed.load()) return;
      call = TakeNext(std::chrono::steady_clock::now() < until);
      if (!call) {
        // Posted calls left over: the next pass, after the event loop has
        // repainted and taken input.
        if (!FQueue.empty()) Wake();
        return;
      }
      // A waited-for call may run a nested event loop (a modal dialog):
      // the calls left behind must wake it, since Post wakes only an empty
      // queue. Posted calls never run one.
      rearm = !call->Posted && !FQueue.empty();
    }
    if (rearm) Wake();
    std::exception_ptr error;
    try {
      call->Fn();
    } catch (...) {
      error = std::current_exception();
    }
    if (FObserver) FObserver(call->Posted, std::chrono::steady_clock::now() - call->Queued);
    if (call->Posted) continue;  // nobody to tell; an exception is dropped
    {
      std::lock_guard<std::mutex> lock(FMutex);
      call->Done = true;
      call->Error = error;
    }
    FDone.notify_all();
  }
}

void TQtWindowBridge::Close() {
  {
    // Drops the calls not yet begun; running ones release their callers
    // when they end (Drain).
    std::lock_guard<std::mutex> lock(FMutex);
    FClosed.store(true);
    FQueue.clear();
    FWaitingCalls = 0;
  }
  FDone.notify_all();
}

}  // namespace veltora::ui
