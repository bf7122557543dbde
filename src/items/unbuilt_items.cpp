#include "items/unbuilt_items.h"

#include "engine/station_record.h"

namespace veltora {
namespace {

void Mark(ResultCell& c, const std::string& text) {
  c.Tested = true;
  c.Text = text;
}

// One row per item whose procedure is not built yet. Header titles are
// those the built items print; fail codes are the items' settings.
constexpr TUnbuiltItem kUnbuilt[] = {
    {itRTC, "itRTC", "RTC Test",
     [](const TestSettings& s) { return s.RTC_FailCode; },
     [](TestResults& r, const std::string& t) { Mark(r.Rtc, t); }},
    // The curves measurement has no header, no verdict and no fail-code
    // setting; a fixed code still names it in the log line and the CSV.
    // No EEPROM test and no fail-code setting exist; the fixed code names it.
    {itEEPROM, "itEEPROM", "EEPROM",
     [](const TestSettings&) { return std::string("EEPROM"); },
     nullptr},
    {itSignalCurves, "itSignalCurves", nullptr,
     [](const TestSettings&) { return std::string("SignalCurves"); },
     nullptr},
    {itXTAL, "itXTAL", "XTAL Calibration Test",
     [](const TestSettings& s) { return s.XTAL_FailCode; },
     [](TestResults& r, const std::string& t) { Mark(r.Xtal, t); }},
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
  w.Sync([&w, row, code] {
    if (!w.Pending(row->Item)) return;
    if (row->Title) w.FPortWindow->AppendLog(std::string("[") + row->Title + "]");
    w.FPortWindow->AppendLog("     Fail(" + code + ")!!   " + kNotAvailable);
    if (row->MarkCells) row->MarkCells(w.FResults, kNotAvailable);
    w.FFailCode = code;
    w.FResult = 0;
    w.FItemMask = 0;
    if (w.FPort) w.FPort->Purge(PurgeAll);
  });
}

}  // namespace veltora
