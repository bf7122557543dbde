#include "records/station_records.h"

#include <mutex>

#include "station/station_context.h"

namespace veltora {

std::string StationRecordsPath(const TStationContext& station) {
  if (!station.RecordsPath.empty()) return station.RecordsPath;
  std::string dir = station.ProgramDir.empty() ? "." : station.ProgramDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/" + kRecordDbName;
}

std::vector<std::string> RecordUnit(TStationContext& station, const TUnitRecord& rec,
                                    const std::function<bool()>& givenUp) {
  std::vector<std::string> lines;
  std::shared_ptr<IRecordStore> store;
  {
    std::lock_guard<std::mutex> lock(station.RecordsMutex);
    if (!station.Records) {
      std::string error;
      station.Records = TSqliteRecordStore::Open(StationRecordsPath(station), &error);
      if (!station.Records) {
        lines.push_back("Cannot write unit record: " + error + " (the CSV log holds the unit)");
        return lines;
      }
    }
    store = station.Records;
  }
  std::string error;
  try {
    if (!store->Append(rec, &error, givenUp))
      lines.push_back("Cannot write unit record: " + error + " (the CSV log holds the unit)");
    else if (!error.empty())
      lines.push_back("Unit record: " + error);
  } catch (const std::exception& e) {
    lines.push_back(std::string("Cannot write unit record: ") + e.what() + " (the CSV log holds the unit)");
  }
  return lines;
}

}  // namespace veltora
