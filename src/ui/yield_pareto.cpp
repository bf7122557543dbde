/*
 * TYieldTally counts outcomes in a TUnitTally and fail codes in a map ordered by code, bumping a
 * revision on every change, Reset included. TParetoWindow keeps a const reference to a tally. It
 * compares the tally's revision with the last one drawn on a timer tick and on show, and rebuilds
 * the bars, axes and summary only when the revision moved. A burst of verdicts therefore costs at
 * most one redraw per tick.
 */
#include "ui/yield_pareto.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>

namespace veltora::ui {

// The revision still moves, so an open window redraws empty.
void TYieldTally::Reset(double startSeconds) {
  FStart = startSeconds;
  FTally = {};
  FFailCodes.clear();
  ++FRevision;
}

void TYieldTally::AddPass() {
  FTally.Add(TUnitOutcome::Passed);
  ++FRevision;
}

void TYieldTally::AddFail(const std::string& code) {
  // The console sees only the code: a run ends in "Abort" only when it was
  // asked to stop.
  const TUnitOutcome outcome = UnitOutcome(false, true, code);
  FTally.Add(outcome);
  // Only outcomes judged Failed enter the Pareto map; other codes count in FTally alone.
  if (outcome == TUnitOutcome::Failed) ++FFailCodes[code.empty() ? std::string("?") : code];
  ++FRevision;
}

void TYieldTally::AddStopped() {
  FTally.Add(TUnitOutcome::Stopped);
  ++FRevision;
}

double TYieldTally::YieldPercent() const { return FTally.YieldPercent().value_or(0.0); }

double TYieldTally::UnitsPerHour(double nowSeconds) const {
  return veltora::UnitsPerHour(FTally.Judged(), nowSeconds - FStart);
}

std::vector<TFailCount> TYieldTally::Pareto() const {
  std::vector<TFailCount> out;
  out.reserve(FFailCodes.size());
  // For example, {E1:2, E2:5, E3:5} in map order becomes E2 5, E3 5, E1 2.
  for (const auto& [code, count] : FFailCodes) out.push_back({code, count});
  // The map is ordered by code, so a stable sort leaves ties by code.
  std::stable_sort(out.begin(), out.end(), [](const TFailCount& a, const TFailCount& b) {
    return a.Count > b.Count;
  });
  return out;
}

// ------------------------------------------------------------ TParetoWindow

TParetoWindow::TParetoWindow(const TYieldTally& tally, QWidget* parent)
    : QWidget(parent, Qt::Tool), FTally(tally) {
  setObjectName("ParetoWindow");
  setWindowTitle("Fail Pareto since Connect");
  resize(520, 340);

  FSet = new QBarSet("Failures");
  FSet->setColor(QColor(200, 40, 40));
  FSeries = new QBarSeries;
  FSeries->append(FSet);
  FSeries->setLabelsVisible(true);
  FSeries->setLabelsPosition(QAbstractBarSeries::LabelsInsideEnd);
  FChart = new QChart;
  FChart->addSeries(FSeries);
  FChart->legend()->hide();
  FChart->setMargins(QMargins(4, 4, 4, 4));
  FAxisX = new QBarCategoryAxis;
  FAxisY = new QValueAxis;
  FAxisY->setLabelFormat("%d");
  FChart->addAxis(FAxisX, Qt::AlignBottom);
  FChart->addAxis(FAxisY, Qt::AlignLeft);
  FSeries->attachAxis(FAxisX);
  FSeries->attachAxis(FAxisY);
  FView = new QChartView(FChart);
  FView->setRenderHint(QPainter::Antialiasing);

  FSummary = new QLabel(this);
  FSummary->setObjectName("ParetoSummary");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(4, 4, 4, 4);
  v->addWidget(FSummary);
  v->addWidget(FView, 1);

  // Verdicts of sixteen ports may come in bursts: one redraw per tick.
  FTimer.setInterval(kParetoRedrawMs);
  // The timer runs all the time but draws only while visible; a hidden window catches up in
  // showEvent.
  connect(&FTimer, &QTimer::timeout, this, [this] {
    if (isVisible() && FShownRevision != FTally.Revision()) Redraw();
  });
  FTimer.start();
  // FShownRevision starts at -1, so this first draw takes the tally's current revision.
  Redraw();
}

void TParetoWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (FShownRevision != FTally.Revision()) Redraw();
}

void TParetoWindow::Redraw() {
  FShownRevision = FTally.Revision();
  const std::vector<TFailCount> pareto = FTally.Pareto();
  QStringList categories;
  QList<qreal> values;
  int shown = 0, other = 0, top = 0;
  for (const TFailCount& f : pareto) {
    // Up to kParetoBars codes are all drawn. With more, the first eleven are drawn and the rest
    // are summed: 15 codes give 11 bars plus "other".
    if (shown < kParetoBars - 1 || pareto.size() <= std::size_t(kParetoBars)) {
      categories << QString::fromStdString(f.Code);
      values << f.Count;
      top = std::max(top, f.Count);
      ++shown;
    } else {
      other += f.Count;
    }
  }
  if (other > 0) {
    categories << "other";
    values << other;
    top = std::max(top, other);
  }
  // The set and axis are emptied first so no category from the previous draw remains.
  FSet->remove(0, FSet->count());
  FAxisX->clear();
  if (!categories.isEmpty()) {
    FAxisX->append(categories);
    FSet->append(values);
  }
  // Headroom above the top bar: 25 gives a range of 0..27, 4 gives 0..5, and no failures give
  // 0..2.
  FAxisY->setRange(0, std::max(top, 1) + (top >= 10 ? top / 10 : 1));
  // Capping at top+2 keeps ticks on whole numbers: for a top of 4, there are 6 ticks on 0..5.
  FAxisY->setTickCount(std::min(std::max(top, 1) + 2, 6));

  QString summary = QString("%1 tested, %2 failed").arg(FTally.Tested()).arg(FTally.Failed());
  if (FTally.Stopped() > 0) summary += QString(", %1 stopped (not counted)").arg(FTally.Stopped());
  if (!pareto.empty()) {
    // The share of the failures the first codes account for, the point of a
    // Pareto: which few codes to chase first.
    const TFailCount& first = pareto.front();
    summary += QString("; %1 is %2% of the failures")
                   .arg(QString::fromStdString(first.Code))
                   .arg(100.0 * first.Count / FTally.Failed(), 0, 'f', 0);
  }
  FSummary->setText(summary);
}

QStringList TParetoWindow::Categories() const { return FAxisX->categories(); }

std::vector<int> TParetoWindow::Counts() const {
  std::vector<int> out;
  // The bar values are qreal and are converted back to int for the tests.
  for (int i = 0; i < FSet->count(); ++i) out.push_back(int(FSet->at(i)));
  return out;
}

QString TParetoWindow::SummaryText() const { return FSummary->text(); }

}  // namespace veltora::ui
