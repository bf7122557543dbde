// What the line's PostgreSQL code shares: a result that frees itself, the
// server's messages on one line, a connection with our bounds, and how a
// unit record is read from its rows. Private to src/line/.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "records/unit_record.h"

namespace veltora::line {

// One line, without the trailing newline libpq adds.
std::string OneLine(const char* text);

struct TResult {
  PGresult* R = nullptr;
  explicit TResult(PGresult* r) : R(r) {}
  ~TResult() { PQclear(R); }
  TResult(TResult&& other) noexcept : R(other.R) { other.R = nullptr; }
  TResult(const TResult&) = delete;
  TResult& operator=(const TResult&) = delete;
  ExecStatusType Status() const { return R ? PQresultStatus(R) : PGRES_FATAL_ERROR; }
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

// A connection with our defaults under whatever the string says
// (connect_timeout, keepalives, application_name), the server's notices
// silenced; nullptr with *error when the string cannot be read (never
// quoted: it may hold the password) or the server is not reached.
PGconn* ConnectBounded(const std::string& conninfo, std::string* error);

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
