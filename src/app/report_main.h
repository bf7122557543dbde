// veltora report: the unit-record report of a station (or of a line
// database) as text tables, and optionally as PNG charts.
//
//   veltora report [--dir DIR] [--db FILE] [--ini FILE] [--from DATE] [--to DATE] [--plot DIR]
//
// Thread-safety: runs alone in the process's main thread.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "records/record_store.h"
#include "records/unit_report.h"

namespace veltora {

// Exit codes: 0 report printed, 1 the records could not be read (or the
// charts not written), 2 usage.
int ReportMain(int argc, char** argv, int first, std::FILE* out, std::FILE* err);
const char* ReportUsage();

// The source that --db names: a path of an SQLite file (opened read-only,
// never created, never migrated). Null with *error when it cannot be
// opened; *note says when the file is too old to count in SQL.
std::unique_ptr<IUnitAggregates> OpenReportSource(const std::string& db, std::string* error,
                                                  std::string* note = nullptr);

// PNG charts of the report into dir (created when missing): yield per slot
// and per day, the fail-code Pareto and one histogram per measurement with
// its limits. The files written in *written. False with *error when a chart
// cannot be written, or when this build has no charts (VELTORA_GUI=OFF).
bool WriteReportPlots(const TUnitReport& report, const std::string& dir, std::vector<std::string>* written,
                      std::string* error);

}  // namespace veltora
