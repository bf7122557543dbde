// TMainForm's settings: the password in front of the setting menus, reading
// Veltora.ini at start-up, profiles, and saving Veltora.ini after each change.
#include "ui/main_form.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>

#include <cstdio>

#include "items/drift_log.h"
#include "line/line_database.h"
#include "line/line_tls.h"
#include "platform/shown_text.h"
#include "records/station_records.h"
#include "ui/main_form_parts.h"
#include "ui/messages.h"
#include "ui/password_forms.h"

namespace veltora::ui {
namespace {

const QString kProfileFilter = "ini Files (*.ini);;All Files (*)";

}  // namespace

// The password in front of the setting menus ------------------------------

void TMainForm::VisibleTestClick() {
  QAction* test = Menu("MenuTest")->menuAction();
  QAction* com = Menu("MenuComport")->menuAction();
  QAction* option = Menu("MenuOption")->menuAction();
  if (test->isVisible()) {
    test->setVisible(false);
    com->setVisible(false);
    option->setVisible(false);
    return;
  }
  if (!FPasswordfrm || !FPasswordfrm->Ask()) return;
  setEnabled(true);
  test->setVisible(true);
  com->setVisible(true);
  option->setVisible(true);
}

// Reading the settings at start-up ----------------------------------------

void TMainForm::ApplyOfferedItems() {
  const ItemMask offered = OfferedItems();
  Action("MenuTestExtra")->setVisible(offered != AvailableItems);
  FStatusBar2->setVisible((offered & itCusROM) != 0);
}

void TMainForm::LoadProgramSettings() {
  const TSettingsLoadResult r =
      LoadStartupSettings(IniPath(), Settings(), *this, *FLibrary, FStation->LibraryState());
  ApplyOfferedItems();
  ShowReplacedSettings(IniPath(), r);
  if (!r) ShowError(this, Q(r.Message));
  SyncContextFromSettings();
  Action("MenuFailSound")->setChecked(Settings().Get()->Fail_Sound);
  // Its own thread; what it has to say goes to standard error, never to a
  // widget (and never the connection string's password).
  if (const std::string conninfo = Settings().Get()->Line_Database; !conninfo.empty() && !FForwarder) {
    std::fprintf(stderr, "veltora: line database %s\n", line::MaskedConnInfo(conninfo).c_str());
    if (const std::string tls = line::TlsWarning(conninfo); !tls.empty())
      std::fprintf(stderr, "veltora: WARNING: %s\n", tls.c_str());
    FForwarder = std::make_unique<line::TRecordForwarder>(
        conninfo, StationRecordsPath(FStation->Context()), std::string(),
        [](const std::string& text) { std::fprintf(stderr, "veltora: %s\n", text.c_str()); });
    FForwarder->Start();
  }
}

void TMainForm::ShowReplacedSettings(const std::string& file, const TSettingsLoadResult& result) {
  if (result.Replaced.empty()) {
    FSettingsStatus->clear();
    FSettingsStatus->hide();
    return;
  }
  // Values from a hand-edited file: shown as text.
  for (const TSettingIssue& issue : result.Replaced)
    std::fprintf(stderr, "veltora: %s: %s\n", ShownText(file).c_str(), ShownText(issue.Message).c_str());
  QString text = Q(file) + ": " + QString::number(result.Replaced.size()) +
                 (result.Replaced.size() == 1 ? " value was" : " values were") +
                 " not used as written; the station uses the default instead:";
  for (const TSettingIssue& issue : result.Replaced) text += "\n" + Q(ShownText(issue.Message));
  FSettingsStatus->setTextFormat(Qt::PlainText);
  FSettingsStatus->setText(text);
  FSettingsStatus->show();
}

void TMainForm::SyncContextFromSettings() {
  // What the test dialogs' boxes mirror into the context, as loaded; the
  // dialogs keep them current from then on.
  TStationContext& ctx = FStation->Context();
  const auto s = Settings().Get();
  const ItemMask enabled = static_cast<ItemMask>(s->Enable_Test);
  ctx.ChkDownload = (enabled & itDownload) != 0;
  ctx.ChkDLEnable = (enabled & itCusROM) != 0;
  ctx.ChkChannel = (enabled & itChannel) != 0;
  ctx.SavedNmeaBaud = s->Baudrate_NMEA;
  ctx.AutoSerial = s->Auto_Burn;
}

// Profiles ----------------------------------------------------------------

void TMainForm::MenuLoadProfileClick() {
  TFileDialogRequest r;
  r.Title = "Load Profile";
  r.Filter = kProfileFilter;
  r.Directory = Q(FProgramDir);
  const QString chosen = RunFileDialog(this, r);
  if (chosen.isEmpty()) return;
  // Loading hands files to the download library: never under a download.
  if (RunsActive()) {
    ui::ShowMessage(this, "Runs are active: press \"Stop\" or wait for them to end, then load the profile.");
    return;
  }
  const QString full = QFileInfo(chosen).absoluteFilePath();
  // A profile with a value that cannot be converted changes nothing: the old
  // settings, menus, status bars, library files and dialogs all stay.
  const TSettingsLoadResult res = LoadSettings(full.toStdString(), Settings(), *this, *FLibrary,
                                               FStation->LibraryState(), TLoadFailure::KeepOldSettings);
  if (!res) {
    ShowError(this, Q(res.Message));
    return;
  }
  ShowReplacedSettings(full.toStdString(), res);
  SyncContextFromSettings();
  Action("MenuFailSound")->setChecked(Settings().Get()->Fail_Sound);
  if (OnProfileLoaded) OnProfileLoaded();
  // The replaced values follow the confirmation, so the operator who loaded
  // the profile reads them at once.
  QString loaded = full + " Load!!";
  if (!res.Replaced.empty()) loaded += "\n";
  for (const TSettingIssue& issue : res.Replaced) loaded += "\n" + Q(ShownText(issue.Message));
  ui::ShowMessage(this, loaded);
  // The station now runs on the profile's settings, as it would after a restart.
  SaveProgramSettings();
}

void TMainForm::MenuSaveProfileClick() {
  TFileDialogRequest r;
  r.Kind = TFileDialogKind::Save;
  r.Title = "Save Profile";
  r.Filter = kProfileFilter;
  r.Directory = Q(FProgramDir);
  QString chosen = RunFileDialog(this, r);
  if (chosen.isEmpty()) return;
  const QString full = QFileInfo(chosen).absoluteFilePath();
  std::string error;
  if (!SaveSettings(full.toStdString(), Settings(), *this, OfferedItems(), &error)) {
    ShowError(this, "Cannot save " + full + ": " + Q(error));
    return;
  }
  ui::ShowMessage(this, full + " Save!!");
}

// Veltora.ini -------------------------------------------------------------

void TMainForm::UpdateCaption() {
  // "*" while Veltora.ini lacks a change the operator made; "[Doppler Log]"
  // only while samples really reach the file.
  const bool logging = FStation->Context().DriftLog->IsOpen();
  setWindowTitle((FSettingsUnsaved ? "*" : "") + BaseCaption() + (logging ? "  [Doppler Log]" : ""));
}

bool TMainForm::SaveProgramSettings() {
  std::string error;
  const bool saved = SaveSettings(IniPath(), Settings(), *this, OfferedItems(), &error);
  FSettingsUnsaved = !saved;
  UpdateCaption();
  if (!saved) {
    QString text = "Cannot save " + Q(IniPath()) + ": " + Q(error);
    if (!FClosing) text += "\nThe settings are unsaved (* in the title); the next OK tries again.";
    ShowError(this, text);
  }
  return saved;
}

}  // namespace veltora::ui
