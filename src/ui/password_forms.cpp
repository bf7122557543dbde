/*
 * Two modal dialogs share one TPasswordState by reference. TPasswordfrm loads the stored password
 * when it is constructed and checks the typed text with VerifyPassword. TFormModifyPwd checks the
 * old password, then requires a non-empty new one that matches the check field, ignoring case. It
 * writes that password with WritePassword and only afterwards replaces the in-memory copy, so the
 * next login check uses it. Each dialog filters key events on its own widgets, so Return acts as
 * OK and Escape as cancel. The Modify button does nothing until SetModifyForm has been called.
 */
#include "ui/password_forms.h"

#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

#include "ui/icons.h"
#include "ui/messages.h"

namespace veltora::ui {
namespace {

// The edits truncate input at this many characters, so a longer password can never be typed.
constexpr int kPasswordMaxLength = 9;
const QString kEmptyNewPasswordText =
    "The new password is empty: type it in Password(New) and again in Password(Check).";

QLineEdit* MakePasswordEdit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setMaxLength(kPasswordMaxLength);
  e->setEchoMode(QLineEdit::Password);
  e->setStyleSheet("lineedit-password-character: 42;");  // "*"
  e->setMinimumWidth(140);
  return e;
}

// Different lengths return false before std::equal, which reads as many bytes of b as a has; "abc"
// and "ABC" compare equal.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::toupper(x) == std::toupper(y);
         });
}

// Both the main Return key and the keypad Enter count.
bool IsEnter(QEvent* e) {
  if (e->type() != QEvent::KeyPress) return false;
  const int k = static_cast<QKeyEvent*>(e)->key();
  return k == Qt::Key_Return || k == Qt::Key_Enter;
}

bool IsEscape(QEvent* e) {
  return e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape;
}

}  // namespace

// ---------------------------------------------------------- TFormModifyPwd

TFormModifyPwd::TFormModifyPwd(TPasswordState& state, QWidget* parent)
    : QDialog(parent), FState(state) {
  setObjectName("FormModifyPwd");
  setWindowTitle("Modify Password");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);

  EditPasswordOld = MakePasswordEdit(this, "EditPasswordOld");
  EditPwdNew = MakePasswordEdit(this, "EditPwdNew");
  EditPwdChk = MakePasswordEdit(this, "EditPwdChk");
  auto* form = new QFormLayout;
  form->addRow("Password(Old):", EditPasswordOld);
  form->addRow("Password(New):", EditPwdNew);
  form->addRow("Password(Check):", EditPwdChk);

  ButtonCOK = new QPushButton("OK", this);
  ButtonCOK->setObjectName("ButtonCOK");
  ButtonCCancel = new QPushButton("Cancel", this);
  ButtonCCancel->setObjectName("ButtonCCancel");
  // No button becomes the dialog's default; Return is handled only by eventFilter.
  for (QPushButton* b : {ButtonCOK, ButtonCCancel}) b->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ButtonCOK);
  buttons->addWidget(ButtonCCancel);

  auto* top = new QVBoxLayout(this);
  top->addLayout(form);
  top->addSpacing(6);
  top->addLayout(buttons);
  // The dialog takes its layout's size and cannot be resized.
  top->setSizeConstraint(QLayout::SetFixedSize);

  connect(ButtonCOK, &QPushButton::clicked, this, &TFormModifyPwd::ButtonCOKClick);
  connect(ButtonCCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Return acts as OK with the focus on any of these five widgets, the Cancel button included.
  for (QWidget* w : std::initializer_list<QWidget*>{EditPasswordOld, EditPwdNew, EditPwdChk,
                                                    ButtonCOK, ButtonCCancel})
    w->installEventFilter(this);
}

// All three edits are cleared on every call so an earlier entry is never shown again. The result
// is exec's, Accepted only after a successful write.
int TFormModifyPwd::Ask() {
  EditPasswordOld->clear();
  EditPwdNew->clear();
  EditPwdChk->clear();
  EditPasswordOld->setFocus();
  return exec();
}

// Returning true consumes the key, so the edit or button never sees it.
bool TFormModifyPwd::eventFilter(QObject* watched, QEvent* event) {
  if (IsEnter(event)) {
    ButtonCOKClick();
    return true;
  }
  if (IsEscape(event)) {
    reject();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Checks run in a fixed order: old password, new not empty, new equals check, write. Each failure
// keeps the dialog open.
void TFormModifyPwd::ButtonCOKClick() {
  const std::string oldText = EditPasswordOld->text().toStdString();
  const std::string newText = EditPwdNew->text().toStdString();
  const std::string chkText = EditPwdChk->text().toStdString();
  if (!VerifyPassword(FState.SettingsPassword, oldText)) {
    ShowMessage(this, "Old Pwd Wrong !!");
    // A wrong password is not left for the next try (or the next person).
    EditPasswordOld->clear();
    EditPasswordOld->setFocus();
    return;
  }
  // Return in any edit acts as OK: with the new fields still empty it must
  // not set an empty password.
  if (newText.empty()) {
    ShowMessage(this, kEmptyNewPasswordText);
    EditPwdNew->clear();
    EditPwdChk->clear();
    EditPwdNew->setFocus();
    return;
  }
  // Case is ignored here, but the new text is written exactly as typed in Password(New).
  if (!EqualIgnoringCase(newText, chkText)) {
    ShowMessage(this, "New!=Chk Pwd!!");
    EditPwdNew->clear();
    EditPwdChk->clear();
    EditPwdNew->setFocus();
    return;
  }
  TStoredPassword written;
  // On a failed write the edits and FState stay as they were, so OK can be tried again.
  if (!WritePassword(FState.IniPath, newText, &written)) {
    ShowError(this, QString("Cannot write the password to %1").arg(QString::fromStdString(FState.IniPath)));
    return;
  }
  // The in-memory copy changes only after the file was written, so memory and file agree.
  FState.SettingsPassword = written;
  accept();
}

// ------------------------------------------------------------ TPasswordfrm

TPasswordfrm::TPasswordfrm(TPasswordState& state, QWidget* parent)
    : QDialog(parent), FState(state) {
  setObjectName("Passwordfrm");
  setWindowTitle("Password");
  // Dialog border without border icons.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint);
  setModal(true);
  // Read once here; later changes reach this dialog only through TFormModifyPwd updating FState.
  FState.SettingsPassword = ReadStoredPassword(FState.IniPath, FState.DefaultsPath);

  auto* icon = new QLabel(this);
  icon->setPixmap(AppIcon().pixmap(32, 32));
  auto* prompt = new QLabel("Settings password:", this);
  Edit_Password = MakePasswordEdit(this, "Edit_Password");
  Btn_OK = new QPushButton("OK", this);
  Btn_OK->setObjectName("Btn_OK");
  Btn_Cancel = new QPushButton("Cancel", this);
  Btn_Cancel->setObjectName("Btn_Cancel");
  Button_ModifyPswd = new QPushButton("Modify", this);
  Button_ModifyPswd->setObjectName("Button_ModifyPswd");
  Button_ModifyPswd->setFocusPolicy(Qt::ClickFocus);  // not a tab stop
  for (QPushButton* b : {Btn_OK, Btn_Cancel, Button_ModifyPswd}) b->setAutoDefault(false);

  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  auto* col = new QVBoxLayout;
  col->addWidget(prompt);
  col->addWidget(Edit_Password);
  row->addLayout(col);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button_ModifyPswd);
  buttons->addStretch();
  buttons->addWidget(Btn_OK);
  buttons->addWidget(Btn_Cancel);
  auto* top = new QVBoxLayout(this);
  top->addLayout(row);
  top->addSpacing(6);
  top->addLayout(buttons);
  top->setSizeConstraint(QLayout::SetFixedSize);

  connect(Btn_OK, &QPushButton::clicked, this, &TPasswordfrm::BtnOKClick);
  connect(Btn_Cancel, &QPushButton::clicked, this, &TPasswordfrm::BtnCancelClick);
  // The modify dialog's result is ignored and this dialog stays open; a changed password applies
  // to the next OK.
  connect(Button_ModifyPswd, &QPushButton::clicked, this, [this] {
    if (FModify) FModify->Ask();
  });
  // Only the edit and the Modify button are filtered, so Return on Modify also acts as OK.
  Edit_Password->installEventFilter(this);
  Button_ModifyPswd->installEventFilter(this);
}

// FPassed is reset so an earlier success does not carry over into this call.
bool TPasswordfrm::Ask() {
  Edit_Password->clear();
  FPassed = false;
  // The size is settled before centring, since rect() is used for the offset.
  adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());  // centred on the desktop
  Edit_Password->setFocus();
  // exec's result is ignored: FPassed stays false on every path except a verified OK.
  exec();
  return FPassed;
}

bool TPasswordfrm::eventFilter(QObject* watched, QEvent* event) {
  if (IsEnter(event)) {
    BtnOKClick();
    return true;
  }
  if (IsEscape(event)) {
    BtnCancelClick();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TPasswordfrm::BtnOKClick() {
  if (VerifyPassword(FState.SettingsPassword, Edit_Password->text().toStdString())) {
    FPassed = true;
    accept();
  } else {
    FPassed = false;
    // A wrong password keeps the dialog open with an empty edit for another try.
    ShowMessage(this, "Wrong!!");
    Edit_Password->clear();
    Edit_Password->setFocus();
  }
}

void TPasswordfrm::BtnCancelClick() {
  FPassed = false;
  reject();
}

}  // namespace veltora::ui
