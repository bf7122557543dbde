// The line's reports without libpq: every call refuses, saying why.
#include <utility>

#include "line/line_aggregates.h"

namespace veltora::line {

namespace {
constexpr const char* kAbsent = "this program was built without PostgreSQL support (libpq-dev missing)";
// Writes the reason into *error when the caller passed one and always answers false, so each entry
// point below fails the same way.
bool Refuse(std::string* error) {
  if (error) *error = kAbsent;
  return false;
}
}  // namespace

// Empty, because no connection is ever opened in this build.
struct TLineAggregates::TSession {};

TLineAggregates::TLineAggregates(std::string conninfo, TAggregateBounds bounds)
    : FConnInfo(std::move(conninfo)), FBounds(bounds) {}
TLineAggregates::~TLineAggregates() = default;
std::string TLineAggregates::Describe() const { return "(not shown: this program has no libpq)"; }
// Only the flag is set, since no call is ever in flight to end.
void TLineAggregates::Cancel() { FCancelAsked = true; }
// The body is never run.
bool TLineAggregates::Call(const std::function<bool(TSession&, std::string*)>&, std::string* error) {
  return Refuse(error);
}
bool TLineAggregates::Tallies(const TRecordQuery&, const std::function<void(const TTallyRow&)>&, std::string* error) {
  return Refuse(error);
}
bool TLineAggregates::MeasureValues(const std::string&, const TRecordQuery&,
                                    const std::function<void(double, std::int64_t)>&, std::int64_t* notNumeric,
                                    std::string* error) {
  // Zeroed before refusing, so a caller that reads the count after the failure sees 0 and not a
  // stale value.
  if (notNumeric) *notNumeric = 0;
  return Refuse(error);
}
bool TLineAggregates::UnitHistory(const std::string&, const std::function<void(const TUnitRecord&)>&,
                                  std::string* error) {
  return Refuse(error);
}
bool TLineAggregates::ForEachUnit(const TRecordQuery&, const std::function<void(const TUnitRecord&)>&,
                                  std::string* error) {
  return Refuse(error);
}
bool TLineAggregates::ChangeMark(std::string* mark, std::string* error) {
  // Cleared so that a failed call leaves no earlier mark behind for the caller to compare against.
  if (mark) mark->clear();
  return Refuse(error);
}

}  // namespace veltora::line
