// The report's PNG charts: titles shown as text, histograms drawn from the
// bins alone (a line database's report keeps no values), the part outside
// the limits in red, and no runtime-folder warning when run as root.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <QTextDocument>
#include <QtGlobal>
#include <cfloat>
#include <filesystem>
#include <set>

#include "app/report_main.h"
#include "app/report_plot.h"
#include "config/temp_dir.h"
#include "records/report_bins.h"

namespace veltora::testing {
namespace {

class PlainTitleTable : public ::testing::TestWithParam<std::string> {};

// Qt Charts reads titles as HTML; read back the same way, each text is
// itself again.
TEST_P(PlainTitleTable, SurvivesAnHtmlReader) {
  QTextDocument doc;
  doc.setHtml(PlainTitle(GetParam()));
  EXPECT_EQ(doc.toPlainText().toStdString(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainTitleTable,
                         ::testing::Values("Cold start TTFF (s): 12 units, limit <= 90, 1 outside",
                                           "stB <i>lab</i> (n=8)", "CNR >= 40 & sigma <= 1", "\"quoted\" 'x'"));

// A distribution as a line database reports it: bins from ChooseBins, no
// values.
TDistribution Binned(const std::string& name, double min, double max, const TLimit& limit, double resolution,
                     std::vector<int> bins, std::vector<int> outside) {
  TDistribution d;
  d.Name = name;
  d.Title = name + " <title>";
  d.Limit = limit;
  d.Resolution = resolution;
  d.Min = min;
  d.Max = max;
  const TBinning b = ChooseBins(min, max, limit, resolution);
  d.BinLow = b.Low;
  d.BinWidth = b.Width;
  bins.resize(static_cast<std::size_t>(b.Count));
  d.Bins = bins;
  d.BinsOutside = outside;
  for (int n : bins) d.Count += n;
  for (int n : outside) d.OutOfLimit += n;
  return d;
}

TUnitReport AtScale() {
  TUnitReport r;
  TYieldRow slot;
  slot.Key = "stB <i> COM3";
  slot.Units = 8;
  slot.Passed = 7;
  slot.Failed = 1;
  r.Slots = {slot};
  r.Stations = {slot};
  r.Days = {slot};
  r.Pareto = {{"CNR", 3, 60, 60}, {"CTTFF", 2, 40, 100}};
  // TTFF 30..41 against <= 90: 5 s bins from 29.5, two units beyond 90
  // in the last bin for the chart's sake.
  TDistribution ttff = Binned("cold_ttff", 30, 95, TLimit{std::nullopt, 90}, 1, {3, 5, 2}, {});
  ttff.Bins.back() = 2;
  ttff.BinsOutside.assign(ttff.Bins.size(), 0);
  ttff.BinsOutside.back() = 2;
  ttff.Count += 2;
  ttff.OutOfLimit = 2;
  r.Distributions = {
      ttff,
      Binned("cnr_mean", 39.1, 44.9, TLimit{40, std::nullopt}, 0.1, {1, 2, 3, 4, 3, 2, 1}, {}),
      Binned("tcxo_offset", 1.031, 10.03, TLimit{-2.5, 2.5}, 0.001, {0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1},
             {0, 0, 0, 0, 0, 0, 2, 2, 1, 1, 1, 1, 1, 1}),
      Binned("huge", -1e308, 1e308, TLimit{}, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {}),
      Binned("whole_range", -DBL_MAX, DBL_MAX, TLimit{-DBL_MAX, DBL_MAX}, 0, {1, 0, 0, 0, 0, 0, 0, 0, 1}, {}),
  };
  TDistribution untested;  // hot start never tested: no chart
  untested.Name = "hot_ttff";
  r.Distributions.push_back(untested);
  return r;
}

int RedPixels(const std::string& png) {
  const QImage image(QString::fromStdString(png));
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      n += c.red() > 180 && c.green() < 90 && c.blue() < 90;
    }
  return n;
}

TEST(ReportPlots, EveryChartFromTheBinsAlone) {
  TTempDir dir;
  std::vector<std::string> written;
  std::string error;
  ASSERT_TRUE(WriteReportPlots(AtScale(), dir.Path("charts"), &written, &error)) << error;
  std::set<std::string> names;
  for (const std::string& path : written) {
    names.insert(std::filesystem::path(path).filename().string());
    EXPECT_EQ(ReadText(path).substr(1, 3), "PNG") << path;
  }
  EXPECT_EQ(names, (std::set<std::string>{"yield_per_slot.png", "yield_per_day.png", "yield_per_station.png",
                                          "fail_pareto.png", "cold_ttff.png", "cnr_mean.png", "tcxo_offset.png",
                                          "huge.png", "whole_range.png"}));
  // The part outside the limits is red; with nothing outside, none is.
  EXPECT_GT(RedPixels(dir.Path("charts/cold_ttff.png")), 200);
  EXPECT_GT(RedPixels(dir.Path("charts/tcxo_offset.png")), 200);
  EXPECT_EQ(RedPixels(dir.Path("charts/cnr_mean.png")), 0);
}

std::vector<std::string>* gMessages = nullptr;
void Collect(QtMsgType, const QMessageLogContext&, const QString& text) {
  if (gMessages) gMessages->push_back(text.toStdString());
}

TEST(ReportPlots, NoRuntimeFolderWarningAndNothingLeftBehind) {
  TTempDir dir;
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string keptTmp = oldTmp ? oldTmp : "";
  const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string keptRuntime = oldRuntime ? oldRuntime : "";
  setenv("TMPDIR", dir.Dir().c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  std::vector<std::string> messages;
  gMessages = &messages;
  const QtMessageHandler previous = qInstallMessageHandler(Collect);
  std::string error;
  const bool ok = WriteReportPlots(AtScale(), dir.Path("charts"), nullptr, &error);
  qInstallMessageHandler(previous);
  gMessages = nullptr;
  EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), nullptr);
  oldTmp ? setenv("TMPDIR", keptTmp.c_str(), 1) : unsetenv("TMPDIR");
  if (oldRuntime) setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
  ASSERT_TRUE(ok) << error;
  for (const std::string& m : messages) EXPECT_EQ(m.find("XDG_RUNTIME_DIR"), std::string::npos) << m;
  // Only the charts' folder is left in the temporary folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Dir()))
    EXPECT_EQ(entry.path().filename(), "charts");
}

}  // namespace
}  // namespace veltora::testing
