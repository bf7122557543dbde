#include "records/record_store.h"
#include "records/sqlite_statement.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <cmath>
#include <thread>
#include <utility>

namespace veltora {
namespace {

using namespace sqlite_store;

// The schema, one step per version: step i takes a database of version i to
// version i + 1. A released step is never edited; a change is a new step.
const char* const kMigrations[] = {
    // version 1: the units, their items and the items' values
    "CREATE TABLE units("
    "  id INTEGER PRIMARY KEY,"
    "  record_id TEXT NOT NULL UNIQUE,"
    "  station TEXT NOT NULL, station_id TEXT NOT NULL,"
    "  port INTEGER NOT NULL, socket TEXT NOT NULL,"
    "  serial_no TEXT NOT NULL, mac TEXT NOT NULL, firmware TEXT NOT NULL,"
    "  start_utc TEXT NOT NULL, end_utc TEXT NOT NULL,"
    "  start_epoch INTEGER NOT NULL, end_epoch INTEGER NOT NULL, day TEXT NOT NULL,"
    "  total_seconds REAL NOT NULL,"
    "  passed INTEGER NOT NULL, verdict TEXT NOT NULL, fail_code TEXT NOT NULL,"
    "  stopped INTEGER NOT NULL);"
    "CREATE INDEX units_end ON units(end_epoch);"
    "CREATE TABLE items("
    "  unit INTEGER NOT NULL REFERENCES units(id), seq INTEGER NOT NULL,"
    "  item TEXT NOT NULL, result TEXT NOT NULL, elapsed REAL,"
    "  PRIMARY KEY(unit, seq));"
    "CREATE TABLE item_values("
    "  unit INTEGER NOT NULL, seq INTEGER NOT NULL, vseq INTEGER NOT NULL,"
    "  name TEXT NOT NULL, number REAL, text TEXT NOT NULL,"
    "  PRIMARY KEY(unit, seq, vseq), FOREIGN KEY(unit, seq) REFERENCES items(unit, seq));",
    // version 2: the outbox of records not yet sent to a line database; the
    // units stored before it existed have not been sent either
    "CREATE TABLE outbox(unit INTEGER PRIMARY KEY REFERENCES units(id));"
    "INSERT INTO outbox(unit) SELECT id FROM units;",
    // version 3: a record the line database refuses is set aside in the
    // outbox with the reason (kept, no longer sent); the rest go on
    "ALTER TABLE outbox"
    "  ADD COLUMN set_aside TEXT;",
    // version 4: reports computed in the file. A unit the station failed
    // (line database away, log unwritable) says so; the first value of
    // each charted measurement per unit is kept apart, indexed by value
    // and by time (non-finite numbers as NULL), filled by trigger; and the
    // units are indexed for grouping and for finding one unit.
    "ALTER TABLE units ADD COLUMN station_fault TEXT NOT NULL DEFAULT '';"
    "CREATE TABLE measures("
    "  unit INTEGER NOT NULL REFERENCES units(id), name TEXT NOT NULL,"
    "  end_epoch INTEGER NOT NULL, number REAL, PRIMARY KEY(unit, name)) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO measures(unit, name, end_epoch, number)"
    "  SELECT v.unit, v.name, u.end_epoch,"
    "    CASE WHEN v.number BETWEEN -1.7976931348623157e308 AND 1.7976931348623157e308 THEN v.number END"
    "  FROM item_values v JOIN units u ON u.id = v.unit"
    "  WHERE v.name IN ('cnr_mean', 'cnr_sigma', 'cold_ttff', 'hot_ttff', 'tcxo_drift', 'tcxo_offset')"
    "  ORDER BY v.unit, v.seq, v.vseq;"
    "CREATE TRIGGER measures_fill AFTER INSERT ON item_values"
    "  WHEN NEW.name IN ('cnr_mean', 'cnr_sigma', 'cold_ttff', 'hot_ttff', 'tcxo_drift', 'tcxo_offset')"
    "  BEGIN INSERT OR IGNORE INTO measures(unit, name, end_epoch, number) VALUES (NEW.unit, NEW.name,"
    "    (SELECT end_epoch FROM units WHERE id = NEW.unit),"
    "    CASE WHEN NEW.number BETWEEN -1.7976931348623157e308 AND 1.7976931348623157e308 THEN NEW.number END);"
    "  END;"
    "CREATE INDEX measures_value ON measures(name, number);"
    "CREATE INDEX measures_time ON measures(name, end_epoch, number);"
    // in the order the report groups by: a year is counted in one pass
    // over the index, no sort (a window of days uses units_end)
    "CREATE INDEX units_group ON units(station, station_id, port, day, passed, stopped, station_fault,"
    "  fail_code, (CASE WHEN day = '' THEN (end_epoch - ((end_epoch % 900) + 900) % 900) / 900 ELSE 0 END),"
    "  end_epoch);"
    "CREATE INDEX units_serial ON units(serial_no);"
    "CREATE INDEX units_mac ON units(mac);",
    // version 5: the ledger of numbers written (records/number_ledger.cpp),
    // one row per (kind, text); every number a stored unit carries counts
    // as issued, to the first unit that carried it
    "CREATE TABLE numbers("
    "  kind TEXT NOT NULL, text TEXT NOT NULL, station TEXT NOT NULL, port INTEGER NOT NULL,"
    "  unit TEXT NOT NULL, time INTEGER NOT NULL, UNIQUE(kind, text));"
    "INSERT OR IGNORE INTO numbers(kind, text, station, port, unit, time)"
    "  SELECT 'serial', serial_no, station, port, record_id, start_epoch FROM units"
    "  WHERE serial_no <> '' ORDER BY id;"
    "INSERT OR IGNORE INTO numbers(kind, text, station, port, unit, time)"
    "  SELECT 'mac', mac, station, port, record_id, start_epoch FROM units"
    "  WHERE mac <> '' ORDER BY id;",
};
constexpr int kKnownVersion = static_cast<int>(sizeof kMigrations / sizeof kMigrations[0]);
static_assert(kKnownVersion == kRecordSchemaVersion);

// The schema version the file claims, read whole: a damaged or hostile file
// may hold any value there, and the version picks the migrations to run.
// *ok false: the file could not be read; *valid false: the value is no
// version (negative, or not an integer).
std::int64_t StoredVersion(sqlite3* db, bool* ok, bool* valid) {
  *ok = true;
  *valid = true;
  TStmt has(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
  if (has.Step() != SQLITE_ROW) {
    *ok = false;
    return 0;
  }
  if (has.Int(0) == 0) return 0;
  TStmt v(db, "SELECT max(version), typeof(max(version)) FROM schema_version");
  if (v.Step() != SQLITE_ROW) {
    *ok = false;
    return 0;
  }
  const std::string type = v.Text(1);
  if (type == "null") return 0;
  const std::int64_t version = v.Int(0);
  if (type != "integer" || version < 0) *valid = false;
  return version;
}

// A file SQLite cannot read as a database, or whose pages contradict
// each other.
bool IsDamaged(int rc) { return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB; }

// Local time for a set-aside file's name: 20261214-034501, unique enough
// for files made minutes apart, and a counter for the same second.
std::string Stamp() {
  static std::atomic<int> counter{0};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return std::string(text) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace

TSqliteRecordStore::TSqliteRecordStore(std::string path, TSqliteOptions options)
    : FPath(std::move(path)), FOptions(options) {}

TSqliteRecordStore::~TSqliteRecordStore() {
  std::lock_guard<std::mutex> lock(FMutex);
  CloseLocked();
}

std::unique_ptr<TSqliteRecordStore> TSqliteRecordStore::Open(const std::string& path, std::string* error,
                                                             const TSqliteOptions& options) {
  std::unique_ptr<TSqliteRecordStore> store(new TSqliteRecordStore(path, options));
  std::lock_guard<std::mutex> lock(store->FMutex);
  std::string why;
  if (store->OpenLocked(&why)) return store;
  // A damaged file would refuse every unit of the day: it goes aside whole
  // and a new one starts, said with the first record written.
  std::string aside;
  if (!options.ReadOnly && options.SetAsideDamaged && IsDamaged(store->FOpenCode) && !(aside = store->SetDamagedAsideLocked()).empty() &&
      store->OpenLocked(error)) {
    store->FOpenNotice = path + " is damaged (" + why + "); set aside whole as " + aside +
                         " (with its -wal and -shm); a new one was started";
    return store;
  }
  if (error) *error = why;
  return nullptr;
}

void TSqliteRecordStore::CloseLocked() {
  FOpenCode = FDb ? sqlite3_extended_errcode(FDb) : SQLITE_CANTOPEN;
  if (FDb) sqlite3_close_v2(FDb);
  FDb = nullptr;
}

bool TSqliteRecordStore::OpenLocked(std::string* error) {
  CloseLocked();
  const int flags = (FOptions.ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_FULLMUTEX;
  sqlite3* db = nullptr;
  if (const int rc = sqlite3_open_v2(FPath.c_str(), &db, flags, nullptr); rc != SQLITE_OK) {
    FOpenCode = rc;
    SetError(error, FPath, "cannot open: " + Reason(db));
    sqlite3_close_v2(db);
    return false;
  }
  FDb = db;
  sqlite3_busy_handler(db, &TSqliteRecordStore::BusyWait, this);
  sqlite3_extended_result_codes(db, 1);
  if (!FOptions.ReadOnly && sqlite3_db_readonly(db, "main") == 1) {
    SetError(error, FPath, "cannot open for writing: the file is read-only");
    CloseLocked();
    return false;
  }
  // WAL keeps readers (a report) from blocking the station's writes; FULL
  // makes each commit durable before Append returns.
  if (!FOptions.ReadOnly) {
    TStmt wal(db, "PRAGMA journal_mode=WAL");
    if (wal.Step() != SQLITE_ROW || !Exec(db, "PRAGMA synchronous=FULL") || !Exec(db, "PRAGMA foreign_keys=ON")) {
      SetError(error, FPath, "cannot set up: " + Reason(db));
      CloseLocked();
      return false;
    }
  }
  bool ok = false, valid = true;
  std::int64_t version = StoredVersion(db, &ok, &valid);
  if (!ok) {
    SetError(error, FPath, "cannot read: " + Reason(db));
    CloseLocked();
    return false;
  }
  if (!valid) {
    SetError(error, FPath, "damaged: its schema version is not a version number");
    CloseLocked();
    return false;
  }
  if (version > kKnownVersion) {
    SetError(error, FPath,
             "schema version " + std::to_string(version) + " is newer than this program knows (" +
                 std::to_string(kKnownVersion) + ")");
    CloseLocked();
    return false;
  }
  const std::int64_t target = FOptions.ReadOnly ? version : std::min(FOptions.SchemaVersion, kKnownVersion);
  if (version < target) {
    TTransaction tx(db);
    // Another process may have migrated meanwhile: read again inside.
    if (tx.Began()) version = StoredVersion(db, &ok, &valid);
    bool migrated = tx.Began() && ok && valid && version >= 0 && version <= kKnownVersion &&
                    Exec(db, "CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)");
    for (std::int64_t v = version; migrated && v < target; ++v) {
      migrated = Exec(db, kMigrations[v]);
      if (migrated) {
        TStmt mark(db, "INSERT INTO schema_version(version) VALUES (?)");
        migrated = mark.Bind(1, static_cast<std::int64_t>(v + 1)).Run();
      }
    }
    if (!migrated || !tx.Commit()) {
      SetError(error, FPath, "cannot create or migrate the schema: " + Reason(db));
      CloseLocked();
      return false;
    }
  }
  FVersion = static_cast<int>(std::max<std::int64_t>(version, target));
  struct stat st {};
  if (::stat(FPath.c_str(), &st) == 0) {
    FDev = static_cast<unsigned long long>(st.st_dev);
    FIno = static_cast<unsigned long long>(st.st_ino);
  }
  return true;
}

int TSqliteRecordStore::BusyWait(void* self, int count) {
  return static_cast<TSqliteRecordStore*>(self)->KeepWaitingLocked(count) ? 1 : 0;
}

// Waits for another writer up to BusyTimeoutMs from the first busy answer,
// and for a batch no longer than its earliest caller may wait, nor at all
// once every caller in it has given up.
bool TSqliteRecordStore::KeepWaitingLocked(int count) {
  const auto now = TClock::now();
  if (count == 0) FBusySince = now;
  auto deadline = FBusySince + std::chrono::milliseconds(FOptions.BusyTimeoutMs);
  if (FBatch) {
    bool anyoneWaits = false;
    for (const TPendingAppend* p : *FBatch) {
      deadline = std::min(deadline, p->Deadline);
      if (!p->GivenUp || !p->GivenUp()) anyoneWaits = true;
    }
    if (!anyoneWaits) return false;
  }
  if (now >= deadline) return false;
  if (FBatch) FWriterWaits = true;
  std::this_thread::sleep_for(std::min<TClock::duration>(deadline - now, std::chrono::milliseconds(10)));
  return true;
}

std::string TSqliteRecordStore::KeepReplacedLocked(std::string* why) {
  const std::string kept = FPath + ".replaced-" + Stamp();
  TStmt copy(FDb, "VACUUM INTO ?");
  if (copy.Bind(1, kept).Step() != SQLITE_DONE) {
    *why = Reason(FDb);
    std::remove(kept.c_str());
    return "";
  }
  return kept;
}

std::string TSqliteRecordStore::SetDamagedAsideLocked() {
  CloseLocked();
  const std::string aside = FPath + ".damaged-" + Stamp();
  if (std::rename(FPath.c_str(), aside.c_str()) != 0) return "";
  for (const char* part : {"-wal", "-shm", "-journal"})
    std::rename((FPath + part).c_str(), (aside + part).c_str());
  return aside;
}

bool TSqliteRecordStore::FileReplacedLocked() const {
  struct stat st {};
  if (::stat(FPath.c_str(), &st) != 0) return true;
  return static_cast<unsigned long long>(st.st_dev) != FDev || static_cast<unsigned long long>(st.st_ino) != FIno;
}

// The rows of one unit, inside the caller's transaction. False on an SQL
// error (the caller rolls back).
bool TSqliteRecordStore::InsertLocked(const TUnitRecord& rec) {
  sqlite3* db = FDb;
  const std::string id = rec.RecordId.empty() ? NewRecordId() : rec.RecordId;
  {
    TStmt seen(db, "SELECT count(*) FROM units WHERE record_id = ?");
    if (seen.Bind(1, id).Step() != SQLITE_ROW) return false;
    if (seen.Int(0) > 0) return true;  // stored before: kept once
  }
  // A file kept at an older schema (tests make them) has no station fault.
  TStmt unit(db, FVersion >= 4
                     ? "INSERT INTO units(record_id, station, station_id, port, socket, serial_no, mac, firmware,"
                       " start_utc, end_utc, start_epoch, end_epoch, day, total_seconds, passed, verdict, fail_code,"
                       " stopped, station_fault) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
                     : "INSERT INTO units(record_id, station, station_id, port, socket, serial_no, mac, firmware,"
                       " start_utc, end_utc, start_epoch, end_epoch, day, total_seconds, passed, verdict, fail_code,"
                       " stopped) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  unit.Bind(1, id).Bind(2, rec.Station).Bind(3, rec.StationId).Bind(4, static_cast<std::int64_t>(rec.Port));
  unit.Bind(5, rec.Socket).Bind(6, rec.SerialNo).Bind(7, rec.Mac).Bind(8, rec.Firmware);
  unit.Bind(9, UtcText(rec.StartEpoch)).Bind(10, UtcText(rec.EndEpoch));
  unit.Bind(11, rec.StartEpoch).Bind(12, rec.EndEpoch).Bind(13, rec.Day).Bind(14, rec.TotalSeconds);
  unit.Bind(15, static_cast<std::int64_t>(rec.Passed ? 1 : 0)).Bind(16, rec.Verdict()).Bind(17, rec.FailCode);
  unit.Bind(18, static_cast<std::int64_t>(rec.Stopped ? 1 : 0));
  if (FVersion >= 4) unit.Bind(19, rec.StationFault);
  if (!unit.Run()) return false;
  const std::int64_t rowid = sqlite3_last_insert_rowid(db);
  TStmt item(db, "INSERT INTO items(unit, seq, item, result, elapsed) VALUES (?,?,?,?,?)");
  TStmt value(db, "INSERT INTO item_values(unit, seq, vseq, name, number, text) VALUES (?,?,?,?,?,?)");
  for (std::size_t i = 0; i < rec.Items.size(); ++i) {
    const TItemRecord& it = rec.Items[i];
    item.Reset();
    item.Bind(1, rowid).Bind(2, static_cast<std::int64_t>(i)).Bind(3, it.Item);
    item.Bind(4, std::string(OutcomeText(it.Result))).Bind(5, it.ElapsedSeconds);
    if (!item.Run()) return false;
    for (std::size_t k = 0; k < it.Values.size(); ++k) {
      const TMeasuredValue& v = it.Values[k];
      value.Reset();
      value.Bind(1, rowid).Bind(2, static_cast<std::int64_t>(i)).Bind(3, static_cast<std::int64_t>(k));
      value.Bind(4, v.Name).Bind(5, v.Number).Bind(6, v.Text);
      if (!value.Run()) return false;
    }
  }
  TStmt out(db, "INSERT INTO outbox(unit) VALUES (?)");
  return out.Bind(1, rowid).Run();
}

namespace {
// Errors of one record's rows, not of the file: worth trying the batch's
// other records without it. Busy, locked, full, I/O and the like would only
// fail (and wait) again for each record.
bool RecordError(int rc) {
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
    case SQLITE_TOOBIG:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
      return true;
    default:
      return false;
  }
}
}  // namespace

// Writes a batch in one transaction (one flush for all); when that fails for
// a record's fault, each record on its own, so one bad record never costs
// the others theirs.
void TSqliteRecordStore::WriteBatchLocked(std::vector<TPendingAppend*>& batch) {
  FBatch = &batch;
  struct TClear {
    const std::vector<TPendingAppend*>*& Batch;
    std::atomic<bool>& Waits;
    ~TClear() {
      Batch = nullptr;
      Waits = false;
    }
  } clear{FBatch, FWriterWaits};
  std::string notice;
  notice.swap(FOpenNotice);
  // A deleted file would swallow every later record without a word, and one
  // put in its place would drop the records ours held: those are copied
  // beside it, the file now at the path is used (a new one started when
  // none is there), and it is said.
  if (FDb == nullptr || FileReplacedLocked()) {
    const bool hadDb = FDb != nullptr;
    std::string kept, why;
    if (hadDb) {
      kept = KeepReplacedLocked(&why);
      // Our write-ahead log stays behind at the path: it belongs to the
      // file that went, and replayed onto the one now there it would mix
      // the two. It goes aside beside the copy.
      CloseLocked();
      for (const char* part : {"-wal", "-shm"})
        std::rename((FPath + part).c_str(),
                    ((kept.empty() ? FPath + ".replaced-" + Stamp() : kept) + ".old" + part).c_str());
    }
    std::string error;
    struct stat there {};
    const bool replaced = hadDb && ::stat(FPath.c_str(), &there) == 0;
    bool opened = OpenLocked(&error);
    std::string aside;
    if (!opened && FOptions.SetAsideDamaged && IsDamaged(FOpenCode) && !(aside = SetDamagedAsideLocked()).empty()) opened = OpenLocked(&error);
    if (hadDb)
      notice = FPath + ": the database file was deleted or replaced; " +
               (kept.empty() ? "the records it held could not be kept: " + why
                             : "the records it held are kept in " + kept);
    if (!aside.empty())
      notice += std::string(notice.empty() ? "" : "; ") + FPath + " is damaged (" + error +
                "); set aside whole as " + aside + " (with its -wal and -shm)";
    if (!opened) {
      for (TPendingAppend* p : batch) p->Error = notice.empty() ? error : notice + "; " + error;
      return;
    }
    if (!aside.empty() || (hadDb && !replaced)) notice += "; a new one was started";
    else if (hadDb) notice += "; the file now there is used";
  }
  int rc = SQLITE_OK;
  auto writeAll = [&](std::vector<TPendingAppend*>& part) {
    TTransaction tx(FDb);
    bool ok = tx.Began();
    for (std::size_t i = 0; ok && i < part.size(); ++i) ok = InsertLocked(*part[i]->Record);
    if (ok) ok = tx.Commit();
    rc = ok ? SQLITE_OK : sqlite3_extended_errcode(FDb);
    const std::string reason = ok ? std::string() : FPath + ": cannot write: " + Reason(FDb);
    for (TPendingAppend* p : part) {
      p->Ok = ok;
      p->Error = ok ? notice : reason;
    }
    return ok;
  };
  if (writeAll(batch)) return;
  // Damaged under us ("database disk image is malformed"): every later
  // record would fail too. The file goes aside whole and the batch goes
  // into a new one.
  if (FOptions.SetAsideDamaged && IsDamaged(rc)) {
    const std::string reason = Reason(FDb);
    CloseLocked();
    const std::string aside = SetDamagedAsideLocked();
    std::string error;
    if (aside.empty() || !OpenLocked(&error)) {
      for (TPendingAppend* p : batch) p->Error = FPath + " is damaged (" + reason + ")" +
                                                 (aside.empty() ? ": it could not be set aside" : "; " + error);
      return;
    }
    notice = FPath + " is damaged (" + reason + "); set aside whole as " + aside +
             " (with its -wal and -shm); a new one was started";
    writeAll(batch);
    return;
  }
  if (batch.size() == 1 || !RecordError(rc)) return;
  for (TPendingAppend* p : batch) {
    std::vector<TPendingAppend*> one{p};
    writeAll(one);
  }
}

bool TSqliteRecordStore::Append(const TUnitRecord& rec, std::string* error,
                                const std::function<bool()>& givenUp) {
  if (FOptions.ReadOnly) {
    SetError(error, FPath, "opened read-only");
    return false;
  }
  // Group commit: the records of workers that report while another write
  // is being flushed wait for it and then go to disk together, so sixteen
  // ports ending at once cost two flushes, not sixteen in a row.
  TPendingAppend mine;
  mine.Record = &rec;
  mine.GivenUp = givenUp;
  mine.Deadline = TClock::now() + std::chrono::milliseconds(FOptions.BusyTimeoutMs);
  std::unique_lock<std::mutex> queue(FQueueMutex);
  FQueue.push_back(&mine);
  // Behind another write: leave at the deadline, or when given up while
  // that write waits for a locked file, unless a writer has taken the record
  // already (it keeps the same bounds).
  while (!mine.Done && FWriting) {
    const bool late = TClock::now() >= mine.Deadline;
    if (!mine.Taken && (late || (FWriterWaits && givenUp && givenUp()))) {
      FQueue.erase(std::find(FQueue.begin(), FQueue.end(), &mine));
      SetError(error, FPath, late ? "cannot write: the database is busy" : "cannot write: the run was stopped");
      return false;
    }
    FQueueCv.wait_for(queue, std::chrono::milliseconds(20));
  }
  if (!mine.Done) {
    FWriting = true;
    std::vector<TPendingAppend*> batch;
    batch.swap(FQueue);
    for (TPendingAppend* p : batch) p->Taken = true;
    queue.unlock();
    {
      std::lock_guard<std::mutex> lock(FMutex);
      WriteBatchLocked(batch);
    }
    queue.lock();
    for (TPendingAppend* p : batch) p->Done = true;
    FWriting = false;
    FQueueCv.notify_all();
  }
  if (error) *error = mine.Error;
  return mine.Ok;
}

bool TSqliteRecordStore::ReadUnitsLocked(const std::string& where, const std::vector<TSqlArg>& args,
                                         const std::function<void(const TUnitRecord&)>& fn, std::string* error) {
  if (!FDb && !OpenLocked(error)) return false;
  sqlite3* db = FDb;
  const std::string sql =
      "SELECT id, record_id, station, station_id, port, socket, serial_no, mac, firmware, start_epoch,"
      " end_epoch, day, total_seconds, passed, fail_code, stopped, " +
      std::string(FVersion >= 4 ? "station_fault" : "''") + " FROM units " + where;
  TStmt units(db, sql.c_str());
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].IsText)
      units.Bind(static_cast<int>(i + 1), args[i].Text);
    else
      units.Bind(static_cast<int>(i + 1), args[i].Int);
  }
  TStmt items(db, "SELECT seq, item, result, elapsed FROM items WHERE unit = ? ORDER BY seq");
  TStmt values(db, "SELECT seq, name, number, text FROM item_values WHERE unit = ? ORDER BY seq, vseq");
  // One read transaction: a record appended meanwhile is either whole or absent.
  Exec(db, "BEGIN");
  int rc = SQLITE_OK;
  while ((rc = units.Step()) == SQLITE_ROW) {
    TUnitRecord r;
    const std::int64_t rowid = units.Int(0);
    r.RecordId = units.Text(1);
    r.Station = units.Text(2);
    r.StationId = units.Text(3);
    r.Port = static_cast<int>(units.Int(4));
    r.Socket = units.Text(5);
    r.SerialNo = units.Text(6);
    r.Mac = units.Text(7);
    r.Firmware = units.Text(8);
    r.StartEpoch = units.Int(9);
    r.EndEpoch = units.Int(10);
    r.Day = units.Text(11);
    r.TotalSeconds = units.Real(12);
    r.Passed = units.Int(13) != 0;
    r.FailCode = units.Text(14);
    r.Stopped = units.Int(15) != 0;
    r.StationFault = units.Text(16);
    items.Reset();
    items.Bind(1, rowid);
    while ((rc = items.Step()) == SQLITE_ROW) {
      TItemRecord it;
      it.Item = items.Text(1);
      it.Result = OutcomeFromText(items.Text(2)).value_or(TItemOutcome::NotRun);
      if (!items.Null(3)) it.ElapsedSeconds = items.Real(3);
      r.Items.push_back(std::move(it));
    }
    if (rc != SQLITE_DONE) break;
    values.Reset();
    values.Bind(1, rowid);
    while ((rc = values.Step()) == SQLITE_ROW) {
      const auto seq = static_cast<std::size_t>(values.Int(0));
      if (seq >= r.Items.size()) continue;
      TMeasuredValue v;
      v.Name = values.Text(1);
      // An older file may hold an infinity: the value is then its text alone.
      if (!values.Null(2) && std::isfinite(values.Real(2))) v.Number = values.Real(2);
      v.Text = values.Text(3);
      r.Items[seq].Values.push_back(std::move(v));
    }
    if (rc != SQLITE_DONE) break;
    fn(r);
  }
  Exec(db, "COMMIT");
  if (rc != SQLITE_DONE) {
    SetError(error, FPath, "cannot read: " + Reason(db));
    return false;
  }
  return true;
}

bool TSqliteRecordStore::ForEach(const TRecordQuery& q, const std::function<void(const TUnitRecord&)>& fn,
                                 std::string* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  std::string where = "WHERE 1";
  std::vector<TSqlArg> args;
  if (q.FromEpoch != 0) {
    where += " AND end_epoch >= ?";
    args.push_back(q.FromEpoch);
  }
  if (q.ToEpoch != 0) {
    where += " AND end_epoch < ?";
    args.push_back(q.ToEpoch);
  }
  where += " ORDER BY end_epoch, id";
  return ReadUnitsLocked(where, args, fn, error);
}

bool TSqliteRecordStore::Unsent(std::size_t limit, std::vector<TUnitRecord>& out, std::string* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  out.clear();
  return ReadUnitsLocked("WHERE id IN (SELECT unit FROM outbox WHERE set_aside IS NULL) ORDER BY id LIMIT ?",
                         {static_cast<std::int64_t>(limit)}, [&](const TUnitRecord& r) { out.push_back(r); },
                         error);
}

bool TSqliteRecordStore::MarkSent(const std::vector<std::string>& recordIds, std::string* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FDb && !OpenLocked(error)) return false;
  TTransaction tx(FDb);
  bool ok = tx.Began();
  TStmt del(FDb, "DELETE FROM outbox WHERE unit = (SELECT id FROM units WHERE record_id = ?)");
  for (std::size_t i = 0; ok && i < recordIds.size(); ++i) {
    del.Reset();
    ok = del.Bind(1, recordIds[i]).Run();
  }
  if (!ok || !tx.Commit()) {
    SetError(error, FPath, "cannot mark records sent: " + Reason(FDb));
    return false;
  }
  return true;
}

bool TSqliteRecordStore::SetAside(const std::string& recordId, const std::string& reason, std::string* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FDb && !OpenLocked(error)) return false;
  TStmt mark(FDb, "UPDATE outbox SET set_aside = ? WHERE unit = (SELECT id FROM units WHERE record_id = ?)");
  if (!mark.Bind(1, reason.empty() ? std::string("refused") : reason).Bind(2, recordId).Run()) {
    SetError(error, FPath, "cannot set a record aside: " + Reason(FDb));
    return false;
  }
  return true;
}

bool TSqliteRecordStore::ForEachSetAside(const std::function<void(const TSetAside&)>& fn, std::string* error) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FDb && !OpenLocked(error)) return false;
  TStmt q(FDb,
          "SELECT u.record_id, u.serial_no, u.port, u.end_utc, o.set_aside FROM outbox o JOIN units u ON u.id = o.unit"
          " WHERE o.set_aside IS NOT NULL ORDER BY u.id");
  int rc = SQLITE_ROW;
  while ((rc = q.Step()) == SQLITE_ROW)
    fn(TSetAside{q.Text(0), q.Text(1), static_cast<int>(q.Int(2)), q.Text(3), q.Text(4)});
  if (rc != SQLITE_DONE) {
    SetError(error, FPath, "cannot read the records set aside: " + Reason(FDb));
    return false;
  }
  return true;
}

bool TSqliteRecordStore::Replaced() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FDb != nullptr && FileReplacedLocked();
}

int TSqliteRecordStore::SchemaVersion() {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FDb) return 0;
  bool ok = false, valid = true;
  const std::int64_t version = StoredVersion(FDb, &ok, &valid);
  // Open refused anything else; a value changed behind the open store is no
  // version either.
  return ok && valid && version <= kKnownVersion ? static_cast<int>(version) : -1;
}

std::int64_t TSqliteRecordStore::Count() {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FDb) return 0;
  TStmt c(FDb, "SELECT count(*) FROM units");
  return c.Step() == SQLITE_ROW ? c.Int(0) : -1;
}

std::int64_t TSqliteRecordStore::UnsentCount() {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FDb) return -1;
  TStmt c(FDb, "SELECT count(*) FROM outbox WHERE set_aside IS NULL");
  return c.Step() == SQLITE_ROW ? c.Int(0) : -1;
}

std::int64_t TSqliteRecordStore::SetAsideCount() {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FDb) return -1;
  TStmt c(FDb, "SELECT count(*) FROM outbox WHERE set_aside IS NOT NULL");
  return c.Step() == SQLITE_ROW ? c.Int(0) : -1;
}

}  // namespace veltora
