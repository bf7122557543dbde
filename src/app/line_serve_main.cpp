// `veltora line serve`: the options, the line database as the page reads
// it, and the refusal of a role that could write to the line.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>

#include "app/aggregates_pool.h"
#include "app/headless.h"
#include "app/line_serve.h"
#include "config/settings_io.h"
#include "line/line_aggregates.h"
#include "line/line_database.h"
#include "line/line_source.h"
#include "line/line_tls.h"
#include "line/range_use.h"
#include "line/read_only_role.h"
#include "product/unit_numbers.h"

namespace veltora {
namespace {

constexpr const char* kUsage =
    "usage: veltora line serve [--listen 127.0.0.1:8080] [--db CONNINFO | --db-file PATH | --dir DIR]\n"
    "                          [--allow-host NAME]...\n"
    "  a live page of the line in the browser, read-only; the role must only read the line\n"
    "  (veltora line grant ROLE --read-only)\n"
    "    --listen HOST:PORT  where to answer (default 127.0.0.1:8080; port 0: any free port)\n"
    "    --db CONNINFO       the line database's connection string\n"
    "    --db-file PATH      the connection string is the text of the file PATH\n"
    "    --dir DIR           the [System] key Line_Database of DIR/Veltora.ini, and its limits\n"
    "    none of these       the environment variable VELTORA_LINE_DATABASE\n"
    "    --allow-host NAME   a further host name the browser may use to reach the page\n";

// Every session of the ranges' connection too: read-only, each statement
// bounded.
constexpr const char* kSessionOptions = "-c default_transaction_read_only=on -c statement_timeout=10000";

// Connections for the page's reports at once: a few clients asking for
// years hold these, and the rest are told to try again.
constexpr int kReportReaders = 3;

// Fills out with one view for MAC and then one for serial; the first failing report returns false
// and leaves only the kinds already gathered. MACs are shown with colons, and serials as Prefix,
// the value's digits from Digits with DigitCount and Hex, then Postfix.
bool RangesOf(line::TLineDatabase& db, std::vector<TRangeView>& out, std::string* error) {
  out.clear();
  for (line::TKind kind : {line::TKind::Mac, line::TKind::Serial}) {
    line::TKindReport r;
    if (!db.Report(kind, r, error)) return false;
    const line::TRangeUse use = line::RangeUseOf(r);
    auto text = [&](std::int64_t v) {
      return kind == line::TKind::Mac
                 ? MacWithColons(static_cast<std::uint64_t>(v))
                 : r.Prefix + Digits(static_cast<std::uint64_t>(v), static_cast<std::size_t>(r.DigitCount), r.Hex) +
                       r.Postfix;
    };
    TRangeView v;
    v.Kind = line::KindName(kind);
    v.HasRange = r.HasRange;
    if (r.HasRange) {
      v.First = text(r.First);
      v.Last = text(r.Last);
      // Next is shown only while it still lies inside the range; once Next passes Last the range
      // is used up and Next stays empty.
      if (r.Next <= r.Last) v.Next = text(r.Next);
    }
    v.Size = use.Size;
    v.Used = use.Used;
    v.Left = use.Left;
    v.Percent = use.Percent;
    v.NearlyUsedUp = use.NearlyUsedUp;
    out.push_back(v);
  }
  return true;
}

// Splits at the last colon so an IPv6 address keeps its inner colons: "[::1]:8080" gives host
// "::1" and port 8080. "0" is accepted, a missing port or more than five digits is not, and
// "99999" passes the digit check but fails the 65535 bound.
bool ParseListen(const std::string& text, std::string& host, int& port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size()) return false;
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return false;
  const std::string digits = text.substr(colon + 1);
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::atoi(digits.c_str());
  return port <= 65535;
}

// Matches by text only; it decides nothing but whether the no-login warning is printed.
bool Loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace

const char* ServeUsage() { return kUsage; }

// Exits 0 after --help or a normal stop, 2 for bad arguments or an unresolved connection string,
// and 1 for a refused role, a schema check failure or a failed bind.
int ServeMain(int argc, char** argv, int first) {
  std::optional<std::string> db, dbFile;
  std::string dir, listen = "127.0.0.1:8080";
  THttpOptions http;
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--listen") ok = value(listen);
    else if (a == "--db") ok = value(db.emplace());
    else if (a == "--db-file") ok = value(dbFile.emplace());
    else if (a == "--dir") ok = value(dir);
    else if (a == "--allow-host") ok = value(http.AllowHosts.emplace_back()) && !http.AllowHosts.back().empty();
    else ok = false;
    // Reached for an unknown argument, an option without its value, or an empty --allow-host name.
    if (!ok) {
      std::fprintf(stderr, "veltora line serve: bad argument '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (!ParseListen(listen, http.Host, http.Port)) {
    std::fprintf(stderr, "veltora line serve: --listen takes HOST:PORT, not '%s'\n", listen.c_str());
    return 2;
  }
  // Giving neither is allowed: ResolveConnInfo then falls back to --dir or the environment.
  if (db && dbFile) {
    std::fprintf(stderr, "veltora line serve: --db and --db-file: give one of them\n");
    return 2;
  }
  line::TLineSource where;
  where.ConnInfo = db;
  where.ConnFile = dbFile;
  if (!dir.empty()) {
    where.Settings = ProgramSettingsPath(dir);
    where.SettingsGiven = true;
  }
  std::string conninfo, why;
  if (!line::ResolveConnInfo(where, &conninfo, &why)) {
    std::fprintf(stderr, "veltora line serve: %s\n%s", why.c_str(), kUsage);
    return 2;
  }
  TServeSource source;
  // Limits come only from DIR's settings; without --dir source.Limits keeps its defaults.
  if (!dir.empty()) LimitsFromIni(ProgramSettingsPath(dir), source.Limits);

  // Every session of this process reads only; the statement bound keeps a
  // slow query from holding a worker.
  ::setenv("PGOPTIONS", kSessionOptions, 1);
  // Every message that names the database prints this masked form, never conninfo itself.
  const std::string masked = line::MaskedConnInfo(conninfo);
  // Checked before the schema and before any pool connection exists; a non-empty refusal ends with
  // status 1.
  if (const std::string refusal = line::ReadOnlyRefusal(conninfo); !refusal.empty()) {
    std::fprintf(stderr, "veltora line serve: line database %s: %s\n", masked.c_str(), refusal.c_str());
    return 1;
  }
  // Zero-filled and given one byte less than its size, so the name stays terminated even if
  // gethostname cuts it.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  auto line = std::make_shared<line::TLineDatabase>(conninfo, std::string(host) + ":line-serve");
  std::string error;
  if (!line->CheckSchema(&error)) {
    std::fprintf(stderr, "veltora line serve: line database %s: %s\n", masked.c_str(), error.c_str());
    return 1;
  }
  // The change mark every open page polls has a connection of its own, so
  // no report stands before it; reports and exports borrow from small
  // pools, each connection with its statement bound.
  auto units = std::make_shared<line::TLineAggregates>(conninfo);
  // Keeps the concrete type so the stop watcher can cancel each reader; reportMembers holds the
  // same objects as the pool's interface type.
  std::vector<std::shared_ptr<line::TLineAggregates>> readers;
  std::vector<std::shared_ptr<IUnitAggregates>> reportMembers;
  for (int i = 0; i < kReportReaders; ++i) {
    readers.push_back(std::make_shared<line::TLineAggregates>(conninfo));
    reportMembers.push_back(readers.back());
  }
  // An export of many days takes longer than a page's call may.
  auto exports = std::make_shared<line::TLineAggregates>(
      conninfo, line::TAggregateBounds{line::kReportStatementTimeoutMs});
  // The lend lambdas capture these pools by reference; they live in this frame, which outlasts
  // server.Run.
  TAggregatesPool reportPool(reportMembers);
  TAggregatesPool exportPool({exports});
  source.Units = units;
  source.ExportUnits = exports;
  source.LendReport = [&reportPool] { return reportPool.TryLend(); };
  source.LendExport = [&exportPool] { return exportPool.TryLend(); };
  // Captures the export connection by shared pointer, so it stays alive as long as the callback
  // does.
  source.CancelExport = [exports] { exports->Cancel(); };
  source.Ranges = [line](std::vector<TRangeView>& ranges, std::string* e) { return RangesOf(*line, ranges, e); };
  source.Now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };

  // Called before the server and the watcher thread exist, so threads made later start with the
  // mask it sets.
  BlockStopSignals();
  THttpServer server(http);
  AddLinePageRoutes(server, source);
  if (!server.Bind(&error)) {
    std::fprintf(stderr, "veltora line serve: %s\n", error.c_str());
    return 1;
  }
  const bool v6 = http.Host.find(':') != std::string::npos;
  std::printf("veltora line serve: http://%s%s%s:%d/ (line database %s)\n", v6 ? "[" : "", http.Host.c_str(),
              v6 ? "]" : "", server.Port(), masked.c_str());
  if (const std::string tls = line::TlsWarning(conninfo); !tls.empty())
    std::printf("veltora line serve: WARNING: %s\n", tls.c_str());
  if (!Loopback(http.Host))
    std::printf("veltora line serve: the page has no login: anyone who reaches %s:%d reads the line\n",
                http.Host.c_str(), server.Port());
  std::fflush(stdout);

  std::atomic<bool> done{false};
  // Captures this frame by reference, so it must be joined before ServeMain returns.
  std::thread watcher([&] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    const timespec tick{0, 200 * 1000 * 1000};
    // Asked again each tick: a signal just before the server started to
    // listen would otherwise be lost.
    bool stop = false;
    // Once stop is set, the cancels and Stop are repeated every 200 ms tick until Run returns and
    // done ends the loop.
    while (!done) {
      if (stop) {
        // An export in flight ends now, not at its statement timeout.
        units->Cancel();
        for (const auto& r : readers) r->Cancel();
        exports->Cancel();
        server.Stop();
      }
      // On timeout sigtimedwait returns -1, so only a real SIGINT or SIGTERM sets stop, and stop
      // never goes back to false.
      const int sig = sigtimedwait(&set, nullptr, &tick);
      stop = stop || sig == SIGINT || sig == SIGTERM;
    }
  });
  server.Run();
  // Set only after Run returns, so the watcher keeps stopping the server until it has really
  // stopped.
  done = true;
  watcher.join();
  // The ranges' connection is cancelled last, once no request can reach it.
  line->Cancel();
  return 0;
}

}  // namespace veltora
