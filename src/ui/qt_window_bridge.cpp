#include "ui/qt_window_bridge.h"

#include <QSocketNotifier>

#include <cstdint>
#include <exception>
#include <sys/eventfd.h>
#include <unistd.h>

namespace veltora::ui {

struct TQtWindowBridge::TCall {
  std::function<void()> Fn;  // a copy: a dropped call's caller returns before it is freed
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

void TQtWindowBridge::Synchronize(const std::function<void()>& fn) {
  if (InWindowThread()) {
    fn();
    return;
  }
  auto call = std::make_shared<TCall>();
  call->Fn = fn;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FClosed.load() || FWakeFd < 0) return;
    FQueue.push_back(call);
  }
  const std::uint64_t one = 1;
  // A full counter (never in practice) still leaves the notifier readable.
  [[maybe_unused]] const ssize_t n = ::write(FWakeFd, &one, sizeof one);
  std::unique_lock<std::mutex> lock(FMutex);
  FDone.wait(lock, [&] { return call->Done || (FClosed.load() && !call->Running); });
  if (call->Done && call->Error) std::rethrow_exception(call->Error);
}

void TQtWindowBridge::Drain() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(FWakeFd, &count, sizeof count);
  // One call at a time, without the lock: a call may run a nested event
  // loop that drains further calls meanwhile.
  for (;;) {
    std::shared_ptr<TCall> call;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FClosed.load() || FQueue.empty()) return;
      call = FQueue.front();
      FQueue.pop_front();
      call->Running = true;
    }
    std::exception_ptr error;
    try {
      call->Fn();
    } catch (...) {
      error = std::current_exception();
    }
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
  }
  FDone.notify_all();
}

}  // namespace veltora::ui
