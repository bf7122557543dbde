// The window-thread bridge of the GUI: a worker's operation is queued for
// the window thread; Synchronize blocks the worker until it has run there,
// Post does not. The queue is ours (a std::mutex, so the thread checker sees
// every hand-over); the worker wakes the Qt event loop through an eventfd
// watched by a socket notifier. Modal dialogs and nested event loops keep
// serving these calls, so the window thread may wait for workers by running
// its event loop.
//
// Serving and closing are the call queue's (platform/call_queue.h): one
// wake-up serves every call queued by then, a waiting call is served first,
// posted calls for at most kDrainBudgetMs per pass; after Close() queued
// calls are dropped and a running one finishes before its caller returns.
//
// Thread-safety: construct, Close() and destroy in the window thread (the
// thread that owns the QApplication). Synchronize() from any thread; on the
// window thread itself it runs the operation at once. An exception thrown by
// the operation is rethrown in the caller.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <thread>

class QSocketNotifier;

#include "platform/call_queue.h"
#include "platform/window_bridge.h"

namespace veltora::ui {

inline constexpr int kDrainBudgetMs = 8;

class TQtWindowBridge final : public QObject, public IWindowBridge {
  Q_OBJECT
 public:
  explicit TQtWindowBridge(QObject* parent = nullptr);
  ~TQtWindowBridge() override;

  void Synchronize(const std::function<void()>& fn) override;
  // Queues fn and returns. On the window thread itself fn is queued too
  // (it runs after the current event). Dropped after Close().
  void Post(std::function<void()> fn) override;
  bool InWindowThread() const override;

  // Told, in the window thread, each time a worker's call has run: whether
  // it was posted and how long after the worker handed it over it ended.
  // Set before workers start (the benchmark measures with it).
  using TCallObserver = TCallQueue::TCallObserver;
  void SetCallObserver(TCallObserver observer) { FQueue.SetCallObserver(std::move(observer)); }

  // Stop serving: every later Synchronize, and every waiting one whose
  // call has not begun, returns unserved; a call already running is not
  // interrupted and its caller is released when it ends. Never waits.
  void Close() { FQueue.Close(); }
  bool Closed() const { return FQueue.Closed(); }

  // Calls queued but not yet run (for the close handler and the tests).
  int PendingCalls() const { return FQueue.PendingCalls(); }

 private:
  void Drain();
  void Wake();

  std::thread::id FWindowThread;
  int FWakeFd = -1;
  QSocketNotifier* FNotifier = nullptr;
  TCallQueue FQueue{[this] { Wake(); }};
};

}  // namespace veltora::ui
