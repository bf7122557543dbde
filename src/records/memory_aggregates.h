// The report aggregates over records already in memory: tests, and a
// station file too old to answer them itself. Same answers as the SQL
// sources, row for row.
#pragma once

#include <string>
#include <vector>

#include "records/unit_aggregates.h"

namespace veltora {

class TMemoryAggregates final : public IUnitAggregates {
 public:
  explicit TMemoryAggregates(std::vector<TUnitRecord> records, std::string describe = "records");

  std::string Describe() const override { return FDescribe; }
  bool Tallies(const TRecordQuery& q, const std::function<void(const TTallyRow&)>& fn, std::string* error) override;
  bool MeasureValues(const std::string& name, const TRecordQuery& q,
                     const std::function<void(double value, std::int64_t count)>& fn, std::int64_t* notNumeric,
                     std::string* error) override;
  bool UnitHistory(const std::string& serialOrMac, const std::function<void(const TUnitRecord&)>& fn,
                   std::string* error) override;
  bool ForEachUnit(const TRecordQuery& q, const std::function<void(const TUnitRecord&)>& fn,
                   std::string* error) override;
  bool ChangeMark(std::string* mark, std::string* error) override;

 private:
  std::vector<TUnitRecord> FRecords;  // oldest first
  std::string FDescribe;
};

// The folder of a station id as one station: without its trailing '/'.
std::string FolderOfStationId(const std::string& stationId);
// A key of 12 hex digits, alone or in pairs split by ':' or '-', as the MAC
// text records hold ("00:02:5B:00:EE:FF"); empty when it is none.
std::string MacKey(const std::string& key);
// Whether a record's end lies in q's range.
bool InRange(const TRecordQuery& q, std::int64_t endEpoch);

}  // namespace veltora
