#include "items/unbuilt_items.h"

#include "station/station_record.h"

namespace veltora {
namespace {

// One row per item whose procedure is not built yet. Header titles are
// those the built items print; fail codes are the items' settings.
constexpr TUnbuiltItem kUnbuilt[] = {
    // No EEPROM test and no fail-code setting exist; the fixed code names it.
    {itEEPROM, "itEEPROM", "EEPROM",
     [](const TestSettings&) { return std::string("EEPROM"); },
     nullptr},
};

}  // namespace

std::span<const TUnbuiltItem> UnbuiltItems() { return kUnbuilt; }

const TUnbuiltItem* FindUnbuiltItem(ItemMask item) {
  for (const TUnbuiltItem& row : kUnbuilt)
    if (row.Item == item) return &row;
  return nullptr;
}

void FailUnbuiltItem(TStationRecord& w, ItemMask item) {
  const TUnbuiltItem* row = FindUnbuiltItem(item);
  if (!row) return;
  // Nothing is sent, so nothing may be re-sent or awaited.
  w.FResendable = 0;
  w.FAwaiting = 0;
  const std::string code = row->FailCode(*w.Settings());
  // A verdict: after a Stop it changes nothing, and the port stays the
  // worker's (purged here, never from the window thread).
  bool judged = false;
  const bool ran = w.SyncVerdict([&w, row, code, &judged] {
    if (!w.Pending(row->Item)) return;
    judged = true;
    if (row->Title) w.FPortWindow->AppendLog(std::string("[") + row->Title + "]");
    w.FPortWindow->AppendLog("     Fail(" + code + ")!!   " + kNotAvailable);
    if (row->MarkCells) row->MarkCells(w.FResults, kNotAvailable);
    w.FFailCode = code;
    w.FResult = 0;
    w.FItemMask = 0;
  });
  if (ran && judged && w.FPort) w.FPort->Purge(PurgeAll);
}

}  // namespace veltora
