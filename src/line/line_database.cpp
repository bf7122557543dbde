#include "line/line_database.h"

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line/pg_connection.h"
#include "product/unit_numbers.h"

namespace veltora::line {

bool LineSupported() { return true; }

namespace {

constexpr std::int64_t kSchemaLock = 0x76656c746f7261;  // advisory lock key of the schema set-up
constexpr std::int64_t kOpenNumbersLock = 0x76656c746f7262;  // held shared by stations with numbers open

constexpr const char* kNoRights = "42501";  // SQLSTATE insufficient_privilege
constexpr const char* kGrantHint =
    " (the tables' owner gives this role a station's rights: \"veltora line grant ROLE\")";

// The schema, step by step: a database of version v gets the statements of
// every step above v. A released step is never edited; a change is a new
// step. Version 1 created its tables "if not exists": databases from before
// the steps hold them already.
struct TSchemaStep {
  int Version;
  const char* Sql;
};
const TSchemaStep kSchema[] = {
    {1, "CREATE TABLE IF NOT EXISTS veltora_line_schema (version integer NOT NULL)"},
    {1, "CREATE TABLE IF NOT EXISTS veltora_ranges ("
    " kind text PRIMARY KEY CHECK (kind IN ('mac', 'serial')),"
    " first_value bigint NOT NULL, next_value bigint NOT NULL, last_value bigint NOT NULL,"
    " sn_prefix text NOT NULL DEFAULT '', sn_digits integer NOT NULL DEFAULT 0,"
    " sn_postfix text NOT NULL DEFAULT '', sn_hex boolean NOT NULL DEFAULT false)"},
    {1, "CREATE TABLE IF NOT EXISTS veltora_allocations ("
    " kind text NOT NULL, value bigint NOT NULL, text text NOT NULL,"
    " station text NOT NULL, slot integer NOT NULL,"
    " taken_at timestamptz NOT NULL DEFAULT now(), confirmed_at timestamptz,"
    " PRIMARY KEY (kind, value))"},
    {1, "CREATE TABLE IF NOT EXISTS veltora_gaps ("
    " kind text NOT NULL, value bigint NOT NULL, cause text NOT NULL, station text NOT NULL,"
    " recorded_at timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (kind, value))"},
    {1, "CREATE TABLE IF NOT EXISTS veltora_units ("
    " record_id text PRIMARY KEY, station text NOT NULL, station_id text NOT NULL, port integer NOT NULL,"
    " socket text NOT NULL, serial_no text NOT NULL, mac text NOT NULL, firmware text NOT NULL,"
    " start_at timestamptz, end_at timestamptz, day text NOT NULL, total_seconds double precision NOT NULL,"
    " passed boolean NOT NULL, fail_code text NOT NULL, stopped boolean NOT NULL,"
    " received_at timestamptz NOT NULL DEFAULT now())"},
    {1, "CREATE TABLE IF NOT EXISTS veltora_unit_items ("
    " record_id text NOT NULL REFERENCES veltora_units ON DELETE CASCADE, seq integer NOT NULL,"
    " item text NOT NULL, result text NOT NULL, elapsed_seconds double precision,"
    " PRIMARY KEY (record_id, seq))"},
    {1, "CREATE TABLE IF NOT EXISTS veltora_unit_values ("
    " record_id text NOT NULL, seq integer NOT NULL, vseq integer NOT NULL, name text NOT NULL,"
    " number double precision, text text NOT NULL, PRIMARY KEY (record_id, seq, vseq),"
    " FOREIGN KEY (record_id, seq) REFERENCES veltora_unit_items ON DELETE CASCADE)"},
    // A station may move a range's next value, and only one at a time, as a
    // Take does: a station role that could set it back would hand numbers
    // out again. The owner's init moves it on by more, never back. Names
    // are looked up in pg_catalog alone, whatever the session's search_path.
    {2, "CREATE OR REPLACE FUNCTION veltora_ranges_forward() RETURNS trigger LANGUAGE plpgsql"
        " SET search_path = pg_catalog AS $$ BEGIN"
        " IF NEW.next_value < OLD.next_value THEN"
        "  RAISE EXCEPTION 'the % range''s next value never moves back (% to %)',"
        "   OLD.kind, OLD.next_value, NEW.next_value;"
        " END IF;"
        " IF NEW.next_value > OLD.next_value + 1 AND NOT pg_catalog.pg_has_role("
        "   (SELECT c.relowner FROM pg_catalog.pg_class c WHERE c.oid = TG_RELID), 'MEMBER') THEN"
        "  RAISE EXCEPTION 'only the owner of % moves the % range''s next value by more than one',"
        "   TG_TABLE_NAME, OLD.kind;"
        " END IF;"
        " RETURN NEW; END $$"},
    {2, "DROP TRIGGER IF EXISTS veltora_ranges_forward ON veltora_ranges"},
    {2, "CREATE TRIGGER veltora_ranges_forward BEFORE UPDATE ON veltora_ranges"
        " FOR EACH ROW EXECUTE FUNCTION veltora_ranges_forward()"},
    // A unit's station fault; and each unit's first value of every name a
    // report charts, with the unit's end, so a year's distribution is read
    // from one index instead of every value of every unit. The trigger runs
    // as the tables' owner: a station role inserts values and needs no right
    // on the measures. Not finite numbers are kept as NULL (no number). The
    // names are kReportMeasureNames written out: a released step never
    // changes, another name needs a step of its own.
    {3, "ALTER TABLE veltora_units ADD COLUMN IF NOT EXISTS station_fault text NOT NULL DEFAULT ''"},
    {3, "CREATE TABLE IF NOT EXISTS veltora_unit_measures ("
        " record_id text NOT NULL REFERENCES veltora_units ON DELETE CASCADE, name text NOT NULL,"
        " end_at timestamptz, number double precision, PRIMARY KEY (record_id, name))"},
    {3, "CREATE OR REPLACE FUNCTION veltora_unit_measures_fill() RETURNS trigger LANGUAGE plpgsql"
        " SECURITY DEFINER SET search_path = pg_catalog AS $$ BEGIN"
        " EXECUTE pg_catalog.format("
        "  'INSERT INTO %1$I.veltora_unit_measures (record_id, name, end_at, number)' ||"
        "  ' SELECT DISTINCT ON (n.record_id, n.name) n.record_id, n.name, u.end_at,' ||"
        "  '  CASE WHEN n.number IN (''NaN'', ''Infinity'', ''-Infinity'') THEN NULL ELSE n.number END' ||"
        "  ' FROM veltora_new_values n JOIN %1$I.veltora_units u ON u.record_id = n.record_id' ||"
        "  ' WHERE n.name IN (''cnr_mean'', ''cnr_sigma'', ''cold_ttff'', ''hot_ttff'', ''tcxo_drift'',' ||"
        "  '  ''tcxo_offset'')' ||"
        "  ' ORDER BY n.record_id, n.name, n.seq, n.vseq' ||"
        "  ' ON CONFLICT (record_id, name) DO NOTHING', TG_TABLE_SCHEMA);"
        " RETURN NULL; END $$"},
    {3, "DROP TRIGGER IF EXISTS veltora_unit_measures_fill ON veltora_unit_values"},
    {3, "CREATE TRIGGER veltora_unit_measures_fill AFTER INSERT ON veltora_unit_values"
        " REFERENCING NEW TABLE AS veltora_new_values"
        " FOR EACH STATEMENT EXECUTE FUNCTION veltora_unit_measures_fill()"},
    // A unit's end changed by hand moves its measures with it.
    {3, "CREATE OR REPLACE FUNCTION veltora_unit_measures_end() RETURNS trigger LANGUAGE plpgsql"
        " SECURITY DEFINER SET search_path = pg_catalog AS $$ BEGIN"
        " EXECUTE pg_catalog.format('UPDATE %I.veltora_unit_measures SET end_at = $1 WHERE record_id = $2',"
        "  TG_TABLE_SCHEMA) USING NEW.end_at, NEW.record_id;"
        " RETURN NULL; END $$"},
    {3, "DROP TRIGGER IF EXISTS veltora_unit_measures_end ON veltora_units"},
    {3, "CREATE TRIGGER veltora_unit_measures_end AFTER UPDATE OF end_at ON veltora_units"
        " FOR EACH ROW WHEN (OLD.end_at IS DISTINCT FROM NEW.end_at)"
        " EXECUTE FUNCTION veltora_unit_measures_end()"},
    {3, "INSERT INTO veltora_unit_measures (record_id, name, end_at, number)"
        " SELECT DISTINCT ON (v.record_id, v.name) v.record_id, v.name, u.end_at,"
        "  CASE WHEN v.number IN ('NaN', 'Infinity', '-Infinity') THEN NULL ELSE v.number END"
        " FROM veltora_unit_values v JOIN veltora_units u ON u.record_id = v.record_id"
        " WHERE v.name IN ('cnr_mean', 'cnr_sigma', 'cold_ttff', 'hot_ttff', 'tcxo_drift', 'tcxo_offset')"
        " ORDER BY v.record_id, v.name, v.seq, v.vseq"
        " ON CONFLICT (record_id, name) DO NOTHING"},
    // The reports' reads: a range of ends with the grouped columns in the
    // index itself, a unit by its serial number or MAC, the newest arrival,
    // and a measure's values sorted whole or within a range of ends.
    {3, "CREATE INDEX IF NOT EXISTS veltora_units_end_at ON veltora_units (end_at)"
        " INCLUDE (station, station_id, port, day, passed, stopped, fail_code, station_fault)"},
    {3, "CREATE INDEX IF NOT EXISTS veltora_units_serial_no ON veltora_units (serial_no)"},
    {3, "CREATE INDEX IF NOT EXISTS veltora_units_mac ON veltora_units (mac)"},
    {3, "CREATE INDEX IF NOT EXISTS veltora_units_received_at ON veltora_units (received_at)"},
    {3, "CREATE INDEX IF NOT EXISTS veltora_unit_measures_number ON veltora_unit_measures (name, number)"},
    {3, "CREATE INDEX IF NOT EXISTS veltora_unit_measures_end_at ON veltora_unit_measures (name, end_at)"
        " INCLUDE (number)"},
    // The line's ledger of numbers written: each (kind, text) once, for the
    // unit it went to, keyed by the text as written so that no change of a
    // range's format hands a text out again. Every number taken or carried
    // by a unit record before it counts as issued.
    {4, "CREATE TABLE IF NOT EXISTS veltora_numbers ("
        " kind text NOT NULL, text text NOT NULL, station text NOT NULL, port integer NOT NULL,"
        " unit text NOT NULL, written_at timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (kind, text))"},
    {4, "INSERT INTO veltora_numbers (kind, text, station, port, unit, written_at)"
        " SELECT kind, text, station, slot, '', taken_at FROM veltora_allocations"
        " ORDER BY taken_at ON CONFLICT (kind, text) DO NOTHING"},
    {4, "INSERT INTO veltora_numbers (kind, text, station, port, unit, written_at)"
        " SELECT 'serial', serial_no, station, port, record_id, coalesce(start_at, received_at) FROM veltora_units"
        " WHERE serial_no <> '' ORDER BY received_at ON CONFLICT (kind, text) DO NOTHING"},
    {4, "INSERT INTO veltora_numbers (kind, text, station, port, unit, written_at)"
        " SELECT 'mac', mac, station, port, record_id, coalesce(start_at, received_at) FROM veltora_units"
        " WHERE mac <> '' ORDER BY received_at ON CONFLICT (kind, text) DO NOTHING"},
};

// The rights of a station role: what its Take, Confirm, GiveUp, CheckSchema
// and SendUnits use, column by column where a table grants more than that
// (an INSERT ... ON CONFLICT reads its conflict columns; an UPDATE its WHERE
// columns). Everything else (DELETE, TRUNCATE, reading the records, the
// schema itself) stays the owner's.
struct TGrant {
  const char* Privileges;
  const char* Table;
};
const TGrant kStationGrants[] = {
    {"SELECT", "veltora_line_schema"},
    {"SELECT, UPDATE (next_value)", "veltora_ranges"},
    {"SELECT (kind, value, station), INSERT, UPDATE (confirmed_at)", "veltora_allocations"},
    {"SELECT (kind, value), INSERT", "veltora_gaps"},
    {"SELECT (record_id), INSERT", "veltora_units"},
    {"INSERT", "veltora_unit_items"},
    {"INSERT", "veltora_unit_values"},
    {"SELECT, INSERT", "veltora_numbers"},
};
const char* const kTables[] = {"veltora_line_schema", "veltora_ranges",     "veltora_allocations",
                               "veltora_gaps",        "veltora_units",      "veltora_unit_items",
                               "veltora_unit_values", "veltora_unit_measures", "veltora_numbers"};

// The database keeps text as UTF-8 and refuses anything else, a whole batch
// with it: a stray byte from a module would hold every later record back.
// Bytes that are no UTF-8 become U+FFFD; NULs (which a C string ends at) too.
std::string Utf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && c != 0 && i + len <= n && !(c == 0xC0 || c == 0xC1 || c > 0xF4);
    for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    if (ok && len == 3) {
      const unsigned v = ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6);
      ok = v >= 0x800 && !(v >= 0xD800 && v <= 0xDFFF);
    }
    if (ok && len == 4) {
      const unsigned v = ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12);
      ok = v >= 0x10000 && v <= 0x10FFFF;
    }
    if (ok) {
      out.append(in, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// A text[] parameter in PostgreSQL's array syntax: every element quoted,
// its quotes and backslashes escaped (still one bound value, never SQL).
class TArrayText {
 public:
  void Add(const std::string& element) {
    FText += FText.size() > 1 ? ",\"" : "\"";
    for (char c : element) {
      if (c == '"' || c == '\\') FText += '\\';
      FText += c;
    }
    FText += '"';
  }
  bool Empty() const { return FText.size() == 1; }
  std::string Text() const { return FText + "}"; }

 private:
  std::string FText = "{";
};

// Text of a double that PostgreSQL reads back exactly.
std::string DoubleText(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Statements, lock waits and idle transactions of a station's session, in
// milliseconds; the server's keepalives in seconds.
constexpr const char* kSessionBounds =
    "SET statement_timeout = 8000; SET lock_timeout = 5000; SET synchronous_commit = on;"
    " SET idle_in_transaction_session_timeout = 15000;"
    " SET tcp_keepalives_idle = 5; SET tcp_keepalives_interval = 2; SET tcp_keepalives_count = 3";

}  // namespace

struct TLineDatabase::TConn {
  PGconn* C = nullptr;
  TLineWaits* Waits = nullptr;
  // A statement was left unanswered (its bound passed, or a stop): the
  // connection is in the middle of it and is good for nothing more.
  bool Lost = false;
  ~TConn() {
    if (C) PQfinish(C);  // non-blocking: never waits on the server
  }
  // Every statement goes through here, its values bound as parameters, each
  // wait bounded and ended by a stop (pg_connection.h).
  TResult Exec(const char* sql, const std::vector<std::string>& params = {}) {
    if (Lost) return TResult(nullptr, "the connection to the line database was abandoned");
    return ExecBounded(C, sql, &params, *Waits, kStatementLimitMs, &Lost);
  }
  bool Broken() const { return Lost || PQstatus(C) != CONNECTION_OK; }
  std::string Error() const { return OneLine(PQerrorMessage(C)); }
  // A statement of a transaction failed: says why (`noTables` for a
  // database without our tables yet) and rolls back. True when the
  // connection broke and must be dropped.
  bool Abandon(const TResult& r, std::string* error, const char* noTables = nullptr) {
    if (error) *error = r.R || !r.Fault.empty() ? r.Message() : Error();
    if (error && noTables && r.State() == "42P01") *error = noTables;
    Exec("ROLLBACK");
    return Broken();
  }
};

TLineDatabase::TLineDatabase(std::string conninfo, std::string station)
    : FConnInfo(std::move(conninfo)), FStation(std::move(station)) {}

// Nothing over the network here: a database left to static destruction
// must not hold up the end of the process. Numbers still pending stay
// "unconfirmed" unless the owner gave them up first (GiveUpPending).
TLineDatabase::~TLineDatabase() = default;

// Wakes the statement in flight, which closes its connection: a cancel
// request would be one more wait on a server that may never answer.
void TLineDatabase::Cancel() {
  FCancelled = true;
  FWaits.Stop();
}

void TLineDatabase::Drop() { FConn.reset(); }

bool TLineDatabase::Connected(std::string* error) {
  if (FCancelled) {
    FConn.reset();
    if (error) *error = "the station is stopping";
    return false;
  }
  if (FConn && !FConn->Broken()) return true;
  FConn.reset();
  auto conn = std::make_unique<TConn>();
  conn->C = ConnectBounded(FConnInfo, error, &FWaits);
  if (!conn->C) return false;
  conn->Waits = &FWaits;
  // Every wait on the server has a bound: a statement, a lock (a range row
  // another station holds, a table locked by hand), and a station that
  // vanished inside a transaction, whose row lock the server then frees
  // (its own keepalives in seconds too).
  bool lost = false;
  TResult set = ExecBounded(conn->C, kSessionBounds, nullptr, FWaits, kStatementLimitMs, &lost);
  if (set.Status() != PGRES_COMMAND_OK) {
    if (error) *error = set.R || !set.Fault.empty() ? set.Message() : conn->Error();
    return false;
  }
  FConn = std::move(conn);
  FHoldsOpenLock = false;  // a new session holds no lock
  return true;
}

bool TLineDatabase::Reachable(std::string* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!Connected(error)) return false;
  if (TResult r = FConn->Exec("SELECT 1"); !r.Ok()) {
    if (error) *error = r.Message();
    Drop();
    return false;
  }
  return true;
}

bool TLineDatabase::StandbyWarning(std::string* warning, std::string* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!Connected(error)) return false;
  // sync_state is hidden from roles without pg_read_all_stats: then only
  // the settings speak.
  TResult r = FConn->Exec(
      "SELECT current_setting('synchronous_standby_names'), current_setting('synchronous_commit'),"
      " (SELECT count(*) FROM pg_stat_replication WHERE sync_state IN ('sync', 'quorum')),"
      " (SELECT count(*) FROM pg_stat_replication WHERE sync_state IS NULL)");
  if (!r.Ok()) {
    if (error) *error = r.Message();
    if (FConn->Broken()) Drop();
    return false;
  }
  const std::string names = r.Text(0, 0), commit = r.Text(0, 1);
  const std::int64_t synchronous = r.Int(0, 2), hidden = r.Int(0, 3);
  std::string w;
  if (names.empty())
    w = "the line database has no synchronous standby (synchronous_standby_names is empty)";
  else if (commit == "off" || commit == "local")
    w = "the line database does not wait for its standby (synchronous_commit = " + commit + ")";
  else if (synchronous == 0 && hidden == 0)
    w = "no synchronous standby of the line database is connected: every commit waits for one";
  if (!w.empty() && synchronous == 0)
    w += "; after a failover, numbers committed just before it may be handed out again";
  if (warning) *warning = w;
  return true;
}

bool TLineDatabase::DurabilityWarning(std::string* warning, std::string* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!Connected(error)) return false;
  // reset_val: the value without this session's SET, as every other
  // client of the server commits.
  TResult r = FConn->Exec(
      "SELECT name, reset_val FROM pg_catalog.pg_settings"
      " WHERE name IN ('fsync', 'synchronous_commit', 'full_page_writes') ORDER BY name");
  if (!r.Ok()) {
    if (error) *error = OneLine(PQresultErrorMessage(r.R));
    if (FConn->Broken()) Drop();
    return false;
  }
  std::string off;
  for (int i = 0; i < r.Rows(); ++i)
    if (r.Text(i, 1) == "off") off += (off.empty() ? "" : ", ") + r.Text(i, 0) + " = off";
  if (warning)
    *warning = off.empty() ? std::string()
                           : "the line database server runs with " + off +
                                 ": a server crash may lose numbers committed as taken and hand them out again";
  return true;
}

TLedgerAnswer TLineDatabase::RecordNumber(const TNumberUse& use, bool ownNumber) {
  TLedgerAnswer a;
  std::lock_guard<std::mutex> lock(FMutex);
  if (!Connected(&a.Error)) return a;
  const std::string kindName = NumberKindName(use.Kind);
  auto fail = [&](const TResult& r) {
    a.Verdict = TLedgerVerdict::Failed;
    a.Error = "line database: " + OneLine(r.R ? PQresultErrorMessage(r.R) : PQerrorMessage(FConn->C));
    if (r.State() == kNoRights) a.Error += kGrantHint;
    if (FConn->Broken()) Drop();
    return a;
  };
  // One statement: the row is new (and committed with it), or the holder's.
  TResult r = FConn->Exec(
      "WITH ins AS (INSERT INTO veltora_numbers (kind, text, station, port, unit, written_at)"
      "  VALUES ($1::text, $2::text, $3::text, $4::integer, $5::text, to_timestamp($6::bigint))"
      "  ON CONFLICT (kind, text) DO NOTHING RETURNING 1)"
      " SELECT (SELECT count(*) FROM ins), n.station, n.port, n.unit, extract(epoch FROM n.written_at)::bigint"
      " FROM (SELECT 1) one LEFT JOIN veltora_numbers n ON n.kind = $1::text AND n.text = $2::text",
      {kindName, Utf8(use.Text), FStation, std::to_string(use.Port), use.Unit, std::to_string(use.Time)});
  if (!r.Ok() || r.Rows() != 1) return fail(r);
  if (r.Int(0, 0) == 1) {
    a.Verdict = TLedgerVerdict::Recorded;
    a.Holder = use;
    a.Holder.Station = FStation;
  } else {
    a.Holder.Kind = use.Kind;
    a.Holder.Text = use.Text;
    a.Holder.Station = r.Text(0, 1);
    a.Holder.Port = static_cast<int>(r.Int(0, 2));
    a.Holder.Unit = r.Text(0, 3);
    a.Holder.Time = r.Int(0, 4);
    a.Verdict = ownNumber || (!use.Unit.empty() && a.Holder.Unit == use.Unit) ? TLedgerVerdict::Own
                                                                               : TLedgerVerdict::Held;
  }
  // The number goes to the module now: if its slot goes on without a
  // confirmation, the gap says the module received it.
  if (a.Verdict != TLedgerVerdict::Held && use.Kind != TNumberKind::DeviceName) {
    const TKind kind = use.Kind == TNumberKind::Mac ? TKind::Mac : TKind::Serial;
    const auto p = FPending.find({static_cast<int>(kind), use.Port});
    if (p != FPending.end() && p->second.Text == use.Text) p->second.Sent = true;
  }
  return a;
}

bool TLineDatabase::InitSchema(std::string* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!Connected(error)) return false;
  auto fail = [&](const TResult& r) {
    if (FConn->Abandon(r, error)) Drop();
    return false;
  };
  if (TResult r = FConn->Exec("BEGIN"); !r.Ok()) return fail(r);
  if (TResult r = FConn->Exec("SELECT pg_advisory_xact_lock($1::bigint)", {std::to_string(kSchemaLock)}); !r.Ok())
    return fail(r);
  TResult has = FConn->Exec("SELECT to_regclass('veltora_line_schema') IS NOT NULL");
  if (!has.Ok()) return fail(has);
  std::int64_t version = 0;
  if (has.Text(0, 0) == "t") {
    TResult v = FConn->Exec("SELECT max(version) FROM veltora_line_schema");
    if (!v.Ok()) return fail(v);
    version = v.IsNull(0, 0) ? 0 : v.Int(0, 0);
  }
  if (version > kSchemaVersion) {
    FConn->Exec("ROLLBACK");
    if (error)
      *error = "the line database has schema version " + std::to_string(version) +
               ", newer than this program knows (" + std::to_string(kSchemaVersion) + ")";
    return false;
  }
  for (const TSchemaStep& step : kSchema)
    if (step.Version > version)
      if (TResult r = FConn->Exec(step.Sql); !r.Ok()) return fail(r);
  if (version < kSchemaVersion) {
    if (TResult r = FConn->Exec("DELETE FROM veltora_line_schema"); !r.Ok()) return fail(r);
    if (TResult r = FConn->Exec("INSERT INTO veltora_line_schema (version) VALUES ($1::integer)",
                                {std::to_string(kSchemaVersion)});
        !r.Ok())
      return fail(r);
  }
  if (TResult r = FConn->Exec("COMMIT"); !r.Ok() || std::strcmp(PQcmdStatus(r.R), "COMMIT") != 0)
    return fail(r);
  return true;
}

bool TLineDatabase::CheckSchema(std::string* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  bool answered = false;
  return CheckSchemaLocked(error, &answered);
}

bool TLineDatabase::CheckSchemaLocked(std::string* error, bool* answered) {
  *answered = false;
  if (!Connected(error)) return false;
  TResult v = FConn->Exec("SELECT max(version) FROM veltora_line_schema");
  if (!v.Ok()) {
    if (error) *error = v.Message();
    if (FConn->Broken()) {
      Drop();
      return false;
    }
    *answered = true;
    if (error && v.State() == "42P01") *error = "the line database has no tables yet (run \"veltora line init\")";
    if (error && v.State() == kNoRights) *error += kGrantHint;
    return false;
  }
  *answered = true;
  const std::int64_t version = v.IsNull(0, 0) ? 0 : v.Int(0, 0);
  if (version == kSchemaVersion) return true;
  if (error)
    *error = "the line database has schema version " + std::to_string(version) + ", this station knows version " +
             std::to_string(kSchemaVersion) +
             (version < kSchemaVersion ? " (run \"veltora line init\" as the owner of its tables)"
                                       : " (update the station)");
  return false;
}

bool TLineDatabase::Grant(const std::string& role, bool readOnly, std::vector<std::string>* granted,
                          std::string* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  bool answered = false;
  if (!CheckSchemaLocked(error, &answered)) return false;
  auto fail = [&](const TResult& r) {
    if (FConn->Abandon(r, error)) Drop();
    return false;
  };
  auto refuse = [&](const std::string& why) {
    FConn->Exec("ROLLBACK");
    if (error) *error = why;
    return false;
  };
  if (TResult r = FConn->Exec("BEGIN"); !r.Ok()) return fail(r);
  TResult who = FConn->Exec(
      "SELECT r.rolsuper, pg_has_role(r.oid, c.relowner, 'MEMBER'), n.nspname,"
      " has_schema_privilege(r.oid, n.oid, 'USAGE')"
      " FROM pg_roles r, pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
      " WHERE r.rolname = $1::text AND c.oid = 'veltora_ranges'::regclass",
      {role});
  if (!who.Ok()) return fail(who);
  if (who.Rows() == 0) return refuse("no role \"" + role + "\" (CREATE ROLE ... LOGIN first)");
  if (who.Text(0, 0) == "t") return refuse("\"" + role + "\" is a superuser: a station needs a role of its own");
  if (who.Text(0, 1) == "t")
    return refuse("\"" + role + "\" owns the line's tables: a station needs a role of its own");
  std::unique_ptr<char, decltype(&PQfreemem)> quoted(PQescapeIdentifier(FConn->C, role.c_str(), role.size()),
                                                     &PQfreemem);
  std::unique_ptr<char, decltype(&PQfreemem)> schema(
      PQescapeIdentifier(FConn->C, who.Text(0, 2).c_str(), who.Text(0, 2).size()), &PQfreemem);
  if (!quoted || !schema) return refuse(OneLine(PQerrorMessage(FConn->C)));
  std::vector<std::string> statements;
  std::string tables;
  for (const char* t : kTables) tables += std::string(tables.empty() ? "" : ", ") + t;
  statements.push_back("REVOKE ALL ON " + tables + " FROM " + quoted.get());
  // Only when it lacks it: the schema's owner alone may grant it.
  if (who.Text(0, 3) != "t")
    statements.push_back(std::string("GRANT USAGE ON SCHEMA ") + schema.get() + " TO " + quoted.get());
  if (readOnly) {
    statements.push_back("GRANT SELECT ON " + tables + " TO " + quoted.get());
  } else {
    for (const TGrant& g : kStationGrants)
      statements.push_back(std::string("GRANT ") + g.Privileges + " ON " + g.Table + " TO " + quoted.get());
  }
  for (const std::string& sql : statements)
    if (TResult r = FConn->Exec(sql.c_str()); !r.Ok()) return fail(r);
  if (TResult r = FConn->Exec("COMMIT"); !r.Ok() || std::strcmp(PQcmdStatus(r.R), "COMMIT") != 0) return fail(r);
  if (granted) *granted = statements;
  return true;
}

bool TLineDatabase::InitRange(const TRangeSpec& range, std::string* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!Connected(error)) return false;
  TResult r = FConn->Exec(
      "INSERT INTO veltora_ranges AS r (kind, first_value, next_value, last_value,"
      " sn_prefix, sn_digits, sn_postfix, sn_hex)"
      " VALUES ($1::text, $2::bigint, $2::bigint, $3::bigint, $4::text, $5::integer, $6::text, $7::boolean)"
      " ON CONFLICT (kind) DO UPDATE SET"
      " first_value = CASE WHEN EXCLUDED.next_value > r.next_value THEN EXCLUDED.first_value"
      "               ELSE r.first_value END,"
      " next_value = GREATEST(r.next_value, EXCLUDED.next_value),"
      " last_value = EXCLUDED.last_value, sn_prefix = EXCLUDED.sn_prefix, sn_digits = EXCLUDED.sn_digits,"
      " sn_postfix = EXCLUDED.sn_postfix, sn_hex = EXCLUDED.sn_hex",
      {KindName(range.Kind), std::to_string(range.First), std::to_string(range.Last), range.Prefix,
       std::to_string(range.DigitCount), range.Postfix, range.Hex ? "true" : "false"});
  if (!r.Ok()) {
    if (error) *error = r.Message();
    if (FConn->Broken()) Drop();
    return false;
  }
  return true;
}

TTake TLineDatabase::Take(TKind kind, int slot) {
  TTake t;
  std::lock_guard<std::mutex> lock(FMutex);
  std::string why;
  if (!Connected(&why)) {
    t.Error = why;
    return t;
  }
  // Once: a station never creates nor migrates the schema, it says what to
  // run instead.
  if (!FSchemaChecked) {
    bool answered = false;
    if (!CheckSchemaLocked(&why, &answered)) {
      t.Status = answered ? TTakeStatus::NoRange : TTakeStatus::Unreachable;
      t.Error = why;
      return t;
    }
    FSchemaChecked = true;
  }
  FlushLateLocked();
  const std::string kindName = KindName(kind);
  const auto key = std::make_pair(static_cast<int>(kind), slot);
  if (auto p = FPending.find(key); p != FPending.end()) {
    // The slot went on without confirming its last number.
    const std::int64_t previous = p->second.Value;
    const char* cause = p->second.Sent ? kWrittenUnitFailed : "not written";
    FPending.erase(p);
    if (!GapLocked(kind, previous, cause, &why)) {
      FLate.push_back({kind, previous, cause});
      if (!FConn) {
        t.Error = why;
        return t;
      }
    }
  }
  auto fail = [&](const TResult& r, TTakeStatus status) {
    t.Status = status;
    t.Error = r.R || !r.Fault.empty() ? r.Message() : FConn->Error();
    if (r.State() == "42P01") {
      t.Status = TTakeStatus::NoRange;
      t.Error = "the line database has no tables yet (run \"veltora line init\")";
    }
    if (r.State() == kNoRights) {  // an answer, not a database away
      t.Status = TTakeStatus::NoRange;
      t.Error += kGrantHint;
    }
    FConn->Exec("ROLLBACK");
    if (FConn->Broken()) Drop();
    return t;
  };
  if (TResult r = FConn->Exec("BEGIN"); !r.Ok()) {
    // A connection the server dropped (a restart) shows only when used.
    // Nothing was taken yet: one fresh connection may try again.
    if (!FConn->Broken()) return fail(r, TTakeStatus::Unreachable);
    Drop();
    if (!Connected(&why)) {
      t.Error = why;
      return t;
    }
    if (TResult again = FConn->Exec("BEGIN"); !again.Ok()) return fail(again, TTakeStatus::Unreachable);
  }
  TResult u = FConn->Exec(
      "UPDATE veltora_ranges SET next_value = next_value + 1"
      " WHERE kind = $1::text AND next_value <= last_value"
      " RETURNING next_value - 1, sn_prefix, sn_digits, sn_postfix, sn_hex",
      {kindName});
  if (!u.Ok()) return fail(u, TTakeStatus::Unreachable);
  if (u.Rows() == 0) {
    TResult e = FConn->Exec("SELECT last_value FROM veltora_ranges WHERE kind = $1::text", {kindName});
    if (!e.Ok()) return fail(e, TTakeStatus::Unreachable);
    FConn->Exec("ROLLBACK");
    if (e.Rows() == 0) {
      t.Status = TTakeStatus::NoRange;
      t.Error = "the line database has no " + kindName + " range (run \"veltora line init\")";
    } else {
      t.Status = TTakeStatus::Exhausted;
      t.Error = "the line's " + kindName + " range is used up (last " + e.Text(0, 0) + ")";
    }
    return t;
  }
  t.Value = u.Int(0, 0);
  if (kind == TKind::Mac) {
    t.Text = MacWithColons(static_cast<std::uint64_t>(t.Value) & kMacMask);
  } else {
    t.Digits = Digits(static_cast<std::uint64_t>(t.Value), static_cast<std::size_t>(u.Int(0, 2)),
                      u.Text(0, 4) == "t");
    t.Text = u.Text(0, 1) + t.Digits + u.Text(0, 3);
  }
  if (TResult r = FConn->Exec(
          "INSERT INTO veltora_allocations (kind, value, text, station, slot)"
          " VALUES ($1::text, $2::bigint, $3::text, $4::text, $5::integer)",
          {kindName, std::to_string(t.Value), t.Text, FStation, std::to_string(slot)});
      !r.Ok())
    return fail(r, TTakeStatus::Unreachable);
  // ROLLBACK answers a COMMIT of a failed transaction: only "COMMIT" is one.
  TResult c = FConn->Exec("COMMIT");
  if (!c.Ok() || std::strcmp(PQcmdStatus(c.R), "COMMIT") != 0) {
    // Whether it committed, and whether a standby holds it, is unknown: the
    // number is not used either way. Where the line holds it as taken, it
    // becomes a gap at the next chance.
    const std::int64_t value = t.Value;
    TTake lost = fail(c, TTakeStatus::Unreachable);
    lost.Value = 0;
    FLate.push_back({kind, value, kCommitNotConfirmedCause, true});
    return lost;
  }
  FPending[key] = TPending{t.Value, t.Text};
  HoldOpenNumbersLocked();
  t.Status = TTakeStatus::Ok;
  return t;
}

bool TLineDatabase::Confirm(TKind kind, int slot, const std::string& text, std::string* error) {
  return Settle(kind, slot, text, std::string(), error);
}

// The slot's pending number leaves the pending list whatever happens below:
// confirmed, the module holds it and it must never become a "not written"
// gap; given up, it must never be handed out again. What cannot be told to
// the database now waits in FLate.
bool TLineDatabase::Settle(TKind kind, int slot, const std::string& text, const std::string& cause,
                           std::string* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  const auto p = FPending.find({static_cast<int>(kind), slot});
  if (p == FPending.end() || p->second.Text != text) {
    if (error) *error = "not a number this slot took";
    return false;
  }
  const std::int64_t value = p->second.Value;
  FPending.erase(p);
  const bool told = cause.empty() ? ConfirmLocked(kind, value, error) : GapLocked(kind, value, cause, error);
  if (!told) FLate.push_back({kind, value, cause});
  if (told && FLate.empty()) HoldOpenNumbersLocked();
  return told;
}

bool TLineDatabase::ConfirmLocked(TKind kind, std::int64_t value, std::string* error) {
  if (!Connected(error)) return false;
  TResult r = FConn->Exec(
      "UPDATE veltora_allocations SET confirmed_at = now()"
      " WHERE kind = $1::text AND value = $2::bigint AND station = $3::text",
      {KindName(kind), std::to_string(value), FStation});
  if (!r.Ok()) {
    if (error) *error = r.Message();
    if (FConn->Broken()) Drop();
    return false;
  }
  return true;
}

bool TLineDatabase::FlushLateLocked() {
  while (!FLate.empty()) {
    const TLate& late = FLate.front();
    const bool sent = late.IfTaken       ? GapIfTakenLocked(late.Kind, late.Value, late.Cause)
                      : late.Cause.empty() ? ConfirmLocked(late.Kind, late.Value, nullptr)
                                           : GapLocked(late.Kind, late.Value, late.Cause, nullptr);
    if (!sent) return false;
    FLate.erase(FLate.begin());
  }
  return true;
}

bool TLineDatabase::GapLocked(TKind kind, std::int64_t value, const std::string& cause, std::string* error) {
  if (!Connected(error)) return false;
  TResult r = FConn->Exec(
      "INSERT INTO veltora_gaps (kind, value, cause, station) VALUES ($1::text, $2::bigint, $3::text, $4::text)"
      " ON CONFLICT (kind, value) DO NOTHING",
      {KindName(kind), std::to_string(value), cause, FStation});
  if (!r.Ok()) {
    if (error) *error = r.Message();
    if (FConn->Broken()) Drop();
    return false;
  }
  return true;
}

// A number whose commit was not confirmed: a gap only where this station's
// allocation of it did commit. Where it did not (rolled back, or lost with
// the primary in a failover), the number was never taken and nothing is
// recorded.
bool TLineDatabase::GapIfTakenLocked(TKind kind, std::int64_t value, const std::string& cause) {
  std::string why;
  if (!Connected(&why)) return false;
  TResult r = FConn->Exec(
      "INSERT INTO veltora_gaps (kind, value, cause, station)"
      " SELECT kind, value, $3::text, station FROM veltora_allocations"
      " WHERE kind = $1::text AND value = $2::bigint AND station = $4::text AND confirmed_at IS NULL"
      " ON CONFLICT (kind, value) DO NOTHING",
      {KindName(kind), std::to_string(value), cause, FStation});
  if (!r.Ok()) {
    if (FConn->Broken()) Drop();
    return false;
  }
  return true;
}

bool TLineDatabase::GiveUp(TKind kind, int slot, const std::string& text, const std::string& cause,
                           std::string* error) {
  return Settle(kind, slot, text, cause.empty() ? std::string("given up") : cause, error);
}

void TLineDatabase::GiveUpPending(const std::string& cause) {
  std::lock_guard<std::mutex> lock(FMutex);
  for (const auto& [key, pending] : FPending) FLate.push_back({static_cast<TKind>(key.first), pending.Value, cause});
  FPending.clear();
  if (FlushLateLocked()) HoldOpenNumbersLocked();
}

bool TLineDatabase::Report(TKind kind, TKindReport& report, std::string* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!Connected(error)) return false;
  report = TKindReport{};
  const std::vector<std::string> k{KindName(kind)};
  auto fail = [&](const TResult& r) {
    if (error) *error = r.Message();
    if (FConn->Broken()) Drop();
    return false;
  };
  TResult range = FConn->Exec(
      "SELECT first_value, next_value, last_value, sn_prefix, sn_digits, sn_postfix, sn_hex"
      " FROM veltora_ranges WHERE kind = $1::text",
      k);
  if (!range.Ok()) return fail(range);
  if (range.Rows() == 1) {
    report.HasRange = true;
    report.First = range.Int(0, 0);
    report.Next = range.Int(0, 1);
    report.Last = range.Int(0, 2);
    report.Prefix = range.Text(0, 3);
    report.DigitCount = static_cast<int>(range.Int(0, 4));
    report.Postfix = range.Text(0, 5);
    report.Hex = range.Text(0, 6) == "t";
  }
  TResult counts = FConn->Exec(
      "SELECT count(*), count(confirmed_at),"
      " count(*) FILTER (WHERE confirmed_at IS NULL AND NOT EXISTS"
      "   (SELECT 1 FROM veltora_gaps g WHERE g.kind = a.kind AND g.value = a.value)),"
      " count(*) FILTER (WHERE confirmed_at IS NOT NULL AND EXISTS"
      "   (SELECT 1 FROM veltora_gaps g WHERE g.kind = a.kind AND g.value = a.value)),"
      " count(*) FILTER (WHERE value >= $2::bigint AND value < $3::bigint),"
      " count(*) - count(DISTINCT text)"
      " FROM veltora_allocations a WHERE kind = $1::text",
      {k[0], std::to_string(report.First), std::to_string(report.Next)});
  if (!counts.Ok()) return fail(counts);
  report.Taken = counts.Int(0, 0);
  report.Confirmed = counts.Int(0, 1);
  report.Unconfirmed = counts.Int(0, 2);
  report.ConfirmedGaps = counts.Int(0, 3);
  report.Missing = (report.Next - report.First) - counts.Int(0, 4);
  report.RepeatedTexts = counts.Int(0, 5);
  TResult gaps = FConn->Exec("SELECT cause, count(*) FROM veltora_gaps WHERE kind = $1::text GROUP BY cause", k);
  if (!gaps.Ok()) return fail(gaps);
  for (int i = 0; i < gaps.Rows(); ++i) report.Gaps[gaps.Text(i, 0)] = gaps.Int(i, 1);
  return true;
}

bool TLineDatabase::SettleUnconfirmed(TKind kind, std::int64_t* settled, std::string* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!Connected(error)) return false;
  auto failed = [&](const TResult& r) {
    if (error) *error = OneLine(PQresultErrorMessage(r.R));
    FConn->Exec("ROLLBACK");
    if (FConn->Broken()) Drop();
    return false;
  };
  if (TResult b = FConn->Exec("BEGIN"); !b.Ok()) return failed(b);
  // A number a passing unit's record carries is confirmed, whatever became
  // of the station's own confirmation (lost with the database away at its
  // exit); one a failed unit carries went to its module. A number on the
  // ledger as written (not a seed of the ledger) with no record yet waits
  // for that record: it is never called a gap.
  const char* carried =
      "SELECT 1 FROM veltora_units u WHERE u.passed = $2::boolean"
      " AND (CASE WHEN a.kind = 'mac' THEN u.mac ELSE u.serial_no END) = a.text";
  const std::string confirm = std::string(
                                  "UPDATE veltora_allocations a SET confirmed_at = now()"
                                  " WHERE a.kind = $1::text AND a.confirmed_at IS NULL"
                                  " AND NOT EXISTS (SELECT 1 FROM veltora_gaps g"
                                  "  WHERE g.kind = a.kind AND g.value = a.value)"
                                  " AND EXISTS (") +
                              carried + ")";
  TResult c = FConn->Exec(confirm.c_str(), {KindName(kind), "true"});
  if (!c.Ok()) return failed(c);
  // The cause is a constant of this program, never outside text.
  const std::string gaps = std::string(
                               "INSERT INTO veltora_gaps (kind, value, cause, station)"
                               " SELECT a.kind, a.value, CASE WHEN EXISTS (") +
                           carried + ") THEN '" + kWrittenUnitFailed +
                           "' ELSE 'unconfirmed' END, a.station"
                           " FROM veltora_allocations a WHERE a.kind = $1::text AND a.confirmed_at IS NULL"
                           " AND (EXISTS (" + carried +
                           ") OR NOT EXISTS (SELECT 1 FROM veltora_numbers n"
                           "  WHERE n.kind = a.kind AND n.text = a.text AND n.unit <> ''))"
                           " ON CONFLICT (kind, value) DO NOTHING";
  TResult r = FConn->Exec(gaps.c_str(), {KindName(kind), "false"});
  if (!r.Ok()) return failed(r);
  if (settled) *settled = std::strtoll(PQcmdTuples(r.R), nullptr, 10);
  TResult done = FConn->Exec("COMMIT");
  if (!done.Ok() || std::strcmp(PQcmdStatus(done.R), "COMMIT") != 0) return failed(done);
  return true;
}

bool TLineDatabase::OpenNumbersHeld(bool* held, std::string* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!Connected(error)) return false;
  // Each station holds this lock shared while it has numbers open; this
  // session takes it whole when none does, and keeps it while it settles.
  TResult r = FConn->Exec("SELECT pg_try_advisory_lock($1::bigint)", {std::to_string(kOpenNumbersLock)});
  if (!r.Ok()) {
    if (error) *error = r.Message();
    if (FConn->Broken()) Drop();
    return false;
  }
  *held = r.Text(0, 0) != "t";
  return true;
}

// While the station has numbers open (taken, not yet confirmed nor given
// up) it holds the open-numbers lock shared: settle waits for it to let go.
// The server lets go of it with the session. Never waits for the lock.
void TLineDatabase::HoldOpenNumbersLocked() {
  const bool want = !FPending.empty();
  if (!FConn || want == FHoldsOpenLock) return;
  TResult r = FConn->Exec(want ? "SELECT pg_try_advisory_lock_shared($1::bigint)"
                               : "SELECT pg_advisory_unlock_shared($1::bigint)",
                          {std::to_string(kOpenNumbersLock)});
  if (r.Ok()) FHoldsOpenLock = want && r.Text(0, 0) == "t";
}

bool TLineDatabase::SendUnits(const std::vector<TUnitRecord>& units, std::size_t* added, std::string* error,
                              std::string* refused) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (added) *added = 0;
  if (refused) refused->clear();
  if (!Connected(error)) return false;
  auto fail = [&](const TResult& r) {
    if (FConn->Abandon(r, error, "the line database has no tables yet (run \"veltora line init\")")) Drop();
    return false;
  };
  // A data exception, a constraint or a limit belongs to the record: sent
  // again it is refused again. Anything else (the link, a lock, the rights)
  // may pass later and holds the batch back.
  auto refuse = [&](const TResult& r, const TUnitRecord& u) {
    const std::string state = r.State();
    const std::string cls = state.substr(0, 2);
    if (refused && (cls == "22" || cls == "23" || cls == "54")) *refused = u.RecordId;
    return fail(r);
  };
  if (TResult r = FConn->Exec("BEGIN"); !r.Ok()) return fail(r);
  std::size_t fresh = 0;
  for (const TUnitRecord& u : units) {
    const std::string none;  // NULL for an unknown time
    TResult r = FConn->Exec(
        "INSERT INTO veltora_units (record_id, station, station_id, port, socket, serial_no, mac, firmware,"
        " start_at, end_at, day, total_seconds, passed, fail_code, stopped, station_fault)"
        " VALUES ($1::text, $2::text, $3::text, $4::integer, $5::text, $6::text, $7::text, $8::text,"
        " to_timestamp(NULLIF($9::text, '')::bigint), to_timestamp(NULLIF($10::text, '')::bigint),"
        " $11::text, $12::double precision, $13::boolean, $14::text, $15::boolean, $16::text)"
        " ON CONFLICT (record_id) DO NOTHING RETURNING 1",
        {Utf8(u.RecordId), Utf8(u.Station), Utf8(u.StationId), std::to_string(u.Port), Utf8(u.Socket),
         Utf8(u.SerialNo), Utf8(u.Mac), Utf8(u.Firmware),
         u.StartEpoch ? std::to_string(u.StartEpoch) : none, u.EndEpoch ? std::to_string(u.EndEpoch) : none,
         Utf8(u.Day), DoubleText(u.TotalSeconds), u.Passed ? "true" : "false", Utf8(u.FailCode),
         u.Stopped ? "true" : "false", Utf8(u.StationFault)});
    if (!r.Ok()) return refuse(r, u);
    if (r.Rows() == 0) continue;  // sent before
    ++fresh;
    // The items and their values as arrays: two statements per unit, not
    // one per row (each is a round trip). An empty text stands for NULL.
    TArrayText itemNames, results, elapsed, valueSeq, valueNo, names, numbers, texts;
    for (std::size_t i = 0; i < u.Items.size(); ++i) {
      const TItemRecord& item = u.Items[i];
      itemNames.Add(Utf8(item.Item));
      results.Add(OutcomeText(item.Result));
      elapsed.Add(item.ElapsedSeconds ? DoubleText(*item.ElapsedSeconds) : none);
      for (std::size_t v = 0; v < item.Values.size(); ++v) {
        const TMeasuredValue& value = item.Values[v];
        valueSeq.Add(std::to_string(i));
        valueNo.Add(std::to_string(v));
        names.Add(Utf8(value.Name));
        numbers.Add(value.Number ? DoubleText(*value.Number) : none);
        texts.Add(Utf8(value.Text));
      }
    }
    if (u.Items.empty()) continue;
    TResult ri = FConn->Exec(
        "INSERT INTO veltora_unit_items (record_id, seq, item, result, elapsed_seconds)"
        " SELECT $1::text, t.n - 1, t.item, t.result, NULLIF(t.elapsed, '')::double precision"
        " FROM unnest($2::text[], $3::text[], $4::text[]) WITH ORDINALITY AS t(item, result, elapsed, n)",
        {Utf8(u.RecordId), itemNames.Text(), results.Text(), elapsed.Text()});
    if (!ri.Ok()) return refuse(ri, u);
    if (names.Empty()) continue;
    TResult rv = FConn->Exec(
        "INSERT INTO veltora_unit_values (record_id, seq, vseq, name, number, text)"
        " SELECT $1::text, t.seq::integer, t.vseq::integer, t.name, NULLIF(t.number, '')::double precision, t.text"
        " FROM unnest($2::text[], $3::text[], $4::text[], $5::text[], $6::text[]) AS t(seq, vseq, name, number, text)",
        {Utf8(u.RecordId), valueSeq.Text(), valueNo.Text(), names.Text(), numbers.Text(), texts.Text()});
    if (!rv.Ok()) return refuse(rv, u);
  }
  TResult c = FConn->Exec("COMMIT");
  if (!c.Ok() || std::strcmp(PQcmdStatus(c.R), "COMMIT") != 0) return fail(c);
  if (added) *added = fresh;
  return true;
}

bool TLineDatabase::ForEachUnit(std::int64_t fromEpoch, std::int64_t toEpoch,
                                const std::function<void(const TUnitRecord&)>& fn, std::string* error) {
  std::vector<TUnitRecord> units;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (!Connected(error)) return false;
    auto fail = [&](const TResult& r) {
      if (FConn->Abandon(r, error, "the line database has no unit records yet")) Drop();
      return false;
    };
    // One snapshot for the three reads: a unit sent meanwhile is either
    // wholly in the report or not at all.
    if (TResult r = FConn->Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); !r.Ok()) return fail(r);
    const std::vector<std::string> range = {std::to_string(fromEpoch), std::to_string(toEpoch)};
    constexpr const char* kInRange =
        " FROM veltora_units u WHERE ($1::bigint = 0 OR u.end_at >= to_timestamp($1::bigint))"
        " AND ($2::bigint = 0 OR u.end_at < to_timestamp($2::bigint))";
    TResult ru = FConn->Exec(
        ("SELECT " + UnitColumns() + kInRange + " ORDER BY u.end_at, u.record_id").c_str(), range);
    if (!ru.Ok()) return fail(ru);
    std::map<std::string, std::size_t> index;
    for (int i = 0; i < ru.Rows(); ++i) {
      TUnitRecord u = UnitFromRow(ru, i);
      index[u.RecordId] = units.size();
      units.push_back(std::move(u));
    }
    TResult ri = FConn->Exec((std::string("SELECT i.record_id, i.seq, i.item, i.result, i.elapsed_seconds"
                                          " FROM veltora_unit_items i WHERE i.record_id IN (SELECT u.record_id") +
                              kInRange + ") ORDER BY i.record_id, i.seq")
                                 .c_str(),
                             range);
    if (!ri.Ok()) return fail(ri);
    // (record, seq) -> the item's place in its unit
    std::map<std::pair<std::string, std::int64_t>, std::size_t> items;
    for (int i = 0; i < ri.Rows(); ++i) {
      const auto it = index.find(ri.Text(i, 0));
      if (it == index.end()) continue;
      TItemRecord item = ItemFromRow(ri, i, 2);
      auto& unitItems = units[it->second].Items;
      items[{it->first, ri.Int(i, 1)}] = unitItems.size();
      unitItems.push_back(std::move(item));
    }
    TResult rv = FConn->Exec((std::string("SELECT v.record_id, v.seq, v.name, v.number, v.text"
                                          " FROM veltora_unit_values v WHERE v.record_id IN (SELECT u.record_id") +
                              kInRange + ") ORDER BY v.record_id, v.seq, v.vseq")
                                 .c_str(),
                             range);
    if (!rv.Ok()) return fail(rv);
    for (int i = 0; i < rv.Rows(); ++i) {
      const auto unit = index.find(rv.Text(i, 0));
      const auto item = items.find({rv.Text(i, 0), rv.Int(i, 1)});
      if (unit == index.end() || item == items.end()) continue;
      TMeasuredValue v = ValueFromRow(rv, i, 2);
      units[unit->second].Items[item->second].Values.push_back(std::move(v));
    }
    if (TResult c = FConn->Exec("COMMIT"); !c.Ok()) return fail(c);
  }
  // The caller's work runs without the lock the workers' allocations take.
  for (const TUnitRecord& u : units) fn(u);
  return true;
}

bool TLineDatabase::CountUnits(std::int64_t* count, std::string* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!Connected(error)) return false;
  TResult r = FConn->Exec("SELECT count(*) FROM veltora_units");
  if (!r.Ok()) {
    if (error) *error = r.Message();
    if (FConn->Broken()) Drop();
    return false;
  }
  if (count) *count = r.Int(0, 0);
  return true;
}

namespace {
struct TDatabases {
  std::mutex Mutex;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<TLineDatabase>> Map;
};
TDatabases& Databases() {
  static TDatabases databases;
  return databases;
}
std::vector<std::shared_ptr<TLineDatabase>> AllDatabases() {
  TDatabases& d = Databases();
  std::lock_guard<std::mutex> lock(d.Mutex);
  std::vector<std::shared_ptr<TLineDatabase>> all;
  for (const auto& [key, db] : d.Map) all.push_back(db);
  return all;
}
}  // namespace

std::shared_ptr<TLineDatabase> LineDatabaseFor(const std::string& conninfo, const std::string& station) {
  TDatabases& d = Databases();
  std::lock_guard<std::mutex> lock(d.Mutex);
  auto& db = d.Map[{conninfo, station}];
  if (!db) db = std::make_shared<TLineDatabase>(conninfo, station);
  return db;
}

void CancelLineDatabases() {
  for (const auto& db : AllDatabases()) db->Cancel();
}

void CloseLineDatabases() {
  for (const auto& db : AllDatabases()) db->GiveUpPending(kStationClosedCause);
  TDatabases& d = Databases();
  std::lock_guard<std::mutex> lock(d.Mutex);
  d.Map.clear();
}

}  // namespace veltora::line
