// The line of stations without libpq: every call refuses, saying why, so a
// station whose INI names a line database hands out no number at all.
#include "line/line_database.h"
#include "line/line_tls.h"
#include "line/read_only_role.h"

namespace veltora::line {

namespace {
// The one refusal text that every failing call hands back, through an error pointer, an Error
// field or ReadOnlyRefusal.
constexpr const char* kAbsent = "this station was built without PostgreSQL support (libpq-dev missing)";
void Say(std::string* error) {
  // A null error pointer is allowed; nothing is written then.
  if (error) *error = kAbsent;
}
}  // namespace

// Lets callers find out before building a database object that no call will succeed.
bool LineSupported() { return false; }

std::string ReadOnlyRefusal(const std::string&) { return kAbsent; }
// Empty, because no connection exists whose transport could be warned about.
std::string TlsWarning(const std::string&) { return ""; }

// Without libpq nothing can parse the string the way libpq would: no part of
// it is shown.
std::string MaskedConnInfo(const std::string&) { return "(not shown: this station has no libpq)"; }

// An empty connection type: nothing is ever opened.
struct TLineDatabase::TConn {};

TLineDatabase::TLineDatabase(std::string conninfo, std::string station)
    : FConnInfo(std::move(conninfo)), FStation(std::move(station)) {}
TLineDatabase::~TLineDatabase() = default;
// Always false with the refusal, so callers take their usual not-connected path.
bool TLineDatabase::Connected(std::string* error) { Say(error); return false; }
void TLineDatabase::Drop() {}
bool TLineDatabase::InitSchema(std::string* error) { Say(error); return false; }
bool TLineDatabase::CheckSchema(std::string* error) { Say(error); return false; }
bool TLineDatabase::CheckSchemaLocked(std::string* error, bool* answered) {
  *answered = false;
  Say(error);
  return false;
}
bool TLineDatabase::Grant(const std::string&, bool, std::vector<std::string>*, std::string* error) {
  Say(error);
  return false;
}
bool TLineDatabase::InitRange(const TRangeSpec&, std::string* error) { Say(error); return false; }
// A default TTake whose only set field is the refusal.
TTake TLineDatabase::Take(TKind, int) {
  TTake t;
  t.Error = kAbsent;
  return t;
}
bool TLineDatabase::Confirm(TKind, int, const std::string&, std::string* error) { Say(error); return false; }
bool TLineDatabase::GapLocked(TKind, std::int64_t, const std::string&, std::string* error) { Say(error); return false; }
bool TLineDatabase::GiveUp(TKind, int, const std::string&, const std::string&, std::string* error) { Say(error); return false; }
void TLineDatabase::GiveUpPending(const std::string&) {}
// The cancel flag is still recorded, though no work exists to cancel.
void TLineDatabase::Cancel() { FCancelled = true; }
bool TLineDatabase::Reachable(std::string* error) { Say(error); return false; }
bool TLineDatabase::StandbyWarning(std::string*, std::string* error) { Say(error); return false; }
bool TLineDatabase::DurabilityWarning(std::string*, std::string* error) { Say(error); return false; }
TLedgerAnswer TLineDatabase::RecordNumber(const TNumberUse&, bool) {
  TLedgerAnswer a;
  a.Error = kAbsent;
  return a;
}
// False with no text: this call has no error parameter.
bool TLineDatabase::FlushLateLocked() { return false; }
bool TLineDatabase::ConfirmLocked(TKind, std::int64_t, std::string* error) { Say(error); return false; }
bool TLineDatabase::Report(TKind, TKindReport&, std::string* error) { Say(error); return false; }
bool TLineDatabase::SettleUnconfirmed(TKind, std::int64_t*, std::string* error) { Say(error); return false; }
bool TLineDatabase::OpenNumbersHeld(bool*, std::string* error) { Say(error); return false; }

bool TLineDatabase::SendUnits(const std::vector<TUnitRecord>&, std::size_t* added, std::string* error,
                              std::string* refused) {
  // Both outputs are optional and reset, so a caller never reads a stale count or list.
  if (added) *added = 0;
  if (refused) refused->clear();
  Say(error);
  return false;
}
bool TLineDatabase::ForEachUnit(std::int64_t, std::int64_t, const std::function<void(const TUnitRecord&)>&,
                                std::string* error) {
  Say(error);
  return false;
}
bool TLineDatabase::CountUnits(std::int64_t*, std::string* error) { Say(error); return false; }

std::shared_ptr<TLineDatabase> LineDatabaseFor(const std::string& conninfo, const std::string& station) {
  // A new object on each call; nothing is kept, so the cancel and close functions below have
  // nothing to act on.
  return std::make_shared<TLineDatabase>(conninfo, station);
}
void CancelLineDatabases() {}
void CloseLineDatabases() {}

}  // namespace veltora::line
