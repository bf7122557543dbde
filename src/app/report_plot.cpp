// PNG charts of the unit report, drawn with Qt Charts on the offscreen
// platform: no display is needed, so the report runs on a line server too.
#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QLineSeries>
#include <QPixmap>
#include <QStackedBarSeries>
#include <QValueAxis>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/report_main.h"

namespace veltora {
namespace {

struct TBars {
  QString Title;
  QString YTitle;
  QStringList Labels;
  QList<qreal> Values;
  double YMax = 0;  // 0: from the values
  QList<qreal> Outside;  // histograms: the part of each bar outside the limits, drawn red on top
};

std::string Fmt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

bool SaveBars(const TBars& b, const QString& file, std::string* error) {
  auto* chart = new QChart;
  chart->setTitle(b.Title);
  chart->legend()->hide();
  chart->setAnimationOptions(QChart::NoAnimation);
  auto* set = new QBarSet(b.YTitle);
  set->append(b.Values);
  QAbstractBarSeries* series = nullptr;
  if (b.Outside.isEmpty()) {
    series = new QBarSeries;
    series->append(set);
  } else {
    series = new QStackedBarSeries;
    series->append(set);
    auto* outside = new QBarSet("outside the limits");
    outside->append(b.Outside);
    outside->setColor(QColor(0xD0, 0x30, 0x30));
    series->append(outside);
    chart->legend()->show();
    chart->legend()->setAlignment(Qt::AlignBottom);
  }
  chart->addSeries(series);
  auto* x = new QBarCategoryAxis;
  x->append(b.Labels);
  chart->addAxis(x, Qt::AlignBottom);
  series->attachAxis(x);
  auto* y = new QValueAxis;
  double most = b.YMax;
  if (most <= 0)
    for (int i = 0; i < b.Values.size(); ++i)
      most = std::max<double>(most, b.Values[i] + (i < b.Outside.size() ? b.Outside[i] : 0));
  y->setRange(0, most > 0 ? (b.YMax > 0 ? most : most * 1.05) : 1);
  if (b.YMax > 0)
    y->setTickCount(6);
  else
    y->applyNiceNumbers();
  y->setLabelFormat("%d");
  y->setTitleText(b.YTitle);
  chart->addAxis(y, Qt::AlignLeft);
  series->attachAxis(y);
  QChartView view(chart);  // owns the chart
  view.setRenderHint(QPainter::Antialiasing);
  view.resize(std::max(640, 60 * static_cast<int>(b.Labels.size()) + 160), 480);
  const QPixmap pixmap = view.grab();
  if (pixmap.isNull() || !pixmap.save(file, "PNG")) {
    if (error) *error = "cannot write chart " + file.toStdString();
    return false;
  }
  return true;
}

TBars YieldBars(const QString& title, const std::vector<TYieldRow>& rows) {
  TBars b{title, "yield %", {}, {}, 100, {}};
  for (const TYieldRow& r : rows) {
    b.Labels << QString::fromStdString(r.Key);
    b.Values << r.Yield().value_or(0);
  }
  return b;
}

}  // namespace

bool WriteReportPlots(const TUnitReport& report, const std::string& dir, std::vector<std::string>* written,
                      std::string* error) {
  // Charts need a QApplication; the offscreen platform draws without a display.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
  std::vector<std::pair<TBars, QString>> charts;
  charts.push_back({YieldBars("Yield per slot", report.Slots), "yield_per_slot.png"});
  charts.push_back({YieldBars("Yield per day", report.Days), "yield_per_day.png"});
  charts.push_back({YieldBars("Yield per station", report.Stations), "yield_per_station.png"});
  TBars pareto{"Fail codes (Pareto)", "units", {}, {}, 0, {}};
  for (const TParetoRow& p : report.Pareto) {
    pareto.Labels << QString::fromStdString(p.FailCode.empty() ? "(none)" : p.FailCode);
    pareto.Values << p.Count;
  }
  charts.push_back({pareto, "fail_pareto.png"});
  for (const TDistribution& d : report.Distributions) {
    if (d.Count == 0) continue;
    std::string title = d.Title + ": " + std::to_string(d.Count) + " units";
    if (!d.Limit.Text().empty())
      title += ", limit " + d.Limit.Text() + ", " + std::to_string(d.OutOfLimit) + " outside";
    TBars h{QString::fromStdString(title), "units", {}, {}, 0, {}};
    std::vector<int> inside(d.Bins.size(), 0), outside(d.Bins.size(), 0);
    for (std::size_t i = 0; i < d.Bins.size(); ++i) {
      outside[i] = i < d.BinsOutside.size() ? d.BinsOutside[i] : 0;
      inside[i] = d.Bins[i] - outside[i];
    }
    for (std::size_t i = 0; i < d.Bins.size(); ++i) {
      const double lo = d.BinLow + d.BinWidth * static_cast<double>(i);
      h.Labels << QString::fromStdString(Fmt(lo));  // a bin's lower edge
      h.Values << inside[i];
      h.Outside << outside[i];
    }
    charts.push_back({h, QString::fromStdString(d.Name + ".png")});
  }
  for (const auto& [bars, name] : charts) {
    const QString file = out.filePath(name);
    if (!SaveBars(bars, file, error)) return false;
    if (written) written->push_back(file.toStdString());
  }
  return true;
}

}  // namespace veltora
