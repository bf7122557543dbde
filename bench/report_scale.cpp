// veltora report at a factory's scale: a year of one line of stations,
// generated inside SQLite, reported by the real program as a child, timed
// and weighed (its peak resident memory from wait4).
//
// The data: N units (default 1 000 000, about a year of 4 stations x 16
// slots at 31.5 s a unit), 8 items and 10 values each, about 6 % failed
// (one slot of station 2 fails three times as often), 0.5 % stopped,
// 0.5 % failed by the station, the six charted values as sums of three
// hashed uniforms at their resolution. The file is written at schema 3 and
// then opened by the station's store, which migrates it as a station start
// would: that time is measured too.
//
// The same data then goes into the line's PostgreSQL on a throw-away
// cluster (scripts/pg-scratch; fsync off), filled with generate_series as
// the tables' owner and analyzed as autovacuum would, and `veltora report
// --line` is timed the same way (skip it with --no-line).
//
// With the line filled, `veltora line serve` runs over it as a read-only
// role and each page route is asked in turn (one connection per request,
// as the server closes each): p50, p99 and the slowest per route.
//
// Usage: veltora_bench_report_scale --veltora PATH [--units N] [--dir DIR] [--keep] [--no-line]
// (--keep leaves the file and the cluster for a closer look.)
// Last line: "report-scale: N units, sqlite A s B MB, one day C s, line D s E MB, one day F s,
// page p99 G ms".
#include <libpq-fe.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "line/line_database.h"
#include "records/record_store.h"
#include "shell.h"
#include "records/unit_report.h"

namespace {

using namespace veltora;
using veltora::bench::Shell;
using Clock = std::chrono::steady_clock;

// Epoch second at which the first generated unit ends; unit i ends kUnitSeconds × i later,
// truncated to whole seconds by the SQL in Fill and FillLine.
constexpr std::int64_t kStart = 1767225600;  // 2026-01-01 00:00 UTC
// Spacing between unit end times; because it is fractional, the SQL truncates i * 31.5, so unit 3
// ends 94 s after kStart (94.5 truncated) and unit 4 ends 126 s after.
constexpr double kUnitSeconds = 31.5;

// Converts a steady-clock span to fractional seconds for every timing printed here; PageTimes
// multiplies the result by 1000 to get milliseconds.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs a script of semicolon-separated statements; on failure it prints SQLite's message, or '?'
// when none was set, and frees it, so callers only see the bool.
bool Exec(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return true;
  std::fprintf(stderr, "report-scale: %s\n", msg ? msg : "?");
  sqlite3_free(msg);
  return false;
}

// Every unit in one INSERT ... SELECT over a counter, items and values by
// joining the units with their fixed lists.
bool Fill(const std::string& path, std::int64_t units) {
  // The INSERTs below name the schema-3 tables, so main must create the file with that schema
  // before calling here.
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  // Upper bound for the recursive counter, so i runs from 0 to units - 1 and ids run from 1 to
  // units.
  const std::string n = std::to_string(units);
  // End time of unit i as SQL text; std::to_string gives "31.500000", SQLite multiplies as a real
  // and the CAST truncates, e.g. i = 3 gives kStart + 94.
  const std::string end = "(" + std::to_string(kStart) + " + CAST(i * " + std::to_string(kUnitSeconds) +
                          " AS INTEGER))";
  // h: a hash of the unit spreading outcomes; slot 7 of station 2 is worn.
  const std::string h = "((i * 2654435761) % 1000)";
  // i % 4 is the station and 1 + (i / 4) % 16 the port, as in the station and port columns below;
  // i = 26 gives station 2, port 1 + 6 = 7, so it is worn.
  const std::string worn = "(i % 4 = 2 AND 1 + (i / 4) % 16 = 7)";
  // A unit fails when h is below 60 of its 1000 values; in the worn slot the bound is 180, three
  // times as wide.
  const std::string failed = "(" + h + " < 60 OR (" + worn + " AND " + h + " < 180))";
  // Derives the fail code from h % 6; failing units have h below 180, so all six codes can occur,
  // and the same expression feeds both verdict and fail_code so they agree.
  const std::string codes = "CASE " + h + " % 6 WHEN 0 THEN 'CNR' WHEN 1 THEN 'CTTFF' WHEN 2 THEN 'TCXO'"
                            " WHEN 3 THEN 'BitSync' WHEN 4 THEN 'Channel' ELSE 'Version' END";
  // Journal, sync and foreign-key checks are off and the whole load is one transaction for speed.
  // Units go first because the items and item_values inserts join units. h >= 995 marks stopped
  // units (Fail(Abort)) and 990 to 994 station-failed ones (Fail(BT_Mac)); both count as not
  // passed. Each unit gets 8 items and 10 values.
  const std::string sql =
      "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA foreign_keys=OFF; BEGIN;"
      "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < " + n + ")"
      " INSERT INTO units(id, record_id, station, station_id, port, socket, serial_no, mac, firmware,"
      "  start_utc, end_utc, start_epoch, end_epoch, day, total_seconds, passed, verdict, fail_code, stopped)"
      " SELECT i + 1, printf('%08x-0000-4000-8000-%012x', i, i), 'line-pc' || (i % 4),"
      "  '/opt/veltora/st' || (i % 4), 1 + (i / 4) % 16, 'S' || (1 + (i / 4) % 16), printf('VT%08d', i),"
      "  printf('00:02:5B:%02X:%02X:%02X', (i >> 16) & 255, (i >> 8) & 255, i & 255), 'V1.2 A', '', '',"
      "  " + end + " - 40, " + end + ", date(" + end + ", 'unixepoch', 'localtime'), 40.0,"
      "  NOT (" + failed + " OR " + h + " >= 990),"
      "  CASE WHEN " + h + " >= 995 THEN 'Fail(Abort)' WHEN " + h + " >= 990 THEN 'Fail(BT_Mac)'"
      "   WHEN " + failed + " THEN 'Fail(' || " + codes + " || ')' ELSE 'Pass' END,"
      "  CASE WHEN " + h + " >= 995 THEN 'Abort' WHEN " + h + " >= 990 THEN 'BT_Mac'"
      "   WHEN " + failed + " THEN " + codes + " ELSE '' END,"
      "  " + h + " >= 995 FROM c;"
      "INSERT INTO items(unit, seq, item, result, elapsed)"
      " SELECT u.id, s.seq, s.name, 'Pass', 1.5 FROM units u,"
      "  (SELECT 0 AS seq, 'Version' AS name UNION ALL SELECT 1, 'Acquisition' UNION ALL SELECT 2, 'BitSync'"
      "   UNION ALL SELECT 3, 'Signal' UNION ALL SELECT 4, 'ColdStart' UNION ALL SELECT 5, 'HotStart'"
      "   UNION ALL SELECT 6, 'Channel' UNION ALL SELECT 7, 'BT_Mac') s;"
      // Three hashed uniforms per value, at its resolution.
      "INSERT INTO item_values(unit, seq, vseq, name, number, text)"
      " SELECT id, seq, vseq, name, number, CASE WHEN number IS NULL THEN 'V1.2 A' ELSE printf('%g', number) END"
      " FROM (SELECT u.id AS id, v.seq AS seq, v.vseq AS vseq, v.name AS name, CASE v.name"
      "  WHEN 'fw' THEN NULL"
      "  WHEN 'acq_time' THEN 2 + (u.id * 40503) % 5"
      "  WHEN 'bitsync' THEN 1 + (u.id * 69069) % 3"
      "  WHEN 'cnr_mean' THEN 38.0 + ((u.id * 2654435761) % 41 + (u.id * 40503) % 41 + (u.id * 69069) % 41) / 10.0"
      "  WHEN 'cnr_sigma' THEN ((u.id * 2654435761) % 7 + (u.id * 40503) % 7 + (u.id * 69069) % 7) / 10.0"
      "  WHEN 'tcxo_drift' THEN ((u.id * 2654435761) % 401 + (u.id * 40503) % 401 + (u.id * 69069) % 401 - 600)"
      "   / 100.0"
      "  WHEN 'tcxo_offset' THEN ((u.id * 2654435761) % 1001 + (u.id * 40503) % 1001 + (u.id * 69069) % 1001"
      "   - 1500) / 1000.0"
      "  WHEN 'cold_ttff' THEN 25 + (u.id * 2654435761) % 8 + (u.id * 40503) % 8 + (u.id * 69069) % 8"
      "  WHEN 'hot_ttff' THEN 1 + (u.id * 40503) % 3 + (u.id * 69069) % 3"
      "  ELSE 12 END AS number FROM units u,"
      "  (SELECT 0 AS seq, 0 AS vseq, 'fw' AS name UNION ALL SELECT 1, 0, 'acq_time'"
      "   UNION ALL SELECT 2, 0, 'bitsync' UNION ALL SELECT 3, 0, 'cnr_mean' UNION ALL SELECT 3, 1, 'cnr_sigma'"
      "   UNION ALL SELECT 3, 2, 'tcxo_drift' UNION ALL SELECT 3, 3, 'tcxo_offset' UNION ALL SELECT 4, 0, 'cold_ttff'"
      "   UNION ALL SELECT 5, 0, 'hot_ttff' UNION ALL SELECT 6, 0, 'channels') v);"
      "COMMIT;";
  // sqlite3_exec stops at the first failing statement and does not run the rest of the script.
  const bool ok = Exec(db, sql);
  sqlite3_close(db);
  return ok;
}

// The same units in the line database, as its owner.
bool FillLine(const std::string& conninfo, std::int64_t units) {
  // conninfo is the tables' owner, who may INSERT and VACUUM; the connection handle is freed with
  // PQfinish even when connecting failed.
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::fprintf(stderr, "report-scale: %s", PQerrorMessage(c));
    PQfinish(c);
    return false;
  }
  // generate_series includes both ends, so 0 to units - 1 yields exactly units rows; units = 1
  // gives the single row i = 0.
  const std::string n = std::to_string(units - 1);
  // Same hash, worn slot, failure rule and code choice as Fill, so unit i gets the same outcome in
  // both stores.
  const std::string h = "((i * 2654435761) % 1000)";
  const std::string worn = "(i % 4 = 2 AND 1 + (i / 4) % 16 = 7)";
  const std::string failed = "(" + h + " < 60 OR (" + worn + " AND " + h + " < 180))";
  const std::string codes = "CASE " + h + " % 6 WHEN 0 THEN 'CNR' WHEN 1 THEN 'CTTFF' WHEN 2 THEN 'TCXO'"
                            " WHEN 3 THEN 'BitSync' WHEN 4 THEN 'Channel' ELSE 'Version' END";
  // floor(...)::bigint matches the truncation in Fill for these positive values, giving each unit
  // the same end second in both stores.
  const std::string e = "(" + std::to_string(kStart) + " + floor(i * " + std::to_string(kUnitSeconds) + ")::bigint)";
  // Recovers the unit number from the 'VT' serial: 'VT00000026' gives 26, plus 1 gives 27, which
  // is the u.id Fill gave i = 26, so the value hashes use the same input as in the SQLite file.
  const std::string num = "substr(u.serial_no, 3)::bigint + 1";
  // Run in order; the two null entries stand for the statements built as std::string below. Units
  // come before items and values because both select from veltora_units, and VACUUM ANALYZE last
  // leaves statistics and the visibility map as autovacuum would.
  const char* steps[] = {
      "SET synchronous_commit = off",
      nullptr,  // units
      "INSERT INTO veltora_unit_items(record_id, seq, item, result, elapsed_seconds)"
      " SELECT u.record_id, s.seq, s.name, 'Pass', 1.5 FROM veltora_units u,"
      " (VALUES (0, 'Version'), (1, 'Acquisition'), (2, 'BitSync'), (3, 'Signal'), (4, 'ColdStart'),"
      "  (5, 'HotStart'), (6, 'Channel'), (7, 'BT_Mac')) s(seq, name)",
      nullptr,  // values
      "VACUUM ANALYZE",
  };
  // There is no verdict column here; station_fault is set directly for the 990 to 994 band, where
  // main sets it on the SQLite file after migration. received_at is one second after the end.
  const std::string unitsSql =
      "INSERT INTO veltora_units(record_id, station, station_id, port, socket, serial_no, mac, firmware, start_at,"
      " end_at, day, total_seconds, passed, fail_code, stopped, station_fault, received_at)"
      " SELECT format('%s-0000-4000-8000-%s', lpad(to_hex(i), 8, '0'), lpad(to_hex(i), 12, '0')),"
      " 'line-pc' || (i % 4), '/opt/veltora/st' || (i % 4), 1 + (i / 4) % 16, 'S' || (1 + (i / 4) % 16),"
      " 'VT' || lpad(i::text, 8, '0'), upper(format('00:02:5B:%s:%s:%s', lpad(to_hex((i >> 16) & 255), 2, '0'),"
      " lpad(to_hex((i >> 8) & 255), 2, '0'), lpad(to_hex(i & 255), 2, '0'))), 'V1.2 A',"
      " to_timestamp(" + e + " - 40), to_timestamp(" + e + "), to_char(to_timestamp(" + e + "), 'YYYY-MM-DD'), 40,"
      " NOT (" + failed + " OR " + h + " >= 990),"
      " CASE WHEN " + h + " >= 995 THEN 'Abort' WHEN " + h + " >= 990 THEN 'BT_Mac' WHEN " + failed + " THEN " +
      codes + " ELSE '' END, " + h + " >= 995, CASE WHEN " + h + " >= 990 AND " + h + " < 995 THEN 'line database'"
      " ELSE '' END, to_timestamp(" + e + " + 1) FROM generate_series(0::bigint, " + n + "::bigint) i";
  // Same value formulas as Fill, with num in place of u.id; coalesce gives fw, whose number is
  // NULL, its firmware text.
  const std::string valuesSql =
      "INSERT INTO veltora_unit_values(record_id, seq, vseq, name, number, text)"
      " SELECT record_id, seq, vseq, name, number, coalesce(number::text, 'V1.2 A') FROM (SELECT u.record_id, v.seq,"
      " v.vseq, v.name, CASE v.name WHEN 'fw' THEN NULL"
      "  WHEN 'acq_time' THEN 2 + (" + num + ") * 40503 % 5"
      "  WHEN 'bitsync' THEN 1 + (" + num + ") * 69069 % 3"
      "  WHEN 'cnr_mean' THEN 38.0 + ((" + num + ") * 2654435761 % 41 + (" + num + ") * 40503 % 41 + (" + num +
      ") * 69069 % 41) / 10.0"
      "  WHEN 'cnr_sigma' THEN ((" + num + ") * 2654435761 % 7 + (" + num + ") * 40503 % 7 + (" + num +
      ") * 69069 % 7) / 10.0"
      "  WHEN 'tcxo_drift' THEN ((" + num + ") * 2654435761 % 401 + (" + num + ") * 40503 % 401 + (" + num +
      ") * 69069 % 401 - 600) / 100.0"
      "  WHEN 'tcxo_offset' THEN ((" + num + ") * 2654435761 % 1001 + (" + num + ") * 40503 % 1001 + (" + num +
      ") * 69069 % 1001 - 1500) / 1000.0"
      "  WHEN 'cold_ttff' THEN 25 + (" + num + ") * 2654435761 % 8 + (" + num + ") * 40503 % 8 + (" + num +
      ") * 69069 % 8"
      "  WHEN 'hot_ttff' THEN 1 + (" + num + ") * 40503 % 3 + (" + num + ") * 69069 % 3"
      "  ELSE 12 END::double precision AS number FROM veltora_units u,"
      " (VALUES (0, 0, 'fw'), (1, 0, 'acq_time'), (2, 0, 'bitsync'), (3, 0, 'cnr_mean'), (3, 1, 'cnr_sigma'),"
      "  (3, 2, 'tcxo_drift'), (3, 3, 'tcxo_offset'), (4, 0, 'cold_ttff'), (5, 0, 'hot_ttff'),"
      "  (6, 0, 'channels')) v(seq, vseq, name)) x";
  // Each step must return PGRES_COMMAND_OK; the first one that does not ends the loop after its
  // error is printed.
  bool ok = true;
  for (std::size_t i = 0; ok && i < sizeof steps / sizeof steps[0]; ++i) {
    // Index 1 is the units statement and index 3, the other null entry, the values statement.
    const std::string sql = steps[i] ? steps[i] : i == 1 ? unitsSql : valuesSql;
    PGresult* r = PQexec(c, sql.c_str());
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) std::fprintf(stderr, "report-scale: %s", PQerrorMessage(c));
    PQclear(r);
  }
  PQfinish(c);
  return ok;
}

// Local midnight of "YYYY-MM-DD".
std::optional<std::int64_t> LocalStart(const std::string& day) {
  std::tm t{};
  // Fields strptime does not set stay zero from t{}, so the time is 00:00:00; text that does not
  // parse gives nullopt.
  if (!strptime(day.c_str(), "%Y-%m-%d", &t)) return std::nullopt;
  // -1 lets mktime work out whether daylight saving applies at that midnight instead of assuming
  // it does not.
  t.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&t));
}

// One GET on 127.0.0.1:port; its status code (0 when nothing came back).
int Get(int port, const std::string& path) {
  // A fresh connection for each request; a failure anywhere along the way leaves code at 0.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int code = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    // With Connection: close the server ends the reply by closing the socket, and that end of
    // stream is what ends the recv loop below.
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE; a short send counts
    // as no answer.
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      std::string reply;
      char buf[65536];
      for (ssize_t k; (k = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(k));
      // The status code starts at offset 9, after "HTTP/1.1 "; "HTTP/1.1 204 No Content" gives
      // 204, since atoi stops at the space.
      if (reply.size() > 12) code = std::atoi(reply.c_str() + 9);
    }
  }
  ::close(fd);
  return code;
}

// The page routes against serve over the filled line; the worst p99 in ms,
// or a negative number when the server did not answer.
double PageTimes(const std::string& veltora, const std::string& cluster, const std::string& owner,
                 const std::string& day) {
  // status is reused by every Shell call, so the check before the server starts sees only the
  // grant's result.
  int status = 0;
  // -X skips psqlrc and ON_ERROR_STOP makes a failing statement end psql with a nonzero exit; -d
  // takes the owner's conninfo.
  const std::string psql = "psql -X -q -v ON_ERROR_STOP=1 -d '" + owner + "' -c ";
  Shell(psql + "'CREATE ROLE bench_reader LOGIN' 2>&1", &status);
  {
    // Maps the current OS user to bench_reader in the "scratch" ident map, so this process may
    // connect as that role; the mapping takes effect with the reload below.
    std::ofstream ident(cluster + "/data/pg_ident.conf", std::ios::app);
    // substr drops the newline that id prints.
    ident << "scratch " << Shell("id -un", &status).substr(0, Shell("id -un", &status).find('\n'))
          << " bench_reader\n";
  }
  Shell(psql + "'SELECT pg_reload_conf()' 2>&1", &status);
  Shell("'" + veltora + "' line grant bench_reader --read-only --db '" + owner + "' 2>&1", &status);
  if (status != 0) return -1;
  // host is the cluster folder, an absolute path, which libpq reads as a Unix-socket directory.
  const std::string reader = "host=" + cluster + " user=bench_reader dbname=veltora";
  int out[2];
  if (::pipe(out) != 0) return -1;
  const pid_t pid = ::fork();
  // The child's stdout becomes the pipe and it listens on port 0, so the kernel picks a free port
  // and the server reports it on its first output line.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(veltora.c_str(), veltora.c_str(), "line", "serve", "--listen", "127.0.0.1:0", "--db", reader.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string first;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') first += c;
  const auto colon = first.find("127.0.0.1:");
  const int port = colon == std::string::npos ? 0 : std::atoi(first.c_str() + colon + 10);
  double worst = port ? 0 : -1;
  // The days before the data's last: today's page, a week, a month.
  const std::int64_t end = *LocalStart(day);
  // 6 days back gives a seven-day range that includes day, and 29 days back a thirty-day range.
  const std::string week = LocalDayText(end - 6 * 86400), month = LocalDayText(end - 29 * 86400);
  const std::string routes[] = {"/api/line?from=" + day + "&to=" + day, "/api/line?from=" + week + "&to=" + day,
                                "/api/line?from=" + month + "&to=" + day, "/api/changes?mark=x",
                                "/unit/VT00500000?format=json", "/"};
  for (const std::string& route : routes) {
    if (!port) break;
    std::vector<double> ms;
    // Sixty timed requests per route; a slow connect or a refused one is part of the measured
    // time.
    for (int i = 0; i < 60; ++i) {
      const auto t = Clock::now();
      const int code = Get(port, route);
      ms.push_back(Seconds(Clock::now() - t) * 1000);
      // Any answer other than 200 or 204, including 0 for none, stops every route and makes the
      // result -1.
      if (code != 200 && code != 204) {
        std::fprintf(stderr, "report-scale: %s answered %d\n", route.c_str(), code);
        worst = -1;
        break;
      }
    }
    if (worst < 0) break;
    std::sort(ms.begin(), ms.end());
    // Nearest-rank index over the sorted samples: 0.99 × 59 = 58.41 truncates to 58, the second
    // slowest of the 60.
    const double p99 = ms[static_cast<std::size_t>(0.99 * static_cast<double>(ms.size() - 1))];
    std::fprintf(stderr, "report-scale: page %-40s p50 %6.1f ms  p99 %6.1f ms  max %6.1f ms\n", route.c_str(),
                 ms[ms.size() / 2], p99, ms.back());
    // The figure returned is the worst p99 over all routes.
    worst = std::max(worst, p99);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::close(out[0]);
  return worst;
}

struct TRun {
  // Exit code of the child, or -1 when it could not be started or did not exit normally.
  int Status = -1;
  double Seconds = 0;
  double PeakMb = 0;
  std::string Out;
};

// The program as a child: its wall time, its peak resident memory, the
// first line of its output.
TRun RunChild(const std::vector<std::string>& args) {
  TRun run;
  int pipeFd[2];
  // If the pipe cannot be made the run is returned untouched, with Status -1.
  if (::pipe(pipeFd) != 0) return run;
  // Timing starts before fork, so it includes exec and program start-up.
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFd[1], 1);
    ::close(pipeFd[0]);
    ::close(pipeFd[1]);
    std::vector<char*> argv;
    // args[0] is the program path, which execv needs both as the path and as argv[0].
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFd[1]);
  char buf[4096];
  // The output is drained until the child closes stdout, before wait4, so a full pipe cannot block
  // the child.
  for (ssize_t k; (k = ::read(pipeFd[0], buf, sizeof buf)) > 0;) run.Out.append(buf, static_cast<std::size_t>(k));
  ::close(pipeFd[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  // Measured after wait4, so the time includes the child's exit.
  run.Seconds = Seconds(Clock::now() - start);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes.
  run.PeakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}



}  // namespace

int main(int argc, char** argv) {
  std::string veltora, dir;
  std::int64_t units = 1000000;
  bool keep = false, withLine = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but comes last falls through to the usage message and exit code
    // 2.
    if (a == "--veltora" && i + 1 < argc) veltora = argv[++i];
    else if (a == "--units" && i + 1 < argc) units = std::atoll(argv[++i]);
    else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--keep") keep = true;
    else if (a == "--no-line") withLine = false;
    else {
      std::fprintf(stderr,
                   "usage: veltora_bench_report_scale --veltora PATH [--units N] [--dir DIR] [--keep] [--no-line]\n");
      return 2;
    }
  }
  // atoll gives 0 for text that is not a number, which fails the units >= 1 check.
  if (veltora.empty() || units < 1) {
    std::fprintf(stderr, "report-scale: --veltora PATH and --units >= 1 are needed\n");
    return 2;
  }
  if (dir.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "veltora-report-scale-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    dir = tmpl;
  }
  std::filesystem::create_directories(dir);
  const std::string db = dir + "/" + kRecordDbName;
  // Removed so the file is built fresh at schema 3 and not migrated from an earlier run.
  std::filesystem::remove(db);
  std::string error;
  {
    // Opening with SchemaVersion 3 creates the older schema; the store goes out of scope at the
    // closing brace, so Fill opens the file alone.
    TSqliteOptions v3;
    v3.SchemaVersion = 3;
    if (!TSqliteRecordStore::Open(db, &error, v3)) {
      std::fprintf(stderr, "report-scale: %s\n", error.c_str());
      return 1;
    }
  }
  auto t = Clock::now();
  if (!Fill(db, units)) return 1;
  std::fprintf(stderr, "report-scale: %lld units generated in %.1f s (%.0f MB)\n", static_cast<long long>(units),
               Seconds(Clock::now() - t), static_cast<double>(std::filesystem::file_size(db)) / 1e6);
  t = Clock::now();
  // Opening without options brings the file to the current schema, as a station start would, and
  // that migration time is what gets printed.
  if (!TSqliteRecordStore::Open(db, &error)) {
    std::fprintf(stderr, "report-scale: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "report-scale: the station's first start migrated the file in %.1f s\n",
               Seconds(Clock::now() - t));
  {
    // Units whose number the line database could not give: the station's.
    sqlite3* raw = nullptr;
    // Runs after the migration because Fill's schema-3 insert has no station_fault; fail_code
    // BT_Mac is exactly the 990 to 994 band, matching FillLine's station_fault.
    const bool marked = sqlite3_open(db.c_str(), &raw) == SQLITE_OK &&
                        Exec(raw, "UPDATE units SET station_fault = 'line database' WHERE fail_code = 'BT_Mac'");
    // Closed even when the open failed, since sqlite3_open can still return a handle that needs
    // closing.
    sqlite3_close(raw);
    if (!marked) return 1;
  }

  const TRun year = RunChild({veltora, "report", "--dir", dir, "--db", db});
  // End of the last unit: units = 1 000 000 gives 999 999 × 31.5 = 31 499 968.5, truncated to 31
  // 499 968 s after kStart.
  const std::int64_t lastEnd = kStart + static_cast<std::int64_t>(static_cast<double>(units - 1) * kUnitSeconds);
  // The local day holding the moment 12 hours before the last unit ends; the same day is reused
  // for the line reports and the page routes.
  const std::string day = LocalDayText(lastEnd - 12 * 3600);
  const TRun oneDay = RunChild({veltora, "report", "--dir", dir, "--db", db, "--from", day, "--to", day});
  // Either report exiting non-zero stops the run and prints that report's output.
  for (const TRun* r : {&year, &oneDay})
    if (r->Status != 0) {
      std::fprintf(stderr, "report-scale: veltora report failed (%d)\n%s", r->Status, r->Out.c_str());
      return 1;
    }
  // Only the report's first paragraph, up to the first blank line, is echoed.
  std::fprintf(stderr, "%s\n", year.Out.substr(0, year.Out.find("\n\n")).c_str());
  std::fprintf(stderr, "report-scale: whole file %.2f s %.0f MB; one day (%s) %.3f s %.0f MB\n", year.Seconds,
               year.PeakMb, day.c_str(), oneDay.Seconds, oneDay.PeakMb);
  char figure[256];
  std::snprintf(figure, sizeof figure, "report-scale: %lld units, sqlite %.2f s %.0f MB, one day %.3f s",
                static_cast<long long>(units), year.Seconds, year.PeakMb, oneDay.Seconds);
  std::string last = figure;
  int rc = 0;
  if (withLine) {
    // Its own folder: as root the server runs as "postgres", which may not
    // enter ours.
    char tmpl[] = "/tmp/vpgr.XXXXXX";
    // mkdtemp rewrites the X's in tmpl in place, so tmpl then holds the folder's name.
    const std::string cluster = ::mkdtemp(tmpl) ? tmpl : "";
    int status = 0;
    // The script's first output line is the owner's conninfo; on a nonzero status its whole output
    // is printed instead.
    const std::string out = Shell(std::string(VELTORA_SOURCE_DIR) + "/scripts/pg-scratch start " + cluster, &status);
    const std::string conninfo = out.substr(0, out.find('\n'));
    if (status != 0) {
      std::fprintf(stderr, "report-scale: %s", out.c_str());
      rc = 1;
    } else {
      // InitSchema creates the line tables as the owner before FillLine fills them; error holds
      // only InitSchema's message, since FillLine prints its own.
      line::TLineDatabase owner(conninfo, "bench");
      t = Clock::now();
      if (!owner.InitSchema(&error) || !FillLine(conninfo, units)) {
        std::fprintf(stderr, "report-scale: line database: %s\n", error.c_str());
        rc = 1;
      } else {
        std::fprintf(stderr, "report-scale: %lld units into the line database in %.1f s\n",
                     static_cast<long long>(units), Seconds(Clock::now() - t));
        const std::string lineDir = dir + "/line";
        std::filesystem::create_directories(lineDir);
        // The report finds the line database through this folder's ini file; if the file cannot be
        // opened, the report runs without it.
        std::FILE* ini = std::fopen((lineDir + "/Veltora.ini").c_str(), "w");
        if (ini) {
          std::fprintf(ini, "[System]\nLine_Database=%s\n", conninfo.c_str());
          std::fclose(ini);
        }
        const TRun lineYear = RunChild({veltora, "report", "--dir", lineDir, "--line"});
        const TRun lineDay =
            RunChild({veltora, "report", "--dir", lineDir, "--line", "--from", day, "--to", day});
        if (lineYear.Status != 0 || lineDay.Status != 0) {
          std::fprintf(stderr, "report-scale: veltora report --line failed\n%s", lineYear.Out.c_str());
          rc = 1;
        } else {
          std::fprintf(stderr, "%s\n", lineYear.Out.substr(0, lineYear.Out.find("\n\n")).c_str());
          std::snprintf(figure, sizeof figure, ", line %.2f s %.0f MB, one day %.3f s", lineYear.Seconds,
                        lineYear.PeakMb, lineDay.Seconds);
          last += figure;
          // PageTimes returns a negative number on any failure, which sets rc but keeps the
          // figures gathered so far.
          const double p99 = PageTimes(veltora, cluster, conninfo, day);
          if (p99 < 0) {
            rc = 1;
          } else {
            std::snprintf(figure, sizeof figure, ", page p99 %.0f ms", p99);
            last += figure;
          }
        }
      }
      if (keep)
        std::fprintf(stderr, "report-scale: the line database stays: %s (scripts/pg-scratch stop %s)\n",
                     conninfo.c_str(), cluster.c_str());
      else
        Shell(std::string(VELTORA_SOURCE_DIR) + "/scripts/pg-scratch stop " + cluster, &status);
    }
  }
  if (!keep) std::filesystem::remove_all(dir);
  // All progress goes to stderr, so this summary is the only line on stdout.
  std::printf("%s\n", last.c_str());
  // rc is 1 when a line step failed, even though the SQLite figures were printed.
  return rc;
}
