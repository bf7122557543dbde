// "GPS Extra Test" (TFormExtra): the optional items of the product, one tab
// each, and their limits. Created once at start and hidden; Open() fills it
// from the settings and shows it modeless; "OK" takes it into the settings.
//
// The boxes the engine reads live (ChkChannel, ChkDLEnable, Auto_Serial)
// mirror their state into the station context's atomics on every change, so
// no worker ever touches a widget.
//
// Thread-safety: window thread only (like every widget).
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/dialogs/dialog_fields.h"
#include "product/item_mask.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace veltora {

struct TStationContext;

class TFormExtra : public QDialog {
  Q_OBJECT

 public:
  // available: the items the station offers (tabs shown); by default the
  // settings' Offered_Items as they stand now (the set never changes once the
  // start-up load has read it, so create the dialog after that load).
  explicit TFormExtra(TStationContext& ctx, std::optional<ItemMask> available = std::nullopt,
                      QWidget* parent = nullptr);

  // Menu "Extra Test": fill from the settings, show modeless, raise.
  void Open();
  // Filling, steps 1 to 5 (without showing).
  void Fill();
  // "OK": takes everything in order; false (dialog stays open, message shown)
  // when a value does not convert. Values taken before it stay taken.
  bool Take();
  // Sets the item boxes from the settings without other effects; the
  // constructor does this so the live boxes match the loaded settings from
  // the start. The main window calls it again after "Load Profile".
  void SyncItemBoxes();

  // The channel test's timeout and fail-code fields ("Signal Curves" menu).
  void SetChannelFieldsEnabled(bool enabled);

  ItemMask Available() const { return FAvailable; }
  QTabWidget* Pages() const { return PageControl; }
  QString LastError() const { return FLastError; }

  // Hooks into the main window (all optional).
  // Shows a conversion error; default: a message box.
  std::function<void(const QString&)> ShowError;
  // Loads the custom ROM image into the library's custom-ROM handle (every
  // "OK", also for an empty path). The main window must defer it while a
  // download may be using that handle.
  std::function<void(const std::string& path)> LoadCustomRom;
  // Removes the check mark of the "Signal Curves" menu (the channel test was
  // chosen instead). The settings and the live flag are already updated.
  std::function<void()> SignalCurvesCleared;
  // The custom ROM file dialog; returns the chosen file, empty when cancelled.
  std::function<QString(const QString& current)> BrowseCustomRom;
  // After an OK that took every value: the main window saves the settings.
  std::function<void()> Taken;

  // Controls, named as on the form.
  QTabWidget* PageControl;
  QCheckBox* ChkChannel;
  QLineEdit* EditTimeout_Channel;
  QLineEdit* EditFailCode_Channel;
  QCheckBox* ChkHTTFF;
  QLineEdit* EditHotStart;
  QLineEdit* EditFailCode_HTTFF;
  QCheckBox* ChkSerial;
  QLineEdit* EditFlashID;
  QLineEdit* EditTimeout_Serial;
  QLineEdit* EditFailCode_Serial;
  QCheckBox* ChkBT;
  std::array<QLineEdit*, 6> EditMac;   // EditMac1 .. EditMac6, most significant first
  std::array<QLineEdit*, 6> EditMacE;  // EditMacE1 .. EditMacE6
  QLineEdit* EditTimeout_BT;
  QLineEdit* EditFailCode_BT;
  QCheckBox* ChkTestingTime;
  QLineEdit* EditTimeout_TestingTime;
  QLineEdit* EditFailCode_TestingTime;
  QCheckBox* ChkSerialNo;
  QLineEdit* EditPrefix_SerialNo;
  QLineEdit* EditInfix_SerialNo;
  QLineEdit* EditPostfix_SerialNo;
  QCheckBox* ChkHex;
  QCheckBox* Auto_Serial;
  QLineEdit* EditTimeout_SerialNo;
  QLineEdit* EditFailCode_SerialNo;
  QCheckBox* ChkLogger;
  QLineEdit* EditTimeout_Logger;
  QLineEdit* EditFailCode_Logger;
  QCheckBox* ChkGIO;
  QLineEdit* EditRegIO;
  QLineEdit* EditTimeout_GIO;
  QLineEdit* EditFailCode_GIO;
  QCheckBox* ChkDLEnable;
  QLineEdit* EditCusROMPath;
  QPushButton* BtnPath;
  QLabel* LabelCusBaudrate;
  QComboBox* CmbCusBaudrate;
  QLineEdit* EditFailCode_CusROM;
  QCheckBox* ChkDeviceNM;
  QLineEdit* Edit_DeviceName;
  QLineEdit* EditTimeout_DeviceNM;
  QLineEdit* EditFailCode_DeviceNM;
  QCheckBox* ChkXTAL;
  QLineEdit* EditTimeout_XTAL;
  QLineEdit* EditFailCode_XTAL;
  QCheckBox* ChkRTC;
  QLineEdit* EditTimeout_RTC;
  QLineEdit* EditFailCode_RTC;
  QPushButton* BtnOK;
  QPushButton* BtnCancel;

 public slots:
  void reject() override;  // Escape: the same as "Cancel"

 private:
  struct TTab {
    QWidget* Page;
    ItemMask Bit;
    QCheckBox* Box;
  };

  void BuildControls();
  void BuildFields();
  void FillItemBoxes(const TestSettings& s, bool withEffects);
  void ApplyTabVisibility();
  void ClearSignalCurves();
  void Fail(const TTakeError& error);
  void OnOk();
  void OnBrowse();

  TStationContext& FCtx;
  const ItemMask FAvailable;
  bool FShownOnce = false;
  QString FLastError;
  std::vector<TTab> FTabs;
  TFieldTable FValues;        // step 3, table order
  TFieldTable FGioValues;     // step 5
  TFieldTable FCusRomValues;  // step 7
};

}  // namespace veltora
