/*
 * Registers the line page's routes on a THttpServer. These are the page's markup, script and style
 * built into the program, Chart.js read from disk, and data routes. The data routes read a
 * TServeSource's IUnitAggregates readers and answer in JSON or as a streamed CSV. Data requests
 * share DaysOf for their from/to days and take a reader per request where the source lends one;
 * with none left, they answer 503 with Retry-After. SameOriginRequest refuses cross-site browser
 * requests, and database errors are logged to stderr and answered 503 with a fixed text. The
 * routes keep a pointer to the source, which must outlive the server's use of them.
 */
#include "app/line_serve.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "app/line_page_assets.h"
#include "items/result_log.h"
#include "platform/bounded_read.h"
#include "records/memory_aggregates.h"

namespace veltora {
namespace {

void Log(const std::string& what, const std::string& error) {
  // One line, whatever the database said: the journal reads it.
  std::string line = "veltora line serve: " + what + ": " + error;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Plain-text answers are never cached and end with a newline.
void Text(THttpReply& reply, int status, const std::string& text) {
  reply.Status = status;
  reply.ContentType = "text/plain; charset=utf-8";
  reply.Body = text + "\n";
  reply.NoStore = true;
}

void Json(THttpReply& reply, std::string body) {
  reply.ContentType = "application/json";
  reply.Body = std::move(body);
  reply.NoStore = true;
}

// Only the named parameters; a request with others is malformed.
bool OnlyParams(const THttpRequest& req, std::initializer_list<const char*> names) {
  // Only keys are checked; each route checks the values itself.
  for (const auto& [key, value] : req.Params) {
    bool known = false;
    for (const char* n : names) known = known || key == n;
    if (!known) return false;
  }
  return true;
}

struct TDays {
  std::string From, To;
  TRecordQuery Query;
};

// from/to of a request (both default to today); false with why.
bool DaysOf(const THttpRequest& req, std::int64_t now, TDays& days, std::string* why) {
  // A missing from or to is today's local day. to is the last day included, so ToEpoch becomes the
  // start of the day after it.
  const auto param = [&](const char* name) {
    const auto it = req.Params.find(name);
    return it == req.Params.end() ? LocalDayText(now) : it->second;
  };
  days.From = param("from");
  days.To = param("to");
  std::int64_t fromStart = 0, fromNext = 0, toStart = 0, toNext = 0;
  // Both are checked as dates before their order is compared.
  if (!DayRange(days.From, &fromStart, &fromNext) || !DayRange(days.To, &toStart, &toNext)) {
    *why = "from and to are days: YYYY-MM-DD";
    return false;
  }
  if (toStart < fromStart) {
    *why = "from comes after to";
    return false;
  }
  // A day is 23 to 25 hours: the span rounded to whole days (dividing by
  // 23 hours counted a year as 380 days and refused it).
  if ((toStart - fromStart + 43200) / 86400 >= kMaxServeDays) {
    *why = "at most " + std::to_string(kMaxServeDays) + " days at once";
    return false;
  }
  // The span counts whole days from start to start. from equal to to gives 0; two days one apart
  // across a 23-hour day give (82800 + 43200) / 86400 = 1.
  days.Query.FromEpoch = fromStart;
  // The start of the day after to; LinePage treats it as an end not included (now < ToEpoch).
  days.Query.ToEpoch = toNext;
  return true;
}

void Busy(THttpReply& reply) {
  // The lending source had no reader free.
  Text(reply, 503, "busy: every reader of the line database is answering another request; try again");
  reply.Headers["Retry-After"] = "2";
}

// A reader for one request's reports; nullptr when all are lent.
std::shared_ptr<IUnitAggregates> ReportReader(const TServeSource& src) {
  // When LendReport is set, its result is used even when null; otherwise the shared Units reader
  // is used.
  return src.LendReport ? src.LendReport() : src.Units;
}

// Reads the change mark, the report for the days and, when Ranges is set, the ranges. Any failure
// is logged and answered 503.
void LinePage(const TServeSource& src, const THttpRequest& req, THttpReply& reply) {
  const std::int64_t now = src.Now();
  TDays days;
  std::string why;
  if (!OnlyParams(req, {"from", "to"}) || !DaysOf(req, now, days, &why))
    return Text(reply, 400, why.empty() ? "unknown parameter" : why);
  const std::shared_ptr<IUnitAggregates> units = ReportReader(src);
  if (!units) return Busy(reply);
  TLineView view;
  view.From = days.From;
  view.To = days.To;
  view.Now = now;
  std::string error;
  if (!units->ChangeMark(&view.Mark, &error) ||
      !BuildUnitReport(*units, days.Query, src.Limits, view.Report, &error) ||
      (src.Ranges && !src.Ranges(view.Ranges, &error))) {
    Log("/api/line", error);
    return Text(reply, 503, "the line database did not answer");
  }
  // Only a span that includes now gets a last-hour report.
  if (days.Query.FromEpoch <= now && now < days.Query.ToEpoch) {
    // The hour before now, with its end one second past now.
    TRecordQuery hour{now - 3600, now + 1};
    if (!BuildUnitReport(*units, hour, src.Limits, view.LastHour.emplace(), &error)) {
      Log("/api/line", error);
      return Text(reply, 503, "the line database did not answer");
    }
  }
  // Whoever reaches the page reads the line, not where the database
  // lives nor as whom the server reads it.
  view.Report.Source = "the line database";
  if (view.LastHour) view.LastHour->Source = view.Report.Source;
  Json(reply, LineJson(view));
}

// Uses the shared Units reader, not a lent one. changed is true when no mark was sent or it
// differs, so a client that sends back the mark it got learns whether anything moved.
void Changes(const TServeSource& src, const THttpRequest& req, THttpReply& reply) {
  if (!OnlyParams(req, {"mark"})) return Text(reply, 400, "unknown parameter");
  std::string mark, error;
  if (!src.Units->ChangeMark(&mark, &error)) {
    Log("/api/changes", error);
    return Text(reply, 503, "the line database did not answer");
  }
  const auto it = req.Params.find("mark");
  const bool changed = it == req.Params.end() || it->second != mark;
  Json(reply, "{\"mark\":" + JsonString(mark) + ",\"changed\":" + (changed ? "true" : "false") + "}");
}

void Unit(const TServeSource& src, const THttpRequest& req, THttpReply& reply) {
  // Matches[0] is the rest of the path after "/unit/"; the empty key of "/unit/" fails
  // ValidUnitKey.
  const std::string key = req.Matches.empty() ? "" : req.Matches[0];
  if (!ValidUnitKey(key) || !OnlyParams(req, {"format"}))
    return Text(reply, 400, "a unit is named by its serial number or MAC: up to 64 of A-Z a-z 0-9 : . _ -");
  const auto format = req.Params.find("format");
  // Without format the answer is the page markup, the same as "/"; with format=json it is the
  // unit's history.
  if (format == req.Params.end()) {
    reply.ContentType = "text/html; charset=utf-8";
    reply.Body = std::string(kLinePageIndexHtml);
    return;
  }
  if (format->second != "json") return Text(reply, 400, "format is json");
  const std::shared_ptr<IUnitAggregates> units = ReportReader(src);
  if (!units) return Busy(reply);
  std::vector<TUnitRecord> runs;
  std::string error;
  // Every run is gathered in memory before the JSON is built.
  if (!units->UnitHistory(key, [&](const TUnitRecord& r) { runs.push_back(r); }, &error)) {
    Log("/unit", error);
    return Text(reply, 503, "the line database did not answer");
  }
  Json(reply, UnitHistoryJson(key, runs));
}

void Export(const TServeSource& src, const THttpRequest& req, THttpReply& reply) {
  // Only the checks and the choice of reader happen here; the server writes the CSV later through
  // reply.Stream.
  TDays days;
  std::string why;
  if (!OnlyParams(req, {"from", "to"}) || !DaysOf(req, src.Now(), days, &why))
    return Text(reply, 400, why.empty() ? "unknown parameter" : why);
  std::shared_ptr<IUnitAggregates> reader =
      src.LendExport ? src.LendExport() : (src.ExportUnits ? src.ExportUnits : src.Units);
  if (!reader) return Busy(reply);
  reply.ContentType = "text/csv; charset=utf-8";
  reply.NoStore = true;
  reply.Headers["Content-Disposition"] =
      "attachment; filename=\"veltora-" + days.From + "-to-" + days.To + ".csv\"";
  const TServeSource* source = &src;
  const TRecordQuery q = days.Query;
  // The lambda holds its own reference to the reader, so a lent reader stays alive until the
  // stream ends. source is only a pointer.
  reply.Stream = [source, q, reader](const THttpWrite& write) {
    // If the header cannot be sent, open is false and every row is skipped.
    bool open = write(ExportCsvHeader());
    std::string error;
    const bool ok = reader->ForEachUnit(
        q,
        [&](const TUnitRecord& r) {
          // Once the client is gone, the remaining rows are skipped.
          if (!open) return;
          open = write(ExportCsvLine(r));
          // Nobody reads the rest: the database need not send it.
          if (!open && source->CancelExport) source->CancelExport();
        },
        &error);
    // The header is out: a broken export can only end short, and says so.
    if (!ok && open) {
      Log("/export.csv", error);
      write("# export incomplete: the line database did not answer\r\n");
    }
  };
}

// Debian's Chart.js (libjs-chart.js), read once: the page draws its charts
// with the station's own copy, never one from the internet.
const std::string& ChartJs() {
  // Read on first use only. A static's initialisation runs once, even with concurrent workers.
  static const std::string text = [] {
    std::string out, error;
    // A failed read leaves the text empty, which the route answers with 404.
    if (!ReadFileBounded(kChartJsPath, 8 * kMiB, out, error)) out.clear();
    return out;
  }();
  return text;
}

void Asset(THttpReply& reply, std::string_view body, const char* type) {
  // NoStore stays false for these fixed files.
  reply.ContentType = type;
  reply.Body = std::string(body);
}

}  // namespace

// Gives the local day's bounds for "YYYY-MM-DD" through mktime with tm_isdst -1, so the day's
// length follows the local clock changes.
bool DayRange(const std::string& date, std::int64_t* start, std::int64_t* next) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(date[i]))) return false;
  std::tm tm{};
  // stoi only ever sees four or two digits, checked above.
  tm.tm_year = std::stoi(date.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(date.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(date.substr(8, 2));
  tm.tm_isdst = -1;
  std::tm check = tm;
  const std::time_t s = std::mktime(&check);
  // mktime moves 2026-02-30 on to March: not a date.
  if (s == -1 || check.tm_mday != tm.tm_mday || check.tm_mon != tm.tm_mon || tm.tm_year < 70) return false;
  std::tm after = tm;
  // mktime normalises the next day: a 31st moves on to the 1st of the next month, or of the next
  // year.
  ++after.tm_mday;
  const std::time_t n = std::mktime(&after);
  if (n == -1) return false;
  *start = s;
  *next = n;
  return true;
}

bool ValidUnitKey(const std::string& key) {
  // An empty key, as from a bare "/unit/", is refused.
  if (key.empty() || key.size() > kMaxUnitKey) return false;
  for (char c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != ':' && c != '.' && c != '_' && c != '-') return false;
  return true;
}

std::string ExportCsvHeader() {
  std::string h = "End (UTC),Station,Folder,Slot,SerialNo,MAC,Firmware,Verdict,Station fault,Total Time";
  // The measure columns follow in kReportMeasureNames order, the order ExportCsvLine writes them
  // in.
  for (const char* name : kReportMeasureNames) h += std::string(",") + name;
  return h + "\r\n";
}

std::string ExportCsvLine(const TUnitRecord& r) {
  // Columns in the header's order. Text fields go through CsvOutsideText and CsvField, numbers
  // through JsonNumber.
  const auto text = [](const std::string& t) { return "," + CsvField(CsvOutsideText(t)); };
  // An EndEpoch of 0 or below leaves the first column empty.
  std::string line = r.EndEpoch > 0 ? UtcText(r.EndEpoch) : "";
  // Slot is "COM" plus the port number, as "COM3", or empty for port 0; a stopped run's verdict
  // reads "Stopped".
  line += text(r.Station) + text(FolderOfStationId(r.StationId)) + "," + (r.Port ? "COM" + std::to_string(r.Port) : "") +
          text(r.SerialNo) + text(r.Mac) + text(r.Firmware) + text(r.Stopped ? "Stopped" : r.Verdict()) +
          text(r.StationFault) + "," + JsonNumber(r.TotalSeconds);
  for (const char* name : kReportMeasureNames) {
    const TMeasuredValue* v = r.Value(name);
    // A number is the station's own; a text ("Timeout(90)") the module's.
    if (!v) line += ",";
    else if (v->Number) line += "," + JsonNumber(*v->Number);
    else line += text(v->Text);
  }
  return line + "\r\n";
}

bool SameOriginRequest(const THttpRequest& req) {
  // A request without Sec-Fetch-Site, as programs send, passes. Of the browser values only
  // same-origin and none pass, so same-site and cross-site are refused.
  const auto site = req.Headers.find("sec-fetch-site");
  return site == req.Headers.end() || site->second == "same-origin" || site->second == "none";
}

void AddLinePageRoutes(THttpServer& server, const TServeSource& source) {
  const TServeSource* src = &source;
  // The line's data: for this page and for programs, not for another site.
  const auto data = [&server](const std::string& path, std::function<void(const THttpRequest&, THttpReply&)> route) {
    // Wraps route so the origin check runs before it.
    server.Get(path, [route = std::move(route)](const THttpRequest& req, THttpReply& reply) {
      if (!SameOriginRequest(req)) return Text(reply, 403, "the line's data is for this station's own page");
      route(req, reply);
    });
  };
  // The markup and static files answer any origin; only the data routes are guarded.
  server.Get("/", [](const THttpRequest&, THttpReply& reply) {
    Asset(reply, kLinePageIndexHtml, "text/html; charset=utf-8");
  });
  server.Get("/static/line.js", [](const THttpRequest&, THttpReply& reply) {
    Asset(reply, kLinePageLineJs, "text/javascript; charset=utf-8");
  });
  server.Get("/static/line.css", [](const THttpRequest&, THttpReply& reply) {
    Asset(reply, kLinePageLineCss, "text/css; charset=utf-8");
  });
  server.Get("/static/chart.js", [](const THttpRequest&, THttpReply& reply) {
    const std::string& chart = ChartJs();
    if (chart.empty()) return Text(reply, 404, "Chart.js is not installed (Debian: libjs-chart.js)");
    Asset(reply, chart, "text/javascript; charset=utf-8");
  });
  // Browsers ask for it unasked: nothing, rather than an error in their log.
  server.Get("/favicon.ico", [](const THttpRequest&, THttpReply& reply) { reply.Status = 204; });
  data("/api/line", [src](const THttpRequest& req, THttpReply& reply) { LinePage(*src, req, reply); });
  data("/api/changes", [src](const THttpRequest& req, THttpReply& reply) { Changes(*src, req, reply); });
  // A prefix route: only paths with one segment after "/unit/" reach it.
  server.Get("/unit/*", [src](const THttpRequest& req, THttpReply& reply) {
    // The unit's page itself is markup; only its data is guarded.
    if (req.Params.count("format") && !SameOriginRequest(req))
      return Text(reply, 403, "the line's data is for this station's own page");
    Unit(*src, req, reply);
  });
  data("/export.csv", [src](const THttpRequest& req, THttpReply& reply) { Export(*src, req, reply); });
}

}  // namespace veltora
