// The operator's paths through the console, on four simulated modules over
// pseudo-terminals: Connect, Test, Stop and Test again; Plug in and Test
// with modules pulled and plugged and an adapter unplugged; Load Profile
// while a line runs; closing windows and the console during runs. Checks
// what the operator sees: bands, tallies, logs that follow, tiles that are
// not wiped.
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QtTest>

#include <fstream>

#include "link/serial_port_linux.h"
#include "ui/child_form.h"
#include "ui/gui_main.h"
#include "ui/main_form.h"
#include "sim_station_test.h"
#include "ui_fixture.h"

using namespace veltora;
using namespace veltora::ui;
using namespace veltora::test;

namespace {

constexpr int kRunMs = 90000;  // a generous bound for a run on a busy machine
const QSize kScreen(1600, 1000);

bool LogAtItsEnd(TChildForm& c) {
  const QScrollBar* bar = c.Memo()->verticalScrollBar();
  return !c.Memo()->isVisible() || bar->value() == bar->maximum();
}

}  // namespace

class OperatorPathsTest : public TSimStationTest {
  Q_OBJECT

  static void WaitForVerdicts(TMainForm& m, int units) {
    for (TChildForm* c : m.PortWindows())
      QTRY_VERIFY_WITH_TIMEOUT(c->UnitsTested() + c->UnitsStopped() >= units, kRunMs);
  }

 private slots:
  void initTestCase() { StartModules(); }

  void cleanupTestCase() { StopModules(); }

  // Connect, Test, Stop during the cold start, Test again (twice, the
  // second press while the runs are under way).
  void ConnectTestStopTest() {
    TRecordedMessages messages;
    auto main = Start(itVersion | itColdStart, "", kScreen);
    TMainForm& m = *main;
    m.ConnectClick();
    const auto windows = m.PortWindows();
    QCOMPARE(int(windows.size()), 4);
    QTest::qWait(1000);  // an operator's pause between the two presses, as in sim_run_test
    m.TestSkipDLClick();
    for (TChildForm* c : windows) {
      const bool onColdStart =
          QTest::qWaitFor([c] { return c->Memo()->toPlainText().contains("[Cold Start TTFF]"); }, kRunMs);
      if (!onColdStart) qWarning("%s", qPrintable(c->windowTitle() + "\n" + c->Memo()->toPlainText()));
      QVERIFY(onColdStart);
    }
    m.StopClick();
    WaitForVerdicts(m, 1);
    for (TChildForm* c : windows) {
      QCOMPARE(c->Band()->State(), TBandState::Stopped);
      QCOMPARE(c->UnitsStopped(), 1);
    }
    QCOMPARE(m.StationTotalsText(), QString("Station since Connect: no units judged, 4 stopped"));
    QVERIFY(m.Session().Pareto().empty());
    QTRY_VERIFY_WITH_TIMEOUT(!m.RunsActive(), 20000);

    m.TestSkipDLClick();
    for (TChildForm* c : windows)
      QTRY_VERIFY_WITH_TIMEOUT(!c->VersionText().isEmpty(), kRunMs);
    m.TestSkipDLClick();  // pressed again while the runs are under way
    for (TChildForm* c : windows) QVERIFY(!c->VersionText().isEmpty());
    WaitForVerdicts(m, 2);
    for (TChildForm* c : windows) {
      if (c->Band()->State() != TBandState::Pass) qWarning("%s", qPrintable(c->Memo()->toPlainText()));
      QCOMPARE(c->Band()->State(), TBandState::Pass);
      QCOMPARE(c->Band()->TallyText(), QString("1/1  100.0%  1 stopped"));
      QVERIFY(LogAtItsEnd(*c));
    }
    QVERIFY(m.StationTotalsText().startsWith(
        "Station since Connect: 4 tested, 4 passed, 0 failed, 4 stopped, yield 100.0%"));
    QVERIFY(messages.Texts.isEmpty());
    m.close();
    QCOMPARE(m.Station().LiveWorkerCount(), std::size_t(0));
  }

  // Plug in and Test: a module pulled out leaves its socket waiting with no
  // picture; plugged back it is tested again. An adapter unplugged shows
  // PORT GONE until it is back.
  void PlugInAndTestWithPullsAndPlugs() {
    TRecordedMessages messages;
    auto main = Start(itVersion, "AutoTest_Enable=1\nAutoTest_Type=1\n", kScreen);
    TMainForm& m = *main;
    m.ConnectClick();
    const auto windows = m.PortWindows();
    m.SetAutoTestingChecked(true);
    m.TestSkipDLClick();  // the press that starts the line; the sockets wait for modules
    WaitForVerdicts(m, 1);
    for (TChildForm* c : windows) QCOMPARE(c->Band()->State(), TBandState::Pass);
    Send("pullout 1");
    QTRY_COMPARE_WITH_TIMEOUT(windows[0]->Band()->MainText(), QString("NO MODULE"), kRunMs);
    QCOMPARE(windows[0]->VerdictPicture(), TVerdictPicture::None);
    Send("plugin 1");
    QTRY_COMPARE_WITH_TIMEOUT(windows[0]->UnitsTested(), 2, kRunMs);
    QCOMPARE(windows[0]->Band()->State(), TBandState::Pass);

    Send("unplug 2");
    QTRY_COMPARE_WITH_TIMEOUT(windows[1]->Band()->State(), TBandState::PortGone, 10000);
    Send("plug 2");
    QTRY_VERIFY_WITH_TIMEOUT(windows[1]->Band()->State() != TBandState::PortGone, 10000);
    m.SetAutoTestingChecked(false);
    m.StopClick();
    m.close();
    QCOMPARE(m.Station().LiveWorkerCount(), std::size_t(0));
  }

  // Load Profile while the line runs is refused and changes nothing; once
  // the runs have ended it loads, and the slots keep their tallies.
  void LoadProfileDuringALinesLife() {
    TRecordedMessages messages;
    auto main = Start(itVersion | itColdStart, "", kScreen);
    TMainForm& m = *main;
    const std::string profile = FDir.Path() + "line.ini";
    {
      // The station's own file with fewer items.
      std::string text = FDir.ReadIni();
      const std::string from = "Enable_Test=" + std::to_string(int(itVersion | itColdStart));
      text.replace(text.find(from), from.size(), "Enable_Test=" + std::to_string(int(itVersion)));
      std::ofstream(profile) << text;
    }
    m.ConnectClick();
    const auto windows = m.PortWindows();
    m.TestSkipDLClick();
    QTRY_VERIFY_WITH_TIMEOUT(m.RunsActive(), 10000);
    messages.FileAnswers << QString::fromStdString(profile);
    m.MenuLoadProfileClick();
    QVERIFY(messages.Texts.last().startsWith("Runs are active"));
    QCOMPARE(m.Settings().Get()->Enable_Test, int(itVersion | itColdStart));
    WaitForVerdicts(m, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!m.RunsActive(), 20000);
    messages.FileAnswers << QString::fromStdString(profile);
    m.MenuLoadProfileClick();
    QVERIFY(messages.Texts.last().endsWith(" Load!!"));
    QCOMPARE(m.Settings().Get()->Enable_Test, int(itVersion));
    m.TestSkipDLClick();
    WaitForVerdicts(m, 2);
    for (TChildForm* c : windows) QCOMPARE(c->UnitsTested(), 2);
    m.close();
  }

  // A port window closed during its run: the run counts as stopped, as in
  // the CSV; closing the console during runs stops every worker.
  void CloseDuringRuns() {
    TRecordedMessages messages;
    auto main = Start(itVersion | itColdStart, "", kScreen);
    TMainForm& m = *main;
    m.ConnectClick();
    m.TestSkipDLClick();
    TChildForm* first = m.PortWindows().front();
    QTRY_VERIFY_WITH_TIMEOUT(first->UnitUnderTest(), kRunMs);
    first->close();
    QTRY_COMPARE(int(m.PortWindows().size()), 3);
    QCOMPARE(m.Session().Stopped(), 1);
    QCOMPARE(m.Session().Tested(), 0);
    QVERIFY(m.RunsActive());
    m.close();
    QCOMPARE(m.Station().LiveWorkerCount(), std::size_t(0));
    QVERIFY(FDir.ReadIni().find("[System]") != std::string::npos);
  }
};

QTEST_MAIN(OperatorPathsTest)
#include "operator_paths_test.moc"
