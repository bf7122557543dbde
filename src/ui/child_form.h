// TChildForm: the port window. One per connected COM port, a child of the
// main window's multiple-document area. It shows the unit's labels, the
// socket and serial-number entry, the verdict picture, the run log, the CNR
// bars and the run's progress gauge.
//
// Thread-safety: a widget: window thread only. Workers reach it through the
// station's window proxy and the bridge, never directly.
//
// Speed over a shift: the log keeps only its newest kMemoMaxLines lines, and
// the CNR chart is redrawn at most once per kChartRedrawMs however often the
// bars change; log lines, labels and verdicts are shown at once and in order.
#pragma once

#include <QMdiSubWindow>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/settings_store.h"
#include "station/port_window.h"
#include "records/unit_tally.h"
#include "ui/child_layout.h"
#include "ui/port_log.h"

class QBarSet;
class QBarSeries;
class QBarCategoryAxis;
class QChart;
class QChartView;
class QGroupBox;
class QLabel;
class QLineEdit;
class QLineSeries;

namespace veltora::ui {

class TCurveChart;

inline constexpr int kMemoMaxLines = 2000;
inline constexpr int kChartRedrawMs = 250;
inline constexpr int kCnrBarsPerPage = 14;

// CGauge1: a flat progress bar in the run's colour with the percentage.
class TGauge : public QWidget {
  Q_OBJECT
 public:
  explicit TGauge(QWidget* parent = nullptr);
  void SetColor(std::uint32_t bgr);
  void SetPos(int pos);
  int Pos() const { return FPos; }
  std::uint32_t Color() const { return FColor; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::uint32_t FColor = kColorRed;
  int FPos = 0;
};

// ImgResult: the verdict picture, centred and scaled to fit, transparent.
class TVerdictView : public QWidget {
  Q_OBJECT
 public:
  explicit TVerdictView(QWidget* parent = nullptr);
  void SetPicture(TVerdictPicture picture, const QImage* image);
  TVerdictPicture Picture() const { return FPicture; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TVerdictPicture FPicture = TVerdictPicture::None;
  const QImage* FImage = nullptr;
};

// The verdict band across the top of the port window: coloured by the state
// of the port's latest run, with one large word (and the fail code) that can
// be read across the room, and a smaller line of detail beside it.
// Stopped: the operator ended the run; the module was not judged.
// PortGone: the port's device is no longer there.
enum class TBandState { Idle, Waiting, Running, Pass, Fail, Stopped, PortGone };

class TVerdictBand : public QWidget {
  Q_OBJECT
 public:
  explicit TVerdictBand(QWidget* parent = nullptr);
  void SetState(TBandState state, const QString& main, const QString& detail);
  void SetDetail(const QString& detail);
  // Left margin kept free for the verdict picture drawn over the band.
  void SetPictureRoom(int px);
  // The slot's tally, at the band's right edge when there is room for it.
  void SetTally(const QString& tally);
  QString TallyText() const { return FTally; }
  TBandState State() const { return FState; }
  QString MainText() const { return FMain; }
  QString DetailText() const { return FDetail; }
  QColor Background() const;
  // A failing verdict draws the eye: the band flashes blinks times, then
  // stays in its colour. Any other state ends the flashing.
  void StartAlert(int blinks);
  bool Alerting() const { return FAlertFlips > 0; }
  // The font the main word is drawn in at the current size, after it has
  // been shrunk (never below kBandMinFontPx) to fit the width.
  QFont MainFont() const;
  QRect MainTextRect() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TBandState FState = TBandState::Idle;
  QTimer FAlertTimer;
  int FAlertFlips = 0;  // half-blinks left
  bool FAlertLit = false;
  QString FMain = "READY";
  QString FDetail;
  QString FTally;
  int FPictureRoom = 0;
};

inline constexpr int kBandMinFontPx = 18;
inline constexpr int kFailBlinks = 4;
inline constexpr int kFailBlinkMs = 250;
inline constexpr int kLastFailCodes = 3;

// "passed/judged  yield%" for a tally line, and "n stopped" when runs were
// stopped; empty before the first unit.
QString TallyText(const TUnitTally& tally);

class TChildForm : public QMdiSubWindow, public IPortWindow {
  Q_OBJECT
 public:
  // settings: read for the serial-number prefix and postfix on every resize.
  TChildForm(const TSettingsStore& settings, QWidget* parent = nullptr);
  ~TChildForm() override;

  // Called when the operator (or the main window) closes this window, before
  // it goes: the owner stops the window's worker here.
  std::function<void(TChildForm&)> OnClosing;
  // Up, Down or Enter pressed in Edit_SerialNo_Infix.
  std::function<void(TChildForm&, int key)> OnInfixKey;
  // A serial number was allocated for this window's unit (SerialNoAllocated).
  std::function<void(TChildForm&, const std::string& nextDigits)> OnSerialNoAllocated;
  // A run's verdict has been shown (after the counters below count it).
  std::function<void(TChildForm&)> OnVerdict;

  // This slot since the window was made (that is, since Connect).
  int UnitsPassed() const { return FTally.Passed; }
  int UnitsFailed() const { return FTally.Failed; }
  int UnitsStopped() const { return FTally.Stopped; }
  int UnitsTested() const { return FTally.Judged(); }
  // How the latest verdict counts (valid in OnVerdict).
  TUnitOutcome LastOutcome() const { return FLastOutcome; }
  // A unit is under test and has no verdict yet: closing the window now
  // ends its run as stopped.
  bool UnitUnderTest() const { return FRunActive && FBand->State() == TBandState::Running; }
  // The newest first, at most kLastFailCodes.
  const QStringList& LastFailCodes() const { return FLastFailCodes; }

  void SetPortNumber(int number) { FPortNumber = number; }
  // Close without calling OnClosing (the owner has released it already).
  void CloseReleased();
  // Whether the port's device is there (checked by the main window every
  // second). A port gone says so on its band until it comes back, when the
  // band shows again what it showed before.
  void SetPortPresent(bool present);
  bool PortPresent() const { return FPortPresent; }

  // IPortWindow
  int PortNumber() const override { return FPortNumber; }
  void AppendLog(const std::string& line) override;
  void ClearLog() override;
  std::string Caption() const override;
  void SetCaption(const std::string& caption) override;
  void SetBtMacLabel(const std::string& text) override;
  void SetVersionLabel(const std::string& text) override;
  std::string SerialNoLabel() const override;
  void SetSerialNoLabel(const std::string& text) override;
  std::string SocketText() const override;
  std::string InfixText() const override;
  void SetRunEditsEnabled(bool enabled) override;
  void SerialNoAllocated(const std::string& nextDigits) override;
  void SetVerdictPicture(TVerdictPicture picture) override;
  void SetGauge(std::uint32_t color, int pos) override;
  void SetGaugePos(int pos) override;
  void SetCnrBars(const std::vector<TCnrBar>& bars) override;
  void ResetCurves() override;
  void AddCurveSample(const TCurvePoint& point, const std::vector<TCnrBar>& histogram) override;

  // The infix entry as the main window's key handling needs it.
  void SetInfixText(const std::string& text);
  QLineEdit* InfixEdit() const { return Edit_SerialNo_Infix; }
  std::string PrefixText() const;
  std::string PostfixText() const;

  // For the tests and the screenshot: what is shown.
  TPortLog* Memo() const { return MemoShow; }
  const std::vector<TCnrBar>& CnrBars() const { return FBars; }   // latest
  int DrawnBarCount() const { return FDrawnBars; }                // on screen
  int ChartRedraws() const { return FChartRedraws; }
  TVerdictPicture VerdictPicture() const { return ImgResult->Picture(); }
  const TGauge* Gauge() const { return CGauge1; }
  QWidget* CnrChartWidget() const;
  QWidget* HistogramWidget() const;
  QWidget* DopplerWidget() const;
  TCurveChart* CurveChart() const { return FCurveChart; }
  const std::optional<TChildLayout>& LastLayout() const { return FLayout; }
  const TVerdictBand* Band() const { return FBand; }
  // Items reported so far in this run and the items the run holds.
  int ItemsDone() const { return FItemsDone; }
  int ItemsOfRun() const { return FItemsOfRun; }
  QLabel* VersionLabel() const { return KVZVersion; }
  // The whole firmware version; the label may show it elided.
  QString VersionText() const { return FVersionText; }
  QLabel* BtMacLabel() const { return LabelBTMac; }
  QLineEdit* SocketEdit() const { return LabeledEditSocket; }
  void FlushChart();

  // Runs the resize rule for the current size (also on every resize).
  void DoLayout();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildCharts();
  void DrawCnr();
  void RunBegan();
  void NoteLogLine(const QString& line);
  void ShowItemProgress();
  void ShowPortOpened(bool opened);
  void ShowVersion();

  const TSettingsStore& FSettings;
  int FPortNumber = 0;
  bool FReleased = false;
  bool FClosingNotified = false;

  QWidget* FClient = nullptr;
  QGroupBox* FGroup = nullptr;
  QLabel* LabelSocket = nullptr;
  QLineEdit* LabeledEditSocket = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* LabelSerialNo = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* LabelBTMac = nullptr;
  QLabel* LabelVersionCaption = nullptr;
  QLabel* KVZVersion = nullptr;
  QLabel* Label_SerialNo = nullptr;
  QLabel* Label_SerialNo_Prefix = nullptr;
  QLineEdit* Edit_SerialNo_Infix = nullptr;
  QLabel* Label_SerialNo_Postfix = nullptr;
  TVerdictView* ImgResult = nullptr;
  QImage ImgOK, ImgFail;
  TPortLog* MemoShow = nullptr;
  QChartView* ChartHistogram = nullptr;
  QChartView* ChartCNR = nullptr;
  QChartView* ChartDoppler = nullptr;
  TGauge* CGauge1 = nullptr;
  TVerdictBand* FBand = nullptr;

  // What the band shows, followed from the calls the run makes.
  bool FRunActive = false;
  bool FGaugeByDownload = false;  // a download drives the gauge in this run
  int FItemsDone = 0;             // item headers seen, the current one excluded
  int FItemsOfRun = 0;
  QStringList FItemsSeen;
  QString FCurrentItem;
  bool FChartWanted = false;
  TUnitTally FTally;
  TUnitOutcome FLastOutcome = TUnitOutcome::Passed;
  QStringList FLastFailCodes;
  QString FVersionText;
  bool FNoAnswer = false;  // an item of this run timed out waiting for the module
  bool FPortPresent = true;
  struct TBandShown {
    TBandState State;
    QString Main, Detail;
  } FBeforeGone{};

  QChart* FCnrChart = nullptr;
  QBarSeries* FCnrSeries = nullptr;
  QBarSet* FCnrSet = nullptr;
  QBarCategoryAxis* FCnrAxisX = nullptr;
  TCurveChart* FCurveChart = nullptr;

  std::vector<TCnrBar> FBars;
  std::vector<TCnrBar> FShownBars;
  bool FChartDirty = false;
  QTimer FChartTimer;
  int FDrawnBars = 0;
  int FChartRedraws = 0;
  std::optional<TChildLayout> FLayout;
};

}  // namespace veltora::ui
