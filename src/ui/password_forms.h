// TPasswordfrm asks for the settings password before the setting menus are
// shown; TFormModifyPwd changes it. The stored form (a salted hash in the
// program's Veltora.ini) is read once, when the password dialog is created;
// afterwards both dialogs work on the in-memory copy in TPasswordState.
// Window thread only.
#pragma once

#include <QDialog>

#include <string>

#include "config/stored_password.h"

class QLineEdit;
class QPushButton;

namespace veltora::ui {

struct TPasswordState {
  std::string IniPath;       // the program's Veltora.ini
  std::string DefaultsPath;  // Veltora.defaults.ini beside it
  TStoredPassword SettingsPassword;
};

class TFormModifyPwd : public QDialog {
  Q_OBJECT
 public:
  TFormModifyPwd(TPasswordState& state, QWidget* parent = nullptr);
  // Shows the dialog with empty edits, modally.
  int Ask();

  QLineEdit* EditPasswordOld = nullptr;
  QLineEdit* EditPwdNew = nullptr;
  QLineEdit* EditPwdChk = nullptr;
  QPushButton* ButtonCOK = nullptr;
  QPushButton* ButtonCCancel = nullptr;

 public slots:
  void ButtonCOKClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TPasswordState& FState;
};

class TPasswordfrm : public QDialog {
  Q_OBJECT
 public:
  // Reads the stored password (state.IniPath, falling back to the defaults).
  TPasswordfrm(TPasswordState& state, QWidget* parent = nullptr);
  // The modify-password dialog is created after this one.
  void SetModifyForm(TFormModifyPwd* modify) { FModify = modify; }
  // Clears the edit, shows the dialog modally; true for the right password.
  bool Ask();
  bool Passed() const { return FPassed; }

  QLineEdit* Edit_Password = nullptr;
  QPushButton* Btn_OK = nullptr;
  QPushButton* Btn_Cancel = nullptr;
  QPushButton* Button_ModifyPswd = nullptr;

 public slots:
  void BtnOKClick();
  void BtnCancelClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TPasswordState& FState;
  TFormModifyPwd* FModify = nullptr;
  bool FPassed = false;
};

}  // namespace veltora::ui
