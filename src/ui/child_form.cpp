/*
 * Builds and drives one port's MDI child window: a coloured verdict band with an optional pass or
 * fail picture over it, a group box for the serial number, MAC and version, a run log with
 * coloured lines, a CNR bar chart with the signal-curve views, and a progress gauge. Every line
 * passed to AppendLog is also read by NoteLogLine, which updates the band, the caption's "Ready"
 * word and the item count. Runs start when the edits are disabled (SetRunEditsEnabled(false) calls
 * RunBegan); item headers count only while a run is active. SetVerdictPicture ends the run, adds
 * the outcome to the tally and calls OnVerdict. DoLayout places every widget again from
 * ComputeConsoleLayout whenever sizes or texts change.
 */
#include "ui/child_form.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QGraphicsLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QValueAxis>

#include <algorithm>
#include <bit>

#include "product/item_mask.h"
#include "ui/curve_chart.h"
#include "ui/icons.h"

namespace veltora::ui {
namespace {

// Group box height and serial-row top go into the layout input; the socket edit is placed at the
// same row top, so both must change together.
constexpr int kGroupHeight = 92;
constexpr int kRowHeight = 24;
constexpr int kSerialRowTop = 60;
constexpr int kGaugeHeight = 20;

// Items that report a header of their own in the log and count towards the
// run's progress; the downloads drive the gauge themselves.
constexpr ItemMask kCountedItems =
    AllItemBits & ~ItemMask(itDownload | itCusROM | itAck820 | itSignalCurves | itEEPROM);

// NoteLogLine compares log lines against these texts, exactly for the plug-in and pull-out lines
// and by substring for the others, so they must match the engine's lines character for character.
constexpr const char* kPlugInLine = "Wait for pluging in...";
constexpr const char* kPullOutLine = "Wait for pulling out...";
constexpr const char* kOpenFailedLine = "Open ComPort Fail!!";
constexpr const char* kTimeoutMark = "TimeOut!! [";
constexpr const char* kReadyWord = " Ready";
// The caption's run codes follow its first part ("COM 3 Ready").
constexpr const char* kCaptionCodeGap = "     ";

// The low byte is red, the next green, the third blue: 0x0000FF gives QColor(255, 0, 0).
QColor FromBgr(std::uint32_t bgr) {
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

// The station's pure red, blue and yellow are hard on the eye in large areas
// and white text on pure yellow is unreadable: show them in deeper shades.
QColor DisplayColor(std::uint32_t bgr) {
  // Only the three named station colours are replaced; any other value is shown as FromBgr gives
  // it.
  switch (bgr) {
    case kColorBlue: return QColor(31, 94, 196);
    case kColorYellow: return QColor(214, 150, 0);
    case kColorRed: return QColor(205, 40, 40);
    default: return FromBgr(bgr);
  }
}

// Colours the run log: item headers, pass and fail lines.
class TLogHighlighter final : public QSyntaxHighlighter {
 public:
  explicit TLogHighlighter(QTextDocument* doc) : QSyntaxHighlighter(doc) {
    FHeader.setForeground(QColor(20, 60, 140));
    FHeader.setFontWeight(QFont::Bold);
    FPass.setForeground(QColor(0, 120, 40));
    FFail.setForeground(QColor(200, 20, 20));
    FFail.setFontWeight(QFont::Bold);
  }

 protected:
  // The order decides mixed lines: a "[...]" header keeps the header colour even if it says
  // "Fail", and a line with both "Fail" and "Pass!!" is shown as a failure.
  void highlightBlock(const QString& text) override {
    if (text.startsWith('[')) {
      setFormat(0, text.size(), FHeader);
    } else if (text.contains(QLatin1String("Fail"))) {
      setFormat(0, text.size(), FFail);
    } else if (text.contains(QLatin1String("Pass!!"))) {
      setFormat(0, text.size(), FPass);
    }
  }

 private:
  QTextCharFormat FHeader, FPass, FFail;
};

QLabel* MakeLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  // Module and operator texts land in these labels: never read as HTML.
  l->setTextFormat(Qt::PlainText);
  l->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
  return l;
}

}  // namespace

// ---------------------------------------------------------------- TGauge

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
  setMinimumHeight(12);
  // paintEvent fills the whole rectangle first, so Qt need not clear the background before each
  // paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGauge::SetColor(std::uint32_t bgr) {
  // Unchanged values cause no repaint; the gauge is set many times per run.
  if (bgr == FColor) return;
  FColor = bgr;
  update();
}

void TGauge::SetPos(int pos) {
  // Out-of-range positions are clamped, so the bar and the percentage never leave 0..100.
  pos = std::clamp(pos, 0, 100);
  if (pos == FPos) return;
  FPos = pos;
  update();
}

void TGauge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  p.fillRect(r, QColor(232, 234, 238));
  // The bar lies inside the one-pixel border: with a width of 202 and FPos 50 it is (202 - 2) * 50
  // / 100 = 100 pixels wide.
  const int filled = (r.width() - 2) * FPos / 100;
  if (filled > 0) {
    const QColor c = DisplayColor(FColor);
    QLinearGradient g(0, 0, 0, r.height());
    g.setColorAt(0, c.lighter(125));
    g.setColorAt(1, c);
    p.fillRect(QRect(1, 1, filled, r.height() - 2), g);
  }
  p.setPen(QColor(150, 154, 162));
  p.drawRect(r.adjusted(0, 0, -1, -1));
  QFont f = font();
  f.setBold(true);
  p.setFont(f);
  const QString text = QString::number(FPos) + '%';
  // Readable on both halves: dark text, light where the bar lies under it.
  p.setPen(QColor(40, 40, 40));
  p.drawText(r, Qt::AlignCenter, text);
  // The same text is drawn a second time in white, clipped to the bar, so each part of the text
  // contrasts with what lies under it.
  if (filled > 0) {
    p.setClipRect(QRect(1, 1, filled, r.height() - 2));
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, text);
  }
}

// ---------------------------------------------------------- TVerdictView

TVerdictView::TVerdictView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void TVerdictView::SetPicture(TVerdictPicture picture, const QImage* image) {
  FPicture = picture;
  // The image is kept only as a pointer, so whatever it points to must outlive the view; the form
  // passes its own ImgOK and ImgFail members.
  FImage = picture == TVerdictPicture::None ? nullptr : image;
  update();
}

void TVerdictView::paintEvent(QPaintEvent*) {
  if (!FImage) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // A centred square with a 4-pixel margin each side: in a 100 x 80 view the side is 72 and the
  // square starts at (14, 4).
  const int side = std::min(width(), height()) - 8;
  if (side <= 0) return;
  const QRect target((width() - side) / 2, (height() - side) / 2, side, side);
  p.drawImage(target, *FImage);
}

// ---------------------------------------------------------- TVerdictBand

TVerdictBand::TVerdictBand(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  FAlertTimer.setInterval(kFailBlinkMs);
  // Each tick flips the lit state and counts one flip down; at zero the timer stops and the band
  // is left unlit. StartAlert(3) gives 6 flips: lit at start and after ticks 2 and 4, three lit
  // phases in all.
  connect(&FAlertTimer, &QTimer::timeout, this, [this] {
    FAlertLit = !FAlertLit;
    if (--FAlertFlips <= 0) {
      FAlertTimer.stop();
      FAlertLit = false;
    }
    update();
  });
}

void TVerdictBand::StartAlert(int blinks) {
  // Negative counts are treated as zero, which starts no blinking.
  FAlertFlips = 2 * std::max(blinks, 0);
  FAlertLit = FAlertFlips > 0;
  if (FAlertFlips > 0) FAlertTimer.start();
  update();
}

void TVerdictBand::SetState(TBandState state, const QString& main, const QString& detail) {
  // Any state other than Fail cancels a running blink at once; a further Fail state leaves it
  // running.
  if (state != TBandState::Fail && FAlertFlips > 0) {
    FAlertTimer.stop();
    FAlertFlips = 0;
    FAlertLit = false;
  }
  FState = state;
  FMain = main;
  FDetail = detail;
  update();
}

void TVerdictBand::SetDetail(const QString& detail) {
  FDetail = detail;
  update();
}

void TVerdictBand::SetTally(const QString& tally) {
  FTally = tally;
  update();
}

// Joins up to two parts with two spaces: with Passed 9, Judged() 10 and a yield of 90 it gives
// "9/10  90.0%", with 2 stopped units "... 2 stopped" is added; with no yield and none stopped the
// text is empty.
QString TallyText(const TUnitTally& tally) {
  QStringList parts;
  if (const auto yield = tally.YieldPercent())
    parts << QString("%1/%2  %3%").arg(tally.Passed).arg(tally.Judged()).arg(*yield, 0, 'f', 1);
  if (tally.Stopped > 0) parts << QString("%1 stopped").arg(tally.Stopped);
  return parts.join("  ");
}

void TVerdictBand::SetPictureRoom(int px) {
  FPictureRoom = std::max(px, 0);
  update();
}

QColor TVerdictBand::Background() const {
  // Stopped and Idle fall through to the same neutral grey as any other value.
  switch (FState) {
    case TBandState::Pass: return QColor(22, 138, 62);
    case TBandState::Fail: return QColor(205, 40, 40);
    case TBandState::Running: return QColor(31, 94, 196);
    case TBandState::Waiting: return QColor(236, 176, 20);
    case TBandState::PortGone: return QColor(60, 60, 66);
    case TBandState::Stopped:
    case TBandState::Idle: break;
  }
  return QColor(108, 116, 128);
}

// Starts at the size BandFontPixelsFor gives for the band's height (never below kBandMinFontPx)
// and shrinks one pixel at a time until FMain fits beside the picture room with a 16-pixel margin;
// at the minimum size it stops even if the text still does not fit.
QFont TVerdictBand::MainFont() const {
  QFont f = font();
  f.setBold(true);
  int px = std::max(BandFontPixelsFor(height()), kBandMinFontPx);
  const int room = width() - FPictureRoom - 16;
  for (;; --px) {
    f.setPixelSize(px);
    if (px <= kBandMinFontPx || QFontMetrics(f).horizontalAdvance(FMain) <= room) break;
  }
  return f;
}

// The detail and tally are placed after this rectangle's right edge, so it must use the same font
// MainFont returns.
QRect TVerdictBand::MainTextRect() const {
  const QFontMetrics fm(MainFont());
  const int h = fm.height();
  return QRect(FPictureRoom + 8, (height() - h) / 2, fm.horizontalAdvance(FMain), h);
}

void TVerdictBand::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Lit, a failing band is white with the fail colour as ink.
  p.fillRect(rect(), FAlertLit ? QColor(Qt::white) : Background());
  // A lit alert swaps colours; the yellow Waiting band gets dark ink, every other state white.
  const QColor ink = FAlertLit ? Background()
                     : FState == TBandState::Waiting ? QColor(30, 30, 30)
                                                     : QColor(Qt::white);
  p.setPen(ink);
  const QFont mainFont = MainFont();
  p.setFont(mainFont);
  const QRect mainRect = MainTextRect();
  p.drawText(mainRect, Qt::AlignLeft | Qt::AlignVCenter, FMain);

  QFont df = font();
  // The detail font is three fifths of the main size, at least 11 px: a 40 px main text gives a 24
  // px detail.
  df.setPixelSize(std::max(mainFont.pixelSize() * 3 / 5, 11));
  const int left = mainRect.right() + 14;
  int right = width() - 6;
  if (!FTally.isEmpty()) {
    // The tally goes first to the right edge; the detail keeps what is left.
    QFont tf = df;
    tf.setBold(true);
    const int tw = QFontMetrics(tf).horizontalAdvance(FTally);
    // The tally is drawn only if it fits between the detail's start and the right edge; otherwise
    // it is left out and the detail gets the whole width.
    if (right - tw >= left) {
      p.setFont(tf);
      p.drawText(QRect(right - tw, 0, tw, height()), Qt::AlignRight | Qt::AlignVCenter, FTally);
      right -= tw + 14;
    }
  }
  if (FDetail.isEmpty()) return;
  const int room = right - left;
  // Under 24 pixels the elided detail would be little more than an ellipsis, so it is not drawn.
  if (room < 24) return;
  p.setFont(df);
  const QString text = QFontMetrics(df).elidedText(FDetail, Qt::ElideRight, room);
  p.drawText(QRect(left, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter, text);
}

// ------------------------------------------------------------ TChildForm

TChildForm::TChildForm(const TSettingsStore& settings, QWidget* parent)
    : QMdiSubWindow(parent), FSettings(settings) {
  // The form is deleted once closed; callers must not keep using it after OnClosing or
  // CloseReleased.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("COM");
  setWindowIcon(AppIcon());

  FClient = new QWidget;
  FClient->setObjectName("ChildClient");
  // DoLayout runs on every resize of this client widget through the event filter installed at the
  // end of the constructor.
  FClient->setAutoFillBackground(true);
  setWidget(FClient);

  FBand = new TVerdictBand(FClient);
  FBand->setObjectName("VerdictBand");

  FGroup = new QGroupBox(FClient);
  FGroup->setObjectName("GroupBox1");

  QFont valueFont = font();
  valueFont.setBold(true);
  valueFont.setPointSizeF(valueFont.pointSizeF() * 1.1);

  Label1 = MakeLabel(QString::fromUtf8("Serial Number\xEF\xBC\x9A"), FGroup);
  Label1->setGeometry(8, 10, 112, kRowHeight);
  LabelSerialNo = MakeLabel(QString(), FGroup);
  LabelSerialNo->setObjectName("LabelSerialNo");
  LabelSerialNo->setFont(valueFont);
  LabelSerialNo->setStyleSheet("color: #14408c;");
  LabelSerialNo->setGeometry(122, 10, 200, kRowHeight);
  LabelSerialNo->setTextInteractionFlags(Qt::TextSelectableByMouse);

  Label2 = MakeLabel(QString::fromUtf8("BT Mac Addr\xEF\xBC\x9A"), FGroup);
  Label2->setGeometry(8, 34, 112, kRowHeight);
  LabelBTMac = MakeLabel(QString(), FGroup);
  LabelBTMac->setObjectName("LabelBTMac");
  LabelBTMac->setFont(valueFont);
  LabelBTMac->setGeometry(122, 34, 200, kRowHeight);
  LabelBTMac->setTextInteractionFlags(Qt::TextSelectableByMouse);

  KVZVersion = MakeLabel(QString(), FGroup);
  KVZVersion->setObjectName("KVZVersion");
  KVZVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  KVZVersion->setStyleSheet("color: #303844;");
  KVZVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);

  LabelSocket = MakeLabel("Socket", FGroup);
  LabelSocket->setGeometry(8, kSerialRowTop, 44, kRowHeight);
  LabeledEditSocket = new QLineEdit(FGroup);
  LabeledEditSocket->setObjectName("LabeledEditSocket");
  LabeledEditSocket->setGeometry(52, kSerialRowTop, 44, kRowHeight);
  LabeledEditSocket->setFocusPolicy(Qt::ClickFocus);  // not a tab stop
  LabelSocket->setBuddy(LabeledEditSocket);

  Label_SerialNo = MakeLabel("Serial No. : ", FGroup);
  Label_SerialNo->setObjectName("Label_SerialNo");
  Label_SerialNo_Prefix = MakeLabel(QString(), FGroup);
  Label_SerialNo_Prefix->setObjectName("Label_SerialNo_Prefix");
  Label_SerialNo_Prefix->setFont(valueFont);
  Edit_SerialNo_Infix = new QLineEdit(FGroup);
  Edit_SerialNo_Infix->setObjectName("Edit_SerialNo_Infix");
  Edit_SerialNo_Infix->setFont(valueFont);
  // Arrow and Enter keys in the infix edit are taken by eventFilter and passed to OnInfixKey.
  Edit_SerialNo_Infix->installEventFilter(this);
  Label_SerialNo_Postfix = MakeLabel(QString(), FGroup);
  Label_SerialNo_Postfix->setObjectName("Label_SerialNo_Postfix");
  Label_SerialNo_Postfix->setFont(valueFont);
  // The infix starts from the stored settings; prefix and postfix are read from the settings on
  // every DoLayout.
  Edit_SerialNo_Infix->setText(QString::fromStdString(settings.Get()->SerialNo_Infix));

  // Kept as members because TVerdictView stores only a pointer to the image it shows.
  ImgOK = PassPicture();
  ImgFail = FailPicture();
  ImgResult = new TVerdictView(FClient);
  ImgResult->setObjectName("ImgResult");
  ImgResult->raise();  // over the band

  MemoShow = new TPortLog(FClient);
  MemoShow->setObjectName("MemoShow");
  MemoShow->setReadOnly(true);
  MemoShow->setFocusPolicy(Qt::ClickFocus);  // not a tab stop
  // Above kMemoMaxLines the oldest lines are dropped, so a long session does not grow the log
  // without limit.
  MemoShow->setMaximumBlockCount(kMemoMaxLines);
  MemoShow->setUndoRedoEnabled(false);
  QFont mono("DejaVu Sans Mono");
  mono.setStyleHint(QFont::Monospace);
  mono.setPointSizeF(font().pointSizeF() * 0.95);
  MemoShow->setFont(mono);
  // The highlighter is parented to the log's document, which owns and deletes it.
  new TLogHighlighter(MemoShow->document());

  BuildCharts();

  CGauge1 = new TGauge(FClient);
  CGauge1->setObjectName("CGauge1");

  // After each draw the timer runs once for kChartRedrawMs; a timeout draws only if bars arrived
  // in the meantime.
  FChartTimer.setSingleShot(true);
  FChartTimer.setInterval(kChartRedrawMs);
  connect(&FChartTimer, &QTimer::timeout, this, [this] {
    if (FChartDirty) DrawCnr();
  });

  FClient->installEventFilter(this);
  // Client area 522 x 475 at creation.
  resize(522 + 2 * 4, 475 + 30);
}

TChildForm::~TChildForm() = default;

void TChildForm::BuildCharts() {
  // ChartCNR: one bar per satellite, value on the bar, fixed 0..55 scale.
  FCnrChart = MakePortChart("CNR");
  FCnrChart->legend()->hide();
  FCnrSet = new QBarSet("CNR");
  FCnrSet->setColor(DisplayColor(kColorBlue));
  FCnrSet->setBorderColor(DisplayColor(kColorBlue).darker(130));
  // The selected colour is how bars of a colour other than blue are shown: DrawCnr selects them.
  FCnrSet->setSelectedColor(DisplayColor(kColorYellow));
  FCnrSet->setLabelColor(Qt::white);
  QFont lf = FCnrSet->labelFont();
  lf.setBold(true);
  FCnrSet->setLabelFont(lf);
  FCnrSeries = new QBarSeries;
  FCnrSeries->append(FCnrSet);
  FCnrSeries->setBarWidth(0.8);
  FCnrSeries->setLabelsVisible(true);
  FCnrSeries->setLabelsPosition(QAbstractBarSeries::LabelsInsideEnd);
  FCnrSeries->setLabelsFormat("@value");
  FCnrChart->addSeries(FCnrSeries);
  FCnrAxisX = new QBarCategoryAxis;
  FCnrAxisX->setGridLineVisible(false);
  FCnrChart->addAxis(FCnrAxisX, Qt::AlignBottom);
  FCnrSeries->attachAxis(FCnrAxisX);
  auto* y = new QValueAxis;
  // A fixed, hidden 0..55 scale keeps bar heights comparable from one update to the next.
  y->setRange(0, 55);
  FCnrChart->addAxis(y, Qt::AlignLeft);
  FCnrSeries->attachAxis(y);
  y->setVisible(false);
  ChartCNR = new QChartView(FCnrChart, FClient);
  ChartCNR->setObjectName("ChartCNR");
  ChartCNR->setRenderHint(QPainter::Antialiasing, false);

  // ChartHistogram and ChartDoppler: the signal curves (curve_chart.h).
  FCurveChart = new TCurveChart(FClient);
  // The curve views' visibility is an input to the layout, so showing them lays the form out
  // again.
  FCurveChart->OnShown = [this] { DoLayout(); };
  ChartHistogram = FCurveChart->HistogramView();
  ChartDoppler = FCurveChart->DopplerView();
}

QWidget* TChildForm::CnrChartWidget() const { return ChartCNR; }
QWidget* TChildForm::HistogramWidget() const { return ChartHistogram; }
QWidget* TChildForm::DopplerWidget() const { return ChartDoppler; }

// With FReleased set, closeEvent does not call OnClosing.
void TChildForm::CloseReleased() {
  FReleased = true;
  close();
}

void TChildForm::closeEvent(QCloseEvent* event) {
  // OnClosing is called at most once per form, even if closing is asked for more than once.
  if (!FReleased && !FClosingNotified) {
    FClosingNotified = true;
    if (OnClosing) OnClosing(*this);
  }
  // Stopped so no pending redraw fires into a closing form.
  FChartTimer.stop();
  QMdiSubWindow::closeEvent(event);
}

void TChildForm::resizeEvent(QResizeEvent* event) {
  QMdiSubWindow::resizeEvent(event);
  DoLayout();
}

bool TChildForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FClient && event->type() == QEvent::Resize) {
    DoLayout();
  } else if (watched == Edit_SerialNo_Infix && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter) {
      // Enter is reported as Return so the handler sees one key; returning true keeps the edit
      // from acting on these keys itself.
      if (OnInfixKey) OnInfixKey(*this, key == Qt::Key_Enter ? int(Qt::Key_Return) : key);
      return true;
    }
  }
  return QMdiSubWindow::eventFilter(watched, event);
}

void TChildForm::DoLayout() {
  if (!FClient) return;
  // Prefix and postfix are taken from the settings on each pass, so a settings change shows up at
  // the next layout.
  const auto settings = FSettings.Get();
  Label_SerialNo_Prefix->setText(QString::fromStdString(settings->SerialNo_Prefix));
  Label_SerialNo_Postfix->setText(QString::fromStdString(settings->SerialNo_Postfix));
  const auto fitted = [](QLabel* l) {
    // An empty label takes no width; otherwise its text width plus 4 pixels.
    return l->text().isEmpty() ? 0 : l->fontMetrics().horizontalAdvance(l->text()) + 4;
  };

  TConsoleLayoutInput ci;
  TChildLayoutInput& in = ci.Row;
  in.W = FClient->width();
  in.GroupHeight = kGroupHeight;
  in.SocketLeft = LabeledEditSocket->x();
  in.SerialLabelWidth = Label_SerialNo->fontMetrics().horizontalAdvance(Label_SerialNo->text()) + 4;
  in.PrefixWidth = fitted(Label_SerialNo_Prefix);
  in.PostfixWidth = fitted(Label_SerialNo_Postfix);
  in.RowTop = kSerialRowTop;
  in.RowHeight = kRowHeight;
  ci.ClientH = FClient->height();
  ci.GaugeHeight = kGaugeHeight;
  // Room for the chart area is kept while there are CNR bars or the Doppler view is shown.
  ci.ChartWanted = FChartWanted || !ChartDoppler->isHidden();
  ci.HistogramShown = !ChartHistogram->isHidden();

  const TConsoleLayout layout = ComputeConsoleLayout(ci);
  FLayout = layout.Rows;
  const TChildLayout& rows = layout.Rows;
  FBand->setGeometry(layout.Band);
  ImgResult->setGeometry(rows.Image);
  // Without a picture the band's main text starts at the left edge.
  FBand->SetPictureRoom(ImgResult->Picture() == TVerdictPicture::None ? 0 : rows.Image.width());
  CGauge1->setGeometry(layout.Gauge);
  FGroup->setGeometry(rows.Group);
  // Beside the serial number where there is room, else beside the MAC.
  const int w = rows.Group.width();
  // A group wider than 560 px puts the version on the first row, from x 330 to 8 px before the
  // right edge.
  if (w >= 560) {
    KVZVersion->setGeometry(330, 10, w - 338, kRowHeight);
  } else {
    // Beside the MAC's text, as wide as the version needs or the group box
    // allows; what does not fit is elided (ShowVersion).
    const QFontMetrics fm = KVZVersion->fontMetrics();
    const int macEnd = LabelBTMac->x() + LabelBTMac->fontMetrics().horizontalAdvance(LabelBTMac->text());
    // As an example, with w 500, a version 200 px wide and the MAC text ending at 250, left is
    // max(292, 258) = 292; a 300 px version gives max(192, 258) = 258 and a 234 px label, and the
    // rest is elided.
    const int left = std::max(w - 8 - std::max(fm.horizontalAdvance(FVersionText), 120), macEnd + 8);
    KVZVersion->setGeometry(left, 34, std::max(w - 8 - left, 0), kRowHeight);
  }
  // Must follow the geometry, since eliding uses the label's new width.
  ShowVersion();
  Label_SerialNo->setGeometry(rows.SerialLabel);
  Label_SerialNo_Prefix->setGeometry(rows.Prefix);
  Edit_SerialNo_Infix->setGeometry(rows.Infix);
  Label_SerialNo_Postfix->setGeometry(rows.Postfix);

  MemoShow->setVisible(layout.MemoVisible);
  if (layout.MemoVisible) MemoShow->setGeometry(rows.Memo);
  // The histogram and Doppler views get an empty rectangle instead of being hidden, because their
  // hidden state is read above as an input to this layout.
  ChartHistogram->setGeometry(layout.HistogramVisible ? rows.Histogram : QRect());
  ChartCNR->setVisible(layout.ChartVisible);
  if (layout.ChartVisible) ChartCNR->setGeometry(rows.Chart);
  ChartDoppler->setGeometry(layout.ChartVisible ? rows.Chart : QRect());
}

// ------------------------------------------------------------ IPortWindow

void TChildForm::AppendLog(const std::string& line) {
  const QString text = QString::fromStdString(line);
  // Each line is shown first and then read for state changes by NoteLogLine.
  MemoShow->AppendLine(text);
  NoteLogLine(text);
}

void TChildForm::RunBegan() {
  FRunActive = true;
  FNoAnswer = false;
  FGaugeByDownload = false;
  FItemsDone = 0;
  FItemsSeen.clear();
  FCurrentItem.clear();
  // The run's item count is the number of enabled items among the counted ones: an Enable_Test
  // with five bits set, one of them itDownload, gives 4.
  const auto mask = static_cast<ItemMask>(FSettings.Get()->Enable_Test) & kCountedItems;
  FItemsOfRun = std::popcount(mask);
  FBand->SetState(TBandState::Running, "TEST", "starting");
}

void TChildForm::NoteLogLine(const QString& line) {
  // Checked before the run-state test: the waiting state is shown whether a run is active or not.
  if (line == QLatin1String(kPlugInLine)) {
    // The previous unit's picture would read as this socket's verdict.
    ImgResult->SetPicture(TVerdictPicture::None, nullptr);
    FBand->SetPictureRoom(0);
    FBand->SetState(TBandState::Waiting, "NO MODULE", "plug in a module");
    return;
  }
  if (line.contains(QLatin1String(kOpenFailedLine))) {
    ShowPortOpened(false);
    return;
  }
  // A timeout seen during the run makes a later failure read "NO ANSWER".
  if (FRunActive && line.contains(QLatin1String(kTimeoutMark))) FNoAnswer = true;
  if (line == QLatin1String(kPullOutLine)) {
    FBand->SetDetail("pull the module out");
    return;
  }
  // Item headers are lines of the form "[Title]", counted only while a run is active.
  if (!FRunActive || !line.startsWith('[') || !line.endsWith(']')) return;
  const QString title = line.mid(1, line.size() - 2);
  if (title == QLatin1String("Finish")) return;
  // The module's items run only on an open port (a download may run without).
  if (title != QLatin1String("Flash Download") && title != QLatin1String("Custom ROM")) ShowPortOpened(true);
  FCurrentItem = title;
  // Downloads are not counted, and a header seen again in the same run is not counted twice. The
  // current item counts as started but not done: at the third distinct header FItemsDone is 2 and,
  // with 8 items, the detail shows "3/8".
  if (title != QLatin1String("Flash Download") && title != QLatin1String("Custom ROM") &&
      !FItemsSeen.contains(title)) {
    FItemsSeen << title;
    FItemsDone = int(FItemsSeen.size()) - 1;
  }
  QString detail = title;
  // The shown number is capped at the run's count when more distinct headers appear than were
  // expected.
  if (FItemsOfRun > 0)
    detail += QString("  %1/%2").arg(std::min(FItemsDone + 1, FItemsOfRun)).arg(FItemsOfRun);
  FBand->SetState(TBandState::Running, "TEST", detail);
  ShowItemProgress();
}

void TChildForm::ShowItemProgress() {
  if (FGaugeByDownload || FItemsOfRun <= 0) return;
  CGauge1->SetColor(kColorBlue);
  // Kept at 99 at most until the verdict sets 100: 2 of 8 items done shows 25.
  CGauge1->SetPos(std::min(FItemsDone * 100 / FItemsOfRun, 99));
}

// The caption says "Ready" only while the port could be opened: a port that
// fails to open loses the word, one that opens again gets it back.
void TChildForm::ShowPortOpened(bool opened) {
  QString caption = windowTitle();
  // The caption is split at the code gap; only the head before it gains or loses the word. "COM 3
  // Ready     Fail(12)" with opened false becomes "COM 3     Fail(12)".
  const int gap = caption.indexOf(QLatin1String(kCaptionCodeGap));
  QString head = gap < 0 ? caption : caption.left(gap);
  const QString tail = gap < 0 ? QString() : caption.mid(gap);
  const bool ready = head.endsWith(QLatin1String(kReadyWord));
  // Nothing changes when the word is already right or when the caption does not start with "COM ".
  if (ready == opened || !head.startsWith("COM ")) return;
  if (opened)
    head += QLatin1String(kReadyWord);
  else
    head.chop(int(qstrlen(kReadyWord)));
  setWindowTitle(head + tail);
}

void TChildForm::SetPortPresent(bool present) {
  // On loss the band's state is saved once and "PORT GONE" shown; when the port returns the saved
  // state comes back only if the band still shows PORT GONE.
  const bool wasPresent = FPortPresent;
  FPortPresent = present;
  if (present) {
    if (!wasPresent && FBand->State() == TBandState::PortGone)
      FBand->SetState(FBeforeGone.State, FBeforeGone.Main, FBeforeGone.Detail);
    return;
  }
  // Asked again every second: a verdict shown meanwhile is kept for later.
  if (FBand->State() == TBandState::PortGone) return;
  FBeforeGone = {FBand->State(), FBand->MainText(), FBand->DetailText()};
  FBand->SetState(TBandState::PortGone, "PORT GONE",
                  QString("COM %1 is no longer there: check the cable").arg(FPortNumber));
  ShowPortOpened(false);
}

void TChildForm::ClearLog() { MemoShow->ClearLines(); }

std::string TChildForm::Caption() const { return windowTitle().toStdString(); }

void TChildForm::SetCaption(const std::string& caption) {
  setWindowTitle(QString::fromStdString(caption));
}

void TChildForm::SetBtMacLabel(const std::string& text) {
  LabelBTMac->setText(QString::fromStdString(text));
  // The MAC text's width decides where the version label goes on narrow forms.
  DoLayout();
}

void TChildForm::SetVersionLabel(const std::string& text) {
  FVersionText = QString::fromStdString(text);
  DoLayout();
}

// Elided to the label's width, whole in the tool tip: never a bare "Ost".
void TChildForm::ShowVersion() {
  // Elided in the middle, keeping both ends of the version; the tool tip holds the whole text only
  // when something was cut.
  const QString shown = KVZVersion->fontMetrics().elidedText(FVersionText, Qt::ElideMiddle, KVZVersion->width());
  KVZVersion->setText(shown);
  KVZVersion->setToolTip(shown == FVersionText ? QString() : FVersionText);
}

std::string TChildForm::SerialNoLabel() const { return LabelSerialNo->text().toStdString(); }

void TChildForm::SetSerialNoLabel(const std::string& text) {
  LabelSerialNo->setText(QString::fromStdString(text));
}

std::string TChildForm::SocketText() const { return LabeledEditSocket->text().toStdString(); }

void TChildForm::SerialNoAllocated(const std::string& nextDigits) {
  if (OnSerialNoAllocated) OnSerialNoAllocated(*this, nextDigits);
}

std::string TChildForm::InfixText() const { return Edit_SerialNo_Infix->text().toStdString(); }

void TChildForm::SetInfixText(const std::string& text) {
  Edit_SerialNo_Infix->setText(QString::fromStdString(text));
}

std::string TChildForm::PrefixText() const { return Label_SerialNo_Prefix->text().toStdString(); }
std::string TChildForm::PostfixText() const { return Label_SerialNo_Postfix->text().toStdString(); }

void TChildForm::SetRunEditsEnabled(bool enabled) {
  LabeledEditSocket->setEnabled(enabled);
  Edit_SerialNo_Infix->setEnabled(enabled);
  // Disabling the run edits marks the start of a run; enabling them ends it.
  if (!enabled) {
    RunBegan();
  } else if (FRunActive) {
    // A run that ended without a verdict (a stop before it began, a BT MAC
    // read, a report that could not be made).
    FRunActive = false;
    FBand->SetState(TBandState::Idle, "READY", "run ended without a verdict");
  }
}

void TChildForm::SetVerdictPicture(TVerdictPicture picture) {
  // Every picture other than Pass is given ImgFail; for None the view drops the pointer anyway.
  ImgResult->SetPicture(picture, picture == TVerdictPicture::Pass ? &ImgOK : &ImgFail);
  FBand->SetPictureRoom(picture == TVerdictPicture::None ? 0 : ImgResult->width());
  if (picture == TVerdictPicture::None) {
    // Clearing the picture resets the band to READY only outside a run.
    if (!FRunActive) FBand->SetState(TBandState::Idle, "READY", QString());
    return;
  }
  FRunActive = false;
  if (picture == TVerdictPicture::Pass) {
    FLastOutcome = TUnitOutcome::Passed;
    // A pass says what failed here before, so a slot that fails now and
    // then is seen even between its failures.
    QString detail = FItemsOfRun > 0 ? QString("%1 items").arg(FItemsOfRun) : QString();
    if (!FLastFailCodes.isEmpty()) detail = "last fail " + FLastFailCodes.join(", ");
    FBand->SetState(TBandState::Pass, "PASS", detail);
  } else {
    // The caption has just been given this run's code; the band shows it
    // alone, however many codes the caption has gathered.
    const QString caption = windowTitle();
    QString code;
    // The last "Fail(" in the caption gives this run's code: from "COM 3     Fail(07)
    // Fail(12)" the code is "12"; without a closing bracket the rest of the caption is taken.
    const int at = caption.lastIndexOf("Fail(");
    if (at >= 0) {
      const int end = caption.indexOf(')', at);
      code = caption.mid(at + 5, end < 0 ? -1 : end - at - 5);
    }
    // The console sees only the code: a run ends in "Abort" only when it
    // was asked to stop.
    FLastOutcome = UnitOutcome(false, true, code.toStdString());
    if (FLastOutcome == TUnitOutcome::Stopped) {
      FBand->SetState(TBandState::Stopped, "STOPPED", FCurrentItem);
    } else {
      const QString failText = code.isEmpty() ? QString("FAIL") : "FAIL " + code;
      // A silent module fails the item it was on; the band says why.
      if (FNoAnswer)
        FBand->SetState(TBandState::Fail, "NO ANSWER",
                        failText + ": the module did not answer" +
                            (FCurrentItem.isEmpty() ? QString() : " (" + FCurrentItem + ")"));
      else
        FBand->SetState(TBandState::Fail, failText, FCurrentItem);
      FBand->StartAlert(kFailBlinks);
      // Fail codes are kept newest first, at most kLastFailCodes of them; a failure without a code
      // is recorded as "?".
      FLastFailCodes.prepend(code.isEmpty() ? QString("?") : code);
      while (FLastFailCodes.size() > kLastFailCodes) FLastFailCodes.removeLast();
    }
  }
  // Every verdict, passed, failed or stopped, enters the tally shown on the band and in its tool
  // tip.
  FTally.Add(FLastOutcome);
  FBand->SetTally(TallyText(FTally));
  FBand->setToolTip(
      QString("Since Connect: %1 tested, %2 passed, %3 failed, %4 stopped; last fail codes: %5")
          .arg(UnitsTested())
          .arg(FTally.Passed)
          .arg(FTally.Failed)
          .arg(FTally.Stopped)
          .arg(FLastFailCodes.isEmpty() ? QString("none") : FLastFailCodes.join(", ")));
  // The gauge is filled only when item counting drove it; a download's own gauge value is left as
  // it is.
  if (!FGaugeByDownload && FItemsOfRun > 0) {
    CGauge1->SetColor(kColorBlue);
    CGauge1->SetPos(100);
  }
  if (OnVerdict) OnVerdict(*this);
}

void TChildForm::SetGauge(std::uint32_t color, int pos) {
  // A gauge set during a run hands the gauge to the download, and item progress stops writing to
  // it until the next run.
  if (FRunActive) FGaugeByDownload = true;
  CGauge1->SetColor(color);
  CGauge1->SetPos(pos);
}

// Unlike SetGauge, this does not take the gauge away from item progress.
void TChildForm::SetGaugePos(int pos) { CGauge1->SetPos(pos); }

void TChildForm::SetCnrBars(const std::vector<TCnrBar>& bars) {
  FBars = bars;
  // The chart takes room only while it has bars to show.
  if (FChartWanted != !bars.empty()) {
    FChartWanted = !bars.empty();
    DoLayout();
  }
  FChartDirty = true;
  // The first change after a quiet spell is drawn at once, later ones are
  // folded into one redraw per interval.
  if (!FChartTimer.isActive()) DrawCnr();
}

void TChildForm::FlushChart() {
  if (FChartDirty) DrawCnr();
}

void TChildForm::DrawCnr() {
  // Restarting the timer on every draw makes later changes wait a full interval before the next
  // draw.
  FChartDirty = false;
  FChartTimer.start();
  std::vector<TCnrBar> shown = FBars;
  // Bars are shown in ascending X order, equal X keeping their given order, and only the first
  // kCnrBarsPerPage of them.
  std::stable_sort(shown.begin(), shown.end(),
                   [](const TCnrBar& a, const TCnrBar& b) { return a.X < b.X; });
  if (shown.size() > std::size_t(kCnrBarsPerPage)) shown.resize(kCnrBarsPerPage);
  const bool same = shown.size() == FShownBars.size() &&
                    std::equal(shown.begin(), shown.end(), FShownBars.begin(),
                               [](const TCnrBar& a, const TCnrBar& b) {
                                 return a.X == b.X && a.Height == b.Height && a.Label == b.Label &&
                                        a.Color == b.Color;
                               });
  // An unchanged set of bars leaves the chart as it is, saving a rebuild.
  if (same) return;
  FShownBars = shown;

  QStringList categories;
  QList<qreal> values;
  QList<int> other;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    QString label = QString::fromStdString(shown[i].Label);
    while (categories.contains(label)) label += QChar(0x200B);  // axis labels must be unique
    categories << label;
    values << shown[i].Height;
    // Bars other than blue are selected so they take the set's selected colour; since the set has
    // one selected colour, all of them show the colour of the last such bar.
    if (shown[i].Color != kColorBlue) {
      other << int(i);
      FCnrSet->setSelectedColor(DisplayColor(shown[i].Color));
    }
  }
  FCnrSet->deselectAllBars();
  // The old values and categories are removed before the new ones are appended.
  if (FCnrSet->count() > 0) FCnrSet->remove(0, FCnrSet->count());
  FCnrAxisX->clear();
  if (!categories.isEmpty()) FCnrAxisX->append(categories);
  // An empty axis would invent labels of its own.
  FCnrAxisX->setLabelsVisible(!categories.isEmpty());
  FCnrSet->append(values);
  if (!other.isEmpty()) FCnrSet->selectBars(other);
  // Drawn bar count and redraw count are kept as plain counters on the form.
  FDrawnBars = int(shown.size());
  ++FChartRedraws;
}

void TChildForm::ResetCurves() {
  FCurveChart->Reset();
  // Resetting the curves can change which curve views are shown, which changes the layout.
  DoLayout();
}

void TChildForm::AddCurveSample(const TCurvePoint& point, const std::vector<TCnrBar>& histogram) {
  FCurveChart->AddSample(point, histogram);
}

}  // namespace veltora::ui
