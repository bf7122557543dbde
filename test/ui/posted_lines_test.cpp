// Log lines a worker posts to its port window: they reach the window in the
// order the worker made them, also relative to its waited-for verdicts, and
// lines still queued when the window is closed are dropped without harm.
//
// The worker reaches its window as the engine's workers do: through a
// TPortWindowProxy, detached by the window thread before the window goes.
#include <QPlainTextEdit>
#include <QtTest>

#include <atomic>
#include <string>
#include <thread>

#include "engine/flash_thread.h"
#include "ui/child_form.h"
#include "ui/qt_window_bridge.h"

using namespace veltora;
using namespace veltora::ui;

class PostedLinesTest : public QObject {
  Q_OBJECT

 private slots:
  // An item's header and result lines are posted, its verdict waited for:
  // the verdict finds the header shown (the band names the item) and the
  // memo holds the lines in order, while another port floods its window.
  void VerdictFollowsTheLinesPostedBeforeIt() {
    TSettingsStore settings;
    TQtWindowBridge bridge;
    TChildForm form(settings), other(settings);
    form.resize(480, 300);
    form.show();
    other.show();
    TPortWindowProxy proxy(&form, 3), otherProxy(&other, 4);
    std::atomic<bool> done{false}, stopFlood{false};
    std::thread flood([&] {
      for (int i = 0; !stopFlood.load() && i < 5000; ++i)
        bridge.Post([&otherProxy, i] { otherProxy.AppendLog("noise " + std::to_string(i)); });
    });
    std::thread worker([&] {
      bridge.Synchronize([&] { proxy.SetRunEditsEnabled(false); });
      for (int i = 0; i < 50; ++i) {
        bridge.Post([&proxy] { proxy.AppendLog("[Firmware Version]"); });
        bridge.Post([&proxy, i] { proxy.AppendLog("     line " + std::to_string(i)); });
      }
      bridge.Post([&proxy] { proxy.AppendLog("     Fail(Version)!!   Ostra_0.9"); });
      bridge.Synchronize([&] {
        proxy.SetCaption(proxy.Caption() + "     Fail(Version)");
        proxy.SetVerdictPicture(TVerdictPicture::Fail);
      });
      done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 30000);
    worker.join();
    stopFlood = true;
    flood.join();
    QCOMPARE(form.Band()->State(), TBandState::Fail);
    QCOMPARE(form.Band()->MainText(), QString("FAIL Version"));
    QCOMPARE(form.Band()->DetailText(), QString("Firmware Version"));
    const QStringList memo = form.Memo()->toPlainText().split('\n');
    QCOMPARE(int(memo.size()), 101);
    for (int i = 0; i < 50; ++i) {
      QCOMPARE(memo[2 * i], QString("[Firmware Version]"));
      QCOMPARE(memo[2 * i + 1], QString("     line %1").arg(i));
    }
    QCOMPARE(memo.back(), QString("     Fail(Version)!!   Ostra_0.9"));
    // The other port's flood drains too (slowly under a sanitizer).
    QTRY_COMPARE_WITH_TIMEOUT(bridge.PendingCalls(), 0, 120000);
  }

  // The window is closed while its worker's lines and a verdict are queued
  // behind a held window thread: the proxy is detached first, so the lines
  // are dropped, the verdict changes nothing and the worker is released.
  void LinesQueuedForAClosedWindowAreDropped() {
    TSettingsStore settings;
    TQtWindowBridge bridge;
    auto* form = new TChildForm(settings);
    form->show();
    QPointer<TChildForm> alive(form);
    TPortWindowProxy proxy(form, 5);
    std::atomic<bool> queued{false}, verdictReturned{false};
    std::thread worker([&] {
      for (int i = 0; i < 300; ++i)
        bridge.Post([&proxy, i] { proxy.AppendLog("line " + std::to_string(i)); });
      queued = true;
      bridge.Synchronize([&] { proxy.SetVerdictPicture(TVerdictPicture::Pass); });
      verdictReturned = true;
    });
    // The window thread is held here (no event loop runs) until every call
    // is queued.
    while (!queued.load() || bridge.PendingCalls() < 301) std::this_thread::yield();
    QVERIFY(!verdictReturned.load());
    proxy.Detach();
    form->close();
    delete form;
    QVERIFY(!alive);
    QTRY_VERIFY_WITH_TIMEOUT(verdictReturned.load(), 10000);
    worker.join();
    QCOMPARE(bridge.PendingCalls(), 0);
  }

  // The console closes (the bridge with it) while lines are queued: they are
  // dropped, and a worker's later lines and calls return at once.
  void LinesQueuedWhenTheConsoleClosesAreDropped() {
    TSettingsStore settings;
    TQtWindowBridge bridge;
    TChildForm form(settings);
    TPortWindowProxy proxy(&form, 6);
    std::thread worker([&] {
      for (int i = 0; i < 100; ++i) bridge.Post([&proxy] { proxy.AppendLog("line"); });
    });
    worker.join();
    bridge.Close();
    std::thread late([&] {
      bridge.Post([&proxy] { proxy.AppendLog("late"); });
      bridge.Synchronize([&proxy] { proxy.AppendLog("late verdict"); });
    });
    late.join();
    QCoreApplication::processEvents();
    QVERIFY(form.Memo()->toPlainText().isEmpty());
  }
};

QTEST_MAIN(PostedLinesTest)
#include "posted_lines_test.moc"
