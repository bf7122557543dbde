// The Qt window-thread bridge: calls run in the window thread, in order, with
// exceptions passed back, and never hang once the window thread has gone.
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
