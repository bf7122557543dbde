/*
 * Builds and feeds a port window's two signal charts: a line chart of four curves and a bar
 * histogram. AddSample adds each sample to one TCurveHistory per curve, which folds points into at
 * most FMaxBuckets min/max buckets. It also stores the latest histogram, shows both views and
 * marks the chart dirty. Draw copies the bucket points, axis ranges and bars into the Qt series. A
 * single-shot timer restarted by each Draw limits the redraws: a sample that arrives while the
 * timer runs only sets FDirty, and the timeout draws it. Reset empties everything and hides the
 * views until the next sample.
 */
#include "ui/curve_chart.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QLegendMarker>
#include <QLineSeries>
#include <QValueAxis>

#include <algorithm>

namespace veltora::ui {
namespace {

// The port window's deeper shades of the station's pure colours.
QColor CurveColor(std::uint32_t bgr) {
  switch (bgr) {
    case kColorBlue: return QColor(31, 94, 196);
    case kColorYellow: return QColor(214, 150, 0);
    case kColorRed: return QColor(205, 40, 40);
    // Any other value is read as 0x00BBGGRR: the low byte is red, the next is green and the third
    // is blue.
    default: return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
  }
}

constexpr std::uint32_t kColorGreen = 0x00A000;


// Port windows are small tiles at sixteen ports: small labels and few ticks
// keep the numbers readable instead of elided.
void Compact(QAbstractAxis* axis) {
  QFont f = axis->labelsFont();
  // Labels shrink to three quarters of their size, but never below 6 points: 10pt becomes 7.5pt
  // and 7pt becomes 6pt.
  f.setPointSizeF(std::max(6.0, f.pointSizeF() * 0.75));
  axis->setLabelsFont(f);
  axis->setTitleFont(f);
  if (auto* v = qobject_cast<QValueAxis*>(axis)) v->setTickCount(3);
}

// An axis range around [lo, hi] that never collapses to a point.
void SetPaddedRange(QValueAxis* axis, int lo, int hi) {
  // The pad is 5% of the span and at least 1, so equal bounds still give a usable range: lo=hi=50
  // gives 49..51, and lo=0, hi=200 gives -10..210.
  const double pad = std::max(1.0, (static_cast<double>(hi) - lo) * 0.05);
  axis->setRange(lo - pad, hi + pad);
}

}  // namespace

QChart* MakePortChart(const QString& title) {
  auto* chart = new QChart;
  chart->setAnimationOptions(QChart::NoAnimation);
  chart->setBackgroundRoundness(0);
  chart->setMargins(QMargins(4, 2, 4, 2));
  chart->layout()->setContentsMargins(0, 0, 0, 0);
  // The chart sits on the window's own colour; only its plot is white.
  chart->setBackgroundBrush(QColor(236, 238, 242));
  chart->setPlotAreaBackgroundBrush(QColor(252, 253, 255));
  chart->setPlotAreaBackgroundVisible(true);
  QFont f = chart->titleFont();
  f.setBold(true);
  f.setPointSizeF(f.pointSizeF() * 0.9);
  chart->setTitleFont(f);
  chart->setTitle(title);
  return chart;
}

// ------------------------------------------------------------ TCurveHistory

void TCurveHistory::Merge(TBucket& into, const TBucket& from) const {
  // Keeps whichever point has the extreme y, together with its x, so a merged bucket still carries
  // the real spike; on a tie the bucket's own point stays. The N values add up, so the tail bucket
  // can tell when it holds FSpan points.
  if (from.MinY < into.MinY) into.MinX = from.MinX, into.MinY = from.MinY;
  if (from.MaxY > into.MaxY) into.MaxX = from.MaxX, into.MaxY = from.MaxY;
  into.N += from.N;
}

void TCurveHistory::Add(int x, int y) {
  // These bounds cover every sample added since Clear, not only the drawn points; the first sample
  // sets both.
  FMin = FCount == 0 ? y : std::min(FMin, y);
  FMax = FCount == 0 ? y : std::max(FMax, y);
  ++FCount;
  const TBucket one{1, x, y, x, y};
  // The last bucket takes points until it holds FSpan of them, and only then does a new bucket
  // start.
  if (!FBuckets.empty() && FBuckets.back().N < FSpan) {
    Merge(FBuckets.back(), one);
    return;
  }
  FBuckets.push_back(one);
  // The buckets are halved only once the count exceeds the limit. With 1000, the 1001 buckets pair
  // into 501, and the odd last one keeps N=1, so it goes on filling up to the doubled span.
  if (static_cast<int>(FBuckets.size()) <= FMaxBuckets) return;
  // Full: pairs of neighbours become one bucket of twice the span.
  std::vector<TBucket> merged;
  merged.reserve(FBuckets.size() / 2 + 1);
  for (std::size_t i = 0; i < FBuckets.size(); i += 2) {
    TBucket b = FBuckets[i];
    if (i + 1 < FBuckets.size()) Merge(b, FBuckets[i + 1]);
    merged.push_back(b);
  }
  FBuckets = std::move(merged);
  // Doubling the span makes new buckets gather as many samples as the merged ones.
  FSpan *= 2;
}

void TCurveHistory::Clear() {
  FBuckets.clear();
  FSpan = 1;
  FCount = 0;
  FMin = FMax = 0;
}

std::vector<std::pair<int, int>> TCurveHistory::Points() const {
  // Each bucket gives its min and max in x order, so the series stays ascending in x. Extremes
  // that share an x give one point, so there are at most two points per bucket.
  std::vector<std::pair<int, int>> out;
  out.reserve(FBuckets.size() * 2);
  for (const TBucket& b : FBuckets) {
    if (b.MinX == b.MaxX) {
      out.emplace_back(b.MinX, b.MinY);
    } else if (b.MinX < b.MaxX) {
      out.emplace_back(b.MinX, b.MinY);
      out.emplace_back(b.MaxX, b.MaxY);
    } else {
      out.emplace_back(b.MaxX, b.MaxY);
      out.emplace_back(b.MinX, b.MinY);
    }
  }
  return out;
}

// --------------------------------------------------------------- TCurveChart

TCurveChart::TCurveChart(QWidget* parent) : QObject(parent) {
  // ChartHistogram: the clock-drift histogram.
  auto* hist = MakePortChart("TCXO clock drift");
  hist->legend()->hide();
  auto* hs = new QBarSeries;
  FBars = new QBarSet("Count");
  FBars->setColor(CurveColor(kColorBlue));
  hs->append(FBars);
  hs->setBarWidth(0.9);
  hist->addSeries(hs);
  FHistAxisX = new QBarCategoryAxis;
  FHistAxisX->setTitleText("ppb/sec");
  hist->addAxis(FHistAxisX, Qt::AlignBottom);
  hs->attachAxis(FHistAxisX);
  FHistAxisY = new QValueAxis;
  FHistAxisY->setTitleText("Count");
  FHistAxisY->setLabelFormat("%d");
  hist->addAxis(FHistAxisY, Qt::AlignLeft);
  hs->attachAxis(FHistAxisY);
  for (QAbstractAxis* a : hist->axes()) Compact(a);
  // The views are children of parent and start hidden; AddSample shows them.
  FHistogramView = new QChartView(hist, parent);
  FHistogramView->setObjectName("ChartHistogram");
  FHistogramView->hide();

  // ChartDoppler: four curves; the legend at the top switches them on and off.
  auto* dop = MakePortChart(QString());
  dop->legend()->setAlignment(Qt::AlignTop);
  FAxisX = new QValueAxis;
  FAxisX->setLabelFormat("%d");
  FAxisLeft = new QValueAxis;
  FAxisLeft->setLabelFormat("%d");
  FAxisRight = new QValueAxis;
  FAxisRight->setLabelFormat("%d");
  dop->addAxis(FAxisX, Qt::AlignBottom);
  dop->addAxis(FAxisLeft, Qt::AlignLeft);
  dop->addAxis(FAxisRight, Qt::AlignRight);
  // Doppler alone uses the left axis. The other three curves share the right axis, so Draw
  // computes one range for all three.
  const struct {
    const char* name;
    std::uint32_t color;
    QValueAxis* axis;
  } curves[] = {{"Doppler", kColorBlue, FAxisLeft},
                {"Diff_Doppler", kColorRed, FAxisRight},
                {"SNR", kColorGreen, FAxisRight},
                {"Phase", kColorYellow, FAxisRight}};
  for (int i = 0; i < 4; ++i) {
    auto* s = new QLineSeries;
    s->setName(curves[i].name);
    s->setColor(CurveColor(curves[i].color));
    dop->addSeries(s);
    s->attachAxis(FAxisX);
    s->attachAxis(curves[i].axis);
    FSeries[i] = s;
  }
  for (QLegendMarker* m : dop->legend()->markers()) {
    // A click toggles the marker's series. The marker is set visible again so the entry stays
    // clickable while the series is off, and its label is dimmed to 40% alpha while the series is
    // hidden.
    connect(m, &QLegendMarker::clicked, m, [m] {
      QAbstractSeries* s = m->series();
      s->setVisible(!s->isVisible());
      m->setVisible(true);
      QColor lc = m->labelBrush().color();
      lc.setAlphaF(s->isVisible() ? 1.0 : 0.4);
      m->setLabelBrush(lc);
    });
  }
  for (QAbstractAxis* a : dop->axes()) Compact(a);
  FDopplerView = new QChartView(dop, parent);
  FDopplerView->setObjectName("ChartDoppler");
  FDopplerView->hide();

  // Single-shot: each Draw starts it, and its timeout draws only if samples arrived in the
  // meantime.
  FTimer.setSingleShot(true);
  FTimer.setInterval(kCurveRedrawMs);
  connect(&FTimer, &QTimer::timeout, this, [this] {
    if (FDirty) Draw();
  });
}

void TCurveChart::AddSample(const TCurvePoint& p, const std::vector<TCnrBar>& histogram) {
  FHistory[Doppler].Add(p.X, p.Doppler);
  FHistory[Diff].Add(p.X, p.Diff);
  FHistory[Snr].Add(p.X, p.Snr);
  // Phase gets a point only when it is positive; zero or negative readings leave the Phase curve
  // without a point.
  if (p.Phase > 0) FHistory[Phase].Add(p.X, p.Phase);
  FLastX = p.X;
  FHistogram = histogram;
  FDirty = true;
  // The views are shown on the first sample after construction or Reset; OnShown lets the owner
  // lay the window out again.
  if (FDopplerView->isHidden() || FHistogramView->isHidden()) {
    FDopplerView->show();
    FHistogramView->show();
    if (OnShown) OnShown();
  }
  // The first sample after a quiet spell is drawn at once, later ones are
  // folded into one redraw per interval.
  if (!FTimer.isActive()) Draw();
}

void TCurveChart::Reset() {
  for (TCurveHistory& h : FHistory) h.Clear();
  for (QLineSeries* s : FSeries) s->clear();
  FHistogram.clear();
  // Removes every bar at once by index range; this is skipped when there are none.
  if (FBars->count() > 0) FBars->remove(0, FBars->count());
  FHistAxisX->clear();
  FLastX = 0;
  FDirty = false;
  FTimer.stop();
  FDopplerView->hide();
  FHistogramView->hide();
}

void TCurveChart::Flush() {
  if (FDirty) Draw();
}

void TCurveChart::Draw() {
  FDirty = false;
  // Restarting the timer opens the quiet window: samples arriving during the next kCurveRedrawMs
  // only set FDirty.
  FTimer.start();
  ++FRedraws;
  for (int i = 0; i < 4; ++i) {
    QList<QPointF> pts;
    for (const auto& [x, y] : FHistory[i].Points()) pts.append(QPointF(x, y));
    FSeries[i]->replace(pts);
  }
  // The x axis starts at 0 and spans at least 10 units, even for the first few samples.
  FAxisX->setRange(0, std::max(FLastX, 10));
  if (!FHistory[Doppler].Empty()) SetPaddedRange(FAxisLeft, FHistory[Doppler].Min(), FHistory[Doppler].Max());
  // Diff's bounds seed the right axis (0,0 when Diff is empty), SNR and Phase widen them when they
  // hold data, and 0 is always included. For example, Diff -5..20 and SNR 30..45 give -5..45,
  // which is padded to -7.5..47.5.
  int lo = FHistory[Diff].Min(), hi = FHistory[Diff].Max();
  for (int c : {Snr, Phase})
    if (!FHistory[c].Empty()) lo = std::min(lo, FHistory[c].Min()), hi = std::max(hi, FHistory[c].Max());
  SetPaddedRange(FAxisRight, std::min(lo, 0), hi);

  QStringList labels;
  QList<qreal> values;
  int top = 1;
  for (const TCnrBar& b : FHistogram) {
    labels << QString::fromStdString(b.Label);
    values << b.Height;
    top = std::max(top, b.Height);
  }
  if (FBars->count() > 0) FBars->remove(0, FBars->count());
  FHistAxisX->clear();
  if (!labels.isEmpty()) FHistAxisX->append(labels);
  FBars->append(values);
  // About 10% headroom, rounded up: a top of 25 gives 28. top starts at 1, so an empty histogram
  // still gets 0..2.
  FHistAxisY->setRange(0, top + (top + 9) / 10);
}

}  // namespace veltora::ui
