// The report's aggregates of a station's Veltora.db, computed by SQLite
// over the indexes of schema 4: a year of units is grouped and counted in
// the file, and only the groups and the distinct values come out.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "records/memory_aggregates.h"
#include "records/record_store.h"
#include "records/sqlite_statement.h"

namespace veltora {
namespace {

using namespace sqlite_store;

// The range as SQL on end_epoch: a bound only where there is one, so the
// index is used (a "? = 0 OR" would keep it out).
std::string Window(const TRecordQuery& q, const char* column, std::vector<std::int64_t>& args) {
  std::string sql;
  if (q.FromEpoch != 0) {
    sql += std::string(" AND ") + column + " >= ?";
    args.push_back(q.FromEpoch);
  }
  if (q.ToEpoch != 0) {
    sql += std::string(" AND ") + column + " < ?";
    args.push_back(q.ToEpoch);
  }
  return sql;
}

bool IsReportMeasure(const std::string& name) {
  return std::find(std::begin(kReportMeasureNames), std::end(kReportMeasureNames), name) !=
         std::end(kReportMeasureNames);
}

// Memory over the file's records: for a file too old for the SQL below.
TMemoryAggregates InMemory(TSqliteRecordStore& store, const TRecordQuery& q, std::string* error, bool* ok) {
  std::vector<TUnitRecord> records;
  *ok = store.ForEach(q, [&](const TUnitRecord& r) { records.push_back(r); }, error);
  return TMemoryAggregates(std::move(records), store.Describe());
}

}  // namespace

bool TSqliteRecordStore::AggregatesInMemory() {
  std::lock_guard<std::mutex> lock(FMutex);
  std::string error;
  if (!FDb && !OpenLocked(&error)) return false;
  return FVersion < 4;
}

bool TSqliteRecordStore::Tallies(const TRecordQuery& q, const std::function<void(const TTallyRow&)>& fn,
                                 std::string* error) {
  if (AggregatesInMemory()) {
    bool ok = false;
    TMemoryAggregates memory = InMemory(*this, q, error, &ok);
    return ok && memory.Tallies(q, fn, error);
  }
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FDb && !OpenLocked(error)) return false;
  std::vector<std::int64_t> args;
  // Grouped by the columns as stored, in the order of the index units_group
  // (so a year needs no sort); the outcome, fail code and folder as
  // UnitOutcome() and FolderOfStationId() have them. A unit without a day
  // counts by its quarter hour (floor, also before 1970). Groups that end up
  // alike (a folder stored with and without its '/') are added up by the
  // report.
  const std::string quarter = "CASE WHEN day = '' THEN (end_epoch - ((end_epoch % 900) + 900) % 900) / 900 ELSE 0 END";
  const std::string sql =
      "SELECT station, rtrim(station_id, '/'), port, day, " + quarter + ","
      " CASE WHEN passed THEN 0 WHEN stopped AND fail_code = 'Abort' THEN 2 WHEN station_fault <> '' THEN 3"
      "  ELSE 1 END,"
      " CASE WHEN passed OR (stopped AND fail_code = 'Abort') THEN '' ELSE fail_code END,"
      " count(*), max(end_epoch)"
      " FROM units WHERE 1" +
      Window(q, "end_epoch", args) +
      " GROUP BY station, station_id, port, day, passed, stopped, station_fault, fail_code, " + quarter;
  TStmt rows(FDb, sql.c_str());
  for (std::size_t i = 0; i < args.size(); ++i) rows.Bind(static_cast<int>(i + 1), args[i]);
  static constexpr TUnitOutcome kOutcomes[] = {TUnitOutcome::Passed, TUnitOutcome::Failed, TUnitOutcome::Stopped,
                                               TUnitOutcome::StationFault};
  int rc;
  while ((rc = rows.Step()) == SQLITE_ROW) {
    TTallyRow t;
    t.Station = rows.Text(0);
    t.Folder = rows.Text(1);
    t.Port = static_cast<int>(rows.Int(2));
    t.Day = rows.Text(3);
    t.Quarter = rows.Int(4);
    t.Outcome = kOutcomes[std::clamp<std::int64_t>(rows.Int(5), 0, 3)];
    t.FailCode = rows.Text(6);
    t.Count = rows.Int(7);
    t.LastEnd = rows.Int(8);
    fn(t);
  }
  if (rc != SQLITE_DONE) {
    SetError(error, FPath, "cannot count the units: " + Reason(FDb));
    return false;
  }
  return true;
}

bool TSqliteRecordStore::MeasureValues(const std::string& name, const TRecordQuery& q,
                                       const std::function<void(double, std::int64_t)>& fn, std::int64_t* notNumeric,
                                       std::string* error) {
  if (AggregatesInMemory() || !IsReportMeasure(name)) {
    bool ok = false;
    TMemoryAggregates memory = InMemory(*this, q, error, &ok);
    return ok && memory.MeasureValues(name, q, fn, notNumeric, error);
  }
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FDb && !OpenLocked(error)) return false;
  std::vector<std::int64_t> args;
  const std::string window = Window(q, "end_epoch", args);
  // One read transaction: the count and the values see the same units.
  Exec(FDb, "BEGIN");
  auto bindAll = [&](TStmt& st) {
    st.Bind(1, name);
    for (std::size_t i = 0; i < args.size(); ++i) st.Bind(static_cast<int>(i + 2), args[i]);
  };
  TStmt odd(FDb, ("SELECT count(*) FROM measures WHERE name = ? AND number IS NULL" + window).c_str());
  bindAll(odd);
  int rc = odd.Step();
  if (rc == SQLITE_ROW) {
    if (notNumeric) *notNumeric = odd.Int(0);
    TStmt values(FDb, ("SELECT number, count(*) FROM measures WHERE name = ? AND number IS NOT NULL" + window +
                       " GROUP BY number ORDER BY number")
                          .c_str());
    bindAll(values);
    while ((rc = values.Step()) == SQLITE_ROW) {
      const double v = values.Real(0);
      fn(v == 0 ? 0.0 : v, values.Int(1));  // -0.0 and 0.0 are one value
    }
  }
  Exec(FDb, "COMMIT");
  if (rc != SQLITE_DONE) {
    SetError(error, FPath, "cannot read the values of " + name + ": " + Reason(FDb));
    return false;
  }
  return true;
}

bool TSqliteRecordStore::UnitHistory(const std::string& serialOrMac, const std::function<void(const TUnitRecord&)>& fn,
                                     std::string* error) {
  if (AggregatesInMemory()) {
    bool ok = false;
    TMemoryAggregates memory = InMemory(*this, {}, error, &ok);
    return ok && memory.UnitHistory(serialOrMac, fn, error);
  }
  if (serialOrMac.empty()) return true;  // no unit is found by nothing
  std::lock_guard<std::mutex> lock(FMutex);
  const std::string mac = MacKey(serialOrMac);
  if (mac.empty())
    return ReadUnitsLocked("WHERE serial_no = ? ORDER BY end_epoch, record_id", {serialOrMac}, fn, error);
  return ReadUnitsLocked("WHERE serial_no = ? OR mac = ? ORDER BY end_epoch, record_id", {serialOrMac, mac}, fn,
                         error);
}

bool TSqliteRecordStore::ChangeMark(std::string* mark, std::string* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FDb && !OpenLocked(error)) return false;
  // Ids only grow: the highest changes with every unit stored.
  TStmt top(FDb, "SELECT coalesce(max(id), 0) FROM units");
  if (top.Step() != SQLITE_ROW) {
    SetError(error, FPath, "cannot read: " + Reason(FDb));
    return false;
  }
  *mark = std::to_string(top.Int(0));
  return true;
}

}  // namespace veltora
