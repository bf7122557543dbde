// "GPS Basic Test" (TFormSuggest): the items every product has and their
// limits. Created once at start and hidden; Open() fills it from the settings
// and shows it modeless; "OK" takes it into the settings.
//
// The dialog works with the extra dialog, which must outlive it: its
// acquisition box enables the extra dialog's channel box, and its "OK" also
// takes that box into the item mask. ChkDownload mirrors its state into the
// station context on every change ("Test" reads it before starting runs).
//
// Thread-safety: window thread only.
#pragma once

#include <QDialog>
#include <array>
#include <functional>

#include "ui/dialogs/dialog_fields.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace veltora {

struct TStationContext;
class TFormExtra;

class TFormSuggest : public QDialog {
  Q_OBJECT

 public:
  TFormSuggest(TStationContext& ctx, TFormExtra& extra, QWidget* parent = nullptr);

  // Menu "Basic Test": fill from the settings (again when already shown), show modeless.
  void Open();
  void Fill();
  // "OK": false (dialog stays open, message shown) when a value does not
  // convert; item bits and values taken before it stay taken.
  bool Take();
  // Item boxes from the settings, as filling does, without touching values.
  // Called by the constructor; the main window calls it after "Load Profile".
  void SyncItemBoxes();

  QString LastError() const { return FLastError; }

  // Shows a conversion error; default: a message box.
  std::function<void(const QString&)> ShowError;
  // After an OK that took every value: the main window saves the settings.
  std::function<void()> Taken;

  // Controls, named as on the form.
  QCheckBox* ChkDownload;
  QLineEdit* EditDownload_FailCode;
  QCheckBox* ChkVersion;
  QLineEdit* EditKVZVersion;
  QLineEdit* EditCustomerVersion;
  QLineEdit* EditProductModelrVersion;
  QLineEdit* EditSDKver;
  QLineEdit* EditTimeout_Version;
  QLineEdit* EditVersion_FailCode;
  QComboBox* CmbSV;
  QCheckBox* ChkAcq;
  QLineEdit* EditAcqTime;
  QLineEdit* EditFailCode_Acq;
  QCheckBox* ChkBitSync;
  QLineEdit* EditBitSync;
  QLineEdit* EditFailCode_BitSync;
  QCheckBox* ChkSignal;
  QLineEdit* EditTimeout_Signal;
  QLineEdit* EditPhaseError;
  QLineEdit* EditPhaseFailCode;
  QLineEdit* EditClockOffset;
  QLineEdit* EditClockDrift;
  QLineEdit* EditTCXOFailCode;
  QLineEdit* EditCNR;
  QLineEdit* EditCNRDev;
  QLineEdit* EditCNRFailCode;
  QCheckBox* CheckBox_05;
  QCheckBox* CheckBox_25;
  QCheckBox* ChkCTTFF;
  QLineEdit* EditColdStart;
  QLineEdit* EditFailCode_CTTFF;
  QCheckBox* CheckGG;
  QCheckBox* ChkReset;
  QLineEdit* EditTimeout_Reset;
  QLineEdit* EditFailCode_Reset;
  QCheckBox* ChkNMEA;
  QComboBox* CmbGLL;
  QComboBox* CmbRMC;
  QComboBox* CmbVTG;
  QComboBox* CmbGSA;
  QComboBox* CmbGSV;
  QComboBox* CmbGGA;
  QComboBox* CmbZDA;
  QComboBox* CmbMCHN;
  QLineEdit* EditTimeout_NMEA;
  QLineEdit* EditFailCode_NMEA;
  QCheckBox* ChkUpdateHz;
  QComboBox* CmbHz;
  QLineEdit* EditTimeout_Hz;
  QLineEdit* EditFailCode_UpdateHz;
  QPushButton* BtnOK;
  QPushButton* BtnCancel;

 public slots:
  void reject() override;  // close box and Escape: the same as "Cancel"

 private:
  void BuildControls();
  void BuildFields();
  void FillItemBoxes(const TestSettings& s);
  void OnAcqToggled(bool on);
  void OnBitSyncToggled(bool on);
  void OnTcxoSpecToggled(QCheckBox* box, bool on);
  void Fail(const TTakeError& error);

  TStationContext& FCtx;
  TFormExtra& FExtra;
  bool FTcxoBusy = false;
  QString FLastError;
  TFieldTable FValues;  // in taking order
};

}  // namespace veltora
