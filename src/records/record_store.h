// Where unit records are kept, and how they are read back.
//
// IRecordStore takes one record per unit and keeps an outbox of records
// not yet sent on to a line database; IRecordSource reads records back for
// reports. TSqliteRecordStore is the station's own store: one SQLite file
// (by default "Veltora.db" in the station folder) that needs nothing
// installed.
//
// Durability: Append returns only after the record is committed in one
// transaction on disk (WAL journal, synchronous FULL): a power cut after it
// returns keeps the unit. A failed Append leaves nothing half written.
//
// Thread-safety: every method of TSqliteRecordStore may be called from any
// thread; calls are serialized by the store's own mutex (one connection).
// Appends that arrive while another is being flushed are committed together
// in one transaction (group commit); each caller still returns only once
// its own record is durable, with its own result.
// Other processes (`veltora report`, a forwarder) may open the same file at
// the same time: SQLite's locks keep them apart, a writer waits up to
// TSqliteOptions::BusyTimeoutMs for another one. That bound holds for each
// Append as a whole, also for one queued behind a batch, and a given-up
// caller leaves sooner: a locked file never holds a worker longer.
// A failed group commit is retried record by record only when the error
// belongs to a record (a constraint, a value too big); a busy, locked,
// full or failing file fails the whole batch at once.
//
// Errors: methods return false (or an empty result) and put one line of
// text in *error naming the file and SQLite's reason. Nothing throws.
//
// SQL: every statement that carries a value binds it as a parameter; no
// value is ever pasted into SQL text.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "product/number_ledger.h"
#include "records/unit_aggregates.h"
#include "records/unit_record.h"

struct sqlite3;

namespace veltora {


class IRecordSource {
 public:
  virtual ~IRecordSource() = default;
  // Calls fn for each record that ended in the range, oldest first, items in
  // run order. False on a read error (fn may have seen some records).
  virtual bool ForEach(const TRecordQuery& q, const std::function<void(const TUnitRecord&)>& fn,
                       std::string* error) = 0;
  // Where the records come from, for report headings ("Veltora.db", a URL).
  virtual std::string Describe() const = 0;
};

class IRecordStore : public IRecordSource {
 public:
  // Keeps rec durably (fills rec's RecordId in the stored copy when empty)
  // and queues it in the outbox. A record whose RecordId is already stored
  // is not stored twice (true: it is kept). givenUp (any thread may call it)
  // cuts a wait for a busy store short: the caller's run was stopped.
  virtual bool Append(const TUnitRecord& rec, std::string* error,
                      const std::function<bool()>& givenUp = nullptr) = 0;
  // Up to limit records of the outbox, oldest first, each with its RecordId.
  virtual bool Unsent(std::size_t limit, std::vector<TUnitRecord>& out, std::string* error) = 0;
  // Takes these records out of the outbox (unknown ids are ignored).
  virtual bool MarkSent(const std::vector<std::string>& recordIds, std::string* error) = 0;
};

// The schema this program writes. Version 1: units, items, item_values;
// version 2 adds the outbox (filled with every unit already stored);
// version 3 lets a record of the outbox be set aside; version 4 keeps
// station faults and what reports group and chart, indexed; version 5 adds
// the ledger of numbers written.
inline constexpr int kRecordSchemaVersion = 5;
// Default file name in the station folder.
inline constexpr const char* kRecordDbName = "Veltora.db";

// A record of the outbox set aside: the line database refused it.
struct TSetAside {
  std::string RecordId, SerialNo;
  int Port = 0;
  std::string EndUtc;
  std::string Reason;  // the database's answer
};

struct TSqliteOptions {
  int BusyTimeoutMs = 5000;  // how long a write waits for another writer
  // Highest schema version to migrate to; tests make older databases with it.
  int SchemaVersion = kRecordSchemaVersion;
  bool ReadOnly = false;     // reports: never create, migrate or write
  // The station's own writer: a file that is no database (damaged, or
  // another program's) is moved aside whole, named, and a new one started,
  // at open and when a write finds it damaged, rather than refusing every
  // later unit. Readers and the sender leave such a file where it is.
  bool SetAsideDamaged = false;
};

// Also the report's aggregates of the file: grouped and counted in SQL over
// indexes (schema 4), so a report never holds the records. A file of an
// older schema, opened read-only, cannot be migrated: its aggregates are
// counted from its records in memory instead (AggregatesInMemory()).
// Also the station's ledger of numbers written (the table `numbers`, schema
// 5): a record is committed (synchronous FULL) before Record returns.
class TSqliteRecordStore final : public IRecordStore, public IUnitAggregates, public INumberLedger {
 public:
  // Opens (creating when missing, unless read-only) and migrates the file.
  // Null with *error when it cannot be opened, is not a database, or has a
  // newer schema than this program knows.
  static std::unique_ptr<TSqliteRecordStore> Open(const std::string& path, std::string* error,
                                                  const TSqliteOptions& options = {});
  ~TSqliteRecordStore() override;
  TSqliteRecordStore(const TSqliteRecordStore&) = delete;
  TSqliteRecordStore& operator=(const TSqliteRecordStore&) = delete;

  // When the file was deleted or replaced since it was opened, Append starts
  // a new database at the same path and writes there; it returns true and
  // says so in *error (the old records are gone with the old file).
  bool Append(const TUnitRecord& rec, std::string* error,
              const std::function<bool()>& givenUp = nullptr) override;
  bool Unsent(std::size_t limit, std::vector<TUnitRecord>& out, std::string* error) override;
  bool MarkSent(const std::vector<std::string>& recordIds, std::string* error) override;
  // The line database refused this record for what it holds: it stays in
  // the store and in the outbox, with the reason, and Unsent skips it from
  // now on (the rest are sent on).
  bool SetAside(const std::string& recordId, const std::string& reason, std::string* error);
  // The records set aside, oldest first.
  bool ForEachSetAside(const std::function<void(const TSetAside&)>& fn, std::string* error);
  bool ForEach(const TRecordQuery& q, const std::function<void(const TUnitRecord&)>& fn,
               std::string* error) override;
  std::string Describe() const override { return FPath; }

  bool Tallies(const TRecordQuery& q, const std::function<void(const TTallyRow&)>& fn, std::string* error) override;
  bool MeasureValues(const std::string& name, const TRecordQuery& q,
                     const std::function<void(double value, std::int64_t count)>& fn, std::int64_t* notNumeric,
                     std::string* error) override;
  bool UnitHistory(const std::string& serialOrMac, const std::function<void(const TUnitRecord&)>& fn,
                   std::string* error) override;
  bool ForEachUnit(const TRecordQuery& q, const std::function<void(const TUnitRecord&)>& fn,
                   std::string* error) override {
    return ForEach(q, fn, error);
  }
  bool ChangeMark(std::string* mark, std::string* error) override;
  TLedgerAnswer Record(const TNumberUse& use, bool ownNumber) override;
  TLedgerAnswer Find(TNumberKind kind, const std::string& text) override;
  // True when the open file is older than the aggregates need.
  bool AggregatesInMemory();

  const std::string& Path() const { return FPath; }
  // True when the file at Path() was deleted or replaced since this store
  // opened it (a reader then opens it again to see the writer's records).
  bool Replaced();
  // The schema version stored in the file.
  int SchemaVersion();
  // Number of stored units (tests, benchmark).
  std::int64_t Count();
  // Number of records the outbox still has to send (not those set aside);
  // -1 when it cannot be read.
  std::int64_t UnsentCount();
  // Number of records set aside; -1 when it cannot be read.
  std::int64_t SetAsideCount();

 private:
  TSqliteRecordStore(std::string path, TSqliteOptions options);
  bool OpenLocked(std::string* error);
  void CloseLocked();
  bool FileReplacedLocked() const;
  // The records of the file we have open, copied whole beside the path
  // before another file is used there; the copy's path, or "" (with why).
  std::string KeepReplacedLocked(std::string* why);
  // A damaged file moves aside whole (with its -wal and -shm) so that a new
  // one can start; the new name, or "" when it could not be moved.
  std::string SetDamagedAsideLocked();
  struct TSqlArg {
    TSqlArg(std::int64_t v) : Int(v) {}  // NOLINT: an argument reads as its value
    TSqlArg(std::string v) : IsText(true), Text(std::move(v)) {}  // NOLINT
    bool IsText = false;
    std::int64_t Int = 0;
    std::string Text;
  };
  bool ReadUnitsLocked(const std::string& where, const std::vector<TSqlArg>& args,
                       const std::function<void(const TUnitRecord&)>& fn, std::string* error);
  using TClock = std::chrono::steady_clock;
  struct TPendingAppend {
    const TUnitRecord* Record = nullptr;
    std::function<bool()> GivenUp;
    TClock::time_point Deadline;  // the caller's wait ends here
    bool Taken = false;           // in a batch being written; guarded by FQueueMutex
    bool Done = false;
    bool Ok = false;
    std::string Error;
  };
  // SQLite's busy handler: true to wait a little longer.
  static int BusyWait(void* self, int count);
  bool KeepWaitingLocked(int count);
  bool InsertLocked(const TUnitRecord& rec);
  // The ledger's row for (kind, text); *found false when there is none.
  bool HolderLocked(TNumberKind kind, const std::string& text, TNumberUse* holder, bool* found, std::string* error);
  void WriteBatchLocked(std::vector<TPendingAppend*>& batch);

  const std::string FPath;
  const TSqliteOptions FOptions;
  // Appends waiting for the write in progress; the writer takes them all.
  std::mutex FQueueMutex;
  std::condition_variable FQueueCv;
  std::vector<TPendingAppend*> FQueue;  // guarded by FQueueMutex
  bool FWriting = false;                // guarded by FQueueMutex
  std::mutex FMutex;
  sqlite3* FDb = nullptr;           // guarded by FMutex
  int FOpenCode = 0;                // SQLite's code when the last open failed; guarded by FMutex
  std::string FOpenNotice;          // said with the first write: a damaged file set aside at Open
  unsigned long long FDev = 0;      // the file the connection has open; guarded by FMutex
  unsigned long long FIno = 0;
  int FVersion = 0;                 // the open file's schema version; guarded by FMutex
  const std::vector<TPendingAppend*>* FBatch = nullptr;  // being written; guarded by FMutex
  TClock::time_point FBusySince;                        // guarded by FMutex
  std::atomic<bool> FWriterWaits{false};  // the batch's writer waits for a locked file
};

}  // namespace veltora
