// The window-thread bridge: a worker hands an operation to the window
// thread, either waiting until it has run there (Synchronize) or not (Post).
//
// Order: the calls of one thread, posted or waited for, run in the order
// that thread made them, so a verdict a worker hands over after a log line
// never overtakes the line. Calls of different threads keep no order
// between them beyond that.
//
// Thread-safety: Synchronize and Post may be called from any worker thread.
// Called on the window thread itself Synchronize runs the operation at once.
// An exception thrown by a waited-for operation is passed back to the
// caller of Synchronize; one thrown by a posted operation is dropped.
#pragma once

#include <functional>

namespace veltora {

class IWindowBridge {
 public:
  virtual ~IWindowBridge() = default;
  virtual void Synchronize(const std::function<void()>& fn) = 0;
  // Hands fn over without waiting for it. fn may be dropped (the window
  // thread has closed), so it must not be needed for the run to go on: log
  // lines, gauge positions, chart data. What fn refers to must live until
  // it has run or been dropped; the caller's next Synchronize returning
  // says it has. This default waits, for bridges that cannot queue.
  virtual void Post(std::function<void()> fn) { Synchronize(fn); }
  virtual bool InWindowThread() const = 0;
};

}  // namespace veltora
