/*
 * Answers the report aggregates from unit records held in memory, sorted oldest first by end time.
 * Each query walks every record, keeps those ending in the query's range, and groups or counts
 * them in ordered maps, so callbacks see rows in key order.
 */
#include "records/memory_aggregates.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <tuple>

namespace veltora {

std::string FolderOfStationId(const std::string& stationId) {
  std::string folder = stationId;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string MacKey(const std::string& key) {
  // "0002 5B00 EEFF" or "00:02:5B00EEFF" are not how anyone writes a MAC:
  // either no separator or one between every pair.
  const bool split = key.size() == 17;
  if (key.size() != 12 && !split) return "";
  std::string mac;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    // In split form separators sit at indexes 2, 5, 8, 11 and 14, and ':' and '-' may be mixed.
    if (split && i % 3 == 2) {
      if (c != ':' && c != '-') return "";
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
    // A colon goes before each pair after the first, and digits are upper-cased: "00025b00eeff"
    // gives "00:02:5B:00:EE:FF".
    if (!mac.empty() && (split ? i % 3 == 0 : i % 2 == 0)) mac += ':';
    mac += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return mac;
}

bool InRange(const TRecordQuery& q, std::int64_t endEpoch) {
  // A zero bound leaves that side open. An end exactly at ToEpoch falls outside the range.
  return (q.FromEpoch == 0 || endEpoch >= q.FromEpoch) && (q.ToEpoch == 0 || endEpoch < q.ToEpoch);
}

TMemoryAggregates::TMemoryAggregates(std::vector<TUnitRecord> records, std::string describe)
    : FRecords(std::move(records)), FDescribe(std::move(describe)) {
  std::stable_sort(FRecords.begin(), FRecords.end(),
                   [](const TUnitRecord& a, const TUnitRecord& b) { return a.EndEpoch < b.EndEpoch; });
}

bool TMemoryAggregates::Tallies(const TRecordQuery& q, const std::function<void(const TTallyRow&)>& fn,
                                std::string*) {
  using TKey = std::tuple<std::string, std::string, int, std::string, std::int64_t, TUnitOutcome, std::string>;
  std::map<TKey, TTallyRow> groups;
  for (const TUnitRecord& r : FRecords) {
    if (!InRange(q, r.EndEpoch)) continue;
    TTallyRow row;
    row.Station = r.Station;
    row.Folder = FolderOfStationId(r.StationId);
    row.Port = r.Port;
    row.Day = r.Day;
    // Floor, not truncation: a quarter before 1970 is still a whole quarter.
    row.Quarter = r.Day.empty() ? (r.EndEpoch >= 0 ? r.EndEpoch / 900 : -((-r.EndEpoch + 899) / 900)) : 0;
    row.Outcome = UnitOutcome(r.Passed, r.Stopped, r.FailCode, r.StationFault);
    // Passed and stopped units group under an empty fail code.
    if (row.Outcome == TUnitOutcome::Failed || row.Outcome == TUnitOutcome::StationFault) row.FailCode = r.FailCode;
    TTallyRow& g = groups.try_emplace(TKey{row.Station, row.Folder, row.Port, row.Day, row.Quarter, row.Outcome,
                                           row.FailCode},
                                      row)
                       .first->second;
    // try_emplace seeds the group with its first row. LastEnd tracks the latest end among the
    // group's records.
    if (g.Count == 0 || r.EndEpoch > g.LastEnd) g.LastEnd = r.EndEpoch;
    ++g.Count;
  }
  for (const auto& [key, row] : groups) fn(row);
  return true;
}

bool TMemoryAggregates::MeasureValues(const std::string& name, const TRecordQuery& q,
                                      const std::function<void(double, std::int64_t)>& fn, std::int64_t* notNumeric,
                                      std::string*) {
  std::map<double, std::int64_t> counts;
  std::int64_t odd = 0;
  for (const TUnitRecord& r : FRecords) {
    if (!InRange(q, r.EndEpoch)) continue;
    const TMeasuredValue* v = r.Value(name);
    if (!v) continue;
    if (v->Number && std::isfinite(*v->Number))
      ++counts[*v->Number == 0 ? 0.0 : *v->Number];  // -0.0 and 0.0 are one value
    else
      ++odd;
  }
  if (notNumeric) *notNumeric = odd;
  for (const auto& [value, n] : counts) fn(value, n);
  return true;
}

bool TMemoryAggregates::UnitHistory(const std::string& serialOrMac, const std::function<void(const TUnitRecord&)>& fn,
                                    std::string*) {
  const std::string mac = MacKey(serialOrMac);
  std::vector<const TUnitRecord*> runs;
  for (const TUnitRecord& r : FRecords)
    if ((!serialOrMac.empty() && r.SerialNo == serialOrMac) || (!mac.empty() && r.Mac == mac)) runs.push_back(&r);
  std::stable_sort(runs.begin(), runs.end(), [](const TUnitRecord* a, const TUnitRecord* b) {
    // Ties on end time are broken by RecordId, so the order does not depend on input order.
    return std::tie(a->EndEpoch, a->RecordId) < std::tie(b->EndEpoch, b->RecordId);
  });
  for (const TUnitRecord* r : runs) fn(*r);
  return true;
}

bool TMemoryAggregates::ForEachUnit(const TRecordQuery& q, const std::function<void(const TUnitRecord&)>& fn,
                                    std::string*) {
  for (const TUnitRecord& r : FRecords)
    if (InRange(q, r.EndEpoch)) fn(r);
  return true;
}

bool TMemoryAggregates::ChangeMark(std::string* mark, std::string*) {
  *mark = std::to_string(FRecords.size());
  return true;
}

}  // namespace veltora
