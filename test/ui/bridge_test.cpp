// The Qt window-thread bridge: calls run in the window thread, in order, with
// exceptions passed back, and never hang once the window thread has gone;
// posted calls never wait, keep their order with the same worker's waited-for
// calls, and never hold up another worker's waited-for call.
#include <QCoreApplication>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ui/qt_window_bridge.h"

using veltora::ui::TQtWindowBridge;

class BridgeTest : public QObject {
  Q_OBJECT

 private slots:
  void CallFromWorkerRunsInWindowThread() {
    TQtWindowBridge bridge;
    std::thread::id ranOn;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      bridge.Synchronize([&] { ranOn = std::this_thread::get_id(); });
      done = true;
    });
    QTRY_VERIFY(done.load());
    worker.join();
    QVERIFY(ranOn == std::this_thread::get_id());
  }

  void CallOnWindowThreadRunsAtOnceWithoutEventLoop() {
    TQtWindowBridge bridge;
    bool ran = false;
    bridge.Synchronize([&] { ran = true; });
    QVERIFY(ran);
    QVERIFY(bridge.InWindowThread());
  }

  void ExceptionReachesTheWorker() {
    TQtWindowBridge bridge;
    std::atomic<bool> caught{false}, done{false};
    std::thread worker([&] {
      try {
        bridge.Synchronize([] { throw std::runtime_error("window failed"); });
      } catch (const std::runtime_error& e) {
        caught = std::string(e.what()) == "window failed";
      }
      done = true;
    });
    QTRY_VERIFY(done.load());
    worker.join();
    QVERIFY(caught.load());
  }

  void CallsOfOneWorkerKeepTheirOrderAmongManyWorkers() {
    TQtWindowBridge bridge;
    constexpr int kWorkers = 8, kCalls = 200;
    std::vector<std::vector<int>> seen(kWorkers);
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
      workers.emplace_back([&, w] {
        for (int i = 0; i < kCalls; ++i) bridge.Synchronize([&, w, i] { seen[w].push_back(i); });
        ++finished;
      });
    QTRY_COMPARE_WITH_TIMEOUT(finished.load(), kWorkers, 20000);
    for (auto& t : workers) t.join();
    for (const auto& s : seen) {
      QCOMPARE(int(s.size()), kCalls);
      for (int i = 0; i < kCalls; ++i) QCOMPARE(s[i], i);
    }
  }

  void WorkerWaitingWhenWindowThreadClosesIsReleased() {
    TQtWindowBridge bridge;
    std::atomic<bool> entered{false}, returned{false};
    bool ran = false;
    std::thread worker([&] {
      entered = true;
      bridge.Synchronize([&] { ran = true; });  // never served: no event loop runs
      returned = true;
    });
    while (!entered.load() || bridge.PendingCalls() == 0) std::this_thread::yield();
    QVERIFY(!returned.load());
    bridge.Close();
    worker.join();
    QVERIFY(returned.load());
    QCoreApplication::processEvents();
    QVERIFY(!ran);  // a closed bridge runs nothing late
  }

  // The window thread closes the bridge from inside a call (a nested event
  // loop ran the main window's close): the call's caller stays blocked until
  // the call has ended, because the call still writes the caller's locals.
  // A call queued behind it is dropped and its caller released at once.
  void CloseWhileACallRunsReleasesItsCallerOnlyWhenItEnds() {
    TQtWindowBridge bridge;
    std::atomic<bool> runningReturned{false}, queuedReturned{false}, queuedEntered{false};
    std::atomic<bool> ranToEnd{false}, queuedRan{false};
    bool runningReturnedDuringCall = true, queuedReleasedDuringCall = false;
    std::thread queued;
    std::thread running([&] {
      int written = 0;  // the worker's local, as a report callback writes it
      bridge.Synchronize([&] {
        queued = std::thread([&] {
          queuedEntered = true;
          bridge.Synchronize([&] { queuedRan = true; });
          queuedReturned = true;
        });
        while (!queuedEntered.load() || bridge.PendingCalls() == 0) std::this_thread::yield();
        bridge.Close();
        // Held mid-run: a released caller would return meanwhile.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until && !queuedReturned.load())
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        queuedReleasedDuringCall = queuedReturned.load();
        runningReturnedDuringCall = runningReturned.load();
        if (!runningReturnedDuringCall) written = 42;
      });
      ranToEnd = written == 42;
      runningReturned = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(runningReturned.load(), 10000);
    running.join();
    queued.join();
    QVERIFY(!runningReturnedDuringCall);
    QVERIFY(ranToEnd.load());
    QVERIFY(queuedReleasedDuringCall);
    QCoreApplication::processEvents();
    QVERIFY(!queuedRan.load());
  }

  void PostsAndWaitedCallsOfOneWorkerKeepTheirOrder() {
    TQtWindowBridge bridge;
    constexpr int kWorkers = 8, kCalls = 400;
    std::vector<std::vector<int>> seen(kWorkers);
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
      workers.emplace_back([&, w] {
        // Three lines, then a verdict, as an item reports.
        for (int i = 0; i < kCalls; ++i) {
          if (i % 4 == 3)
            bridge.Synchronize([&, w, i] { seen[w].push_back(i); });
          else
            bridge.Post([&, w, i] { seen[w].push_back(i); });
        }
        bridge.Synchronize([] {});  // every post served before the worker ends
        ++finished;
      });
    QTRY_COMPARE_WITH_TIMEOUT(finished.load(), kWorkers, 20000);
    for (auto& t : workers) t.join();
    for (const auto& s : seen) {
      QCOMPARE(int(s.size()), kCalls);
      for (int i = 0; i < kCalls; ++i) QCOMPARE(s[i], i);
    }
  }

  // The window thread is held inside another worker's call (a report that
  // takes long): a worker posting lines meanwhile is never blocked.
  void PostNeverWaitsForAHeldWindowThread() {
    TQtWindowBridge bridge;
    constexpr int kLines = 1000;
    std::atomic<bool> posted{false}, holding{false}, heldReturned{false};
    bool postedWhileHeld = false;
    std::vector<int> lines;
    std::thread holder([&] {
      bridge.Synchronize([&] {
        holding = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!posted.load() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        postedWhileHeld = posted.load();
      });
      heldReturned = true;
    });
    std::thread poster([&] {
      while (!holding.load()) std::this_thread::yield();  // the window thread is held
      for (int i = 0; i < kLines; ++i) bridge.Post([&lines, i] { lines.push_back(i); });
      posted = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(heldReturned.load(), 30000);
    holder.join();
    poster.join();
    QVERIFY(postedWhileHeld);
    QTRY_COMPARE(int(lines.size()), kLines);
    for (int i = 0; i < kLines; ++i) QCOMPARE(lines[i], i);
  }

  // Another worker's queued lines do not hold up a waited-for call: it runs
  // at the next pass, before them.
  void WaitedCallRunsBeforeOtherWorkersQueuedLines() {
    TQtWindowBridge bridge;
    constexpr int kLines = 500;
    int linesRun = 0, linesBeforeVerdict = -1;
    std::atomic<bool> posted{false}, release{false};
    // The poster stays alive: a thread that has ended may lend its id to the
    // next one, which would then be ordered behind its lines.
    std::thread poster([&] {
      for (int i = 0; i < kLines; ++i) bridge.Post([&] { ++linesRun; });
      posted = true;
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!posted.load()) std::this_thread::yield();  // nothing served: no event loop ran
    QCOMPARE(bridge.PendingCalls(), kLines);
    std::atomic<bool> done{false};
    std::thread verdict([&] {
      bridge.Synchronize([&] { linesBeforeVerdict = linesRun; });
      done = true;
    });
    while (bridge.PendingCalls() == kLines) std::this_thread::yield();
    QTRY_VERIFY(done.load());
    verdict.join();
    release = true;
    poster.join();
    QCOMPARE(linesBeforeVerdict, 0);
    QTRY_COMPARE(linesRun, kLines);
  }

  // A pass serves posted calls for a limited time, then lets the event loop
  // repaint and take input; the rest follow in the next passes, in order.
  void LongBurstOfLinesIsServedOverSeveralPasses() {
    TQtWindowBridge bridge;
    constexpr int kLines = 200;
    std::vector<int> lines;
    std::thread poster([&] {
      for (int i = 0; i < kLines; ++i)
        bridge.Post([&lines, i] {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          lines.push_back(i);
        });
    });
    poster.join();
    int passes = 0;
    while (int(lines.size()) < kLines && passes < 10 * kLines) {
      QCoreApplication::processEvents();
      ++passes;
    }
    QCOMPARE(int(lines.size()), kLines);
    QVERIFY2(passes > 1, "one pass served the whole burst");
    for (int i = 0; i < kLines; ++i) QCOMPARE(lines[i], i);
  }

  void PostOnTheWindowThreadRunsLater() {
    TQtWindowBridge bridge;
    bool ran = false;
    bridge.Post([&] { ran = true; });
    QVERIFY(!ran);
    QTRY_VERIFY(ran);
  }

  void QueuedPostsAreDroppedOnCloseAndLaterOnesIgnored() {
    TQtWindowBridge bridge;
    std::atomic<int> ran{0};
    std::thread worker([&] {
      for (int i = 0; i < 10; ++i) bridge.Post([&] { ++ran; });
    });
    worker.join();
    bridge.Close();
    std::thread late([&] { bridge.Post([&] { ++ran; }); });
    late.join();
    QCOMPARE(bridge.PendingCalls(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(ran.load(), 0);
  }

  void ObserverIsToldOfEveryWorkerCall() {
    TQtWindowBridge bridge;
    int posted = 0, waited = 0;
    bridge.SetCallObserver([&](bool isPosted, std::chrono::steady_clock::duration d) {
      (isPosted ? posted : waited) += 1;
      QVERIFY(d.count() >= 0);
    });
    std::atomic<bool> done{false};
    std::thread worker([&] {
      bridge.Post([] {});
      bridge.Post([] {});
      bridge.Synchronize([] {});
      done = true;
    });
    QTRY_VERIFY(done.load());
    worker.join();
    QCOMPARE(posted, 2);
    QCOMPARE(waited, 1);
  }

  void CallAfterCloseReturnsAtOnce() {
    TQtWindowBridge bridge;
    bridge.Close();
    bool ran = false;
    std::thread worker([&] { bridge.Synchronize([&] { ran = true; }); });
    worker.join();
    QVERIFY(!ran);
  }
};

QTEST_GUILESS_MAIN(BridgeTest)
#include "bridge_test.moc"
