// Reports computed where the records live. A year of a line is millions of
// units: a report that copied every record into memory would grow with the
// history, so each source answers grouped counts and sorted value counts
// instead, and the report adds those up. Memory then grows with the number
// of stations, slots, days and distinct values, never with the units.
//
// Implementations: TMemoryAggregates (records already read: tests, old
// files), TSqliteAggregates (a station's Veltora.db), TLineAggregates (the
// line's PostgreSQL database).
//
// Every call streams its rows through fn and returns false with *error on a
// read error (fn may have seen some rows).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "records/record_query.h"
#include "records/unit_record.h"
#include "records/unit_tally.h"

namespace veltora {

// The values a report charts. Sources may keep these apart, indexed, as
// each unit's first value of the name.
inline constexpr const char* kReportMeasureNames[] = {"cnr_mean",  "cnr_sigma",  "cold_ttff",
                                                      "hot_ttff",  "tcxo_drift", "tcxo_offset"};

// The units of one group: same station, folder, slot, day, outcome and fail
// code. Folder is the station id without its trailing '/', so one folder is
// one station however it was typed. Day is the record's local day; when a
// record has none, Day is empty and Quarter holds end_epoch / 900 (a local
// day is made of whole quarters in every time zone).
struct TTallyRow {
  std::string Station;
  std::string Folder;
  int Port = 0;
  std::string Day;
  std::int64_t Quarter = 0;
  TUnitOutcome Outcome = TUnitOutcome::Failed;
  std::string FailCode;  // empty unless Outcome is Failed or StationFault
  std::int64_t Count = 0;
  std::int64_t LastEnd = 0;  // the latest end_epoch of the group
};

class IUnitAggregates {
 public:
  virtual ~IUnitAggregates() = default;
  // Where the numbers come from, for headings ("Veltora.db", a masked URL).
  virtual std::string Describe() const = 0;
  // The units that ended in q's range, grouped.
  virtual bool Tallies(const TRecordQuery& q, const std::function<void(const TTallyRow&)>& fn,
                       std::string* error) = 0;
  // The first value named name of each unit that ended in q's range: the
  // finite numbers as (value, how many units) in ascending order of value,
  // and in *notNumeric the count of values that are texts or not finite.
  virtual bool MeasureValues(const std::string& name, const TRecordQuery& q,
                             const std::function<void(double value, std::int64_t count)>& fn,
                             std::int64_t* notNumeric, std::string* error) = 0;
  // Every run of one unit, found by its serial number or its MAC (as
  // stored, "00:02:5B:00:EE:FF"), oldest first, items in run order.
  virtual bool UnitHistory(const std::string& serialOrMac, const std::function<void(const TUnitRecord&)>& fn,
                           std::string* error) = 0;
  // Whole records of q's range, oldest first (an export).
  virtual bool ForEachUnit(const TRecordQuery& q, const std::function<void(const TUnitRecord&)>& fn,
                           std::string* error) = 0;
  // A text that changes whenever a unit is added (a live page polls it).
  virtual bool ChangeMark(std::string* mark, std::string* error) = 0;
};

}  // namespace veltora
