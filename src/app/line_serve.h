// `veltora line serve`: a live page of the whole line in the browser, read
// from the line's database and never writing to it.
//
//   /                      the line: stations and slots, Pareto, distributions, ranges
//   /api/line?from&to      the same as JSON (days YYYY-MM-DD, default today)
//   /api/changes?mark=     whether a unit came since mark (the page polls it)
//   /unit/KEY              every run of one unit by serial number or MAC (?format=json)
//   /export.csv?from&to    the units of a day range as CSV, streamed
//   /static/...            the page's script, style and Chart.js
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/http_server.h"
#include "records/line_view.h"
#include "records/unit_aggregates.h"
#include "records/unit_report.h"

namespace veltora {

// What the routes read. Every member may be called from several workers
// at once.
struct TServeSource {
  std::shared_ptr<IUnitAggregates> Units;
  // The number ranges (empty when the source has none).
  std::function<bool(std::vector<TRangeView>& ranges, std::string* error)> Ranges;
  TReportLimits Limits;
  // Epoch seconds now (tests fix it).
  std::function<std::int64_t()> Now;
  // The export's own reader, so a long export neither waits for the page's
  // calls nor holds them up (empty: Units), and what ends its call in
  // flight (a browser that went away; may be empty).
  std::shared_ptr<IUnitAggregates> ExportUnits;
  std::function<void()> CancelExport;
  // Readers of their own for one request's reports and for an export: each
  // call lends one that no other request holds while the pointer lives, or
  // nullptr when all are lent (the request is refused with 503 at once).
  // Empty: Units and ExportUnits. Units itself then serves only the cheap
  // calls (the change mark the page polls), which no report waits before.
  std::function<std::shared_ptr<IUnitAggregates>()> LendReport, LendExport;
};

// Whether a request may read the line's data: a browser's own page, an
// address typed or bookmarked, or a program that is no browser (no
// Sec-Fetch-Site); never a page of another site firing at the station.
bool SameOriginRequest(const THttpRequest& req);

inline constexpr const char* kChartJsPath = "/usr/share/javascript/chart.js/chart.min.js";
// The longest day range one request may ask for.
inline constexpr int kMaxServeDays = 366;
// A unit key: serial number or MAC.
inline constexpr std::size_t kMaxUnitKey = 64;

// "YYYY-MM-DD" strictly (a real date); the local day's [start, next start).
bool DayRange(const std::string& date, std::int64_t* start, std::int64_t* next);
bool ValidUnitKey(const std::string& key);

// Adds the page's routes to server; source outlives the server.
void AddLinePageRoutes(THttpServer& server, const TServeSource& source);

// One export line per unit; texts from the records guarded against
// spreadsheet formulas and controls.
std::string ExportCsvHeader();
std::string ExportCsvLine(const TUnitRecord& unit);

// `veltora line serve ...`; the exit status.
int ServeMain(int argc, char** argv, int first);
const char* ServeUsage();

}  // namespace veltora
