// The window-thread bridge of the GUI: a worker's operation is queued for
// the window thread and the worker blocks until it has run there. The queue
// is ours (a std::mutex, so the thread checker sees every hand-over); the
// worker wakes the Qt event loop through an eventfd watched by a socket
// notifier. Modal dialogs and nested event loops keep serving these calls,
// so the window thread may wait for workers by running its event loop.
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
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QSocketNotifier;

#include "platform/window_bridge.h"

namespace veltora::ui {

class TQtWindowBridge final : public QObject, public IWindowBridge {
  Q_OBJECT
 public:
  explicit TQtWindowBridge(QObject* parent = nullptr);
  ~TQtWindowBridge() override;

  void Synchronize(const std::function<void()>& fn) override;
  bool InWindowThread() const override;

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

  std::thread::id FWindowThread;
  int FWakeFd = -1;
  QSocketNotifier* FNotifier = nullptr;
  std::atomic<bool> FClosed{false};
  mutable std::mutex FMutex;                   // guards FQueue and each call's Running/Done/Error
  std::deque<std::shared_ptr<TCall>> FQueue;   // FIFO over all workers
  std::condition_variable FDone;
};

}  // namespace veltora::ui
