// TMainForm's tallies: every verdict since Connect, the tally line under
// the status bars and the Fail Pareto window.
#include "ui/main_form.h"

#include <QApplication>
#include <QLabel>

#include <algorithm>

#include "ui/child_form.h"

namespace veltora::ui {

QString TMainForm::StationTotalsText() const {
  const int passed = FSession.Passed(), failed = FSession.Failed(), stopped = FSession.Stopped();
  if (passed + failed + stopped == 0) return "Station since Connect: no units tested";
  const QString stoppedText = stopped > 0 ? QString(", %1 stopped").arg(stopped) : QString();
  if (passed + failed == 0) return "Station since Connect: no units judged" + stoppedText;
  return QString("Station since Connect: %1 tested, %2 passed, %3 failed%4, yield %5%, %6 units/h")
      .arg(passed + failed)
      .arg(passed)
      .arg(failed)
      .arg(stoppedText)
      .arg(FSession.YieldPercent(), 0, 'f', 1)
      .arg(FSession.UnitsPerHour(FSessionSeconds()), 0, 'f', 0);
}

void TMainForm::CountVerdict(TChildForm& form) {
  switch (form.LastOutcome()) {
    case TUnitOutcome::Passed: FSession.AddPass(); break;
    case TUnitOutcome::Failed:
    case TUnitOutcome::StationFault:  // the console counts the fail code as it was shown
      FSession.AddFail(form.LastFailCodes().value(0).toStdString());
      if (Settings().Get()->Fail_Sound) {
        ++FFailSounds;
        QApplication::beep();
      }
      break;
    case TUnitOutcome::Stopped: FSession.AddStopped(); break;
  }
  UpdateStationTotals();
}

TParetoWindow* TMainForm::ShowPareto() {
  if (!FPareto) {
    FPareto = new TParetoWindow(FSession, this);
    // At the top right of the port windows' area, clear of the menus and
    // the toolbar the operator needs while it is open.
    const QPoint areaTopRight = FMdi->mapToGlobal(QPoint(FMdi->width(), 0));
    FPareto->move(std::max(areaTopRight.x() - FPareto->width() - 16, mapToGlobal(QPoint(0, 0)).x()),
                  areaTopRight.y() + 16);
  }
  FPareto->show();
  FPareto->raise();
  return FPareto;
}

void TMainForm::UpdateStationTotals() {
  if (FStationTotals) FStationTotals->setText(StationTotalsText());
}

}  // namespace veltora::ui
