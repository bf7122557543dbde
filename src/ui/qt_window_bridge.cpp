#include "ui/qt_window_bridge.h"

#include <exception>
#include <memory>

namespace veltora::ui {

struct TQtWindowBridge::TCall {
  std::function<void()> Fn;  // a copy: the caller may return before it runs
  bool Done = false;
  std::exception_ptr Error;
};

TQtWindowBridge::TQtWindowBridge(QObject* parent)
    : QObject(parent), FWindowThread(std::this_thread::get_id()) {}

TQtWindowBridge::~TQtWindowBridge() { Close(); }

bool TQtWindowBridge::InWindowThread() const {
  return std::this_thread::get_id() == FWindowThread;
}

void TQtWindowBridge::Synchronize(const std::function<void()>& fn) {
  if (InWindowThread()) {
    fn();
    return;
  }
  if (FClosed.load()) return;
  auto call = std::make_shared<TCall>();
  call->Fn = fn;
  ++FPending;
  QMetaObject::invokeMethod(this, [this, call] { Run(call); }, Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(FMutex);
  FDone.wait(lock, [&] { return call->Done || FClosed.load(); });
  if (call->Done && call->Error) std::rethrow_exception(call->Error);
}

void TQtWindowBridge::Run(const std::shared_ptr<TCall>& call) {
  --FPending;
  std::exception_ptr error;
  if (!FClosed.load()) {
    try {
      call->Fn();
    } catch (...) {
      error = std::current_exception();
    }
  }
  {
    std::lock_guard<std::mutex> lock(FMutex);
    call->Done = true;
    call->Error = error;
  }
  FDone.notify_all();
}

void TQtWindowBridge::Close() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FClosed.store(true);
  }
  FDone.notify_all();
}

}  // namespace veltora::ui
