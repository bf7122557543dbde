// A line of stations on one PostgreSQL database: the database hands out the
// serial numbers and BT MACs of every station of the line, and keeps what
// became of each number.
//
// A number is taken in one transaction that advances the range's next value
// and records the allocation (number, station, slot, time); it is committed
// before the number is returned, so it may go to a module only once the
// database holds it as taken. A crash then leaves a gap, never a reuse.
// Each number ends as one of:
//   - confirmed: the module reported it back as written;
//   - a gap with its cause ("not written": the module did not take it or did
//     not answer, and the slot went on without it);
//   - unconfirmed: taken, but the station never said what became of it (it
//     died, or the database was away at that moment); Check() lists these.
//
// The connection string is libpq's (key=value or a postgresql:// URI); the
// password may come from ~/.pgpass or PGPASSWORD. It is never logged or
// shown as written: MaskedConnInfo() shows what libpq parsed of it.
//
// Rights: the owner of the tables creates and migrates them (`veltora line
// init`, InitSchema) and grants each station role only what a station uses
// (`veltora line grant`, Grant); a station never changes the schema, it
// checks it (CheckSchema) and says when `veltora line init` must run.
//
// Thread-safety: one TLineDatabase serves every worker of a station; each
// call holds its own lock for the call's few statements. Every statement
// binds its values as parameters.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "product/number_ledger.h"
#include "line/line_waits.h"
#include "records/unit_record.h"

namespace veltora::line {

// The options libpq parses from the connection string (key=value form and
// URIs alike), the password's value shown as "*****"; a string libpq cannot
// parse is shown as no part of it (line_conninfo.h).
std::string MaskedConnInfo(const std::string& conninfo);

enum class TKind { Mac, Serial };
const char* KindName(TKind kind);  // "mac", "serial"

// Version 1: the tables; version 2: a range's next value never moves back,
// and only the tables' owner moves it by more than one; version 3: a unit's
// station fault, each unit's first value of the names a report charts
// (veltora_unit_measures), and the indexes the reports read by.
// version 4: the line's ledger of numbers written (veltora_numbers).
inline constexpr int kSchemaVersion = 4;

// A range as `veltora line init` sets it.
struct TRangeSpec {
  TKind Kind = TKind::Mac;
  std::int64_t First = 0;  // the first number handed out (MAC as 48-bit number)
  std::int64_t Last = 0;   // the last allowed (inclusive)
  // Serial numbers: Prefix + Digits(counter, DigitCount, Hex) + Postfix.
  std::string Prefix, Postfix;
  int DigitCount = 0;
  bool Hex = false;
};

enum class TTakeStatus {
  Ok,
  Exhausted,    // the range's next value is beyond its last allowed
  NoRange,      // the database has no range of this kind, no schema of this version, or
                // refuses this role
  Unreachable,  // no connection, or the transaction did not commit
};

struct TTake {
  TTakeStatus Status = TTakeStatus::Unreachable;
  std::int64_t Value = 0;
  std::string Text;   // MAC "00:02:5B:00:EE:FF", or the whole serial number
  std::string Digits; // serial numbers: the counter digits
  std::string Error;  // why, when not Ok (no password in it)
};

struct TKindReport {
  bool HasRange = false;
  std::int64_t First = 0, Next = 0, Last = 0;
  std::int64_t Taken = 0;        // allocation rows
  std::int64_t Confirmed = 0;
  std::map<std::string, std::int64_t> Gaps;  // cause -> count
  std::int64_t Unconfirmed = 0;  // taken, neither confirmed nor a gap
  std::int64_t Missing = 0;      // values in [First, Next) with no allocation row (should be 0)
  std::int64_t ConfirmedGaps = 0;  // both confirmed and recorded as gap (should be 0)
  std::int64_t RepeatedTexts = 0;  // numbers taken whose text an earlier one had (should be 0)
  // Serial numbers: how the range renders its values.
  std::string Prefix, Postfix;
  int DigitCount = 0;
  bool Hex = false;
};

class TLineDatabase {
 public:
  // `station` names this station in the allocation rows (host and folder).
  TLineDatabase(std::string conninfo, std::string station);
  // Closes the connection and nothing more: it may run at static
  // destruction, where nothing may wait on the network. Give pending
  // numbers up before (GiveUpPending), or they stay unconfirmed.
  ~TLineDatabase();
  TLineDatabase(const TLineDatabase&) = delete;
  TLineDatabase& operator=(const TLineDatabase&) = delete;

  const std::string& Station() const { return FStation; }

  // Connects and asks the server for nothing more (a configuration check).
  bool Reachable(std::string* error);
  // What the server's replication leaves at risk: empty when its commits
  // wait for a synchronous standby, else a warning (without one, numbers
  // committed just before a failover are lost and handed out again).
  bool StandbyWarning(std::string* warning, std::string* error);
  // What the server's own settings leave at risk on a crash: fsync,
  // synchronous_commit or full_page_writes off (as the server or the role
  // runs them, whatever this session sets). Empty when none is.
  bool DurabilityWarning(std::string* warning, std::string* error);
  // `veltora line init`, as the owner: creates the tables when absent and
  // migrates an older schema (serialised by an advisory lock). Refuses a
  // schema newer than this program knows.
  bool InitSchema(std::string* error);
  // A station: the schema is there and of this program's version, and the
  // role may read it; else *error says what to run ("veltora line init",
  // "veltora line grant"). Changes nothing.
  bool CheckSchema(std::string* error);
  // `veltora line grant`, as the owner: `role` gets exactly the rights a
  // station uses on the line's tables (readOnly: reading them, for reports
  // and checks), and loses every other right it had on them. Refuses a
  // superuser and the tables' owner. *granted: one line per grant.
  bool Grant(const std::string& role, bool readOnly, std::vector<std::string>* granted, std::string* error);
  // Sets a range. A range that exists keeps its next value when that is
  // beyond `First`: numbers once handed out are never handed out again.
  bool InitRange(const TRangeSpec& range, std::string* error);

  // Takes the next number of `kind` for `slot` (the COM number), committed
  // before it returns. A number this station took earlier for the same
  // slot and kind that was neither confirmed nor given up is recorded as a
  // gap first (the slot went on without it): "written, unit failed" when it
  // went to the module (RecordNumber), else "not written".
  TTake Take(TKind kind, int slot);
  // The module of `slot` reported `text` back: when that is the number the
  // slot took last, it is confirmed. False when it was not pending (a unit's
  // own MAC written back, say) or the database was not reached.
  bool Confirm(TKind kind, int slot, const std::string& text, std::string* error);
  // The slot's pending number `text` did not reach its module: recorded as
  // a gap with `cause`.
  bool GiveUp(TKind kind, int slot, const std::string& text, const std::string& cause, std::string* error);
  // The line's ledger of numbers written (INumberLedger::Record): `use` is
  // committed there before this returns Recorded; Held names the holder.
  // A number the port's slot took is marked as sent to its module.
  TLedgerAnswer RecordNumber(const TNumberUse& use, bool ownNumber);
  // Records every pending number of this station as a gap with `cause`.
  void GiveUpPending(const std::string& cause);
  // Any thread, never blocks: the station stops. The statement in flight
  // ends at once, its connection closed (no cancel request: that would be
  // one more wait on a server that may not answer); every later call fails
  // at once, without the network.
  void Cancel();

  bool Report(TKind kind, TKindReport& report, std::string* error);
  // The taken numbers that are neither confirmed nor gaps: one a passing
  // unit's record carries is confirmed; one a failed unit's record carries
  // becomes a gap "written, unit failed"; one the ledger holds as written,
  // with no record yet, stays (its record is on its way); the rest become
  // gaps "unconfirmed". One transaction. Run when every station is idle.
  // *settled: the gaps recorded.
  bool SettleUnconfirmed(TKind kind, std::int64_t* settled, std::string* error);
  // Whether a station holds numbers open now (taken, neither confirmed nor
  // given up, its session alive). When none does, this session keeps the
  // line's numbers closed to new opens' lock until it ends (settle).
  bool OpenNumbersHeld(bool* held, std::string* error);

  // Unit records, each once: a record whose RecordId the database holds
  // already is skipped, so a batch sent again after a crash between the
  // commit and the sender's "sent" mark adds nothing. One transaction;
  // true when it committed. *added: records new to the database. When the
  // database refused one record for what it holds (a time out of range, a
  // value too long), nothing was sent and *refused is its RecordId: the
  // sender sets it aside and sends the rest.
  bool SendUnits(const std::vector<TUnitRecord>& units, std::size_t* added, std::string* error,
                 std::string* refused = nullptr);
  // The unit records that ended in [fromEpoch, toEpoch) (0 = open end),
  // oldest first, items in run order: `veltora report --line` reads the
  // whole line through it. False on a read error.
  bool ForEachUnit(std::int64_t fromEpoch, std::int64_t toEpoch,
                   const std::function<void(const TUnitRecord&)>& fn, std::string* error);
  // Number of unit records the database holds (tests, bench).
  bool CountUnits(std::int64_t* count, std::string* error);

  // The connection, made (again) when needed. Lock held by the caller.
  struct TConn;

 private:
  bool Connected(std::string* error);
  // CheckSchema with the lock held; *answered: the database answered (the
  // schema is missing, of another version or not readable by this role).
  bool CheckSchemaLocked(std::string* error, bool* answered);
  void Drop();
  bool GapLocked(TKind kind, std::int64_t value, const std::string& cause, std::string* error);

  const std::string FConnInfo;
  const std::string FStation;
  std::atomic<bool> FCancelled{false};
  bool FSchemaChecked = false;  // guarded by FMutex
  // The stop and the "line down" mark every statement's wait obeys.
  TLineWaits FWaits;
  std::mutex FMutex;
  std::unique_ptr<TConn> FConn;
  struct TPending {
    std::int64_t Value;
    std::string Text;
    bool Sent = false;  // put on record as written: the module received it
  };
  std::map<std::pair<int, int>, TPending> FPending;  // (kind, slot) -> taken, not yet confirmed
  // What became of numbers, told while the database was away: sent with
  // the next call that reaches it (a station that dies first leaves them
  // unconfirmed).
  struct TLate {
    TKind Kind;
    std::int64_t Value;
    std::string Cause;  // empty: confirmed
    bool IfTaken = false;  // a gap only where the line holds the allocation
  };
  std::vector<TLate> FLate;
  bool FlushLateLocked();
  void HoldOpenNumbersLocked();
  bool FHoldsOpenLock = false;  // guarded by FMutex
  // Confirm (cause empty) or GiveUp.
  bool Settle(TKind kind, int slot, const std::string& text, const std::string& cause, std::string* error);
  bool ConfirmLocked(TKind kind, std::int64_t value, std::string* error);
  bool GapIfTakenLocked(TKind kind, std::int64_t value, const std::string& cause);
};

// The station's line database for `conninfo`, made once per process and
// connection string (the workers of one station share it).
std::shared_ptr<TLineDatabase> LineDatabaseFor(const std::string& conninfo, const std::string& station);
// The station stops: cancels what every line database of this process has
// in flight and refuses further calls (any thread, never blocks long).
void CancelLineDatabases();
// The station closes with its workers ended: their pending numbers become
// gaps (kStationClosedCause), each database bounded by its statement
// timeout, and the databases are let go.
void CloseLineDatabases();

inline constexpr const char* kStationClosedCause = "station closed before the module confirmed it";
// A gap whose number went to its module; the unit failed before confirming it.
inline constexpr const char* kWrittenUnitFailed = "written, unit failed";
// A Take whose commit the line did not confirm (a warning, no answer in
// time, a stop): the number went to no module.
inline constexpr const char* kCommitNotConfirmedCause = "commit not confirmed";

// `veltora line ...`: init, check, settle. Returns the exit status.
int LineToolMain(int argc, char** argv, int first);

// Whether this build can reach a PostgreSQL server (libpq present).
bool LineSupported();

}  // namespace veltora::line
