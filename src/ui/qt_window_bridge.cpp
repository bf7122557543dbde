/*
 * Uses an eventfd counter as the wake-up. The call queue calls Wake from a worker, the write makes
 * the descriptor readable, and the socket notifier then runs Drain on the window thread. Drain
 * resets the counter and serves queued calls within the budget. The window thread is the one that
 * constructed the bridge. If eventfd fails, calls from other threads return unqueued.
 */
#include "ui/qt_window_bridge.h"

#include <QSocketNotifier>

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace veltora::ui {

TQtWindowBridge::TQtWindowBridge(QObject* parent)
    : QObject(parent), FWindowThread(std::this_thread::get_id()) {
  // Non-blocking, so a read when the counter is already zero returns at once instead of stalling
  // the window thread.
  FWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FWakeFd >= 0) {
    FNotifier = new QSocketNotifier(FWakeFd, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { Drain(); });
  }
}

// The notifier is deleted before the descriptor it watches is closed.
TQtWindowBridge::~TQtWindowBridge() {
  Close();
  delete FNotifier;
  if (FWakeFd >= 0) ::close(FWakeFd);
}

bool TQtWindowBridge::InWindowThread() const {
  return std::this_thread::get_id() == FWindowThread;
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
  if (FWakeFd < 0) return;  // nothing could wake the window thread
  FQueue.Synchronize(fn);
}

void TQtWindowBridge::Post(std::function<void()> fn) {
  if (FWakeFd < 0) return;
  FQueue.Post(std::move(fn));
}

void TQtWindowBridge::Drain() {
  std::uint64_t count = 0;
  // Reading resets the counter to zero, so the notifier stays quiet until the next Wake.
  [[maybe_unused]] const ssize_t n = ::read(FWakeFd, &count, sizeof count);
  FQueue.Drain(std::chrono::milliseconds(kDrainBudgetMs));
}

}  // namespace veltora::ui
