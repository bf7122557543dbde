/*
 * Applies a "Signal Curves" period to the item mask, the Doppler setting, the context's live flags
 * and the extra dialog's channel controls, then builds the notice naming the chosen satellite.
 */
#include "ui/dialogs/signal_curves_menu.h"

#include <QCheckBox>

#include "ui/dialogs/form_extra.h"
#include "station/station_context.h"

namespace veltora {

ItemMask SignalCurvesItems(ItemMask mask, TCurvesPeriod period) {
  if (period == TCurvesPeriod::None) return mask & ~static_cast<ItemMask>(itSignalCurves);
  // Example: a mask with itChannel and period TenMinutes gains itSignalCurves and loses itChannel.
  // "None" clears only itSignalCurves and does not restore itChannel.
  return (mask | itSignalCurves) & ~static_cast<ItemMask>(itChannel);
}

std::string SignalCurvesNotice(unsigned svid) {
  return "Please make sure SV " + std::to_string(svid) + " is available!";
}

std::string ApplySignalCurvesMenu(TCurvesPeriod period, TStationContext& ctx, TFormExtra& extra) {
  const bool curves = period != TCurvesPeriod::None;
  unsigned svid = 0;
  ctx.Settings.Update([&](TestSettings& s) {
    s.Enable_Test = static_cast<std::int32_t>(SignalCurvesItems(static_cast<ItemMask>(s.Enable_Test), period));
    s.DopplerEnable = curves ? 1 : 0;
    svid = s.SVid;
  });
  ctx.SignalCurves.store(curves);
  ctx.CurvesTenMinutes.store(period == TCurvesPeriod::TenMinutes);
  if (curves) extra.ChkChannel->setChecked(false);
  extra.SetChannelFieldsEnabled(!curves);
  return curves ? SignalCurvesNotice(svid) : std::string();
}

}  // namespace veltora
