// The station's ledger of numbers written, in the record store's file.
#include "records/record_store.h"
#include "records/sqlite_statement.h"

namespace veltora {

using namespace sqlite_store;

// Looks up the single ledger row for (kind, text), which the table's UNIQUE(kind, text) allows at
// most one of. It returns true with *found false when there is no row, and false only on a read
// error. The caller holds FMutex and has an open file at schema 5 or later.
bool TSqliteRecordStore::HolderLocked(TNumberKind kind, const std::string& text, TNumberUse* holder, bool* found,
                                      std::string* error) {
  *found = false;
  TStmt q(FDb, "SELECT station, port, unit, time FROM numbers WHERE kind = ? AND text = ?");
  const int rc = q.Bind(1, std::string(NumberKindName(kind))).Bind(2, text).Step();
  if (rc == SQLITE_DONE) return true;
  if (rc != SQLITE_ROW) {
    SetError(error, FPath, "cannot read the ledger of numbers: " + Reason(FDb));
    return false;
  }
  *found = true;
  holder->Kind = kind;
  holder->Text = text;
  holder->Station = q.Text(0);
  holder->Port = static_cast<int>(q.Int(1));
  holder->Unit = q.Text(2);
  holder->Time = q.Int(3);
  return true;
}

// Claims a number for a unit. The lookup and the insert run in one transaction, so the verdict and
// the write see the same ledger. The result is Own when the number is already held by this unit,
// Held when another unit holds it, and Recorded when it is newly written; on any error only
// a.Error is set.
TLedgerAnswer TSqliteRecordStore::Record(const TNumberUse& use, bool ownNumber) {
  TLedgerAnswer a;
  std::lock_guard<std::mutex> lock(FMutex);
  if (FOptions.ReadOnly) {
    SetError(&a.Error, FPath, "opened read-only");
    return a;
  }
  // A deleted file would forget every number: start again only from a file
  // that is there (a new one holds the units' numbers it was given, none).
  if ((FDb == nullptr || FileReplacedLocked()) && !OpenLocked(&a.Error)) return a;
  if (FVersion < 5) {
    SetError(&a.Error, FPath, "its schema has no ledger of numbers");
    return a;
  }
  TTransaction tx(FDb);
  bool found = false;
  if (!tx.Began()) {
    SetError(&a.Error, FPath, "cannot write the ledger of numbers: " + Reason(FDb));
    return a;
  }
  if (!HolderLocked(use.Kind, use.Text, &a.Holder, &found, &a.Error)) return a;
  if (found) {
    // A caller that calls the number its own gets Own even when the ledger names another unit.
    a.Verdict = ownNumber || a.Holder.Unit == use.Unit ? TLedgerVerdict::Own : TLedgerVerdict::Held;
    return a;
  }
  TStmt ins(FDb, "INSERT INTO numbers(kind, text, station, port, unit, time) VALUES (?,?,?,?,?,?)");
  ins.Bind(1, std::string(NumberKindName(use.Kind))).Bind(2, use.Text).Bind(3, use.Station);
  ins.Bind(4, static_cast<std::int64_t>(use.Port)).Bind(5, use.Unit).Bind(6, use.Time);
  if (!ins.Run() || !tx.Commit()) {
    SetError(&a.Error, FPath, "cannot write the ledger of numbers: " + Reason(FDb));
    return a;
  }
  a.Verdict = TLedgerVerdict::Recorded;
  a.Holder = use;
  return a;
}

// A read-only lookup. Unlike Record, it does not reopen a replaced file.
TLedgerAnswer TSqliteRecordStore::Find(TNumberKind kind, const std::string& text) {
  TLedgerAnswer a;
  std::lock_guard<std::mutex> lock(FMutex);
  if (FDb == nullptr && !OpenLocked(&a.Error)) return a;
  if (FVersion < 5) {
    SetError(&a.Error, FPath, "its schema has no ledger of numbers");
    return a;
  }
  bool found = false;
  if (!HolderLocked(kind, text, &a.Holder, &found, &a.Error)) return a;
  // Recorded here means no unit holds the number, and a.Holder is left unset.
  a.Verdict = found ? TLedgerVerdict::Held : TLedgerVerdict::Recorded;
  return a;
}

}  // namespace veltora
