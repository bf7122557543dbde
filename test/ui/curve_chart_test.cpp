// The signal curves in the port window: the bounded min/max history that
// keeps the chart fast over hours, the coalesced redraw, and the port
// window showing and hiding both charts.
#include <QBarSet>
#include <QChartView>
#include <QLineSeries>
#include <QMdiArea>
#include <QtTest>

#include <filesystem>

#include "ui/child_form.h"
#include "ui/curve_chart.h"
#include "ui/gui_main.h"
#include "ui/main_form.h"
#include "ui/ui_fixture.h"

using namespace veltora;
using namespace veltora::ui;
using namespace veltora::test;

namespace {

// Builds a console over the given station folder. Its ini selects COM1 only, the port listing
// always reports COM1 and returns 0 (the result other tests use for a good listing), and
// StartTimers is false. CreationStation therefore starts no periodic work of its own during the
// test.
std::unique_ptr<TMainForm> StartConsole(const TStationDir& dir) {
  dir.WriteIni("[System]\nComSelect=1,\nEnable_Test=0\n");
  TGuiOptions o;
  o.ProgramDir = dir.Path();
  o.StartTimers = false;
  o.EnumPorts = [](std::vector<std::uint16_t>& ports) {
    ports = {1};
    return 0u;
  };
  return CreateStation(std::move(o));
}

}  // namespace

// A Qt Test object: each private slot runs as one test, and a slot ending in _data supplies the
// rows that QFETCH reads in the slot of the same name.
class CurveChartTest : public QObject {
  Q_OBJECT

 private slots:
  // The rows run from a few hundred to tens of thousands of samples. The last row puts the spike
  // on the very last sample, so it must be drawn with no later sample after it.
  void HistoryStaysBoundedAndKeepsSpikes_data() {
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("spikeAt");
    QTest::newRow("ten minutes") << 600 << 300;
    QTest::newRow("one hour") << 3600 << 1234;
    QTest::newRow("a day") << 86400 << 77777;
    QTest::newRow("spike on the last sample") << 5000 << 4999;
  }
  void HistoryStaysBoundedAndKeepsSpikes() {
    QFETCH(int, samples);
    QFETCH(int, spikeAt);
    TCurveHistory h;
    // Every ordinary value is (x % 7) - 3, so it spans -3 to 3: x=0 gives -3 and x=6 gives 3. Only
    // spikeAt gets 900, which is why Min must be -3 and Max 900 below.
    for (int x = 0; x < samples; ++x) h.Add(x, x == spikeAt ? 900 : (x % 7) - 3);
    QCOMPARE(h.Count(), static_cast<long long>(samples));
    // The bucket count stays capped however many samples come in. The point list is capped at
    // twice that, room for a low and a high point per bucket.
    QVERIFY(h.Buckets() <= static_cast<std::size_t>(kCurveMaxBuckets));
    const auto pts = h.Points();
    QVERIFY(pts.size() <= 2u * kCurveMaxBuckets);
    // Every sample is inside the drawn range, ascending; the spike is drawn.
    bool spike = false;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      // Strictly ascending x: two points drawn from one bucket must never share an x.
      if (i) QVERIFY(pts[i - 1].first < pts[i].first);
      spike = spike || (pts[i].first == spikeAt && pts[i].second == 900);
    }
    QVERIFY(spike);
    // The oldest sample stays the chart's left edge after merging.
    QCOMPARE(pts.front().first, 0);
    QCOMPARE(h.Min(), -3);
    QCOMPARE(h.Max(), 900);
    // Up to kCurveMaxBuckets samples nothing is merged, so each sample is its own point.
    if (samples <= kCurveMaxBuckets) QCOMPARE(static_cast<int>(pts.size()), samples);
  }

  void ManySamplesAreDrawnCoalesced() {
    QWidget host;
    TCurveChart chart(&host);
    int shown = 0;
    chart.OnShown = [&] { ++shown; };
    // The second field grows as 1500 + 2x. The fifth is 60 only on every tenth x (0, 10, … 1990),
    // 200 samples in all, which is the count the Phase series is checked to hold.
    for (int x = 0; x < 2000; ++x) chart.AddSample({x, 1500 + 2 * x, x ? 2 : 0, 42, x % 10 == 0 ? 60 : 0}, {});
    // No event loop ran: the first sample was drawn, the rest wait for the timer.
    QCOMPARE(chart.Redraws(), 1);
    // OnShown fires for the first sample only, not again for each later one.
    QCOMPARE(shown, 1);
    QVERIFY(!chart.DopplerView()->isHidden());
    QVERIFY(!chart.HistogramView()->isHidden());
    // QTRY runs the event loop for up to 5 s, so the coalescing timer fires once and draws all
    // 1999 waiting samples in a single redraw: the count reaches 2, not 2000.
    QTRY_COMPARE_WITH_TIMEOUT(chart.Redraws(), 2, 5000);
    QVERIFY(chart.Series(TCurveChart::Doppler)->count() <= 2 * kCurveMaxBuckets);
    // The newest sample is drawn exactly: x=1999 gives 1500 + 3998 = 5498.
    QCOMPARE(chart.Series(TCurveChart::Doppler)->points().back(), QPointF(1999, 1500 + 2 * 1999));
    QCOMPARE(chart.Series(TCurveChart::Phase)->count(), 200);  // only phases above 0
    // The history counts every sample even though the drawn series is capped.
    QCOMPARE(chart.History(TCurveChart::Diff).Count(), 2000);
  }

  // The second sample's four bars replace the first sample's single bar, so the set holds 4, not
  // 5. Flush draws at once, without waiting for the timer. The entry {3, 1, …} is the only one
  // with 1 as its second field, and it reads back as bar 3's value.
  void HistogramReplacesItsBars() {
    QWidget host;
    TCurveChart chart(&host);
    chart.AddSample({0, 0, 0, 40, 0}, {{0, 0, "0.4", kColorBlue}});
    chart.AddSample({1, 2, 2, 40, 0},
                    {{0, 0, "0.4", kColorBlue}, {1, 0, "0.8", kColorBlue}, {2, 0, "1.2", kColorBlue},
                     {3, 1, "1.6", kColorBlue}});
    chart.Flush();
    QCOMPARE(chart.HistogramSet()->count(), 4);
    QCOMPARE(chart.HistogramSet()->at(3), 1.0);
  }

  void PortWindowShowsTheCurvesWithASampleAndHidesThemAtRunStart() {
    TSettingsStore settings;
    QMdiArea area;
    // addSubWindow puts the form inside the area, which then owns it, so no delete is needed here.
    auto* form = new TChildForm(settings);
    area.addSubWindow(form);
    area.resize(800, 700);
    area.show();
    form->show();
    // isVisible is only true when every ancestor is shown too, which is why the area and the form
    // are both shown first.
    QVERIFY(!form->DopplerWidget()->isVisible());
    QVERIFY(!form->HistogramWidget()->isVisible());
    form->AddCurveSample({0, 1500, 0, 42, 60}, {{0, 0, "0.4", kColorBlue}});
    QVERIFY(form->DopplerWidget()->isVisible());
    QVERIFY(form->HistogramWidget()->isVisible());
    QVERIFY(form->LastLayout().has_value());
    QVERIFY(form->HistogramWidget()->width() > 0);
    QVERIFY(form->DopplerWidget()->height() > 0);
    // ResetCurves hides both charts again and empties the Doppler history, ready for a new run.
    form->ResetCurves();
    QVERIFY(!form->DopplerWidget()->isVisible());
    QVERIFY(!form->HistogramWidget()->isVisible());
    QCOMPARE(form->CurveChart()->History(TCurveChart::Doppler).Count(), 0);
  }

  // Ctrl+Alt+S: the drift log in the station folder, and "[Doppler Log]" in
  // the caption only while it is open.
  void LogSaveOpensAndClosesTheDriftLogInTheStationFolder() {
    TStationDir dir;
    // TRecordedMessages gathers the message boxes the console shows. An empty list at the end
    // means opening and closing the log raised no message.
    TRecordedMessages messages;
    auto main = StartConsole(dir);
    const QString base = main->windowTitle();
    // The same action opens the log on the first trigger and closes it on the second.
    main->Action("LogSave")->trigger();
    QCOMPARE(main->windowTitle(), base + "  [Doppler Log]");
    QVERIFY(std::filesystem::exists(dir.Path() + "Veltora.csv"));
    main->Action("LogSave")->trigger();
    QCOMPARE(main->windowTitle(), base);
    QVERIFY(messages.Texts.isEmpty());
  }

  void LogSaveThatCannotOpenTheFileSaysSoAndLeavesTheCaption() {
    TStationDir dir;
    TRecordedMessages messages;
    // A directory holding the log's name makes the open fail.
    std::filesystem::create_directory(dir.Path() + "Veltora.csv");  // not a file
    auto main = StartConsole(dir);
    const QString base = main->windowTitle();
    main->Action("LogSave")->trigger();
    QCOMPARE(main->windowTitle(), base);
    // The message names the full path, and the caption gets no log mark.
    QCOMPARE(messages.Texts, QStringList{"Cannot open " + QString::fromStdString(dir.Path()) + "Veltora.csv"});
  }
};

// QTEST_MAIN supplies main(), which creates the application and runs every slot. The .moc include
// brings in the meta-object code for the Q_OBJECT class declared in this .cpp.
QTEST_MAIN(CurveChartTest)
#include "curve_chart_test.moc"
