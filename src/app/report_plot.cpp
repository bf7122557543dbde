// PNG charts of the unit report, drawn with Qt Charts on the offscreen
// platform: no display is needed, so the report runs on a line server too.
#include "app/report_plot.h"

#include <stdlib.h>

#include <QApplication>
#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QLineSeries>
#include <QPixmap>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/report_main.h"
#include "records/report_bins.h"
#include "records/report_measures.h"

namespace veltora {
namespace {

const QColor kInside(0x30, 0x70, 0xC0);
const QColor kOutside(0xD0, 0x30, 0x30);
const QColor kLimit(0x90, 0x10, 0x10);

QChart* NewChart(const std::string& title) {
  auto* chart = new QChart;
  chart->setTitle(PlainTitle(title));
  chart->setAnimationOptions(QChart::NoAnimation);
  chart->legend()->setAlignment(Qt::AlignBottom);
  return chart;
}

// A count axis from 0 with whole-number ticks.
QValueAxis* CountAxis(double most, const std::string& title) {
  auto* y = new QValueAxis;
  const double step = std::max(1.0, NiceStep(most / 6));
  y->setRange(0, std::max(step, std::ceil(most * 1.05 / step) * step));
  y->setTickType(QValueAxis::TicksDynamic);
  y->setTickAnchor(0);
  y->setTickInterval(step);
  y->setLabelFormat("%.0f");
  y->setTitleText(PlainTitle(title));
  return y;
}

bool Save(QChart* chart, int width, const QString& file, std::string* error) {
  QChartView view(chart);  // owns the chart
  view.setRenderHint(QPainter::Antialiasing);
  view.resize(std::max(640, width), 480);
  const QPixmap pixmap = view.grab();
  if (pixmap.isNull() || !pixmap.save(file, "PNG")) {
    if (error) *error = "cannot write chart " + file.toStdString();
    return false;
  }
  return true;
}

// Yield bars, each labelled with the units it covers: 100 % of 2 units
// and of 200 look alike otherwise.
QChart* YieldChart(const std::string& title, const std::vector<TYieldRow>& rows, int* width) {
  QChart* chart = NewChart(title);
  chart->legend()->hide();
  auto* set = new QBarSet("yield %");
  QStringList labels;
  for (const TYieldRow& r : rows) {
    labels << PlainTitle(r.Key + " (n=" + std::to_string(r.Units) + ")");
    *set << r.Yield().value_or(0);
  }
  auto* series = new QBarSeries;
  series->append(set);
  chart->addSeries(series);
  auto* x = new QBarCategoryAxis;
  x->append(labels);
  chart->addAxis(x, Qt::AlignBottom);
  series->attachAxis(x);
  auto* y = new QValueAxis;
  y->setRange(0, 100);
  y->setTickCount(6);
  y->setLabelFormat("%.0f");
  y->setTitleText("yield %");
  chart->addAxis(y, Qt::AlignLeft);
  series->attachAxis(y);
  *width = 90 * static_cast<int>(rows.size()) + 160;
  return chart;
}

// Fail codes, most frequent first, with their cumulative share on a
// right-hand axis: where the line flattens, the codes left matter little.
QChart* ParetoChart(const std::vector<TParetoRow>& rows, int* width) {
  QChart* chart = NewChart("Fail codes (Pareto)");
  auto* set = new QBarSet("units");
  auto* cumulative = new QLineSeries;
  cumulative->setName("cumulative %");
  cumulative->setPointsVisible(true);
  QStringList labels;
  double most = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TParetoRow& p = rows[i];
    labels << PlainTitle(p.FailCode.empty() ? "(none)" : p.FailCode);
    *set << p.Count;
    most = std::max<double>(most, p.Count);
    cumulative->append(static_cast<double>(i), p.Cumulative);
  }
  auto* bars = new QBarSeries;
  bars->append(set);
  chart->addSeries(bars);
  chart->addSeries(cumulative);
  auto* x = new QBarCategoryAxis;
  x->append(labels);
  chart->addAxis(x, Qt::AlignBottom);
  bars->attachAxis(x);
  cumulative->attachAxis(x);
  QValueAxis* y = CountAxis(most, "units");
  chart->addAxis(y, Qt::AlignLeft);
  bars->attachAxis(y);
  auto* share = new QValueAxis;
  share->setRange(0, 100);
  share->setTickCount(6);
  share->setLabelFormat("%.0f");
  share->setTitleText("cumulative %");
  chart->addAxis(share, Qt::AlignRight);
  cumulative->attachAxis(share);
  *width = 90 * static_cast<int>(rows.size()) + 200;
  return chart;
}

// The outline of bars from lows to highs over the bins, as one polygon
// that goes up, across and down each bin.
// Edge i of the bins, times scale; in sixteenths, as bins near the
// largest double overflow on the way to an edge that does not.
double Edge(const TDistribution& d, std::size_t i, double scale) {
  return (d.BinLow / 16 + d.BinWidth / 16 * static_cast<double>(i)) * (16 * scale);
}

QLineSeries* BarOutline(const TDistribution& d, const std::vector<double>& highs, double scale) {
  auto* line = new QLineSeries;
  for (std::size_t i = 0; i < highs.size(); ++i) {
    const double x0 = Edge(d, i, scale), x1 = Edge(d, i + 1, scale);
    line->append(x0, 0);
    line->append(x0, highs[i]);
    line->append(x1, highs[i]);
    line->append(x1, 0);
  }
  return line;
}

void AddArea(QChart* chart, QLineSeries* upper, const QString& name, const QColor& color) {
  auto* area = new QAreaSeries(upper);
  upper->setParent(area);  // an area series does not own its lines
  area->setName(name);
  area->setColor(color);
  area->setBorderColor(color.darker(140));
  chart->addSeries(area);
}

std::string LimitName(double limit) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "limit %.6g", limit);
  return buf;
}

// A histogram on a value axis: bars from the bins, the part outside the
// limits red on top, and a dashed line at each limit on the axis.
QChart* HistogramChart(const TDistribution& d, std::int64_t units) {
  std::string title = d.Title + ": " + std::to_string(units) + " units";
  if (!d.Limit.Text().empty())
    title += ", limit " + d.Limit.Text() + ", " + std::to_string(d.OutOfLimit) + " outside";
  QChart* chart = NewChart(title);

  // An empty BinsOutside (a report that did not split the bins) is zeros.
  std::vector<double> total, inside;
  bool anyOutside = false;
  double most = 0;
  for (std::size_t i = 0; i < d.Bins.size(); ++i) {
    const int out = i < d.BinsOutside.size() ? d.BinsOutside[i] : 0;
    total.push_back(d.Bins[i]);
    inside.push_back(d.Bins[i] - out);
    anyOutside = anyOutside || out > 0;
    most = std::max<double>(most, d.Bins[i]);
  }

  // The bins' span, and the limits beyond it unless so far off that the
  // bars would shrink to slivers (the title names them). In sixteenths
  // (exact): bins near the largest double have edges and spans beyond it.
  const double low = d.BinLow / 16, high = Edge(d, d.Bins.size(), 1.0 / 16), span = high - low;
  double lo16 = low, hi16 = high;
  std::vector<double> lines;
  for (const std::optional<double>& l : {d.Limit.Low, d.Limit.High}) {
    if (!l || !std::isfinite(*l)) continue;
    const double l16 = *l / 16;
    if ((l16 < low && high - l16 > 10 * span) || (l16 > high && l16 - low > 10 * span)) continue;
    lo16 = std::min(lo16, l16);
    hi16 = std::max(hi16, l16);
    lines.push_back(*l);
  }
  const double pad = (hi16 - lo16) / 25;
  lo16 -= pad;
  hi16 += pad;

  // Qt Charts takes the axis's width as hi - lo: values near the largest
  // double are drawn a tenth of their size, and the axis title says so.
  const bool fits = std::isfinite(lo16 * 16) && std::isfinite(hi16 * 16) && std::isfinite((hi16 - lo16) * 16);
  const double scale = fits ? 1.0 : 0.1;
  const double lo = lo16 * (16 * scale), hi = hi16 * (16 * scale);
  const bool limited = d.Limit.Low || d.Limit.High;
  // Red first: the inside bars drawn over it leave the outside part showing.
  if (anyOutside) AddArea(chart, BarOutline(d, total, scale), "outside the limits", kOutside);
  AddArea(chart, BarOutline(d, inside, scale), limited ? "inside the limits" : "units", kInside);

  auto* x = new QValueAxis;
  x->setRange(lo, hi);
  // Ticks on round numbers, never finer than the values' resolution.
  const double resolution = d.Resolution > 0 ? d.Resolution : MeasureResolution(d.Name);
  const double tick = std::max(NiceStep((hi - lo) / 10), resolution * scale);
  x->setTickType(QValueAxis::TicksDynamic);
  x->setTickAnchor(0);
  x->setTickInterval(tick);
  const double biggest = std::max(std::fabs(lo), std::fabs(hi));
  x->setLabelFormat(biggest >= 1e7 ? QString("%.3g") : QString("%.%1f").arg(StepDecimals(tick)));
  x->setTitleText(PlainTitle(scale == 1 ? d.Name : d.Name + " / 10"));
  QValueAxis* y = CountAxis(most, "units");
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);

  for (double l : lines) {
    auto* line = new QLineSeries;
    line->setName(PlainTitle(LimitName(l)));
    line->append(l * scale, 0);
    line->append(l * scale, y->max());
    QPen pen(kLimit);
    pen.setStyle(Qt::DashLine);
    pen.setWidth(2);
    line->setPen(pen);
    chart->addSeries(line);
  }
  for (QAbstractSeries* s : chart->series()) {
    s->attachAxis(x);
    s->attachAxis(y);
  }
  return chart;
}

// Qt warns on stderr when it finds no runtime folder (as root, or from
// cron); a private one for the charts' lifetime keeps the report quiet.
class TRuntimeDir {
 public:
  TRuntimeDir() {
    const char* set = std::getenv("XDG_RUNTIME_DIR");
    if (set && *set) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "veltora-runtime-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;  // mkdtemp makes it 0700
    Path_ = pattern;
    setenv("XDG_RUNTIME_DIR", Path_.c_str(), 1);
  }
  ~TRuntimeDir() {
    if (Path_.empty()) return;
    unsetenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    std::filesystem::remove_all(Path_, ec);
  }
  TRuntimeDir(const TRuntimeDir&) = delete;
  TRuntimeDir& operator=(const TRuntimeDir&) = delete;

 private:
  std::string Path_;
};

}  // namespace

QString PlainTitle(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

bool WriteReportPlots(const TUnitReport& report, const std::string& dir, std::vector<std::string>* written,
                      std::string* error) {
  // Charts need a QApplication; the offscreen platform draws without a display.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const TRuntimeDir runtime;  // outlives the application below
  std::unique_ptr<QApplication> app;
  if (!QApplication::instance()) {
    static int argc = 1;
    static char name[] = "veltora";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
  }
  const QDir out(QString::fromStdString(dir));
  if (!QDir().mkpath(out.absolutePath())) {
    if (error) *error = "cannot create folder " + dir;
    return false;
  }
  auto save = [&](QChart* chart, int width, const std::string& name) {
    const QString file = out.filePath(QString::fromStdString(name));
    if (!Save(chart, width, file, error)) return false;
    if (written) written->push_back(file.toStdString());
    return true;
  };
  int width = 0;
  if (!save(YieldChart("Yield per slot", report.Slots, &width), width, "yield_per_slot.png")) return false;
  if (!save(YieldChart("Yield per day", report.Days, &width), width, "yield_per_day.png")) return false;
  if (!save(YieldChart("Yield per station", report.Stations, &width), width, "yield_per_station.png")) return false;
  if (!save(ParetoChart(report.Pareto, &width), width, "fail_pareto.png")) return false;
  for (const TDistribution& d : report.Distributions) {
    // Values may be left empty at scale: the bins are what a chart shows.
    std::int64_t binned = 0;
    for (int n : d.Bins) binned += n;
    if (binned == 0 || !(d.BinWidth > 0)) continue;
    const std::int64_t units = d.Count > 0 ? d.Count : binned;
    if (!save(HistogramChart(d, units), 60 * static_cast<int>(d.Bins.size()) + 200, d.Name + ".png")) return false;
  }
  return true;
}

}  // namespace veltora
