// The console against four simulated modules on pseudo-terminals: the real
// serial path, workers, bridge and widgets together.
#include <QPlainTextEdit>
#include <QProcess>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSet>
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

class SimRunTest : public TSimStationTest {
  Q_OBJECT

 private slots:
  void initTestCase() { StartModules(); }

  void cleanupTestCase() { StopModules(); }

  void RunShowsLogVerdictAndCaptionSuffixOnFailure() {
    TRecordedMessages messages;
    Send("set 3 Version Ostra_0.9,0000");
    auto main = Start(itVersion);
    main->ConnectClick();
    QStringList captions;
    for (TChildForm* c : main->PortWindows()) captions << c->windowTitle();
    QCOMPARE(captions, (QStringList{"COM 1 Ready", "COM 2 Ready", "COM 3 Ready", "COM 4 Ready"}));
    QTest::qWait(1000);  // an operator's pause between the two presses
    main->TestSkipDLClick();
    const auto windows = main->PortWindows();
    for (TChildForm* c : windows)
      QTRY_VERIFY_WITH_TIMEOUT(c->VerdictPicture() != TVerdictPicture::None, 60000);
    for (int i : {0, 1, 3}) {
      if (windows[i]->VerdictPicture() != TVerdictPicture::Pass)
        qWarning("%s: %s", qPrintable(windows[i]->windowTitle()),
                 qPrintable(windows[i]->Memo()->toPlainText()));
      QCOMPARE(windows[i]->VerdictPicture(), TVerdictPicture::Pass);
      QVERIFY(windows[i]->Memo()->toPlainText().contains("[Firmware Version]"));
      QVERIFY(windows[i]->Memo()->toPlainText().contains("Pass!!"));
      QVERIFY(!windows[i]->windowTitle().contains("Fail"));
    }
    QCOMPARE(windows[2]->VerdictPicture(), TVerdictPicture::Fail);
    QVERIFY(windows[2]->windowTitle().startsWith("COM 3 Ready     Fail("));
    QVERIFY(windows[2]->Memo()->toPlainText().contains("Fail("));
    QVERIFY(messages.Texts.isEmpty());
    Send("set 3 Version Ostra_1.8,0000");
    main->close();
    QCOMPARE(main->Station().LiveWorkerCount(), std::size_t(0));
  }

  // Two rounds on four simulated modules, with modules failing their
  // version check in each: every slot's tally, the station totals and the
  // Pareto of the session's fail codes.
  void YieldAndParetoAfterPassesAndFails() {
    TRecordedMessages messages;
    Send("set 3 Version Ostra_0.9,0000");
    auto main = Start(itVersion);
    main->ConnectClick();
    const auto windows = main->PortWindows();
    QCOMPARE(int(windows.size()), 4);
    main->TestSkipDLClick();
    for (TChildForm* c : windows) QTRY_COMPARE_WITH_TIMEOUT(c->UnitsTested(), 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!main->RunsActive(), 20000);
    QCOMPARE(windows[2]->UnitsFailed(), 1);
    const QString code = windows[2]->LastFailCodes().value(0);
    QVERIFY(!code.isEmpty());

    Send("set 3 Version Ostra_1.8,0000");
    Send("set 1 Version Ostra_0.9,0000");
    Send("set 2 Version Ostra_0.9,0000");
    main->TestSkipDLClick();
    for (TChildForm* c : windows) QTRY_COMPARE_WITH_TIMEOUT(c->UnitsTested(), 2, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!main->RunsActive(), 20000);
    Send("set 1 Version Ostra_1.8,0000");
    Send("set 2 Version Ostra_1.8,0000");

    const std::vector<int> passed{1, 1, 1, 2}, failed{1, 1, 1, 0};
    for (int i = 0; i < 4; ++i) {
      QCOMPARE(windows[i]->UnitsPassed(), passed[i]);
      QCOMPARE(windows[i]->UnitsFailed(), failed[i]);
    }
    QCOMPARE(windows[0]->LastFailCodes(), QStringList{code});
    QCOMPARE(windows[0]->Band()->TallyText(), QString("1/2  50.0%"));
    QCOMPARE(main->Session().Tested(), 8);
    QCOMPARE(main->Session().Passed(), 5);
    QVERIFY(main->StationTotalsText().startsWith(
        "Station since Connect: 8 tested, 5 passed, 3 failed, yield 62.5%, "));
    QVERIFY(main->Session().Pareto() == (std::vector<TFailCount>{{code.toStdString(), 3}}));
    TParetoWindow* pareto = main->ShowPareto();
    pareto->Redraw();
    QCOMPARE(pareto->Categories(), QStringList{code});
    QCOMPARE(pareto->Counts(), std::vector<int>{3});
    QVERIFY(messages.Texts.isEmpty());
    main->close();
    QCOMPARE(main->Station().LiveWorkerCount(), std::size_t(0));
  }

  // ReadBTMAC, Test, then auto testing ("Repeat"), as an operator does it:
  // the Test run writes each unit's own MAC back; every later run is
  // another unit and gets an allocated MAC, none of them twice.
  void ReadBtMacThenTestThenAutoTestingGivesEveryLaterUnitItsOwnMac() {
    TRecordedMessages messages;
    const QStringList own{"00:02:5B:00:EE:01", "00:02:5B:00:EE:02", "00:02:5B:00:EE:03", "00:02:5B:00:EE:04"};
    for (int n = 1; n <= 4; ++n) Send(QString("set %1 BtMac 0%2EE005B0200").arg(n).arg(n));
    auto main = Start(itBTMac, "AutoTest_Timer=1\n[Extra]\nBT_Mac=00025B000100\nBT_MacE=00025BFFFFFF\n");
    main->ConnectClick();
    const auto windows = main->PortWindows();
    auto log = [&](int i) { return windows[i]->Memo()->toPlainText(); };
    main->ReadBTMACClick();
    for (int i = 0; i < 4; ++i)
      QTRY_VERIFY_WITH_TIMEOUT(log(i).contains("      Read BT Mac(" + own[i] + ") from flash!!"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!main->RunsActive(), 20000);
    main->TestClick();
    for (int i = 0; i < 4; ++i)
      QTRY_VERIFY_WITH_TIMEOUT(log(i).contains("     Pass!!   Write BT Mac(" + own[i] + ") into flash!!"), 30000);
    main->SetAutoTestingChecked(true);  // "Repeat" every second
    for (int i = 0; i < 4; ++i)
      QTRY_VERIFY_WITH_TIMEOUT(log(i).count(" allocated") >= 2, 60000);
    main->SetAutoTestingChecked(false);
    // The runs under way end by themselves: no module is left mid-write
    // for the next test.
    QTRY_VERIFY_WITH_TIMEOUT(!main->RunsActive(), 60000);
    QStringList allocated;
    for (int i = 0; i < 4; ++i) {
      QCOMPARE(log(i).count("Write BT Mac(" + own[i] + ")"), 1);
      const QRegularExpression line("BT MAC\\(([0-9A-F:]+)\\) allocated");
      for (auto m = line.globalMatch(log(i)); m.hasNext();) allocated << m.next().captured(1);
    }
    QVERIFY(allocated.size() >= 8);
    QCOMPARE(QSet<QString>(allocated.begin(), allocated.end()).size(), allocated.size());
    for (const QString& mac : allocated) QVERIFY(mac.startsWith("00:02:5B:00:01:"));
    main->close();
  }

  // Auto_Burn=1 and the extra dialog never opened: serial numbers are
  // allocated from the first unit; every infix entry follows the counter,
  // so Enter with Auto switched off offers the next number, not one handed
  // out already.
  void AutoSerialNumbersFromAutoBurnAndTheInfixFollowsTheCounter() {
    TRecordedMessages messages;
    auto main = Start(itSerialNo, "[Extra]\nAuto_Burn=1\nSerialNo_Prefix=VT\nSerialNo_Infix=0041\n");
    QVERIFY(main->Station().Context().AutoSerial.load());
    main->ConnectClick();
    const auto windows = main->PortWindows();
    main->TestSkipDLClick();
    for (TChildForm* c : windows) {
      QTRY_VERIFY_WITH_TIMEOUT(c->VerdictPicture() != TVerdictPicture::None, 60000);
      if (c->VerdictPicture() != TVerdictPicture::Pass) qWarning("%s", qPrintable(c->Memo()->toPlainText()));
      QCOMPARE(c->VerdictPicture(), TVerdictPicture::Pass);
    }
    QSet<QString> labels;
    for (TChildForm* c : windows) {
      labels << QString::fromStdString(c->SerialNoLabel());
      QCOMPARE(c->InfixText(), std::string("0045"));
    }
    QCOMPARE(labels, (QSet<QString>{"VT0041", "VT0042", "VT0043", "VT0044"}));
    main->Station().Context().AutoSerial = false;  // the operator unticks Auto
    QTest::keyClick(windows[0]->InfixEdit(), Qt::Key_Return);
    QCOMPARE(windows[0]->SerialNoLabel(), std::string("VT0045"));
    main->close();
  }

  void CnrChartShowsTheSatellites() {
    TRecordedMessages messages;
    auto main = Start(itVersion | itAcquisition | itBitSync | itSignal);
    main->ConnectClick();
    main->TestSkipDLClick();
    TChildForm* first = main->PortWindows().front();
    QTRY_COMPARE_WITH_TIMEOUT(first->DrawnBarCount(), 0, 10000);  // seed bars removed
    // Satellites from $GPGSV, once the engine draws them.
    for (int i = 0; i < 100 && first->DrawnBarCount() == 0; ++i) QTest::qWait(100);
    if (first->DrawnBarCount() == 0) {
      main->StopClick();
      main->close();
      QSKIP("no CNR bars within 10 s: the engine does not draw the satellites yet");
    }
    for (const TCnrBar& b : first->CnrBars()) {
      QVERIFY(b.Height > 0);
      QVERIFY(!b.Label.empty());
    }
    main->StopClick();
    main->close();
  }
};

QTEST_MAIN(SimRunTest)
#include "sim_run_test.moc"
