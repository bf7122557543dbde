// TFormTimer: switches auto testing on and off and chooses its mode
// ("Repeat" every period, or "Plug in and Test") and the period. Modeless,
// created once and hidden. Window thread only.
#pragma once

#include <QDialog>

#include <functional>

#include "config/settings_store.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace veltora::ui {

class TFormTimer : public QDialog {
  Q_OBJECT
 public:
  TFormTimer(TSettingsStore& settings, QWidget* parent = nullptr);

  // The main window's "Auto Testing" check mark (and what runs read of it).
  std::function<void(bool)> SetAutoTesting;
  // Clears FPlugMode of every port window's worker.
  std::function<void()> ClearPlugModes;

  // "Setting": fill from the settings and show modeless.
  void Open();

  QRadioButton* RadioRepeat = nullptr;
  QRadioButton* RadioPlug = nullptr;
  QLineEdit* EditTimer = nullptr;
  QPushButton* BtnEnable = nullptr;
  QPushButton* BtnDisable = nullptr;
  QPushButton* BtnCancel = nullptr;

 public slots:
  void BtnEnableClick();
  void BtnDisableClick();

 private:
  TSettingsStore& FSettings;
};

// Integer text as the period accepts it: optional sign and decimal digits,
// or hexadecimal after "$" or "0x". False for anything else.
bool ParsePeriod(const QString& text, int* value);

}  // namespace veltora::ui
