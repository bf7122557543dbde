// Hooks that worker threads call into a test, made safe for the locals they
// capture.
//
// A worker of a station fixture can outlive the test body that set its
// hooks: it keeps running until TearDown shuts the station down, after the
// body's locals are gone. A hook is therefore only ever set through a
// THookLease. The lease is [[nodiscard]], cannot be moved, and is declared
// after the locals its hook captures (it has to be: the lambda names them),
// so it dies before them. Its destructor releases every gate a hook may be
// waiting in, clears the hook and waits for calls already inside it; a
// worker that calls later finds no hook.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace veltora::testing {

// Holds the thread that arrives until the test releases it. Every live gate
// is known, so that the end of a test body can release a worker it left
// held; a gate waits for the threads still inside it before it goes.
class TGate {
 public:
  TGate() {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().insert(this);
  }
  ~TGate() {
    {
      std::lock_guard<std::mutex> lock(RegistryMutex());
      Registry().erase(this);
    }
    std::unique_lock<std::mutex> lock(FMutex);
    FReleased = true;
    FCv.notify_all();
    FCv.wait(lock, [this] { return FInside == 0; });
  }
  TGate(const TGate&) = delete;
  TGate& operator=(const TGate&) = delete;

  // The held thread.
  void Arrive() {
    std::unique_lock<std::mutex> lock(FMutex);
    ++FInside;
    FArrived = true;
    FCv.notify_all();
    FCv.wait(lock, [this] { return FReleased; });
    --FInside;
    FCv.notify_all();
  }
  // The test: true once a thread is held (waits up to ms).
  bool WaitArrived(int ms = 5000) {
    std::unique_lock<std::mutex> lock(FMutex);
    return FCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FArrived; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(FMutex);
    FReleased = true;
    FCv.notify_all();
  }

  static void ReleaseAll() {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    for (TGate* gate : Registry()) gate->Release();
  }

 private:
  static std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
  }
  static std::set<TGate*>& Registry() {
    static std::set<TGate*> gates;
    return gates;
  }

  std::mutex FMutex;
  std::condition_variable FCv;
  bool FArrived = false;
  bool FReleased = false;
  int FInside = 0;
};

// One hook slot. Call() runs the hook outside the slot's lock (a hook may
// block in a gate or call into the window thread) and counts itself in;
// Clear() makes later calls find nothing and waits for those inside.
template <class Sig>
class TTestHook;

template <class R, class... A>
class TTestHook<R(A...)> {
 public:
  void Set(std::function<R(A...)> fn) {
    std::lock_guard<std::mutex> lock(FMutex);
    FFn = std::make_shared<std::function<R(A...)>>(std::move(fn));
  }
  bool IsSet() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FFn != nullptr;
  }
  // The hook's answer, or R{} when none is set.
  R Call(A... args) {
    std::shared_ptr<std::function<R(A...)>> fn;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (!FFn) return R();
      fn = FFn;
      ++FInside;
    }
    struct TLeave {
      TTestHook& H;
      ~TLeave() {
        std::lock_guard<std::mutex> lock(H.FMutex);
        --H.FInside;
        H.FCv.notify_all();
      }
    } leave{*this};
    return (*fn)(std::forward<A>(args)...);
  }
  void Clear() {
    std::unique_lock<std::mutex> lock(FMutex);
    FFn.reset();
    FCv.wait(lock, [this] { return FInside == 0; });
  }

 private:
  mutable std::mutex FMutex;
  std::condition_variable FCv;
  std::shared_ptr<std::function<R(A...)>> FFn;
  int FInside = 0;
};

// Clears its hooks when the scope that set them ends (see the top).
class [[nodiscard]] THookLease {
 public:
  explicit THookLease(std::function<void()> clear) : FClear(std::move(clear)) {}
  ~THookLease() {
    TGate::ReleaseAll();
    FClear();
  }
  THookLease(const THookLease&) = delete;
  THookLease& operator=(const THookLease&) = delete;

 private:
  std::function<void()> FClear;
};

}  // namespace veltora::testing
