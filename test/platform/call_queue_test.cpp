// The window-thread call queue without Qt, so that the thread checker sees
// every hand-over: workers against a window thread that drains when woken,
// with Close() landing while calls wait, run or are still being queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/call_queue.h"

namespace veltora {
namespace {

using namespace std::chrono_literals;

// A window thread: drains whenever the queue asks for it. Hold() keeps it
// away from the queue (busy drawing) until Resume().
class TWindowThread {
 public:
  explicit TWindowThread(std::chrono::milliseconds budget = 8ms) : FBudget(budget) {
    FThread = std::thread([this] { Loop(); });
  }
  ~TWindowThread() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FQuit = true;
      FHeld = false;
    }
    FCv.notify_all();
    FThread.join();
  }
  TCallQueue Queue{[this] { Wake(); }};

  void Hold() {
    std::lock_guard<std::mutex> lock(FMutex);
    FHeld = true;
  }
  void Resume() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FHeld = false;
    }
    FCv.notify_all();
  }
  // Runs fn on the window thread between drains and waits for it.
  void Run(std::function<void()> fn) {
    std::atomic<bool> done{false};
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FTasks.push_back([&] {
        fn();
        done = true;
      });
    }
    FCv.notify_all();
    while (!done) std::this_thread::sleep_for(1ms);
  }
  std::thread::id Id() const { return FThread.get_id(); }
  int Wakes() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FWakesSeen;
  }

 private:
  void Wake() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      ++FWakes;
    }
    FCv.notify_all();
  }
  void Loop() {
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
      FCv.wait(lock, [this] { return FQuit || (!FHeld && (FWakes > 0 || !FTasks.empty())); });
      if (FQuit) return;
      std::vector<std::function<void()>> tasks;
      tasks.swap(FTasks);
      const bool drain = FWakes > 0;
      FWakesSeen += FWakes;
      FWakes = 0;
      lock.unlock();
      for (auto& t : tasks) t();
      if (drain) Queue.Drain(FBudget);
      lock.lock();
    }
  }

  const std::chrono::milliseconds FBudget;
  std::mutex FMutex;
  std::condition_variable FCv;
  int FWakes = 0;
  int FWakesSeen = 0;
  bool FHeld = false;
  bool FQuit = false;
  std::vector<std::function<void()>> FTasks;
  std::thread FThread;
};

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds bound = 10s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Each worker posts lines and hands over a verdict after them; with many
// workers at once every worker's calls run in its own order, all on the
// window thread, and no verdict overtakes its lines.
TEST(CallQueue, EachWorkersCallsRunInItsOrderOnTheWindowThread) {
  TWindowThread window;
  constexpr int kWorkers = 8, kLines = 200;
  std::vector<std::vector<int>> seen(kWorkers);  // window thread only
  std::atomic<int> wrongThread{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      for (int i = 0; i < kLines; ++i) {
        auto note = [&, w, i] {
          if (std::this_thread::get_id() != window.Id()) ++wrongThread;
          seen[w].push_back(i);
        };
        if (i % 10 == 9)
          window.Queue.Synchronize(note);  // a verdict
        else
          window.Queue.Post(note);
      }
    });
  for (auto& t : workers) t.join();
  // The last call of each worker was waited for, so all have run.
  window.Run([&] {
    for (int w = 0; w < kWorkers; ++w) {
      ASSERT_EQ(seen[w].size(), std::size_t(kLines)) << "worker " << w;
      for (int i = 0; i < kLines; ++i) EXPECT_EQ(seen[w][i], i) << "worker " << w;
    }
  });
  EXPECT_EQ(wrongThread.load(), 0);
  EXPECT_EQ(window.Queue.PendingCalls(), 0);
}

// A verdict is served before other workers' lines queued ahead of it, but
// after its own worker's.
TEST(CallQueue, AWaitingCallGoesFirstAfterOnlyItsOwnThreadsCalls) {
  TWindowThread window;
  std::vector<std::string> order;  // window thread only
  window.Hold();
  // Alive until the end: a thread id is free for reuse once joined.
  std::atomic<bool> otherMayEnd{false};
  std::thread other([&] {
    for (int i = 0; i < 3; ++i) window.Queue.Post([&order] { order.push_back("other"); });
    while (!otherMayEnd) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(WaitUntil([&] { return window.Queue.PendingCalls() == 3; }));
  std::thread verdict([&] {
    window.Queue.Post([&order] { order.push_back("own line"); });
    window.Queue.Synchronize([&order] { order.push_back("verdict"); });
  });
  ASSERT_TRUE(WaitUntil([&] { return window.Queue.PendingCalls() == 5; }));
  window.Resume();
  verdict.join();
  otherMayEnd = true;
  other.join();
  window.Run([&] {
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[0], "own line");
    EXPECT_EQ(order[1], "verdict");
  });
}

// Posted lines beyond the drain's budget wait for the next pass, which the
// queue asks for: none is lost, and a long burst never starves the window.
TEST(CallQueue, PostedCallsBeyondTheBudgetRunOnTheNextPass) {
  TWindowThread window(0ms);  // every pass ends after the first posted call
  std::atomic<int> ran{0};
  window.Hold();
  for (int i = 0; i < 50; ++i) window.Queue.Post([&ran] { ++ran; });
  window.Resume();
  ASSERT_TRUE(WaitUntil([&] { return ran.load() == 50; }));
  EXPECT_EQ(window.Queue.PendingCalls(), 0);
  EXPECT_GE(window.Wakes(), 2);
}

TEST(CallQueue, AnExceptionOfAWaitedForCallReachesItsCallerAndOneOfAPostedCallIsDropped) {
  TWindowThread window;
  std::string caught;
  std::thread worker([&] {
    window.Queue.Post([] { throw std::runtime_error("posted"); });
    try {
      window.Queue.Synchronize([] { throw std::runtime_error("waited"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  worker.join();
  EXPECT_EQ(caught, "waited");
}

// Close while a worker waits behind a busy window thread: the worker
// returns at once without its call having run, later calls never block,
// and nothing queued runs after Close.
TEST(CallQueue, CloseReleasesWaitingCallersAndDropsWhatHasNotBegun) {
  TWindowThread window;
  std::atomic<bool> ranAfterClose{false}, returned{false};
  window.Hold();
  std::thread worker([&] {
    window.Queue.Post([&] { ranAfterClose = true; });
    window.Queue.Synchronize([&] { ranAfterClose = true; });
    returned = true;
    window.Queue.Synchronize([&] { ranAfterClose = true; });  // after Close: returns at once
  });
  ASSERT_TRUE(WaitUntil([&] { return window.Queue.PendingCalls() == 2; }));
  window.Queue.Close();
  worker.join();
  window.Resume();
  window.Run([] {});
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(ranAfterClose.load());
  EXPECT_EQ(window.Queue.PendingCalls(), 0);
}

// Close from inside a running call (the operator closes the main window
// from a dialog a verdict opened): the running call ends before its caller
// returns, so the locals it uses are still there.
TEST(CallQueue, ACallRunningWhenClosedEndsBeforeItsCallerReturns) {
  TWindowThread window;
  std::atomic<bool> callEnded{false}, callerSawEnd{false};
  std::thread worker([&] {
    int local = 0;
    window.Queue.Synchronize([&] {
      window.Queue.Close();
      std::this_thread::sleep_for(20ms);  // still using the caller's local
      local = 1;
      callEnded = true;
    });
    callerSawEnd = callEnded.load() && local == 1;
  });
  worker.join();
  EXPECT_TRUE(callerSawEnd.load());
}

// Sixteen ports logging and judging while the window closes at a random
// moment: every worker returns, and the queue holds nothing afterwards.
TEST(CallQueue, CloseDuringAStormOfCallsLeavesNoWorkerWaiting) {
  for (int round = 0; round < 20; ++round) {
    TWindowThread window;
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 16; ++w)
      workers.emplace_back([&] {
        while (!stop) {
          window.Queue.Post([&calls] { ++calls; });
          window.Queue.Synchronize([&calls] { ++calls; });
        }
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
    window.Run([&] { window.Queue.Close(); });
    stop = true;
    for (auto& t : workers) t.join();
    EXPECT_EQ(window.Queue.PendingCalls(), 0);
    EXPECT_TRUE(window.Queue.Closed());
  }
}

}  // namespace
}  // namespace veltora
