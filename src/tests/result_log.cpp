#include "tests/result_log.h"

#include <string>

#include "engine/station_record.h"

namespace veltora {

// Closing lines only; the CSV record joins with the result-record work.
void EndOfRunReport(TStationRecord& w) {
  const std::int32_t took = w.Now() - w.FRunStart;
  w.FPortWindow->AppendLog("[Finish]");
  w.FPortWindow->AppendLog("     Take(" + std::to_string(took) + ") secs to test.");
  w.FPortWindow->AppendLog(std::string(48, '*'));
  w.FItemStart = w.Now();
}

}  // namespace veltora
