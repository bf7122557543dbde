// The station's yield over the session and the Pareto of its fail codes:
// the plain tally, the chart window, and the main window counting the
// verdicts of its port windows (also of windows closed since Connect).
#include <QLabel>
#include <QMenuBar>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#include "ui/child_form.h"
#include "ui/gui_main.h"
#include "ui/main_form.h"
#include "ui/yield_pareto.h"
#include "ui_fixture.h"

using namespace veltora;
using namespace veltora::ui;
using namespace veltora::test;

Q_DECLARE_METATYPE(std::vector<veltora::ui::TFailCount>)

namespace {

// "P" a pass, any other word a fail with that code ("" an unknown code).
void Feed(TYieldTally& t, const QStringList& script) {
  for (const QString& s : script) {
    if (s == "P")
      t.AddPass();
    else
      t.AddFail(s.toStdString());
  }
}

// Shows a verdict on a port window as a run's report does: a failing run
// first adds its code to the caption.
void Verdict(TChildForm& f, const QString& code) {
  if (code.isEmpty()) {
    f.SetVerdictPicture(TVerdictPicture::Pass);
    return;
  }
  f.SetCaption(f.Caption() + "     Fail(" + code.toStdString() + ")");
  f.SetVerdictPicture(TVerdictPicture::Fail);
}

}  // namespace

class YieldParetoTest : public QObject {
  Q_OBJECT

  TStationDir FDir;
  double FNow = 1000;  // the hand clock of the units per hour

  std::unique_ptr<TMainForm> Start() {
    FDir.WriteIni("[System]\nComSelect=1,2,3,\nEnable_Test=0\n");
    TGuiOptions o;
    o.ProgramDir = FDir.Path();
    o.StartTimers = false;
    o.EnumPorts = [](std::vector<std::uint16_t>& ports) {
      ports = {1, 2, 3};
      return 0u;
    };
    o.MakePort = [] { return std::make_unique<TQuietPort>([](int) { return false; }); };
    o.SessionSeconds = [this] { return FNow; };
    auto main = CreateStation(std::move(o));
    main->show();
    return main;
  }

 private slots:
  void TallyAfterScript_data() {
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<int>("passed");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("stopped");
    QTest::addColumn<double>("yield");
    QTest::addColumn<std::vector<TFailCount>>("pareto");
    QTest::newRow("NothingTested") << QStringList{} << 0 << 0 << 0 << 0.0 << std::vector<TFailCount>{};
    QTest::newRow("AllPass") << QStringList{"P", "P", "P"} << 3 << 0 << 0 << 100.0
                             << std::vector<TFailCount>{};
    QTest::newRow("MostFrequentCodeFirst")
        << QStringList{"P", "Version", "CNR", "P", "CNR", "Reset", "CNR", "Version", "P"} << 3 << 6 << 0
        << 100.0 / 3 << std::vector<TFailCount>{{"CNR", 3}, {"Version", 2}, {"Reset", 1}};
    QTest::newRow("TiesInCodeOrder") << QStringList{"Version", "Reset", "P", "CNR", "Reset", "Version"}
                                     << 1 << 5 << 0 << 100.0 / 6
                                     << std::vector<TFailCount>{{"Reset", 2}, {"Version", 2}, {"CNR", 1}};
    // An operator's Stop judges no module: apart, outside yield and Pareto.
    QTest::newRow("StoppedRunsCountApart")
        << QStringList{"Version", "Abort", "P", "Reset", "Abort", "Version", "P", "P"} << 3 << 3 << 2
        << 50.0 << std::vector<TFailCount>{{"Version", 2}, {"Reset", 1}};
    QTest::newRow("OnlyStoppedRuns") << QStringList{"Abort", "Abort"} << 0 << 0 << 2 << 0.0
                                     << std::vector<TFailCount>{};
    QTest::newRow("UnknownCodeCountsAsQuestionMark")
        << QStringList{"", "P", ""} << 1 << 2 << 0 << 100.0 / 3 << std::vector<TFailCount>{{"?", 2}};
  }
  void TallyAfterScript() {
    QFETCH(QStringList, script);
    QFETCH(int, passed);
    QFETCH(int, failed);
    QFETCH(int, stopped);
    QFETCH(double, yield);
    QFETCH(std::vector<TFailCount>, pareto);
    TYieldTally t;
    t.Reset(0);
    Feed(t, script);
    QCOMPARE(t.Passed(), passed);
    QCOMPARE(t.Failed(), failed);
    QCOMPARE(t.Stopped(), stopped);
    QCOMPARE(t.Tested(), passed + failed);
    QVERIFY(qAbs(t.YieldPercent() - yield) < 1e-9);
    QVERIFY(t.Pareto() == pareto);
  }

  void UnitsPerHour_data() {
    QTest::addColumn<int>("units");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<double>("perHour");
    QTest::newRow("NoUnits") << 0 << 600.0 << 0.0;
    QTest::newRow("TenUnitsInTenMinutes") << 10 << 600.0 << 60.0;
    QTest::newRow("TwelveUnitsInHalfAnHour") << 12 << 1800.0 << 24.0;
    // Sixteen ports' first units within seconds are not thousands per hour.
    QTest::newRow("FirstMinutesCountAsTheMinimumWindow") << 16 << 20.0 << 16 * 3600.0 / kRateMinWindowSeconds;
  }
  void UnitsPerHour() {
    QFETCH(int, units);
    QFETCH(double, elapsed);
    QFETCH(double, perHour);
    TYieldTally t;
    t.Reset(500);
    for (int i = 0; i < units; ++i) t.AddPass();
    QCOMPARE(t.UnitsPerHour(500 + elapsed), perHour);
  }

  void ResetStartsANewSession() {
    TYieldTally t;
    t.Reset(0);
    Feed(t, {"P", "Version"});
    const int before = t.Revision();
    t.Reset(100);
    QCOMPARE(t.Tested(), 0);
    QVERIFY(t.Pareto().empty());
    QVERIFY(t.Revision() != before);
  }

  void ChartShowsCodesSortedByCount() {
    TYieldTally t;
    t.Reset(0);
    Feed(t, {"Version", "CNR", "CNR", "P", "Reset", "CNR", "Version"});
    TParetoWindow w(t);
    w.Redraw();
    QCOMPARE(w.Categories(), (QStringList{"CNR", "Version", "Reset"}));
    QCOMPARE(w.Counts(), (std::vector<int>{3, 2, 1}));
    QCOMPARE(w.SummaryText(), QString("7 tested, 6 failed; CNR is 50% of the failures"));
  }

  void ChartSumsTheRareCodesAsOther() {
    TYieldTally t;
    t.Reset(0);
    // kParetoBars + 2 codes, code i failing kParetoBars + 2 - i times.
    const int codes = kParetoBars + 2;
    for (int i = 0; i < codes; ++i)
      for (int n = 0; n < codes - i; ++n) t.AddFail("E" + std::to_string(100 + i));
    TParetoWindow w(t);
    w.Redraw();
    QCOMPARE(int(w.Categories().size()), kParetoBars);
    QCOMPARE(w.Categories().front(), QString("E100"));
    QCOMPARE(w.Categories().back(), QString("other"));
    QCOMPARE(w.Counts().back(), 3 + 2 + 1);  // the three rarest codes
  }

  void ChartFollowsTheTallyWhileShown() {
    TYieldTally t;
    t.Reset(0);
    TParetoWindow w(t);
    w.show();
    QVERIFY(w.Categories().isEmpty());
    t.AddFail("Version");
    QTRY_COMPARE(w.Categories(), QStringList{"Version"});
    t.AddFail("CNR");
    t.AddFail("CNR");
    QTRY_COMPARE(w.Categories(), (QStringList{"CNR", "Version"}));
  }

  // A scripted sequence of verdicts on three port windows, one of them
  // closed halfway: the station line and the Pareto keep all of them.
  void StationCountsEveryVerdictSinceConnect() {
    TRecordedMessages messages;
    auto main = Start();
    TMainForm& m = *main;
    m.ConnectClick();
    QCOMPARE(int(m.PortWindows().size()), 3);
    TChildForm& a = *m.PortWindows()[0];
    TChildForm& b = *m.PortWindows()[1];
    TChildForm& c = *m.PortWindows()[2];
    Verdict(a, "");
    Verdict(b, "Version");
    Verdict(c, "CNR");
    Verdict(a, "");
    Verdict(b, "Version");
    // Closed while a unit is under test: its run is in the CSV as stopped,
    // and so in the session; its earlier units stay.
    c.SetRunEditsEnabled(false);
    c.AppendLog("[Firmware Version]");
    c.close();
    QTRY_COMPARE(int(m.PortWindows().size()), 2);
    Verdict(a, "CNR");
    Verdict(b, "");
    Verdict(a, "Version");
    Verdict(b, "Abort");  // the operator's Stop
    FNow += 1800;  // half an hour since Connect
    m.UpdateStationTotals();
    QCOMPARE(m.Session().Tested(), 8);
    QCOMPARE(m.Session().Stopped(), 2);
    QCOMPARE(m.StationTotalsText(),
             QString("Station since Connect: 8 tested, 3 passed, 5 failed, 2 stopped, yield 37.5%, 16 units/h"));
    QCOMPARE(b.Band()->TallyText(), QString("1/3  33.3%  1 stopped"));
    QCOMPARE(b.Band()->State(), TBandState::Stopped);
    QCOMPARE(m.findChild<QLabel*>("StationTotals")->text(), m.StationTotalsText());
    QVERIFY(m.Session().Pareto() == (std::vector<TFailCount>{{"Version", 3}, {"CNR", 2}}));

    m.Action("MenuPareto")->trigger();
    TParetoWindow* pareto = m.Pareto();
    QVERIFY(pareto && pareto->isVisible());
    // Clear of the menus and the toolbar.
    const QWidget* toolbar = m.findChild<QWidget*>("ToolBar1");
    QVERIFY(!pareto->frameGeometry().intersects(QRect(toolbar->mapToGlobal(QPoint(0, 0)), toolbar->size())));
    QVERIFY(pareto->frameGeometry().top() > m.menuBar()->mapToGlobal(QPoint(0, m.menuBar()->height())).y());
    QCOMPARE(pareto->Categories(), (QStringList{"Version", "CNR"}));
    QCOMPARE(pareto->Counts(), (std::vector<int>{3, 2}));
    Verdict(b, "CNR");
    Verdict(a, "CNR");
    QTRY_COMPARE(pareto->Categories(), (QStringList{"CNR", "Version"}));

    m.ConnectClick();  // a new Connect starts a new session
    QTRY_COMPARE(m.StationTotalsText(), QString("Station since Connect: no units tested"));
    QTRY_VERIFY(pareto->Categories().isEmpty());
    m.close();
  }
};

QTEST_MAIN(YieldParetoTest)
#include "yield_pareto_test.moc"
