/*
 * Runs the report command: it reads its arguments, turns --from and --to into a query window of
 * local days, opens the record source, builds the report, prints it and can also write charts. The
 * source is either an SQLite record file opened read-only, or, with --line, aggregates over the
 * line database whose connection string ResolveConnInfo chooses. The folder, database and settings
 * defaults are filled in only after the line source has noted which of them came on the command
 * line. Exit status is 0 when done, 1 when records or charts fail, and 2 for usage errors.
 */
#include "app/report_main.h"

#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "config/settings_io.h"
#include "line/line_aggregates.h"
#include "line/line_database.h"
#include "line/line_source.h"

namespace veltora {

const char* ReportUsage() {
  return "usage: veltora report [--dir DIR] [--db FILE] [--ini FILE] [--from YYYY-MM-DD] [--to YYYY-MM-DD] "
         "[--plot DIR]\n"
         "       veltora report --line [--db CONNINFO | --db-file PATH] [--dir DIR] [--ini FILE] ...\n"
         "  --dir DIR    station folder (default: the program's folder): DIR/Veltora.db, DIR/Veltora.ini\n"
         "  --db FILE    the unit-record database to read\n"
         "  --ini FILE   settings whose limits the measurements are shown against\n"
         "  --from/--to  first and last local day of the report (both included)\n"
         "  --plot DIR   also write PNG charts into DIR\n"
         "  --line       read the whole line's records from its PostgreSQL database, chosen as\n"
         "               `veltora line` chooses it: --db CONNINFO, --db-file PATH, [System]\n"
         "               Line_Database of the settings, or VELTORA_LINE_DATABASE\n";
}

std::unique_ptr<IUnitAggregates> OpenReportSource(const std::string& db, std::string* error, std::string* note) {
  TSqliteOptions options;
  options.ReadOnly = true;
  auto store = TSqliteRecordStore::Open(db, error, options);
  // The note is set only when the caller asked for one and the file opened; a failed open leaves
  // *error set and returns null.
  if (store && note && store->AggregatesInMemory())
    *note = db + " is of an older schema: its records are counted in memory (the station's next start brings it up "
                 "to date)";
  return store;
}

int ReportMain(int argc, char** argv, int first, std::FILE* out, std::FILE* err) {
  std::string dir, db, ini, from, to, plot;
  std::optional<std::string> dbFile;
  bool fromLine = false, dbGiven = false;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and moves past it; false when the option is
    // the last argument, which the ok check below turns into status 2.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--dir") ok = value(dir);
    else if (arg == "--db") ok = dbGiven = value(db);
    else if (arg == "--db-file") ok = value(dbFile.emplace());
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
  // FromEpoch is the local midnight that starts --from; ToEpoch is the midnight that starts the
  // day after --to, so the whole --to day is covered.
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
      // Midnight of day D plus 36 hours is noon of day D+1, even when D lasts 23 or 25 hours, so
      // formatting it gives the next date and LocalDayStart finds that day's midnight.
      std::time_t noon = static_cast<std::time_t>(*e + 12 * 3600 + 24 * 3600);
      std::tm t{};
      localtime_r(&noon, &t);
      char buf[16];
      std::strftime(buf, sizeof buf, "%Y-%m-%d", &t);
      return std::string(buf);
    }());
    // If the next date cannot be turned back into a midnight, a plain 24 hours after the --to
    // midnight is used.
    q.ToEpoch = next.value_or(*e + 24 * 3600);
  }
  // Checked after the loop, so --db-file and --line may come in either order.
  if (dbFile && !fromLine) {
    std::fprintf(err, "veltora report: --db-file names a line database: only with --line\n%s", ReportUsage());
    return 2;
  }
  // With --line, --db is the line's connection string; a --db given empty
  // on purpose leaves it to libpq's PG* variables.
  line::TLineSource lineSource;
  if (fromLine) {
    // The connection string is set only for a --db given on the command line; SettingsGiven is
    // true when --dir or --ini was given.
    if (dbGiven) lineSource.ConnInfo = db;
    lineSource.ConnFile = dbFile;
    lineSource.SettingsGiven = !dir.empty() || !ini.empty();
  }
  if (dir.empty()) dir = ProgramDirectory();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // With --line, db is not read after this point, so this default affects only the SQLite path.
  if (db.empty()) db = dir + "/" + kRecordDbName;
  if (ini.empty()) ini = ProgramSettingsPath(dir);

  std::string error;
  std::unique_ptr<IUnitAggregates> source;
  if (fromLine) {
    // The settings path is passed after defaulting, so the line database can also be taken from
    // the settings in the default folder.
    lineSource.Settings = ini;
    std::string conninfo;
    if (line::ResolveConnInfo(lineSource, &conninfo, &error))
      source = std::make_unique<line::TLineAggregates>(conninfo,
                                                       line::TAggregateBounds{line::kReportStatementTimeoutMs, true});
    else
      error = "--line: " + error;
  } else {
    std::string note;
    source = OpenReportSource(db, &error, &note);
    // An older-schema note is printed to err, but the report still runs.
    if (!note.empty()) std::fprintf(err, "veltora report: %s\n", note.c_str());
  }
  // Either a failed open or a failed connection-string resolution; for the latter the error
  // carries the "--line: " prefix.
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
  // The text report is flushed before charts are drawn, so it is complete even if chart writing
  // fails.
  std::fflush(out);
  if (!plot.empty()) {
    std::vector<std::string> written;
    if (!WriteReportPlots(report, plot, &written, &error)) {
      std::fprintf(err, "veltora report: %s\n", error.c_str());
      return 1;
    }
    // Chart paths are printed only after every chart is written; on a failure none are listed,
    // even those already saved.
    for (const std::string& f : written) std::fprintf(out, "chart: %s\n", f.c_str());
  }
  return 0;
}

}  // namespace veltora
