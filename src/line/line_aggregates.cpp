#include "line/line_aggregates.h"

#include <libpq-fe.h>

#include <optional>
#include <utility>
#include <vector>

#include "line/line_database.h"
#include "line/pg_connection.h"
#include "records/memory_aggregates.h"

namespace veltora::line {

struct TLineAggregates::TSession {
  PGconn* C = nullptr;
  std::atomic<bool>* CancelAsked = nullptr;
  ~TSession() {
    if (C) PQfinish(C);
  }
};

namespace {

using TParams = std::vector<std::string>;

// Sends one statement and hands its rows to onRow one at a time (each row
// a result of its own, freed after the call): memory holds one row, however
// many the statement yields. The result is read to its end whatever
// happens, so the connection is ready for the next statement.
bool Stream(TLineAggregates::TSession& s, const std::string& sql, const TParams& params,
            const std::function<void(const TResult&)>& onRow, std::string* error) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p.c_str());
  if (!PQsendQueryParams(s.C, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                         nullptr, 0)) {
    if (error) *error = OneLine(PQerrorMessage(s.C));
    return false;
  }
  PQsetSingleRowMode(s.C);
  // A Cancel that came after the call registered its handle but before the
  // statement reached the server would have found nothing to cancel.
  if (s.CancelAsked && *s.CancelAsked) {
    if (PGcancel* self = PQgetCancel(s.C)) {
      char why[256];
      PQcancel(self, why, sizeof why);
      PQfreeCancel(self);
    }
  }
  bool ok = true;
  while (PGresult* raw = PQgetResult(s.C)) {
    TResult r(raw);
    switch (r.Status()) {
      case PGRES_SINGLE_TUPLE:
        if (ok) onRow(r);
        break;
      case PGRES_TUPLES_OK:
      case PGRES_COMMAND_OK:
        break;
      default:
        if (ok && error) *error = OneLine(PQresultErrorMessage(r.R));
        ok = false;
    }
  }
  return ok;
}

bool Exec(TLineAggregates::TSession& s, const std::string& sql, std::string* error) {
  return Stream(s, sql, {}, [](const TResult&) {}, error);
}

// The condition on `column` (an end time) for q's range, its bounds bound
// as the next parameters. One text per kind of range, so that the planner
// sees a plain range on the index (a "$1 = 0 OR ..." form hides it). An end
// that is NULL or infinite counts as epoch 0, as when a record is read: in
// the range when 0 is.
std::string RangeCondition(const char* column, const TRecordQuery& q, TParams& params) {
  if (q.FromEpoch == 0 && q.ToEpoch == 0) return "true";
  const std::string c = column;
  std::string finite;
  auto bound = [&](const char* op, std::int64_t epoch) {
    params.push_back(std::to_string(epoch));
    if (!finite.empty()) finite += " AND ";
    finite += c + " " + op + " to_timestamp($" + std::to_string(params.size()) + "::bigint)";
  };
  if (q.FromEpoch != 0) bound(">=", q.FromEpoch);
  if (q.ToEpoch != 0) bound("<", q.ToEpoch);
  if (q.ToEpoch == 0) finite += " AND " + c + " < 'infinity'";
  if (q.FromEpoch == 0) finite += " AND " + c + " > '-infinity'";
  if (!InRange(q, 0)) return finite;
  return "(" + finite + " OR " + c + " IS NULL OR " + c + " IN ('infinity', '-infinity'))";
}

bool IsReportMeasure(const std::string& name) {
  for (const char* n : kReportMeasureNames)
    if (name == n) return true;
  return false;
}

// Not finite numbers count as no number.
constexpr const char* kFiniteNumber =
    "CASE WHEN v.number IN ('NaN', 'Infinity', '-Infinity') THEN NULL ELSE v.number END";

// Whole units from rows of a unit, one of its items and one of that item's
// values (the last two NULL when there are none), ordered by unit, item
// and value: each unit is handed on when the next one starts, so memory
// holds one unit.
class TUnitAssembler {
 public:
  explicit TUnitAssembler(const std::function<void(const TUnitRecord&)>& fn) : FFn(fn) {}
  void Row(const TResult& r) {
    const std::string id = r.Text(0, 0);
    if (!FUnit || FUnit->RecordId != id) {
      Flush();
      FUnit = UnitFromRow(r, 0);
      FSeq.reset();
    }
    constexpr int kItem = kUnitColumnCount;  // seq, item, result, elapsed_seconds
    constexpr int kValue = kItem + 4;        // name, number, text
    if (r.IsNull(0, kItem)) return;
    const std::int64_t seq = r.Int(0, kItem);
    if (FSeq != seq) {
      FUnit->Items.push_back(ItemFromRow(r, 0, kItem + 1));
      FSeq = seq;
    }
    if (!r.IsNull(0, kValue)) FUnit->Items.back().Values.push_back(ValueFromRow(r, 0, kValue));
  }
  void Flush() {
    if (FUnit) FFn(*FUnit);
    FUnit.reset();
  }

 private:
  const std::function<void(const TUnitRecord&)>& FFn;
  std::optional<TUnitRecord> FUnit;
  std::optional<std::int64_t> FSeq;
};

std::string UnitRowsSql(const std::string& where, const std::string& orderBy) {
  return "SELECT " + UnitColumns() +
         ", i.seq, i.item, i.result, i.elapsed_seconds, v.name, v.number, v.text"
         " FROM veltora_units u"
         " LEFT JOIN veltora_unit_items i ON i.record_id = u.record_id"
         " LEFT JOIN veltora_unit_values v ON v.record_id = i.record_id AND v.seq = i.seq"
         " WHERE " + where + " ORDER BY " + orderBy + ", i.seq, v.vseq";
}

}  // namespace

TLineAggregates::TLineAggregates(std::string conninfo, TAggregateBounds bounds)
    : FConnInfo(std::move(conninfo)), FBounds(bounds) {}

TLineAggregates::~TLineAggregates() = default;

std::string TLineAggregates::Describe() const { return MaskedConnInfo(FConnInfo); }

void TLineAggregates::Cancel() {
  FCancelAsked = true;
  std::lock_guard<std::mutex> lock(FCancelMutex);
  if (!FCancelHandle) return;
  char why[256];
  PQcancel(FCancelHandle, why, sizeof why);
}

bool TLineAggregates::Call(const std::function<bool(TSession&, std::string*)>& body, std::string* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  FCancelAsked = false;
  auto connect = [&] {
    FSession.reset();
    PGconn* c = ConnectBounded(FConnInfo, error);
    if (!c) return false;
    FSession = std::make_unique<TSession>();
    FSession->C = c;
    FSession->CancelAsked = &FCancelAsked;
    return true;
  };
  if ((!FSession || PQstatus(FSession->C) != CONNECTION_OK) && !connect()) return false;
  // A connection the server dropped while idle (a restart) shows only when
  // used: nothing was read yet, so one fresh connection may begin again.
  std::string why;
  const std::string begin = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
  bool begun = Exec(*FSession, begin, &why);
  if (!begun && PQstatus(FSession->C) != CONNECTION_OK) {
    if (!connect()) return false;
    begun = Exec(*FSession, begin, &why);
  }
  {
    std::lock_guard<std::mutex> cancel(FCancelMutex);
    FCancelHandle = PQgetCancel(FSession->C);
  }
  // The handle goes before the call ends: a late Cancel must not end the
  // next caller's statement.
  struct TRelease {
    TLineAggregates* Self;
    ~TRelease() {
      std::lock_guard<std::mutex> cancel(Self->FCancelMutex);
      if (Self->FCancelHandle) PQfreeCancel(Self->FCancelHandle);
      Self->FCancelHandle = nullptr;
    }
  } release{this};
  TSession& s = *FSession;
  // Settings for this transaction alone (set_config(..., true) is SET
  // LOCAL in one statement); the bound is a number of ours.
  // The planner cannot know that a year of units makes only thousands of
  // groups: given room it groups by hashing, where it would otherwise sort
  // a million rows by text. JIT and parallel workers cost a page more to
  // start than its small queries take; a report over a year gains from the
  // workers.
  const std::string setUp =
      "SELECT set_config('statement_timeout', '" + std::to_string(FBounds.StatementTimeoutMs) +
      "', true), set_config('work_mem', '64MB', true), set_config('jit', 'off', true)" +
      (FBounds.ParallelWorkers ? "" : ", set_config('max_parallel_workers_per_gather', '0', true)");
  const bool ok = begun && Exec(s, setUp, &why) && body(s, &why) && Exec(s, "COMMIT", &why);
  if (ok) return true;
  if (error) *error = why;
  if (PQstatus(s.C) != CONNECTION_OK || PQtransactionStatus(s.C) == PQTRANS_ACTIVE) {
    FSession.reset();
  } else if (PQtransactionStatus(s.C) != PQTRANS_IDLE) {
    FCancelAsked = false;  // the cancel was for the statement that failed, not for its rollback
    std::string ignored;
    if (!Exec(s, "ROLLBACK", &ignored)) FSession.reset();
  }
  return false;
}

bool TLineAggregates::Tallies(const TRecordQuery& q, const std::function<void(const TTallyRow&)>& fn,
                              std::string* error) {
  return Call(
      [&](TSession& s, std::string* why) {
        TParams params{std::string(kStoppedFailCode)};
        const std::string where = RangeCondition("u.end_at", q, params);
        // Grouped by hashing: a sort of a year of units by their texts
        // takes seconds.
        if (!Exec(s, "SET LOCAL enable_sort = off", why)) return false;
        // Outcome: 0 passed, 1 failed, 2 stopped, 3 station fault (as UnitOutcome).
        const std::string sql =
            "SELECT station, folder, port, day, quarter, outcome, code, count(*), max(e) FROM ("
            " SELECT station, folder, port, day, CASE WHEN day = '' THEN floor(e / 900.0)::bigint ELSE 0 END AS quarter,"
            "  outcome, CASE WHEN outcome IN (1, 3) THEN fail_code ELSE '' END AS code, e FROM ("
            "  SELECT u.station, rtrim(u.station_id, '/') AS folder, u.port, u.day, u.fail_code, " +
            EpochOrZero("u.end_at") +
            " AS e,"
            "   CASE WHEN u.passed THEN 0 WHEN u.stopped AND u.fail_code = $1::text THEN 2"
            "    WHEN u.station_fault <> '' THEN 3 ELSE 1 END AS outcome"
            "  FROM veltora_units u WHERE " + where + ") unit) grouped"
            " GROUP BY station, folder, port, day, quarter, outcome, code";
        return Stream(
            s, sql, params,
            [&](const TResult& r) {
              static constexpr TUnitOutcome kOutcomes[] = {TUnitOutcome::Passed, TUnitOutcome::Failed,
                                                           TUnitOutcome::Stopped, TUnitOutcome::StationFault};
              TTallyRow row;
              row.Station = r.Text(0, 0);
              row.Folder = r.Text(0, 1);
              row.Port = static_cast<int>(r.Int(0, 2));
              row.Day = r.Text(0, 3);
              row.Quarter = r.Int(0, 4);
              row.Outcome = kOutcomes[r.Int(0, 5) & 3];
              row.FailCode = r.Text(0, 6);
              row.Count = r.Int(0, 7);
              row.LastEnd = r.Int(0, 8);
              fn(row);
            },
            why);
      },
      error);
}

bool TLineAggregates::MeasureValues(const std::string& name, const TRecordQuery& q,
                                    const std::function<void(double value, std::int64_t count)>& fn,
                                    std::int64_t* notNumeric, std::string* error) {
  if (notNumeric) *notNumeric = 0;
  return Call(
      [&](TSession& s, std::string* why) {
        TParams params{name};
        std::string sql;
        if (IsReportMeasure(name)) {
          sql = "SELECT m.number, count(*) FROM veltora_unit_measures m WHERE m.name = $1::text AND " +
                RangeCondition("m.end_at", q, params) + " GROUP BY m.number ORDER BY m.number NULLS LAST";
        } else {
          sql = std::string("SELECT f.number, count(*) FROM (SELECT DISTINCT ON (v.record_id) ") + kFiniteNumber +
                " AS number FROM veltora_unit_values v JOIN veltora_units u ON u.record_id = v.record_id"
                " WHERE v.name = $1::text AND " +
                RangeCondition("u.end_at", q, params) +
                " ORDER BY v.record_id, v.seq, v.vseq) f GROUP BY f.number ORDER BY f.number NULLS LAST";
        }
        // -0.0 and 0.0 are one value; the server groups them so, and may
        // show either.
        std::optional<std::pair<double, std::int64_t>> held;
        const bool ok = Stream(
            s, sql, params,
            [&](const TResult& r) {
              const std::int64_t count = r.Int(0, 1);
              const std::optional<double> v = FiniteNumber(r, 0, 0);
              if (!v) {
                if (notNumeric) *notNumeric += count;
                return;
              }
              const double value = *v == 0 ? 0.0 : *v;
              if (held && held->first == value) {
                held->second += count;
                return;
              }
              if (held) fn(held->first, held->second);
              held = std::make_pair(value, count);
            },
            why);
        if (ok && held) fn(held->first, held->second);
        return ok;
      },
      error);
}

bool TLineAggregates::UnitHistory(const std::string& serialOrMac, const std::function<void(const TUnitRecord&)>& fn,
                                  std::string* error) {
  return Call(
      [&](TSession& s, std::string* why) {
        // An empty key is no unit; a key that is no MAC is looked up as a
        // serial number alone.
        TParams params;
        std::string where;
        auto match = [&](const char* column, const std::string& key) {
          if (key.empty()) return;
          params.push_back(key);
          where += std::string(where.empty() ? "" : " OR ") + column + " = $" + std::to_string(params.size()) + "::text";
        };
        match("u.serial_no", serialOrMac);
        match("u.mac", MacKey(serialOrMac));
        if (where.empty()) return true;
        TUnitAssembler units(fn);
        const bool ok = Stream(s, UnitRowsSql(where, EpochOrZero("u.end_at") + ", u.record_id"), params,
                               [&](const TResult& r) { units.Row(r); }, why);
        if (ok) units.Flush();
        return ok;
      },
      error);
}

bool TLineAggregates::ForEachUnit(const TRecordQuery& q, const std::function<void(const TUnitRecord&)>& fn,
                                  std::string* error) {
  return Call(
      [&](TSession& s, std::string* why) {
        // Oldest first by the end as read (NULL and infinite ends are epoch
        // 0): each part follows the index on the end, and the unknown ends
        // come between the ends before 1970 and the rest.
        const std::pair<const char*, const char*> parts[] = {
            {"u.end_at > '-infinity' AND u.end_at < to_timestamp(0)", "u.end_at, u.record_id"},
            {"(u.end_at IS NULL OR u.end_at IN ('infinity', '-infinity'))", "u.record_id"},
            {"u.end_at >= to_timestamp(0) AND u.end_at < 'infinity'", "u.end_at, u.record_id"},
        };
        TUnitAssembler units(fn);
        for (const auto& [part, order] : parts) {
          TParams params;
          const std::string where = RangeCondition("u.end_at", q, params) + " AND " + part;
          if (!Stream(s, UnitRowsSql(where, order), params, [&](const TResult& r) { units.Row(r); }, why))
            return false;
        }
        units.Flush();
        return true;
      },
      error);
}

bool TLineAggregates::ChangeMark(std::string* mark, std::string* error) {
  return Call(
      [&](TSession& s, std::string* why) {
        // The newest arrival alone would miss a batch whose transaction
        // began before another's and committed after it (its time is the
        // older one): the count of arrivals near the newest catches it, and
        // reads only the index's last few entries.
        const char* sql =
            "WITH newest AS (SELECT max(received_at) AS t FROM veltora_units)"
            " SELECT coalesce(extract(epoch FROM (SELECT t FROM newest))::text, ''),"
            " (SELECT count(*) FROM veltora_units WHERE received_at >= (SELECT t FROM newest) - interval '10 minutes')";
        return Stream(
            s, sql, {}, [&](const TResult& r) { *mark = r.Text(0, 0) + "/" + r.Text(0, 1); }, why);
      },
      error);
}

}  // namespace veltora::line
