// What the line's PostgreSQL code shares: a result that frees itself, the
// server's messages on one line, a connection with our bounds, statements
// whose every wait is bounded and ended by a stop, and how a unit record is
// read from its rows. Private to src/line/.
#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "line/line_waits.h"
#include "records/unit_record.h"

namespace veltora::line {

// One line, without the trailing newline libpq adds.
std::string OneLine(const char* text);

struct TResult {
  PGresult* R = nullptr;
  // Set when the station, not the server, failed the statement (no answer
  // within its bound, a stop, a commit the server answered with a warning):
  // R is then null and the statement counts as failed.
  std::string Fault;
  explicit TResult(PGresult* r) : R(r) {}
  TResult(std::nullptr_t, std::string fault) : Fault(std::move(fault)) {}
  ~TResult() { PQclear(R); }
  TResult(TResult&& other) noexcept : R(other.R), Fault(std::move(other.Fault)) { other.R = nullptr; }
  TResult(const TResult&) = delete;
  TResult& operator=(const TResult&) = delete;
  ExecStatusType Status() const { return R ? PQresultStatus(R) : PGRES_FATAL_ERROR; }
  // Why it failed, on one line (the server's error or the Fault).
  std::string Message() const { return R || Fault.empty() ? OneLine(PQresultErrorMessage(R)) : Fault; }
  bool Ok() const { return Status() == PGRES_COMMAND_OK || Status() == PGRES_TUPLES_OK; }
  int Rows() const { return R ? PQntuples(R) : 0; }
  std::string Text(int row, int col) const { return PQgetvalue(R, row, col); }
  std::int64_t Int(int row, int col) const { return std::strtoll(PQgetvalue(R, row, col), nullptr, 10); }
  bool IsNull(int row, int col) const { return PQgetisnull(R, row, col) != 0; }
  std::string State() const {
    const char* s = R ? PQresultErrorField(R, PG_DIAG_SQLSTATE) : nullptr;
    return s ? s : "";
  }
};

// The station's bounds on the line, in milliseconds: a connection, one
// statement (above the session's statement_timeout, so that the server's
// own answer comes first; a commit's wait for a synchronous standby, which
// statement_timeout does not cover, ends here too), and how long a line
// that did not answer in time is taken as down before it is tried again.
inline constexpr int kConnectLimitMs = 5000;
inline constexpr int kStatementLimitMs = 9000;
inline constexpr int kLineDownHoldMs = 3000;

// A connection with our defaults under whatever the string says
// (connect_timeout, keepalives, application_name), the server's notices
// silenced; nullptr with *error when the string cannot be read (never
// quoted: it may hold the password) or the server is not reached. With
// `waits` it is made without blocking: within kConnectLimitMs, ended by a
// stop, refused at once while the line is marked down (and marked down when
// the bound passed), and left non-blocking for ExecBounded.
PGconn* ConnectBounded(const std::string& conninfo, std::string* error, TLineWaits* waits = nullptr);

// One statement on a connection of ConnectBounded(..., waits), its values
// bound as parameters (`params` null: the simple protocol, which allows
// several statements in one text). No wait outlasts `limitMs` or a stop:
// then *lost is set, the connection must be closed (its statement is left
// to the server), and the line is marked down for kLineDownHoldMs. A
// statement that commits (a COMMIT, or any statement outside a
// transaction) and that the server answers with a warning ("committed
// locally, but might not have been replicated") is failed: it is no
// confirmation that the line holds what it wrote.
TResult ExecBounded(PGconn* c, const char* sql, const std::vector<std::string>* params, TLineWaits& waits,
                    int limitMs, bool* lost);

// A time column as epoch seconds; 0 (unknown) for NULL and for a time no
// epoch number holds ('infinity' put there by hand or by another program):
// one such row must not stop a report of the whole line.
std::string EpochOrZero(const char* column);

// A double column; NULL, NaN and infinities read as no number, which the
// report's means and histograms skip.
std::optional<double> FiniteNumber(const TResult& r, int row, int col);

// The columns of a unit (veltora_units as u) that UnitFromRow reads, in its
// order: kUnitColumnCount of them.
std::string UnitColumns();
inline constexpr int kUnitColumnCount = 16;
// The unit of UnitColumns() starting at column `first`, without items.
TUnitRecord UnitFromRow(const TResult& r, int row, int first = 0);
// An item (columns item, result, elapsed_seconds) and a value (name,
// number, text) starting at column `first`.
TItemRecord ItemFromRow(const TResult& r, int row, int first);
TMeasuredValue ValueFromRow(const TResult& r, int row, int first);

}  // namespace veltora::line
