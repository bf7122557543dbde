/*
 * Resolves the records file path and writes unit records to the station's shared store, keeping
 * failed ones in a bounded waiting list on the station. Each call takes the waiting records out
 * under RecordsMutex, opening the store if none is open, appends them in order, then its own
 * record, and returns readable report lines. Records still unwritten go back ahead of any that
 * other workers queued meanwhile.
 */
#include "records/station_records.h"

#include <iterator>
#include <mutex>

#include "station/station_context.h"

namespace veltora {

std::string StationRecordsPath(const TStationContext& station) {
  if (!station.RecordsPath.empty()) return station.RecordsPath;
  std::string dir = station.ProgramDir.empty() ? "." : station.ProgramDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/" + kRecordDbName;
}

namespace {

// The waiting records, then rec (when given).
std::vector<std::string> Record(TStationContext& station, const TUnitRecord* rec,
                                const std::function<bool()>& givenUp, bool* stored) {
  if (stored) *stored = false;
  std::vector<std::string> lines;
  // Its id before the first try: tried again, it is kept once.
  TUnitRecord own = rec ? *rec : TUnitRecord{};
  if (own.RecordId.empty()) own.RecordId = NewRecordId();
  std::shared_ptr<IRecordStore> store;
  std::vector<TUnitRecord> earlier;
  std::string error;
  {
    std::lock_guard<std::mutex> lock(station.RecordsMutex);
    if (!station.Unstored) station.Unstored = std::make_shared<TUnstoredRecords>();
    // Swapping empties the shared list, so two workers never retry the same record at once, and
    // the file is opened only while the lock is held.
    earlier.swap(station.Unstored->Records);
    if (!station.Records) {
      TSqliteOptions writer;
      writer.SetAsideDamaged = true;
      station.Records = TSqliteRecordStore::Open(StationRecordsPath(station), &error, writer);
    }
    store = station.Records;
  }
  std::vector<TUnitRecord> left;
  std::size_t caughtUp = 0;
  auto append = [&](const TUnitRecord& r, std::string* why) {
    try {
      if (store && store->Append(r, why, givenUp)) return true;
    } catch (const std::exception& e) {
      *why = e.what();
    }
    return false;
  };
  std::string earlierWhy = error;
  for (TUnitRecord& r : earlier) {
    std::string why;
    // Once one earlier record fails, the rest are kept without trying, so their order behind it is
    // preserved.
    if (store && left.empty() && append(r, &why)) {
      ++caughtUp;
    } else {
      if (!why.empty()) earlierWhy = why;
      left.push_back(std::move(r));
    }
  }
  std::string why = error;
  // The caller's record is tried even when earlier ones stayed behind; mine is false when the
  // store could not be opened.
  const bool mine = rec && store && append(own, &why);
  // A write can succeed yet leave a reason in why, which is passed on as a note.
  if (mine && !why.empty()) lines.push_back("Unit record: " + why);
  if (rec && !mine) {
    lines.push_back("Cannot write unit record: " + why);
    left.push_back(std::move(own));
  }
  // Only the catch-up call reports how many are left, since RecordUnit already reported why its
  // own record failed.
  if (!rec && !left.empty())
    lines.push_back(std::to_string(left.size()) + " unit record(s) not written to " + StationRecordsPath(station) +
                    (earlierWhy.empty() ? std::string() : ": " + earlierWhy));
  if (caughtUp > 0)
    lines.push_back(std::to_string(caughtUp) + " unit record(s) written late to " + StationRecordsPath(station));
  if (!left.empty()) {
    std::lock_guard<std::mutex> lock(station.RecordsMutex);
    auto& waiting = station.Unstored->Records;
    // Records that failed meanwhile on other workers stay behind these.
    left.insert(left.end(), std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.end()));
    waiting.swap(left);
    // The oldest records are dropped first: with a limit of N and N+3 waiting, the first three are
    // erased.
    if (waiting.size() > TUnstoredRecords::kMaxUnstored) {
      const std::size_t over = waiting.size() - TUnstoredRecords::kMaxUnstored;
      waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(over));
      lines.push_back(std::to_string(over) + " unit record(s) no longer kept for a later write");
    }
  }
  if (stored) *stored = mine;
  return lines;
}

}  // namespace

std::vector<std::string> RecordUnit(TStationContext& station, const TUnitRecord& rec,
                                    const std::function<bool()>& givenUp, bool* stored) {
  return Record(station, &rec, givenUp, stored);
}

std::vector<std::string> WriteUnstoredRecords(TStationContext& station) {
  return Record(station, nullptr, nullptr, nullptr);
}

std::size_t UnstoredRecordCount(TStationContext& station) {
  std::lock_guard<std::mutex> lock(station.RecordsMutex);
  return station.Unstored ? station.Unstored->Records.size() : 0;
}

}  // namespace veltora
