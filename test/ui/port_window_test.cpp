// The port window: its controls and texts, the resize rule, the capped log,
// the capped CNR redraw and closing.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

#include "ui/child_form.h"
#include "ui/child_layout.h"
#include "ui/serial_entry.h"

using namespace veltora;
using namespace veltora::ui;

namespace {

// A port window shown in an MDI area of a 1200x900 screen.
struct TTile {
  // Settings is declared first so it is built before Form takes it and destroyed last; Area owns
  // the form once addSubWindow has run, so destroying Area deletes the form before the settings it
  // refers to go away.
  TSettingsStore Settings;
  QMdiArea Area;
  TChildForm* Form;
  TTile() : Form(new TChildForm(Settings)) {
    Area.resize(1200, 900);
    Area.show();
    Area.addSubWindow(Form);
    Form->show();
  }
};

}  // namespace

// Tests the port window one behaviour at a time: the pure layout arithmetic first, then the live
// widget in an MDI area.
class PortWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // The rows below imply the arithmetic: B = H - 70 - GroupHeight must be at least 1; the memo
  // takes the right half (x = W/2, width W/2) with height B/2; the chart spans the full width
  // below it; the image is a square of side min(W/2, B/2). Default size: B = 505 - 70 - 92 = 343,
  // so the height is 171, and the chart's top is 92 + 171 = 263.
  void LayoutTable_data() {
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("prefix");
    QTest::addColumn<int>("postfix");
    QTest::addColumn<bool>("laidOut");
    QTest::addColumn<int>("infixWidth");
    QTest::addColumn<QRect>("memo");
    QTest::addColumn<QRect>("chart");
    QTest::addColumn<QRect>("image");
    // Group 92, socket left 52, "Serial No. : " 80 wide: the row starts at
    // 102 and the infix edit at 182 + prefix.
    QTest::newRow("default size") << 522 << 505 << 20 << 10 << true << 522 - 202 - 20 - 10
                                  << QRect(261, 92, 261, 171) << QRect(0, 263, 522, 171)
                                  << QRect(0, 92, 171, 171);
    // With no prefix or postfix the infix edit runs from 182 to the right edge, so its width is W
    // - 182 (340), not the W - 202 - prefix - postfix of the row above.
    QTest::newRow("empty prefix and postfix take the rest") << 522 << 505 << 0 << 0 << true
                                                           << 522 - 182 << QRect(261, 92, 261, 171)
                                                           << QRect(0, 263, 522, 171)
                                                           << QRect(0, 92, 171, 171);
    // 200 - 202 - 30 is negative, and the infix width is floored at 5; the image is min(100, 171)
    // = 100 square.
    QTest::newRow("nothing left: width 5") << 200 << 505 << 20 << 10 << true << 5
                                           << QRect(100, 92, 100, 171) << QRect(0, 263, 200, 171)
                                           << QRect(0, 92, 100, 100);
    // 301 gives a half of 150 for both memo x and width; B = 400 - 162 = 238, so the height is 119
    // and the image is min(150, 119) = 119.
    QTest::newRow("odd sizes truncate") << 301 << 400 << 0 << 0 << true << 301 - 182
                                        << QRect(150, 92, 150, 119) << QRect(0, 211, 301, 119)
                                        << QRect(0, 92, 119, 119);
    // H = 163 gives B = 1, the smallest that lays out; 1/2 truncates to a zero-height memo and
    // chart, and W/2 = 0.
    QTest::newRow("exactly B = 1 still lays out") << 1 << 163 << 0 << 0 << true << 5
                                                  << QRect(0, 92, 0, 0) << QRect(0, 92, 1, 0)
                                                  << QRect(0, 92, 0, 0);
    // H = 162 gives B = 0, so ComputeChildLayout returns no value and the window keeps whatever
    // layout it had.
    QTest::newRow("group taller than H - 70: old layout") << 522 << 162 << 0 << 0 << false << 0
                                                          << QRect() << QRect() << QRect();
    // A zero width also yields no layout, even with ample height.
    QTest::newRow("zero width: old layout") << 0 << 505 << 0 << 0 << false << 0 << QRect()
                                            << QRect() << QRect();
  }

  // The geometry columns are fetched only after the no-layout case has returned, since those rows
  // carry zeros and empty rects.
  void LayoutTable() {
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, prefix);
    QFETCH(int, postfix);
    QFETCH(bool, laidOut);
    TChildLayoutInput in;
    in.W = w;
    in.H = h;
    in.GroupHeight = 92;
    in.SocketLeft = 52;
    in.SerialLabelWidth = 80;
    in.PrefixWidth = prefix;
    in.PostfixWidth = postfix;
    in.RowTop = 60;
    in.RowHeight = 24;
    const auto l = ComputeChildLayout(in);
    QCOMPARE(l.has_value(), laidOut);
    if (!laidOut) return;
    QFETCH(int, infixWidth);
    QFETCH(QRect, memo);
    QFETCH(QRect, chart);
    QFETCH(QRect, image);
    QCOMPARE(l->Infix.width(), infixWidth);
    // The serial row's label and prefix positions depend only on SocketLeft and SerialLabelWidth,
    // never on W or the prefix width.
    QCOMPARE(l->SerialLabel.left(), 102);
    QCOMPARE(l->Prefix.left(), 182);
    QCOMPARE(l->Infix.left(), 182 + prefix);
    QCOMPARE(l->Postfix.left(), l->Infix.left() + infixWidth);
    QCOMPARE(l->Memo, memo);
    QCOMPARE(l->Chart, chart);
    QCOMPARE(l->Image, image);
    // The histogram shares the memo's top and height but sits on the left half, where the memo
    // takes the right.
    QCOMPARE(l->Histogram, QRect(0, 92, w / 2, memo.height()));
    QCOMPARE(l->Group, QRect(0, 0, w, 92));
  }

  // Checks a freshly built window: caption "COM", port 0, fixed label texts, infix "0", and the
  // extra curve widgets hidden.
  void ControlsCarryTheirTexts() {
    TSettingsStore settings;
    QMdiArea area;
    auto* form = new TChildForm(settings);
    area.addSubWindow(form);
    area.resize(800, 700);
    area.show();
    form->show();
    QCOMPARE(form->Caption(), std::string("COM"));
    QCOMPARE(form->PortNumber(), 0);
    // Only proves that the form holds at least one label before the text search.
    const auto* l1 = form->findChild<QLabel*>();
    QVERIFY(l1);
    QStringList texts;
    for (QLabel* l : form->findChildren<QLabel*>()) texts << l->text();
    QVERIFY(texts.contains(QString::fromUtf8("Serial Number\xEF\xBC\x9A")));  // full-width colon
    QVERIFY(texts.contains(QString::fromUtf8("BT Mac Addr\xEF\xBC\x9A")));
    QVERIFY(texts.contains("Serial No. : "));
    QVERIFY(texts.contains("Socket"));
    QCOMPARE(form->findChild<QLineEdit*>("Edit_SerialNo_Infix")->text(), QString("0"));
    QVERIFY(!form->HistogramWidget()->isVisible());
    QVERIFY(!form->DopplerWidget()->isVisible());
    // The CNR chart takes room only once it has bars (Connect seeds them).
    QVERIFY(!form->CnrChartWidget()->isVisible());
    form->SetCnrBars({{1, 55, "1", kColorBlue}});
    QVERIFY(form->CnrChartWidget()->isVisible());
    // Click focus lets these widgets take focus by mouse but not by Tab.
    QCOMPARE(form->SocketEdit()->focusPolicy(), Qt::ClickFocus);
    QCOMPARE(form->Memo()->focusPolicy(), Qt::ClickFocus);
    QVERIFY(form->Memo()->isReadOnly());
  }

  // Each setter used by a run must show up in the matching control or accessor.
  void WorkerOperationsChangeTheControls() {
    TSettingsStore settings;
    QMdiArea area;
    auto* form = new TChildForm(settings);
    area.addSubWindow(form);
    area.show();
    form->show();
    form->SetCaption("COM 3 Ready");
    QCOMPARE(form->windowTitle(), QString("COM 3 Ready"));
    form->SetBtMacLabel("00:11:22:33:44:55");
    form->SetVersionLabel("Ostra_1.8,0000");
    form->SetSerialNoLabel("AB0098Z");
    QCOMPARE(form->BtMacLabel()->text(), QString("00:11:22:33:44:55"));
    QCOMPARE(form->VersionText(), QString("Ostra_1.8,0000"));
    QCOMPARE(form->SerialNoLabel(), std::string("AB0098Z"));
    // A module's or operator's text is never read as HTML.
    for (const char* name : {"LabelSerialNo", "LabelBTMac", "KVZVersion"}) {
      auto* l = form->findChild<QLabel*>(name);
      QVERIFY2(l, name);
      QCOMPARE(l->textFormat(), Qt::PlainText);
    }
    // Disabling the run edits covers both the socket and the infix editors, and enabling restores
    // both.
    form->SetRunEditsEnabled(false);
    QVERIFY(!form->SocketEdit()->isEnabled());
    QVERIFY(!form->InfixEdit()->isEnabled());
    form->SetRunEditsEnabled(true);
    QVERIFY(form->SocketEdit()->isEnabled() && form->InfixEdit()->isEnabled());
    form->SetVerdictPicture(TVerdictPicture::Fail);
    QCOMPARE(form->VerdictPicture(), TVerdictPicture::Fail);
    form->SetVerdictPicture(TVerdictPicture::None);
    QCOMPARE(form->VerdictPicture(), TVerdictPicture::None);
    form->SetGauge(kColorBlue, 40);
    QCOMPARE(form->Gauge()->Pos(), 40);
    QCOMPARE(form->Gauge()->Color(), kColorBlue);
    form->SetGaugePos(250);  // out of range stays a percentage
    QCOMPARE(form->Gauge()->Pos(), 100);
    // ResetCurves leaves the Doppler widget hidden.
    form->ResetCurves();
    QVERIFY(!form->DopplerWidget()->isVisible());
  }

  void LogKeepsOnlyTheNewestLinesOverAShift() {
    TSettingsStore settings;
    TChildForm form(settings);
    const int total = kMemoMaxLines * 5;
    for (int i = 0; i < total; ++i) form.AppendLog("line " + std::to_string(i));
    QCOMPARE(form.Memo()->document()->blockCount(), kMemoMaxLines);
    QCOMPARE(form.Memo()->document()->lastBlock().text(), QString("line %1").arg(total - 1));
    QCOMPARE(form.Memo()->document()->firstBlock().text(),
             QString("line %1").arg(total - kMemoMaxLines));
    form.ClearLog();
    QCOMPARE(form.Memo()->toPlainText(), QString());
  }

  // What happens to a tile during a shift, one disturbance at a time: the
  // log shows its newest line afterwards and on every line after that.
  void LogFollowsTheNewestLineThroughEveryDisturbance_data() {
    QTest::addColumn<int>("disturbance");
    QTest::newRow("line wider than the tile") << 0;
    QTest::newRow("shrunk") << 1;
    QTest::newRow("maximised and restored") << 2;
    QTest::newRow("minimised and restored") << 3;
    QTest::newRow("grown") << 4;
  }

  // 200 lines overflow a 420x420 tile, so the vertical bar has a range; each case disturbs the
  // tile once, then five more lines must still land at the bottom.
  void LogFollowsTheNewestLineThroughEveryDisturbance() {
    QFETCH(int, disturbance);
    TTile tile;
    TChildForm* form = tile.Form;
    form->resize(420, 420);
    for (int i = 0; i < 200; ++i) form->AppendLog("[Firmware Version] line " + std::to_string(i));
    switch (disturbance) {
      // A 400-character line tests wrapping: the horizontal bar must still have a maximum of 0
      // afterwards.
      case 0: form->AppendLog("[Cold Start] " + std::string(400, 'x') + " end"); break;
      case 1: form->resize(300, 260); break;
      // Events are processed between maximise and restore so that both state changes reach the
      // widget rather than collapsing into one.
      case 2: form->showMaximized(); QCoreApplication::processEvents(); form->showNormal(); break;
      case 3: form->showMinimized(); QCoreApplication::processEvents(); form->showNormal(); break;
      case 4: form->resize(900, 800); break;
    }
    // Pending resize and layout events are applied before the new lines arrive, and again before
    // the bars are read.
    QCoreApplication::processEvents();
    for (int i = 0; i < 5; ++i) form->AppendLog("[Cold Start] after " + std::to_string(i));
    QCoreApplication::processEvents();
    const QScrollBar* bar = form->Memo()->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(form->Memo()->Following());
    // Every line is wrapped into view, none hidden behind a horizontal bar.
    QCOMPARE(form->Memo()->horizontalScrollBar()->maximum(), 0);
    QVERIFY(!form->Memo()->horizontalScrollBar()->isVisible());
  }

  // Scrolling up stops following; new lines and a resize must leave the scroll value where the
  // operator put it.
  void OperatorScrolledUpKeepsHisPlaceUntilBackAtTheEnd() {
    TTile tile;
    TChildForm* form = tile.Form;
    form->resize(420, 420);
    for (int i = 0; i < 200; ++i) form->AppendLog("line " + std::to_string(i));
    QScrollBar* bar = form->Memo()->verticalScrollBar();
    // A page step up is enough to leave the end and turn Following off.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    QVERIFY(!form->Memo()->Following());
    const int place = bar->value();
    QVERIFY(place < bar->maximum());
    for (int i = 0; i < 20; ++i) form->AppendLog("more " + std::to_string(i));
    form->resize(400, 400);
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), place);
    // Returning to the maximum turns following back on, so the next line keeps the bar at its end.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QVERIFY(form->Memo()->Following());
    form->AppendLog("newest");
    QCOMPARE(bar->value(), bar->maximum());
    // Clean starts the next shift's log following again.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    form->ClearLog();
    QVERIFY(form->Memo()->Following());
  }

  // The firmware version in a sixteen-port tile and in narrower ones: whole
  // where it fits, else elided with the whole text in the tool tip, never
  // cut off by the group box.
  void FirmwareVersionIsWholeOrElidedNeverCut_data() {
    QTest::addColumn<int>("w");
    QTest::newRow("sixteen-port tile") << 480;
    QTest::newRow("narrow tile") << 330;
    QTest::newRow("smallest tile") << 300;
  }

  // The version label must fit inside its group box and either show the whole text or an elided
  // one with the full text in the tool tip.
  void FirmwareVersionIsWholeOrElidedNeverCut() {
    QFETCH(int, w);
    TTile tile;
    TChildForm* form = tile.Form;
    form->SetBtMacLabel("00:11:22:33:44:55");
    form->SetVersionLabel("Ostra_1.8,0000");
    form->resize(w, 246);
    QCoreApplication::processEvents();
    const QLabel* label = form->VersionLabel();
    // The label's geometry is in its parent's coordinates, so it is compared with the parent's own
    // rect.
    const QRect group = label->parentWidget()->rect();
    QVERIFY(group.contains(label->geometry()));
    const QString shown = label->text();
    QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->width());
    if (shown != "Ostra_1.8,0000") {
      // U+2026 is the horizontal ellipsis that elision inserts.
      QVERIFY(shown.contains(QChar(0x2026)));
      QCOMPARE(label->toolTip(), QString("Ostra_1.8,0000"));
    }
    // Only the 480-wide tile is required to show the text whole; narrower tiles may elide it.
    if (w >= 480) QCOMPARE(shown, QString("Ostra_1.8,0000"));
  }

  // 500 updates arrive with no event processing between them; bar counts cycle 1..20 through i %
  // 20, and the last (i = 499) has 20 bars.
  void CnrBurstIsFoldedIntoFewRedrawsAndEndsOnTheLastState() {
    TSettingsStore settings;
    TChildForm form(settings);
    const int before = form.ChartRedraws();
    for (int i = 0; i < 500; ++i) {
      std::vector<TCnrBar> bars;
      for (int x = 1; x <= 1 + i % 20; ++x) bars.push_back({x, 20 + x, std::to_string(x + 100), kColorBlue});
      form.SetCnrBars(bars);
    }
    // The burst may trigger at most two actual redraws, however many updates came in.
    QVERIFY(form.ChartRedraws() - before <= 2);
    // QTRY lets the pending timed redraw run; it must draw the last state, one full page.
    QTRY_COMPARE_WITH_TIMEOUT(form.DrawnBarCount(), kCnrBarsPerPage, 2000);  // last state: 20 bars, one page
    QCOMPARE(form.CnrBars().size(), std::size_t(20));
    form.SetCnrBars({});
    // FlushChart forces the pending redraw now, so the empty set shows as zero bars without
    // waiting for a timer.
    form.FlushChart();
    QCOMPARE(form.DrawnBarCount(), 0);
  }

  // The first update on an idle chart draws at once: all 14 seeds are counted without waiting.
  void SeedBarsAndSatelliteColours() {
    TSettingsStore settings;
    TChildForm form(settings);
    std::vector<TCnrBar> seed;
    for (int x = 1; x <= 14; ++x) seed.push_back({x, 55, std::to_string(x), kColorBlue});
    form.SetCnrBars(seed);
    QCOMPARE(form.DrawnBarCount(), 14);
    // Waiting past kChartRedrawMs puts the next update outside the previous redraw's window.
    QTest::qWait(kChartRedrawMs + 50);
    // GPS blue and GLONASS yellow, labels may repeat across systems.
    form.SetCnrBars({{1, 40, "5", kColorBlue}, {2, 38, "70", kColorYellow}, {3, 30, "5", kColorBlue}});
    form.FlushChart();
    QTRY_COMPARE(form.DrawnBarCount(), 3);
  }

  // A normal close calls OnClosing exactly once and frees the form; CloseReleased frees it without
  // calling OnClosing, so the count stays 1.
  void ClosingAsksTheOwnerOnceAndReleasedCloseDoesNot() {
    TSettingsStore settings;
    QMdiArea area;
    area.show();
    int asked = 0;
    QPointer<TChildForm> a = new TChildForm(settings);
    a->OnClosing = [&](TChildForm&) { ++asked; };
    area.addSubWindow(a);
    a->show();
    a->close();
    QCOMPARE(asked, 1);
    // QPointer turns null when the form is deleted; QTRY keeps processing events so that a
    // deferred deletion can run.
    QTRY_VERIFY(a.isNull());  // freed on close

    QPointer<TChildForm> b = new TChildForm(settings);
    b->OnClosing = [&](TChildForm&) { ++asked; };
    area.addSubWindow(b);
    b->show();
    b->CloseReleased();
    QCOMPARE(asked, 1);
    QTRY_VERIFY(b.isNull());
  }

  // Once a real layout exists, shrinking to a height where B = H - 70 - 92 is not positive must
  // leave the memo where it was.
  void TooSmallWindowKeepsItsOldLayout() {
    TSettingsStore settings;
    QMdiArea area;
    area.resize(900, 800);
    area.show();
    auto* form = new TChildForm(settings);
    area.addSubWindow(form);
    form->show();
    form->resize(600, 500);
    // QTRY waits until the resize has been handled and a layout has been recorded.
    QTRY_VERIFY(form->LastLayout().has_value());
    const QRect memo = form->Memo()->geometry();
    form->resize(600, 120);  // group box taller than H - 70
    QCoreApplication::processEvents();
    QCOMPARE(form->Memo()->geometry(), memo);
  }

  // Prefix and postfix texts come from the settings at resize time, and the postfix label starts
  // where the infix edit ends, as in the table's Postfix check.
  void PrefixAndPostfixFollowTheSettingsOnResize() {
    TSettingsStore settings;
    settings.Update([](TestSettings& s) {
      s.SerialNo_Prefix = "AB";
      s.SerialNo_Postfix = "Z";
    });
    QMdiArea area;
    area.resize(900, 800);
    area.show();
    auto* form = new TChildForm(settings);
    area.addSubWindow(form);
    form->show();
    form->resize(640, 520);
    // QTRY waits for the resize handling that copies the settings into the labels.
    QTRY_COMPARE(form->PrefixText(), std::string("AB"));
    QCOMPARE(form->PostfixText(), std::string("Z"));
    const QRect infix = form->InfixEdit()->geometry();
    const QRect post = form->findChild<QLabel*>("Label_SerialNo_Postfix")->geometry();
    QCOMPARE(post.left(), infix.left() + infix.width());
  }

  // Digits are padded to the length or cut to their last digits: 99 at 4 gives "0099", 12345 at 3
  // gives "345", 10 at 1 gives "0", hex is lower case, and a length of 0 gives an empty string.
  void SerialDigitsKeepTheirLength_data() {
    QTest::addColumn<uint>("counter");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("digits");
    QTest::newRow("pads") << 99u << 4 << false << "0099";
    QTest::newRow("wraps to the last digits") << 10u << 1 << false << "0";
    QTest::newRow("hex lower case") << 0xABu << 4 << true << "00ab";
    QTest::newRow("outgrows") << 12345u << 3 << false << "345";
    QTest::newRow("no digits") << 5u << 0 << false << "";
  }

  void SerialDigitsKeepTheirLength() {
    QFETCH(uint, counter);
    QFETCH(int, length);
    QFETCH(bool, hex);
    QFETCH(QString, digits);
    QCOMPARE(QString::fromStdString(SerialDigits(counter, std::size_t(length), hex)), digits);
  }
};

QTEST_MAIN(PortWindowTest)
#include "port_window_test.moc"
