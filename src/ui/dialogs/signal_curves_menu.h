// What the main window's "Signal Curves" menu does to the settings and to the
// extra dialog: a curve mode adds itSignalCurves and removes the channel
// test, "None" removes itSignalCurves again. The menu's own check marks and
// the TDopplerMsg window stay with the main window.
//
// Thread-safety: window thread only.
#pragma once

#include <string>

#include "config/settings_io.h"
#include "product/item_mask.h"

namespace veltora {

struct TStationContext;
class TFormExtra;

// The item mask after choosing period.
ItemMask SignalCurvesItems(ItemMask mask, TCurvesPeriod period);

// "Please make sure SV 29 is available!"
std::string SignalCurvesNotice(unsigned svid);

// The "Extra Test" menu item is hidden when the product offers exactly the
// basic items.
inline bool ExtraTestMenuVisible(ItemMask available) { return available != 0x305F; }

// Applies the choice: Enable_Test and DopplerEnable in the settings, the
// live SignalCurves and CurvesTenMinutes flags, and for a curve mode the extra dialog's channel box
// (unchecked) and its channel timeout and fail-code fields (disabled; "None"
// enables them again). Returns the notice to show in TDopplerMsg, or "" for
// "None".
std::string ApplySignalCurvesMenu(TCurvesPeriod period, TStationContext& ctx, TFormExtra& extra);

}  // namespace veltora
