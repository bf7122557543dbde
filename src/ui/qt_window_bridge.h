// The window-thread bridge of the GUI: a worker's operation is posted into
// the Qt event loop of the window thread and the worker blocks until it has
// run there. Modal dialogs and nested event loops keep serving these calls, so
// the window thread may wait for workers by running its event loop.
//
// Thread-safety: construct, Close() and destroy in the window thread (the
// thread that owns the QApplication). Synchronize() from any thread; on the
// window thread itself it runs the operation at once. An exception thrown by
// the operation is rethrown in the caller. After Close() the window thread
// serves no more calls: Synchronize returns without running the operation, so
// a late worker can never hang on a window thread that has gone.
#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/window_bridge.h"

namespace veltora::ui {

class TQtWindowBridge final : public QObject, public IWindowBridge {
  Q_OBJECT
 public:
  explicit TQtWindowBridge(QObject* parent = nullptr);
  ~TQtWindowBridge() override;

  void Synchronize(const std::function<void()>& fn) override;
  bool InWindowThread() const override;

  // Stop serving: every waiting and later Synchronize returns unserved.
  void Close();
  bool Closed() const { return FClosed.load(); }

  // Calls posted but not yet run (for the close handler and the tests).
  int PendingCalls() const { return FPending.load(); }

 private:
  struct TCall;
  void Run(const std::shared_ptr<TCall>& call);

  std::thread::id FWindowThread;
  std::atomic<bool> FClosed{false};
  std::atomic<int> FPending{0};
  // Shared by all waiting workers; guards each call's done flag.
  std::mutex FMutex;
  std::condition_variable FDone;
};

}  // namespace veltora::ui
