// The window-thread bridge: a worker hands an operation to the window
// thread and blocks until it has run there.
//
// Thread-safety: Synchronize may be called from any worker thread. Called on
// the window thread itself it runs the operation at once. An exception thrown
// by the operation is passed back to the caller of Synchronize.
#pragma once

#include <functional>

namespace veltora {

class IWindowBridge {
 public:
  virtual ~IWindowBridge() = default;
  virtual void Synchronize(const std::function<void()>& fn) = 0;
  virtual bool InWindowThread() const = 0;
};

}  // namespace veltora
