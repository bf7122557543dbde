#include "line/pg_connection.h"

#include <cmath>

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

PGconn* ConnectBounded(const std::string& conninfo, std::string* error) {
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
  // Our defaults first: whatever the connection string says wins over them.
  // Keepalives and the user timeout in seconds, not the system's hours: a
  // link that drops mid-statement is noticed while the station still waits.
  const char* keys[] = {"connect_timeout", "application_name", "keepalives_idle", "keepalives_interval",
                        "keepalives_count", "tcp_user_timeout", "dbname", nullptr};
  const char* values[] = {"5", "veltora", "5", "2", "3", "10000", conninfo.c_str(), nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 1);
  if (!c) {
    if (error) *error = "out of memory";
    return nullptr;
  }
  if (PQstatus(c) != CONNECTION_OK) {
    if (error) *error = OneLine(PQerrorMessage(c));
    PQfinish(c);
    return nullptr;
  }
  // The server's notices ("already exists, skipping") are no news for an
  // operator: without this libpq prints them on standard error.
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  return c;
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
