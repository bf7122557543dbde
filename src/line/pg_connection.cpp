#include "line/pg_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace veltora::line {

std::string OneLine(const char* text) {
  std::string s;
  for (const char* p = text ? text : ""; *p; ++p) {
    const bool space = *p == '\n' || *p == '\r' || *p == '\t' || *p == ' ';
    if (!space) s += *p;
    else if (!s.empty() && s.back() != ' ') s += ' ';
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s.empty() ? "unknown error" : s;
}

namespace {

using TClock = std::chrono::steady_clock;

enum class TWaitEnd { Ready, Deadline, Stopped };

// Until the socket can be read (or written), the deadline passes or the
// station stops.
TWaitEnd WaitSocket(int sock, bool forWrite, TClock::time_point deadline, TLineWaits* waits) {
  while (true) {
    if (waits && waits->Stopped()) return TWaitEnd::Stopped;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0) return TWaitEnd::Deadline;
    pollfd fds[2] = {{sock, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0}, {-1, POLLIN, 0}};
    nfds_t n = 1;
    int slice = static_cast<int>(left);
    if (waits && waits->WakeFd() >= 0) {
      fds[1].fd = waits->WakeFd();
      n = 2;
    } else if (waits) {
      slice = std::min(slice, 50);  // no wake-up descriptor: look at the stop often
    }
    const int r = ::poll(fds, n, slice);
    if (r < 0 && errno != EINTR) return TWaitEnd::Ready;  // let libpq meet the error
    if (r > 0 && n == 2 && fds[1].revents) return TWaitEnd::Stopped;
    if (r > 0 && fds[0].revents) return TWaitEnd::Ready;
  }
}

std::string Seconds(int ms) { return std::to_string((ms + 999) / 1000) + " s"; }

void Silent(void*, const PGresult*) {}

// The warnings a statement's answer carried (severity WARNING), on one line.
void CollectWarning(void* arg, const PGresult* notice) {
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (!severity) severity = PQresultErrorField(notice, PG_DIAG_SEVERITY);
  if (!severity || std::strcmp(severity, "WARNING") != 0) return;
  auto* warnings = static_cast<std::string*>(arg);
  if (!warnings->empty()) *warnings += "; ";
  *warnings += OneLine(PQresultErrorMessage(notice));
}

}  // namespace

PGconn* ConnectBounded(const std::string& conninfo, std::string* error, TLineWaits* waits) {
  // libpq's complaint about a string it cannot read quotes a piece of it,
  // which may be the password: say only that it cannot be read.
  char* parseError = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &parseError);
  if (parseError) PQfreemem(parseError);
  if (!parsed) {
    if (error) *error = "the connection string (Line_Database) cannot be read";
    return nullptr;
  }
  PQconninfoFree(parsed);
  if (waits && waits->Stopped()) {
    if (error) *error = "the station is stopping";
    return nullptr;
  }
  // A line that did not answer a moment ago fails every caller at once,
  // rather than each waiting its own bound in turn.
  std::string down;
  if (waits && waits->Down(&down)) {
    if (error) *error = down;
    return nullptr;
  }
  // Our defaults first: whatever the connection string says wins over them.
  // Keepalives and the user timeout in seconds, not the system's hours: a
  // link that drops mid-statement is noticed while the station still waits.
  const char* keys[] = {"connect_timeout", "application_name", "keepalives_idle", "keepalives_interval",
                        "keepalives_count", "tcp_user_timeout", "dbname", nullptr};
  const char* values[] = {"5", "veltora", "5", "2", "3", "10000", conninfo.c_str(), nullptr};
  PGconn* c = nullptr;
  std::string why;
  if (!waits) {
    c = PQconnectdbParams(keys, values, 1);
    if (c && PQstatus(c) != CONNECTION_OK) why = OneLine(PQerrorMessage(c));
  } else {
    // Step by step, so that a server that never answers (stopped, or a
    // link that swallows everything) holds no one past the bound or a stop.
    c = PQconnectStartParams(keys, values, 1);
    const auto deadline = TClock::now() + std::chrono::milliseconds(kConnectLimitMs);
    PostgresPollingStatusType step = PGRES_POLLING_WRITING;
    while (c && why.empty() && PQstatus(c) != CONNECTION_BAD && step != PGRES_POLLING_OK) {
      if (step == PGRES_POLLING_FAILED) break;
      const TWaitEnd end = WaitSocket(PQsocket(c), step == PGRES_POLLING_WRITING, deadline, waits);
      if (end == TWaitEnd::Stopped) {
        why = "the station is stopping";
      } else if (end == TWaitEnd::Deadline) {
        why = "the line database did not answer within " + Seconds(kConnectLimitMs);
        // Only a wait that cost the bound marks the line down: a refusal
        // comes at once and costs nothing to try again.
        waits->MarkDown(why, kLineDownHoldMs);
      } else {
        step = PQconnectPoll(c);
      }
    }
    if (c && why.empty() && PQstatus(c) != CONNECTION_OK) why = OneLine(PQerrorMessage(c));
  }
  if (!c) {
    if (error) *error = "out of memory";
    return nullptr;
  }
  if (!why.empty()) {
    if (error) *error = why;
    PQfinish(c);
    return nullptr;
  }
  // The server's notices ("already exists, skipping") are no news for an
  // operator: without this libpq prints them on standard error.
  PQsetNoticeReceiver(c, Silent, nullptr);
  if (waits) {
    PQsetnonblocking(c, 1);
    waits->MarkUp();
  }
  return c;
}

TResult ExecBounded(PGconn* c, const char* sql, const std::vector<std::string>* params, TLineWaits& waits,
                    int limitMs, bool* lost) {
  *lost = false;
  if (waits.Stopped()) {
    *lost = true;
    return TResult(nullptr, "the station is stopping");
  }
  // A COMMIT commits, and outside a transaction every statement but BEGIN.
  const bool commits = std::strcmp(sql, "COMMIT") == 0 ||
                       (PQtransactionStatus(c) == PQTRANS_IDLE && std::strncmp(sql, "BEGIN", 5) != 0);
  std::string warnings;
  PQsetNoticeReceiver(c, CollectWarning, &warnings);
  struct TQuiet {
    PGconn* C;
    ~TQuiet() { PQsetNoticeReceiver(C, Silent, nullptr); }
  } quiet{c};

  int sent = 0;
  if (params) {
    std::vector<const char*> values;
    values.reserve(params->size());
    for (const auto& p : *params) values.push_back(p.c_str());
    sent = PQsendQueryParams(c, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
  } else {
    sent = PQsendQuery(c, sql);
  }
  if (!sent) return TResult(nullptr, OneLine(PQerrorMessage(c)));

  const auto deadline = TClock::now() + std::chrono::milliseconds(limitMs);
  TWaitEnd end = TWaitEnd::Ready;
  int flushed = 0;
  while (end == TWaitEnd::Ready && (flushed = PQflush(c)) == 1) end = WaitSocket(PQsocket(c), true, deadline, &waits);
  PGresult* kept = nullptr;
  if (end == TWaitEnd::Ready && flushed == 0) {
    // Every result of the text; an error wins over what follows it.
    while (true) {
      while (end == TWaitEnd::Ready && PQisBusy(c)) {
        end = WaitSocket(PQsocket(c), false, deadline, &waits);
        if (end == TWaitEnd::Ready && !PQconsumeInput(c)) break;  // PQgetResult says why
      }
      if (end != TWaitEnd::Ready) break;
      PGresult* r = PQgetResult(c);
      if (!r) break;
      const ExecStatusType st = PQresultStatus(r);
      const bool keptFailed = kept && PQresultStatus(kept) == PGRES_FATAL_ERROR;
      if (keptFailed && st != PGRES_FATAL_ERROR) {
        PQclear(r);
      } else {
        PQclear(kept);
        kept = r;
      }
      if (PQstatus(c) == CONNECTION_BAD) break;
    }
  }
  if (end != TWaitEnd::Ready) {
    PQclear(kept);
    *lost = true;
    if (end == TWaitEnd::Stopped) return TResult(nullptr, "the station is stopping");
    const std::string why = "the line database did not answer within " + Seconds(limitMs);
    waits.MarkDown(why, kLineDownHoldMs);
    return TResult(nullptr, commits ? why + ": whether it committed is unknown" : why);
  }
  if (!kept) return TResult(nullptr, OneLine(PQerrorMessage(c)));
  const ExecStatusType st = PQresultStatus(kept);
  if (commits && !warnings.empty() && (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)) {
    PQclear(kept);
    return TResult(nullptr, "the line database did not confirm the commit: " + warnings);
  }
  return TResult(kept);
}

std::string EpochOrZero(const char* column) {
  return std::string("CASE WHEN isfinite(") + column + ") THEN extract(epoch FROM " + column +
         ")::bigint ELSE 0 END";
}

std::optional<double> FiniteNumber(const TResult& r, int row, int col) {
  if (r.IsNull(row, col)) return std::nullopt;
  const double v = std::strtod(r.Text(row, col).c_str(), nullptr);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::string UnitColumns() {
  return "u.record_id, u.station, u.station_id, u.port, u.socket, u.serial_no, u.mac, u.firmware, " +
         EpochOrZero("u.start_at") + ", " + EpochOrZero("u.end_at") +
         ", u.day, u.total_seconds, u.passed, u.fail_code, u.stopped, u.station_fault";
}

TUnitRecord UnitFromRow(const TResult& r, int row, int first) {
  const int c = first;
  TUnitRecord u;
  u.RecordId = r.Text(row, c);
  u.Station = r.Text(row, c + 1);
  u.StationId = r.Text(row, c + 2);
  u.Port = static_cast<int>(r.Int(row, c + 3));
  u.Socket = r.Text(row, c + 4);
  u.SerialNo = r.Text(row, c + 5);
  u.Mac = r.Text(row, c + 6);
  u.Firmware = r.Text(row, c + 7);
  u.StartEpoch = r.Int(row, c + 8);
  u.EndEpoch = r.Int(row, c + 9);
  u.Day = r.Text(row, c + 10);
  u.TotalSeconds = FiniteNumber(r, row, c + 11).value_or(0);
  u.Passed = r.Text(row, c + 12) == "t";
  u.FailCode = r.Text(row, c + 13);
  u.Stopped = r.Text(row, c + 14) == "t";
  u.StationFault = r.Text(row, c + 15);
  return u;
}

TItemRecord ItemFromRow(const TResult& r, int row, int first) {
  TItemRecord item;
  item.Item = r.Text(row, first);
  item.Result = OutcomeFromText(r.Text(row, first + 1)).value_or(TItemOutcome::NotRun);
  item.ElapsedSeconds = FiniteNumber(r, row, first + 2);
  return item;
}

TMeasuredValue ValueFromRow(const TResult& r, int row, int first) {
  TMeasuredValue v;
  v.Name = r.Text(row, first);
  v.Number = FiniteNumber(r, row, first + 1);
  v.Text = r.Text(row, first + 2);
  return v;
}

}  // namespace veltora::line
