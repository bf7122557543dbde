// veltora report on a known data set: the yields, the Pareto and the
// measurement summaries it prints, and its charts.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/report_main.h"
#include "config/temp_dir.h"
#include "records/record_store.h"
#include "records/unit_report.h"

namespace veltora::testing {
namespace {

// Local noon of a day, so the day does not depend on the time zone.
std::int64_t Noon(const std::string& day) { return *LocalDayStart(day) + 12 * 3600; }

TUnitRecord Unit(const std::string& station, int port, const std::string& day, const std::string& failCode,
                 double cnr, double ttff, double drift, bool stopped = false) {
  TUnitRecord r;
  r.Station = station;
  r.StationId = "/st/" + station;
  r.Port = port;
  r.SerialNo = "SN" + std::to_string(port);
  r.Day = day;
  r.EndEpoch = Noon(day);
  r.StartEpoch = r.EndEpoch - 60;
  r.TotalSeconds = 60;
  r.Passed = failCode.empty();
  r.FailCode = failCode;
  r.Stopped = stopped;
  TItemRecord sig{"Signal", r.Passed ? TItemOutcome::Pass : TItemOutcome::Fail, 5.0,
                  {{"cnr_mean", cnr, std::to_string(cnr)}, {"tcxo_drift", drift, std::to_string(drift)}}};
  TItemRecord cold{"ColdStart", TItemOutcome::Pass, ttff, {{"cold_ttff", ttff, std::to_string(ttff)}}};
  r.Items = {sig, cold};
  return r;
}

// A run the operator stopped before any measurement.
TUnitRecord Stopped(const std::string& station, int port, const std::string& day) {
  TUnitRecord r = Unit(station, port, day, "Abort", 0, 0, 0, true);
  r.Items = {{"Version", TItemOutcome::Abort, 1.0, {}}, {"Signal", TItemOutcome::NotRun, std::nullopt, {}}};
  return r;
}

// Two stations, three slots, two days: 10 units, 6 passed, 3 failed, 1 stopped.
std::vector<TUnitRecord> KnownDay() {
  return {
      Unit("st1", 1, "2026-12-01", "", 42, 30, 1),     Unit("st1", 1, "2026-12-01", "", 43, 31, -2),
      Unit("st1", 2, "2026-12-01", "CNR", 38, 32, 0),  Unit("st1", 2, "2026-12-01", "", 44, 33, 3),
      Unit("st1", 3, "2026-12-02", "CNR", 39, 34, 4),  Unit("st2", 1, "2026-12-02", "", 41, 35, 5),
      Unit("st2", 1, "2026-12-02", "CTTFF", 45, 95, 6), Unit("st2", 3, "2026-12-02", "", 46, 36, -8),
      Unit("st2", 3, "2026-12-02", "", 47, 37, 2),     Stopped("st2", 10, "2026-12-02"),
  };
}

// The text with every run of blanks made one blank, so tables compare by
// their cells and not by their column widths.
std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto store = TSqliteRecordStore::Open(Dir.Path(kRecordDbName), &error);
    ASSERT_TRUE(store) << error;
    for (const TUnitRecord& r : KnownDay()) ASSERT_TRUE(store->Append(r, &error)) << error;
    WriteText(Dir.Path("Veltora.ini"),
              "[Basic]\nSignal_CNR_Threshold=40\nSignal_TCXO_Drift=7\nColdStart_Timeout=90\n");
  }
  // Runs veltora report in-process; its standard output.
  std::string Run(std::vector<std::string> args, int* status = nullptr) {
    args.insert(args.begin(), {"veltora", "report", "--dir", Dir.Dir()});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int rc = ReportMain(static_cast<int>(argv.size()), argv.data(), 2, out, err);
    if (status) *status = rc;
    auto slurp = [](std::FILE* f) {
      std::string s;
      std::rewind(f);
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
      std::fclose(f);
      return s;
    };
    Err = slurp(err);
    return slurp(out);
  }
  TTempDir Dir;
  std::string Err;
};

TEST_F(Report, PrintsTheExpectedYields) {
  int status = -1;
  const std::string text = Squeezed(Run({}, &status));
  ASSERT_EQ(status, 0) << Err;
  EXPECT_NE(text.find("Units 10, passed 6, failed 3, stopped 1, yield 66.7%"), std::string::npos) << text;
  // station: units pass fail stopped yield
  EXPECT_NE(text.find("st1 5 3 2 0 60.0%"), std::string::npos) << text;
  EXPECT_NE(text.find("st2 5 3 1 1 75.0%"), std::string::npos) << text;
  // Slots stay within their station: st1's COM1 is not st2's.
  EXPECT_NE(text.find("st1 /st/st1 COM1 2 2 0 0 100.0%"), std::string::npos) << text;
  EXPECT_NE(text.find("st2 /st/st2 COM1 2 1 1 0 50.0%"), std::string::npos) << text;
  EXPECT_NE(text.find("COM10 1 0 0 1 -"), std::string::npos) << text;
  EXPECT_LT(text.find("COM3 "), text.find("COM10"));  // slots by number
  EXPECT_NE(text.find("2026-12-01 4 3 1 0 75.0%"), std::string::npos) << text;
  EXPECT_NE(text.find("CNR 2 66.7% 66.7%"), std::string::npos) << text;
  EXPECT_NE(text.find("CTTFF 1 33.3% 100.0%"), std::string::npos) << text;
  EXPECT_EQ(text.find("Abort "), std::string::npos) << "a stop is no fail code of the unit";
}

TEST_F(Report, MeasurementsAgainstTheStationLimits) {
  const std::string text = Run({});
  EXPECT_NE(text.find("cnr_mean"), std::string::npos);
  TReportLimits limits;
  ASSERT_TRUE(LimitsFromIni(Dir.Path("Veltora.ini"), limits));
  const TUnitReport rep = BuildUnitReport(KnownDay(), limits);
  const TDistribution& cnr = rep.Distributions[0];
  ASSERT_EQ(cnr.Name, "cnr_mean");
  EXPECT_EQ(cnr.Values.size(), 9u);  // the stopped run measured nothing
  EXPECT_EQ(cnr.OutOfLimit, 2);     // 38 and 39
  EXPECT_EQ(cnr.Limit.Text(), ">= 40");
  const TDistribution& drift = rep.Distributions[4];
  ASSERT_EQ(drift.Name, "tcxo_drift");
  EXPECT_EQ(drift.OutOfLimit, 1);  // -8
  EXPECT_EQ(drift.Limit.Text(), "-7 .. 7");
  const TDistribution& ttff = rep.Distributions[2];
  EXPECT_EQ(ttff.OutOfLimit, 1);  // 95 > 90
  EXPECT_DOUBLE_EQ(*ttff.Max, 95);
  EXPECT_NE(text.find(">= 40"), std::string::npos) << text;
}

TEST_F(Report, DateRangeTakesWholeLocalDays) {
  const std::string text = Squeezed(Run({"--from", "2026-12-02", "--to", "2026-12-02"}));
  EXPECT_NE(text.find("Units 6, passed 3, failed 2, stopped 1, yield 60.0%"), std::string::npos) << text;
  EXPECT_EQ(text.find("2026-12-01 "), std::string::npos) << text;
}

// An older Veltora.db may hold an infinity, and a line database infinities
// and NaN: such values are left out of every statistic and counted as no
// number; nothing in the report reads "inf" or "nan".
TEST_F(Report, NonFiniteValuesAreCountedAndLeftOut) {
  // An infinity got into files of schema 3 and older: make one.
  std::filesystem::remove(Dir.Path(kRecordDbName));
  {
    std::string error;
    TSqliteOptions v3;
    v3.SchemaVersion = 3;
    auto store = TSqliteRecordStore::Open(Dir.Path(kRecordDbName), &error, v3);
    ASSERT_TRUE(store) << error;
    for (const TUnitRecord& r : KnownDay()) ASSERT_TRUE(store->Append(r, &error)) << error;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Dir.Path(kRecordDbName).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE item_values SET number = 9e999, text = 'inf' WHERE name = 'tcxo_drift' AND "
                         "unit = (SELECT min(unit) FROM item_values)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::string all = Run({});
  const std::string text = all.substr(all.find('\n'));  // the heading names the file, whatever its name
  for (const char* bad : {"inf", "nan", "Inf", "NaN"}) EXPECT_EQ(text.find(bad), std::string::npos) << text;
  EXPECT_NE(Squeezed(text).find("tcxo_drift 8 -8 "), std::string::npos) << text;  // 9 values, one not a number
  EXPECT_NE(Err.find("older schema"), std::string::npos) << Err;
  // The station's next start brings the file up to date; the report counts
  // in SQL from then on, to the same numbers.
  {
    std::string error;
    ASSERT_TRUE(TSqliteRecordStore::Open(Dir.Path(kRecordDbName), &error)) << error;
  }
  const std::string migrated = Run({});
  EXPECT_EQ(migrated.substr(migrated.find('\n')), text);
  EXPECT_EQ(Err, "");

  std::vector<TUnitRecord> records = KnownDay();
  const double odd[] = {HUGE_VAL, -HUGE_VAL, std::nan("")};
  for (std::size_t i = 0; i < 3; ++i) records[i].Items[0].Values[1].Number = odd[i];
  const TUnitReport rep = BuildUnitReport(records, {});
  const TDistribution& drift = rep.Distributions[4];
  ASSERT_EQ(drift.Name, "tcxo_drift");
  EXPECT_EQ(drift.Values.size(), 6u);
  EXPECT_EQ(drift.NotNumeric, 3);
  EXPECT_TRUE(std::isfinite(*drift.Mean) && std::isfinite(*drift.Sigma));
  int binned = 0;
  for (int n : drift.Bins) binned += n;
  EXPECT_EQ(binned, 6);
  const std::string formatted = FormatUnitReport(rep);
  EXPECT_EQ(formatted.find("inf"), std::string::npos) << formatted;
  EXPECT_EQ(formatted.find("nan"), std::string::npos) << formatted;
}

// Finite values so far apart that their span is beyond a double still go
// into the bins, each once.
TEST(UnitReport, ValuesSpanningMoreThanADoubleStillBin) {
  std::vector<TUnitRecord> records = KnownDay();
  records[0].Items[0].Values[0].Number = 1.5e308;
  records[1].Items[0].Values[0].Number = -1.5e308;
  const TUnitReport rep = BuildUnitReport(records, {});
  const TDistribution& cnr = rep.Distributions[0];
  ASSERT_EQ(cnr.Values.size(), 9u);
  EXPECT_TRUE(std::isfinite(cnr.BinWidth));
  EXPECT_EQ(cnr.Bins.front(), 1);
  EXPECT_EQ(cnr.Bins.back(), 1);
  int binned = 0;
  for (int n : cnr.Bins) binned += n;
  EXPECT_EQ(binned, 9);
}

// Station names and fail codes come from any station of the line: on the
// terminal they are text, never its controls.
TEST(UnitReport, ControlBytesInRecordsAreShownAsText) {
  std::vector<TUnitRecord> records = KnownDay();
  records[0].Station = "st\x1B]2;owned\x07";
  records[2].FailCode = "CNR\x1B[2J";
  TUnitReport rep = BuildUnitReport(records, {});
  rep.Source = "db\x9B" "2J";
  const std::string text = FormatUnitReport(rep);
  for (char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
  EXPECT_EQ(text.find('\x7F'), std::string::npos);
  EXPECT_EQ(text.find('\x9B'), std::string::npos);
  EXPECT_NE(text.find("Unit report: db\\x9B2J\n"), std::string::npos) << text;
  EXPECT_NE(text.find("st\\x1B]2;owned\\x07 "), std::string::npos) << text;
  EXPECT_NE(text.find("CNR\\x1B[2J "), std::string::npos) << text;
}

struct BadArgs {
  std::string name;
  std::vector<std::string> args;
  int status;
};
class ReportArgs : public Report, public ::testing::WithParamInterface<BadArgs> {};

TEST_P(ReportArgs, Refused) {
  int status = -1;
  Run(GetParam().args, &status);
  EXPECT_EQ(status, GetParam().status) << Err;
  EXPECT_FALSE(Err.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportArgs,
    ::testing::Values(BadArgs{"NotADate", {"--from", "12/01/2026"}, 2}, BadArgs{"MissingValue", {"--to"}, 2},
                      BadArgs{"UnknownOption", {"--pg"}, 2}, BadArgs{"NoSuchDatabase", {"--db", "/nonexistent/x.db"}, 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(Report, ReportNeverCreatesADatabase) {
  int status = -1;
  Run({"--db", Dir.Path("other.db")}, &status);
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(std::filesystem::exists(Dir.Path("other.db")));
}

TEST_F(Report, PlotWritesPngCharts) {
  int status = -1;
  const std::string text = Run({"--plot", Dir.Path("charts")}, &status);
#ifdef VELTORA_REPORT_PLOTS
  ASSERT_EQ(status, 0) << Err;
  for (const char* name : {"yield_per_slot.png", "yield_per_day.png", "yield_per_station.png", "fail_pareto.png", "cnr_mean.png",
                           "cold_ttff.png", "tcxo_drift.png"}) {
    const std::string path = Dir.Path(std::string("charts/") + name);
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const std::string png = ReadText(path);
    EXPECT_EQ(png.substr(1, 3), "PNG") << path;
    EXPECT_NE(text.find(path), std::string::npos);
  }
#else
  EXPECT_EQ(status, 1);
  EXPECT_NE(Err.find("not available"), std::string::npos) << Err;
#endif
}

}  // namespace
}  // namespace veltora::testing
