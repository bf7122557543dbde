// The window-thread bridge of the GUI: a worker's operation is queued for
// the window thread; Synchronize blocks the worker until it has run there,
// Post does not. The queue is ours (a std::mutex, so the thread checker sees
// every hand-over); the worker wakes the Qt event loop through an eventfd
// watched by a socket notifier. Modal dialogs and nested event loops keep
// serving these calls, so the window thread may wait for workers by running
// its event loop.
//
// Serving: one wake-up serves every call queued by then (sixteen ports'
// log lines cost one pass of the event loop and one repaint). A waiting
// call is served first, after only the calls its own thread queued before
// it, so a verdict never waits behind other ports' lines. Posted calls are
// served for at most kDrainBudgetMs per pass; the rest wait for the next
// pass, after the event loop has repainted and taken input.
//
// Thread-safety: construct, Close() and destroy in the window thread (the
// thread that owns the QApplication). Synchronize() from any thread; on the
// window thread itself it runs the operation at once. An exception thrown by
// the operation is rethrown in the caller.
//
// Closing: after Close() the window thread begins no more calls. Calls
// queued but not yet begun are dropped: their callers return without the
// operation having run, so a late worker can never hang on a window thread
// that has gone. A call that has begun (the window thread may be inside it,
// for example in a nested event loop that ran Close()) runs to its end
// before its caller returns: the operation may hold references to the
// caller's locals, which must outlive it.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QSocketNotifier;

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
  using TCallObserver = std::function<void(bool posted, std::chrono::steady_clock::duration)>;
  void SetCallObserver(TCallObserver observer) { FObserver = std::move(observer); }

  // Stop serving: every later Synchronize, and every waiting one whose
  // call has not begun, returns unserved; a call already running is not
  // interrupted and its caller is released when it ends. Never waits.
  void Close();
  bool Closed() const { return FClosed.load(); }

  // Calls queued but not yet run (for the close handler and the tests).
  int PendingCalls() const;

 private:
  struct TCall;
  void Drain();
  void Wake();
  // The next call to run, under FMutex: the oldest call of the thread whose
  // waiting call came first, else (within budget) the oldest posted one.
  std::shared_ptr<TCall> TakeNext(bool withinBudget);

  std::thread::id FWindowThread;
  int FWakeFd = -1;
  QSocketNotifier* FNotifier = nullptr;
  std::atomic<bool> FClosed{false};
  mutable std::mutex FMutex;                   // guards FQueue and each call's Running/Done/Error
  std::deque<std::shared_ptr<TCall>> FQueue;   // FIFO over all workers
  int FWaitingCalls = 0;                       // Synchronize calls in FQueue
  std::condition_variable FDone;
  TCallObserver FObserver;                     // window thread
};

}  // namespace veltora::ui
