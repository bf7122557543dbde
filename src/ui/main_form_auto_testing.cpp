// TMainForm's one-second timers, which drive auto testing and watch that
// each port window's device is still listed, and the custom ROM load held
// back while runs are active.
#include "ui/main_form.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

#include "ui/child_form.h"

namespace veltora::ui {

// Auto testing (ISettingsHost) --------------------------------------------

void TMainForm::SetAutoTestingChecked(bool checked) {
  Menu("MenuTimer")->menuAction()->setChecked(checked);
  FStation->Context().AutoTesting = checked;
}

bool TMainForm::AutoTestingChecked() const { return Menu("MenuTimer")->menuAction()->isChecked(); }

// Timers ------------------------------------------------------------------

void TMainForm::TimerTimeOutTick() {
  FStation->TimerTimeOutTick();
  CheckPortsPresent();
  // The units per hour fall while the line stands.
  UpdateStationTotals();
}

void TMainForm::CheckPortsPresent() {
  if (FClosing) return;
  const auto windows = PortWindows();
  if (windows.empty()) return;
  std::vector<std::uint16_t> found;
  const std::uint32_t r = FEnumPorts(found);
  if (r != 0 && r != 2) return;  // the list itself failed: nothing is known
  for (TChildForm* c : windows)
    c->SetPortPresent(std::find(found.begin(), found.end(), c->PortNumber()) != found.end());
}

void TMainForm::TimerDLTick() {
  if (FClosing) return;
  FStation->TimerDLTick();
  if (FCusRomPending && !RunsActive()) LoadCustomRomDeferred(FCusRomPendingPath);
}

// Custom ROM, once the runs have ended ------------------------------------

bool TMainForm::RunsActive() const {
  std::size_t slotWorkers = 0;
  for (IPortWindow* w : FStation->PortWindows())
    if (FStation->Worker(w)) ++slotWorkers;
  return !FStation->AllIdle() || FStation->LiveWorkerCount() > slotWorkers;
}

void TMainForm::LoadCustomRomDeferred(const std::string& path) {
  if (RunsActive()) {
    FCusRomPending = true;
    FCusRomPendingPath = path;
    return;
  }
  FCusRomPending = false;
  if (LoadCustomRomNow) LoadCustomRomNow(path);
}

}  // namespace veltora::ui
