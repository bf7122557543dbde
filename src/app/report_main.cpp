#include "app/report_main.h"

#include <cstring>
#include <functional>
#include <memory>

#include "config/ini_file.h"
#include "config/settings_io.h"
#include "line/line_aggregates.h"
#include "line/line_database.h"

namespace veltora {

const char* ReportUsage() {
  return "usage: veltora report [--dir DIR] [--db FILE] [--ini FILE] [--from YYYY-MM-DD] [--to YYYY-MM-DD] "
         "[--plot DIR] [--line]\n"
         "  --dir DIR    station folder (default: the program's folder): DIR/Veltora.db, DIR/Veltora.ini\n"
         "  --db FILE    the unit-record database to read\n"
         "  --ini FILE   settings whose limits the measurements are shown against\n"
         "  --from/--to  first and last local day of the report (both included)\n"
         "  --plot DIR   also write PNG charts into DIR\n"
         "  --line       read the whole line's records from the PostgreSQL database that\n"
         "               [System] Line_Database of the settings names\n";
}

namespace {

// [System] Line_Database of the settings file, or empty with *error.
std::string LineConnInfo(const std::string& iniPath, std::string* error) {
  TIniFile ini;
  if (ini.LoadFile(iniPath) != TIniLoadStatus::Loaded) {
    *error = "--line: cannot read the settings " + iniPath;
    return "";
  }
  const std::string conninfo = ini.ReadString("System", "Line_Database", "");
  if (conninfo.empty()) *error = "--line: " + iniPath + " names no line database ([System] Line_Database)";
  return conninfo;
}

}  // namespace

std::unique_ptr<IUnitAggregates> OpenReportSource(const std::string& db, std::string* error, std::string* note) {
  TSqliteOptions options;
  options.ReadOnly = true;
  auto store = TSqliteRecordStore::Open(db, error, options);
  if (store && note && store->AggregatesInMemory())
    *note = db + " is of an older schema: its records are counted in memory (the station's next start brings it up "
                 "to date)";
  return store;
}

int ReportMain(int argc, char** argv, int first, std::FILE* out, std::FILE* err) {
  std::string dir, db, ini, from, to, plot;
  bool fromLine = false;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--dir") ok = value(dir);
    else if (arg == "--db") ok = value(db);
    else if (arg == "--ini") ok = value(ini);
    else if (arg == "--from") ok = value(from);
    else if (arg == "--to") ok = value(to);
    else if (arg == "--plot") ok = value(plot);
    else if (arg == "--line") fromLine = true;
    else if (arg == "--help" || arg == "-h") {
      std::fputs(ReportUsage(), out);
      return 0;
    } else {
      std::fprintf(err, "veltora report: unknown argument %s\n%s", arg.c_str(), ReportUsage());
      return 2;
    }
    if (!ok) {
      std::fprintf(err, "veltora report: %s needs a value\n%s", arg.c_str(), ReportUsage());
      return 2;
    }
  }
  TRecordQuery q;
  if (!from.empty()) {
    const auto e = LocalDayStart(from);
    if (!e) {
      std::fprintf(err, "veltora report: --from %s is not a date (YYYY-MM-DD)\n", from.c_str());
      return 2;
    }
    q.FromEpoch = *e;
  }
  if (!to.empty()) {
    const auto e = LocalDayStart(to);
    if (!e) {
      std::fprintf(err, "veltora report: --to %s is not a date (YYYY-MM-DD)\n", to.c_str());
      return 2;
    }
    // The next local midnight: noon of the day plus a day copes with DST.
    const auto next = LocalDayStart([&] {
      std::time_t noon = static_cast<std::time_t>(*e + 12 * 3600 + 24 * 3600);
      std::tm t{};
      localtime_r(&noon, &t);
      char buf[16];
      std::strftime(buf, sizeof buf, "%Y-%m-%d", &t);
      return std::string(buf);
    }());
    q.ToEpoch = next.value_or(*e + 24 * 3600);
  }
  if (dir.empty()) dir = ProgramDirectory();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (db.empty()) db = dir + "/" + kRecordDbName;
  if (ini.empty()) ini = ProgramSettingsPath(dir);

  std::string error;
  std::unique_ptr<IUnitAggregates> source;
  if (fromLine) {
    const std::string conninfo = LineConnInfo(ini, &error);
    if (!conninfo.empty())
      source = std::make_unique<line::TLineAggregates>(conninfo,
                                                       line::TAggregateBounds{line::kReportStatementTimeoutMs});
  } else {
    std::string note;
    source = OpenReportSource(db, &error, &note);
    if (!note.empty()) std::fprintf(err, "veltora report: %s\n", note.c_str());
  }
  if (!source) {
    std::fprintf(err, "veltora report: %s\n", error.c_str());
    return 1;
  }
  TReportLimits limits;
  LimitsFromIni(ini, limits);  // without settings the measurements show no limits
  TUnitReport report;
  if (!BuildUnitReport(*source, q, limits, report, &error)) {
    std::fprintf(err, "veltora report: %s\n", error.c_str());
    return 1;
  }
  std::fputs(FormatUnitReport(report).c_str(), out);
  std::fflush(out);
  if (!plot.empty()) {
    std::vector<std::string> written;
    if (!WriteReportPlots(report, plot, &written, &error)) {
      std::fprintf(err, "veltora report: %s\n", error.c_str());
      return 1;
    }
    for (const std::string& f : written) std::fprintf(out, "chart: %s\n", f.c_str());
  }
  return 0;
}

}  // namespace veltora
