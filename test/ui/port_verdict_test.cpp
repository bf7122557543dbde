// The port window's verdict band at the sizes a station shows it: alone on
// a screen, one of sixteen tiles on a 1920x1080 screen, and the smallest
// useful tile. The band must span the window, stand at least
// kBandMinHeight (36) px high, and draw its verdict word at least
// kBandMinFontPx (18) px high at 300x180, 28 px at 480x246 (the sixteen-port
// tile) and 40 px at 900x600, inside the band.
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QtTest>

#include "product/item_mask.h"
#include "ui/child_form.h"

using namespace veltora;
using namespace veltora::ui;

namespace {

enum class TScene { Pass, Fail, Running };

void Play(TChildForm& form, TScene scene) {
  form.SetRunEditsEnabled(false);
  form.SetVerdictPicture(TVerdictPicture::None);
  form.AppendLog("[Firmware Version]");
  form.AppendLog("[Acquisition Time]");
  if (scene == TScene::Running) return;
  if (scene == TScene::Fail) form.SetCaption(form.Caption() + "     Fail(AcqTime)");
  form.SetVerdictPicture(scene == TScene::Pass ? TVerdictPicture::Pass : TVerdictPicture::Fail);
  form.AppendLog("[Finish]");
  form.SetRunEditsEnabled(true);
}

}  // namespace

class PortVerdictTest : public QObject {
  Q_OBJECT

 private slots:
  void VerdictIsReadableAtEverySize_data() {
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("scene");
    QTest::addColumn<int>("minPx");
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("state");
    const struct {
      const char* name;
      int w, h, minPx;
    } sizes[] = {{"300x180", 300, 180, 18}, {"480x246", 480, 246, 28}, {"900x600", 900, 600, 40}};
    for (const auto& sz : sizes) {
      QTest::addRow("%s pass", sz.name) << sz.w << sz.h << int(TScene::Pass) << sz.minPx << "PASS"
                                        << int(TBandState::Pass);
      QTest::addRow("%s fail", sz.name) << sz.w << sz.h << int(TScene::Fail) << sz.minPx
                                        << "FAIL AcqTime" << int(TBandState::Fail);
      QTest::addRow("%s running", sz.name) << sz.w << sz.h << int(TScene::Running) << sz.minPx
                                           << "TEST" << int(TBandState::Running);
    }
  }

  void VerdictIsReadableAtEverySize() {
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, scene);
    QFETCH(int, minPx);
    QFETCH(QString, word);
    QFETCH(int, state);
    TSettingsStore settings;
    QMdiArea area;
    area.resize(1000, 800);
    area.show();
    auto* form = new TChildForm(settings);
    area.addSubWindow(form);
    form->show();
    form->resize(w, h);
    QCoreApplication::processEvents();
    form->SetCaption("COM 3 Ready");
    Play(*form, TScene(scene));
    form->DoLayout();

    const TVerdictBand* band = form->Band();
    QCOMPARE(int(band->State()), state);
    QCOMPARE(band->MainText(), word);
    QVERIFY(band->isVisible());
    const QWidget* client = form->widget();
    QCOMPARE(band->width(), client->width());
    QVERIFY2(band->height() >= kBandMinHeight, qPrintable(QString::number(band->height())));
    const QFont f = band->MainFont();
    QVERIFY2(f.pixelSize() >= minPx, qPrintable(QString::number(f.pixelSize())));
    QVERIFY(band->rect().contains(band->MainTextRect()));
    // Nothing hides the band: the group box starts below it.
    QVERIFY(form->findChild<QWidget*>("GroupBox1")->y() >= band->height());
    if (TScene(scene) == TScene::Running)
      QVERIFY(band->DetailText().startsWith("Acquisition Time"));
    if (TScene(scene) == TScene::Fail) QCOMPARE(band->Background(), QColor(205, 40, 40));
  }

  void BandShowsTheLastVerdictWhileTheCaptionKeepsEveryCode() {
    TSettingsStore settings;
    TChildForm form(settings);
    form.resize(480, 246);
    form.SetCaption("COM 3 Ready");
    Play(form, TScene::Fail);
    QCOMPARE(form.Band()->MainText(), QString("FAIL AcqTime"));
    Play(form, TScene::Fail);
    Play(form, TScene::Pass);
    QCOMPARE(form.Band()->MainText(), QString("PASS"));
    QCOMPARE(form.Band()->State(), TBandState::Pass);
    QVERIFY(QString::fromStdString(form.Caption()).contains("Fail(AcqTime)"));
  }

  void SlotTallyCountsUnitsAndKeepsTheLastFailCodes() {
    TSettingsStore settings;
    TChildForm form(settings);
    form.resize(480, 246);
    int verdicts = 0;
    form.OnVerdict = [&](TChildForm&) { ++verdicts; };
    form.SetCaption("COM 3 Ready");
    QCOMPARE(form.Band()->TallyText(), QString());
    const char* codes[] = {"A1", nullptr, "B2", "C3", nullptr, "D4"};
    for (const char* code : codes) {
      form.SetRunEditsEnabled(false);
      if (code) form.SetCaption(form.Caption() + "     Fail(" + code + ")");
      form.SetVerdictPicture(code ? TVerdictPicture::Fail : TVerdictPicture::Pass);
      form.SetRunEditsEnabled(true);
    }
    QCOMPARE(verdicts, 6);
    QCOMPARE(form.UnitsTested(), 6);
    QCOMPARE(form.UnitsPassed(), 2);
    QCOMPARE(form.UnitsFailed(), 4);
    QCOMPARE(form.LastFailCodes(), (QStringList{"D4", "C3", "B2"}));
    QCOMPARE(form.Band()->TallyText(), QString("2/6  33.3%"));
    form.SetRunEditsEnabled(false);
    form.SetVerdictPicture(TVerdictPicture::Pass);
    QCOMPARE(form.Band()->DetailText(), QString("last fail D4, C3, B2"));
  }

  // Plug in and Test: the unit that passed is pulled out, the socket waits
  // for the next one without the last unit's picture.
  void BandWaitsForAModuleInPlugInModeWithoutTheLastPicture() {
    TSettingsStore settings;
    TChildForm form(settings);
    form.SetCaption("COM 3 Ready");
    Play(form, TScene::Pass);
    form.AppendLog("Wait for pulling out...");
    QCOMPARE(form.Band()->MainText(), QString("PASS"));
    QCOMPARE(form.Band()->DetailText(), QString("pull the module out"));
    form.AppendLog("Wait for pluging in...");
    QCOMPARE(form.Band()->State(), TBandState::Waiting);
    QCOMPARE(form.Band()->MainText(), QString("NO MODULE"));
    QCOMPARE(form.VerdictPicture(), TVerdictPicture::None);
    form.ClearLog();
    Play(form, TScene::Running);
    QCOMPARE(form.Band()->State(), TBandState::Running);
  }

  // A silent module times out on its first item: the band says the module
  // did not answer, with the fail code beside it.
  void SilentModuleReadsAsNoAnswer() {
    TSettingsStore settings;
    TChildForm form(settings);
    form.SetCaption("COM 3 Ready");
    form.SetRunEditsEnabled(false);
    form.AppendLog("[Firmware Version]");
    form.AppendLog("     Fail(Version)!!   TimeOut!! [5]");
    form.SetCaption(form.Caption() + "     Fail(Version)");
    form.SetVerdictPicture(TVerdictPicture::Fail);
    QCOMPARE(form.Band()->MainText(), QString("NO ANSWER"));
    QVERIFY(form.Band()->DetailText().startsWith("FAIL Version"));
    // The next unit answers and fails on its own: the band says so.
    Play(form, TScene::Fail);
    QCOMPARE(form.Band()->MainText(), QString("FAIL AcqTime"));
  }

  // A port that cannot be opened any more loses "Ready" from its caption;
  // a later run that opens it gets the word back.
  void CaptionSaysReadyOnlyWhileThePortOpens() {
    TSettingsStore settings;
    TChildForm form(settings);
    form.SetCaption("COM 3 Ready");
    form.SetRunEditsEnabled(false);
    form.AppendLog("     Fail!!   Open ComPort Fail!!");
    form.SetCaption(form.Caption() + "     Fail(ComPort)");
    form.SetVerdictPicture(TVerdictPicture::Fail);
    QCOMPARE(QString::fromStdString(form.Caption()), QString("COM 3     Fail(ComPort)"));
    QCOMPARE(form.Band()->MainText(), QString("FAIL ComPort"));
    Play(form, TScene::Pass);
    QCOMPARE(QString::fromStdString(form.Caption()), QString("COM 3 Ready     Fail(ComPort)"));
  }

  // The device vanishes while the band shows a pass waiting for pull-out,
  // a verdict comes meanwhile, then the device is back.
  void PortGoneIsShownUntilTheDeviceIsBack() {
    TSettingsStore settings;
    TChildForm form(settings);
    form.SetPortNumber(3);
    form.SetCaption("COM 3 Ready");
    Play(form, TScene::Pass);
    form.AppendLog("Wait for pulling out...");
    form.SetPortPresent(false);
    QCOMPARE(form.Band()->State(), TBandState::PortGone);
    QCOMPARE(form.Band()->MainText(), QString("PORT GONE"));
    QCOMPARE(QString::fromStdString(form.Caption()), QString("COM 3"));
    form.SetPortPresent(false);
    QCOMPARE(form.Band()->State(), TBandState::PortGone);
    form.SetPortPresent(true);
    QCOMPARE(form.Band()->State(), TBandState::Pass);
    QCOMPARE(form.Band()->DetailText(), QString("pull the module out"));
  }

  // A failing verdict flashes the band a few times and then holds its
  // colour; a pass, a stop or the next run never flash.
  void FailFlashesTheBandAFewTimes() {
    TSettingsStore settings;
    TChildForm form(settings);
    form.SetCaption("COM 3 Ready");
    Play(form, TScene::Pass);
    QVERIFY(!form.Band()->Alerting());
    Play(form, TScene::Fail);
    QVERIFY(form.Band()->Alerting());
    QTRY_VERIFY_WITH_TIMEOUT(!form.Band()->Alerting(), 10 * kFailBlinks * kFailBlinkMs);
    QCOMPARE(form.Band()->State(), TBandState::Fail);
    Play(form, TScene::Fail);
    QVERIFY(form.Band()->Alerting());
    Play(form, TScene::Running);  // the next unit: the flashing ends at once
    QVERIFY(!form.Band()->Alerting());
  }

  // Stop judges no module: the band says STOPPED and the slot's tally
  // keeps the run apart from its yield.
  void StoppedRunIsNoFailure() {
    TSettingsStore settings;
    TChildForm form(settings);
    form.SetCaption("COM 3 Ready");
    Play(form, TScene::Pass);
    form.SetRunEditsEnabled(false);
    form.AppendLog("[Firmware Version]");
    form.SetCaption(form.Caption() + "     Fail(Abort)");
    form.SetVerdictPicture(TVerdictPicture::Fail);
    QCOMPARE(form.Band()->State(), TBandState::Stopped);
    QCOMPARE(form.Band()->MainText(), QString("STOPPED"));
    QCOMPARE(form.UnitsTested(), 1);
    QCOMPARE(form.UnitsStopped(), 1);
    QVERIFY(form.LastFailCodes().isEmpty());
    QCOMPARE(form.Band()->TallyText(), QString("1/1  100.0%  1 stopped"));
  }

  void RunWithoutAVerdictLeavesTheBandReady() {
    TSettingsStore settings;
    TChildForm form(settings);
    form.SetRunEditsEnabled(false);
    form.SetRunEditsEnabled(true);
    QCOMPARE(form.Band()->State(), TBandState::Idle);
  }

  void GaugeFollowsTheItemsWithoutADownload() {
    TSettingsStore settings;
    settings.Update([](TestSettings& s) {
      s.Enable_Test = itVersion | itAcquisition | itSignal | itReset;  // four items
    });
    TChildForm form(settings);
    form.SetRunEditsEnabled(false);
    form.SetGaugePos(0);
    QCOMPARE(form.ItemsOfRun(), 4);
    form.AppendLog("[Firmware Version]");
    QCOMPARE(form.Gauge()->Pos(), 0);
    form.AppendLog("[Acquisition Time]");
    QCOMPARE(form.Gauge()->Pos(), 25);
    form.AppendLog("[Signal Quality]");
    form.AppendLog("[Signal Quality]");  // the same header again is the same item
    QCOMPARE(form.Gauge()->Pos(), 50);
    QCOMPARE(form.Band()->DetailText(), QString("Signal Quality  3/4"));
    form.SetVerdictPicture(TVerdictPicture::Pass);
    QCOMPARE(form.Gauge()->Pos(), 100);
  }

  void DownloadKeepsTheGauge() {
    TSettingsStore settings;
    settings.Update([](TestSettings& s) { s.Enable_Test = itDownload | itVersion | itAcquisition; });
    TChildForm form(settings);
    form.SetRunEditsEnabled(false);
    form.SetGauge(kColorYellow, 0);
    form.AppendLog("[Flash Download]");
    form.SetGaugePos(60);
    form.AppendLog("[Firmware Version]");
    form.AppendLog("[Acquisition Time]");
    QCOMPARE(form.Gauge()->Pos(), 60);
    QCOMPARE(form.Gauge()->Color(), kColorYellow);
  }

  void ChartTakesRoomOnlyWithBars() {
    TSettingsStore settings;
    QMdiArea area;
    area.resize(1000, 800);
    area.show();
    auto* form = new TChildForm(settings);
    area.addSubWindow(form);
    form->show();
    form->resize(900, 600);
    QCoreApplication::processEvents();
    form->SetCnrBars({});
    QVERIFY(!form->CnrChartWidget()->isVisible());
    QVERIFY(form->Memo()->isVisible());
    const int memoAlone = form->Memo()->height();
    form->SetCnrBars({{1, 40, "5", kColorBlue}});
    QVERIFY(form->CnrChartWidget()->isVisible());
    QVERIFY(form->Memo()->height() < memoAlone);
    // The smallest tile keeps the band and drops what cannot be read.
    form->resize(300, 180);
    QCoreApplication::processEvents();
    QVERIFY(!form->CnrChartWidget()->isVisible());
    QVERIFY(form->Band()->isVisible());
  }
};

QTEST_MAIN(PortVerdictTest)
#include "port_verdict_test.moc"
