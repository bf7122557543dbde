// The password dialogs and the auto testing dialog.
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "config/stored_password.h"
#include "ui/form_timer.h"
#include "ui/password_forms.h"
#include "ui_fixture.h"

using namespace veltora;
using namespace veltora::ui;
using namespace veltora::test;

// Tests for the password dialog, the modify-password dialog and the auto testing dialog. Each
// modal dialog is answered by a callback queued with AnswerNextModal before the call that opens
// it.
class DialogsTest : public QObject {
  Q_OBJECT

  struct TPasswordSetup {
    // The members are declared in this order so the folder exists before State takes its paths
    // from it, and so both forms are made over that State.
    TStationDir Dir;
    TPasswordState State;
    std::unique_ptr<TPasswordfrm> Form;
    std::unique_ptr<TFormModifyPwd> Modify;
    // Stores the given password in the station ini with WritePassword, then builds the forms over
    // it.
    explicit TPasswordSetup(const std::string& password) {
      QVERIFY(WritePassword(Dir.Ini(), password));
      Reopen();
    }
    // A new start of the program: the stored form is read again.
    void Reopen() {
      State.IniPath = Dir.Ini();
      State.DefaultsPath = Dir.Path() + "Veltora.defaults.ini";
      // Form and Modify share one State, so a password changed through Modify is at once the one
      // Form checks.
      Form = std::make_unique<TPasswordfrm>(State);
      Modify = std::make_unique<TFormModifyPwd>(State);
      // This has to follow both make_unique calls, since it takes the pointer to the new Modify
      // dialog.
      Form->SetModifyForm(Modify.get());
    }
    // Queues the answer first, because Form->Ask() blocks in the modal dialog until the answer has
    // run. The answer types the text and then presses Return or OK. The result is what Ask
    // returns: true only when the typed password was accepted.
    bool Ask(const QString& typed, bool useEnter) {
      AnswerNextModal([typed, useEnter](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>("Edit_Password");
        edit->setText(typed);
        if (useEnter) {
          QTest::keyClick(edit, Qt::Key_Return);
        } else {
          w->findChild<QPushButton*>("Btn_OK")->click();
        }
        // A wrong password leaves the dialog open: leave it with Escape.
        if (w->isVisible()) QTest::keyClick(edit, Qt::Key_Escape);
      });
      return Form->Ask();
    }
    // Fills the old, new and check fields, then presses Return in the check field. If the dialog
    // refuses the values and stays open, it is left with Escape so Modify->Ask() returns.
    void Modify3(const QString& oldText, const QString& newText, const QString& chk) {
      AnswerNextModal([=](QWidget* w) {
        w->findChild<QLineEdit*>("EditPasswordOld")->setText(oldText);
        w->findChild<QLineEdit*>("EditPwdNew")->setText(newText);
        auto* chkEdit = w->findChild<QLineEdit*>("EditPwdChk");
        chkEdit->setText(chk);
        QTest::keyClick(chkEdit, Qt::Key_Return);  // Enter in any edit acts as OK
        if (w->isVisible()) QTest::keyClick(chkEdit, Qt::Key_Escape);
      });
      Modify->Ask();
    }
  };

 private slots:
  void PasswordDialogLooksAsSpecified() {
    TPasswordSetup s("Line7");
    QCOMPARE(s.Form->windowTitle(), QString("Password"));
    // Both dialogs cap password entry at 9 characters.
    QCOMPARE(s.Form->Edit_Password->maxLength(), 9);
    QCOMPARE(s.Form->Edit_Password->echoMode(), QLineEdit::Password);
    QCOMPARE(s.Form->Btn_OK->text(), QString("OK"));
    QCOMPARE(s.Form->Btn_Cancel->text(), QString("Cancel"));
    QCOMPARE(s.Form->Button_ModifyPswd->text(), QString("Modify"));
    // The Modify button must not be reachable with Tab: its focus policy lacks the TabFocus bit.
    QVERIFY(!(s.Form->Button_ModifyPswd->focusPolicy() & Qt::TabFocus));
    QCOMPARE(s.Modify->windowTitle(), QString("Modify Password"));
    QCOMPARE(s.Modify->EditPwdChk->maxLength(), 9);
    // VELTORA_UI_SHOTS=<folder> keeps pictures of the dialogs for a look.
    const QString shots = qEnvironmentVariable("VELTORA_UI_SHOTS");
    // Pictures are taken only when the variable names a folder. The auto testing dialog is built
    // from a fresh settings store just for its picture.
    if (!shots.isEmpty()) {
      TSettingsStore settings;
      TFormTimer timer(settings);
      timer.Open();
      s.Form->show();
      s.Modify->show();
      s.Form->grab().save(shots + "/password.png");
      s.Modify->grab().save(shots + "/modify_password.png");
      timer.grab().save(shots + "/auto_testing.png");
    }
  }

  void RightWrongAndCaseDifferentPasswords() {
    TRecordedMessages messages;
    TPasswordSetup s("Line7");
    // Each casing of the stored password is accepted, by OK and by Return alike, and none of them
    // shows a message.
    QVERIFY(s.Ask("Line7", false));
    QVERIFY(s.Ask("LINE7", true));   // letter case is ignored
    QVERIFY(s.Ask("line7", false));
    QVERIFY(messages.Texts.isEmpty());
    // A wrong password returns false and shows "Wrong!!".
    QVERIFY(!s.Ask("Line8", false));
    QCOMPARE(messages.Texts, QStringList{"Wrong!!"});
    // An empty entry is refused too, with a second message.
    QVERIFY(!s.Ask("", true));
    QCOMPARE(messages.Texts.size(), 2);
  }

  // Escape cancels even with the right password typed: Ask and Passed are both false, and no
  // message appears.
  void EscapeCancelsWithoutMessage() {
    TRecordedMessages messages;
    TPasswordSetup s("Line7");
    AnswerNextModal([](QWidget* w) {
      auto* edit = w->findChild<QLineEdit*>("Edit_Password");
      edit->setText("Line7");
      QTest::keyClick(edit, Qt::Key_Escape);
    });
    QVERIFY(!s.Form->Ask());
    QVERIFY(!s.Form->Passed());
    QVERIFY(messages.Texts.isEmpty());
  }

  void ModifyWithWrongOldPasswordChangesNothing() {
    TRecordedMessages messages;
    TPasswordSetup s("Line7");
    // The ini is compared as raw text before and after, so any write at all would show.
    const std::string before = s.Dir.ReadIni();
    s.Modify3("nope", "New1", "New1");
    QCOMPARE(messages.Texts, QStringList{"Old Pwd Wrong !!"});
    QCOMPARE(s.Dir.ReadIni(), before);
    // The stored password still works after the refused change.
    QVERIFY(s.Ask("Line7", false));
  }

  void ModifyWithNewDifferentFromCheckChangesNothing() {
    TRecordedMessages messages;
    TPasswordSetup s("Line7");
    // The old password passes (in another case), but the new and check fields differ, so nothing
    // is stored.
    s.Modify3("line7", "New1", "New2");
    QCOMPARE(messages.Texts, QStringList{"New!=Chk Pwd!!"});
    QVERIFY(s.Ask("Line7", false));
  }

  void ModifiedPasswordWorksAtOnceAndAfterRestart() {
    TRecordedMessages messages;
    TPasswordSetup s("Line7");
    // The old password, and new against check, are both compared ignoring case.
    s.Modify3("LINE7", "Shift2", "SHIFT2");  // new/check compare ignoring case
    QVERIFY(messages.Texts.isEmpty());
    QVERIFY(s.Ask("shift2", false));
    QVERIFY(!s.Ask("Line7", false));
    // The new password is not written to the ini as typed.
    QVERIFY(s.Dir.ReadIni().find("Shift2") == std::string::npos);  // never in clear
    // Reopen rebuilds both forms from the file, so the new password is shown to have been stored
    // and not only held in memory.
    s.Reopen();
    QVERIFY(s.Ask("SHIFT2", true));
  }

  // The operator's path of the report: old password typed, Return pressed
  // with New and Check still empty. Nothing changes, and a message says why.
  void ReturnWithEmptyNewPasswordChangesNothing() {
    // The exact message for an empty new password; each refusal below must show this text.
    const QString empty = "The new password is empty: type it in Password(New) and again in Password(Check).";
    TRecordedMessages messages;
    TPasswordSetup s("Line7");
    const std::string before = s.Dir.ReadIni();
    // Types the old password key by key and presses Return in that field. The dialog must still be
    // open after Return, and Escape then closes it.
    AnswerNextModal([](QWidget* w) {
      auto* old = w->findChild<QLineEdit*>("EditPasswordOld");
      QTest::keyClicks(old, "Line7");
      QTest::keyClick(old, Qt::Key_Return);
      QVERIFY(w->isVisible());
      QTest::keyClick(old, Qt::Key_Escape);
    });
    // Opens the modify dialog modally; the queued answer runs inside it.
    s.Modify->Ask();
    QCOMPARE(messages.Texts, QStringList{empty});
    // Return in every edit, and the OK button, with both new fields empty.
    s.Modify3("Line7", "", "");
    QCOMPARE(messages.Texts, (QStringList{empty, empty}));
    // A check typed without a new password is refused the same way.
    s.Modify3("Line7", "", "Other1");
    QCOMPARE(messages.Texts.size(), 3);
    QCOMPARE(messages.Texts.last(), empty);
    // After the three refusals the ini is unchanged byte for byte.
    QCOMPARE(s.Dir.ReadIni(), before);
    // The empty password stays refused and the old one stays accepted, both now and after Reopen.
    QVERIFY(!s.Ask("", true));
    QVERIFY(s.Ask("Line7", true));
    s.Reopen();
    QVERIFY(!s.Ask("", true));
    QVERIFY(s.Ask("Line7", false));
  }

  // With every field empty, the old-password check comes first, so the message is the wrong-old
  // one rather than the empty-new one.
  void ReturnWithEveryFieldEmptyIsAWrongOldPassword() {
    TRecordedMessages messages;
    TPasswordSetup s("Line7");
    const std::string before = s.Dir.ReadIni();
    s.Modify3("", "", "");
    QCOMPARE(messages.Texts, QStringList{"Old Pwd Wrong !!"});
    QCOMPARE(s.Dir.ReadIni(), before);
  }

  void TimerDialogOpensFromTheSettings() {
    TSettingsStore settings;
    // Seeds type 1 and a 45 s period, which Open must show.
    settings.Update([](TestSettings& t) {
      t.AutoTest_Type = 1;
      t.AutoTest_Timer = 45;
    });
    TFormTimer form(settings);
    QCOMPARE(form.windowTitle(), QString("Auto Testing"));
    // The dialog is at least 240 by 169.
    QVERIFY(form.width() >= 240 && form.height() >= 169);
    form.Open();
    // Type 1 checks "plug in" and disables the period field. Repeat enables it, and plug in
    // disables it again.
    QVERIFY(form.RadioPlug->isChecked());
    QVERIFY(!form.EditTimer->isEnabled());
    QCOMPARE(form.EditTimer->text(), QString("45"));
    form.RadioRepeat->click();
    QVERIFY(form.EditTimer->isEnabled());
    form.RadioPlug->click();
    QVERIFY(!form.EditTimer->isEnabled());
    // Cancel hides the dialog.
    form.BtnCancel->click();
    QVERIFY(!form.isVisible());
  }

  void EnableFromPlugInToRepeatReleasesWaitingWorkers() {
    TSettingsStore settings;
    settings.Update([](TestSettings& t) { t.AutoTest_Type = 1; });
    TFormTimer form(settings);
    bool autoTesting = false;
    int cleared = 0;
    // The two hooks record what Enable and Disable ask of the station.
    form.SetAutoTesting = [&](bool on) { autoTesting = on; };
    form.ClearPlugModes = [&] { ++cleared; };
    form.Open();
    form.RadioRepeat->click();
    form.EditTimer->setText("30");
    // Going from plug in to repeat: auto testing goes on, ClearPlugModes runs once, and type 0
    // with the 30 s period is stored. The dialog then hides.
    form.BtnEnable->click();
    QVERIFY(autoTesting);
    QCOMPARE(cleared, 1);
    QCOMPARE(settings.Get()->AutoTest_Type, 0);
    QCOMPARE(settings.Get()->AutoTest_Timer, 30);
    QVERIFY(!form.isVisible());
    // Repeat -> plug in: workers are left alone until their next run.
    form.Open();
    form.RadioPlug->click();
    form.BtnEnable->click();
    // The count stays at 1: switching to plug in does not clear plug modes.
    QCOMPARE(cleared, 1);
    QCOMPARE(settings.Get()->AutoTest_Type, 1);
    // Disable releases them and keeps mode and period.
    form.Open();
    form.BtnDisable->click();
    QVERIFY(!autoTesting);
    // Disable clears plug modes again (count 2) and leaves both type and period as they were.
    QCOMPARE(cleared, 2);
    QCOMPARE(settings.Get()->AutoTest_Type, 1);
    QCOMPARE(settings.Get()->AutoTest_Timer, 30);
  }

  void RejectedPeriodChangesNothing() {
    TRecordedMessages messages;
    TSettingsStore settings;
    TFormTimer form(settings);
    bool autoTesting = false;
    form.SetAutoTesting = [&](bool on) { autoTesting = on; };
    form.Open();
    form.RadioRepeat->click();
    // A period with a unit is no integer: the error quotes it, auto testing stays off, the dialog
    // stays open, and the period keeps its default of 120.
    form.EditTimer->setText("12s");
    form.BtnEnable->click();
    QCOMPARE(messages.Errors, QStringList{"'12s' is not a valid integer value"});
    QVERIFY(!autoTesting);
    QVERIFY(form.isVisible());
    QCOMPARE(settings.Get()->AutoTest_Timer, 120);
  }

  void PeriodOfNoSecondIsRefusedWithTheFieldMarked() {
    TRecordedMessages messages;
    TSettingsStore settings;
    TFormTimer form(settings);
    bool autoTesting = false;
    form.SetAutoTesting = [&](bool on) { autoTesting = on; };
    form.Open();
    form.RadioRepeat->click();
    // Each value outside 1 to 86400 is refused with the range message. That message becomes the
    // field's tooltip, a style sheet marks the field, and the stored period stays at 120.
    for (const QString typed : {"-1", "0", "86401"}) {
      // selectAll makes the typed keys replace the previous entry instead of adding to it.
      form.EditTimer->selectAll();
      QTest::keyClicks(form.EditTimer, typed);
      QTest::mouseClick(form.BtnEnable, Qt::LeftButton);
      QCOMPARE(messages.Errors.last(),
               QString("AutoTest_Timer takes 1 to 86400 s: '%1' is outside that range.").arg(typed));
      QVERIFY(!autoTesting);
      QVERIFY(form.isVisible());
      QCOMPARE(form.EditTimer->toolTip(), messages.Errors.last());
      QVERIFY(!form.EditTimer->styleSheet().isEmpty());
      QCOMPARE(settings.Get()->AutoTest_Timer, 120);
    }
    // 1, the lower bound, is accepted, and the mark is cleared.
    form.EditTimer->selectAll();
    QTest::keyClicks(form.EditTimer, "1");
    QTest::mouseClick(form.BtnEnable, Qt::LeftButton);
    QVERIFY(autoTesting);
    QCOMPARE(settings.Get()->AutoTest_Timer, 1);
    QVERIFY(form.EditTimer->styleSheet().isEmpty());
  }

  // ParsePeriod only reads the number, so "-5" is accepted here; the range check is made apart
  // from it, as the range test above shows for -1. "$1F" gives 1·16 + 15 = 31 and "0x10" gives 16.
  // Blank text, a leading space and a decimal point are all refused.
  void PeriodTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("decimal") << "120" << true << 120;
    QTest::newRow("signed") << "-5" << true << -5;
    QTest::newRow("hex $") << "$1F" << true << 31;
    QTest::newRow("hex 0x") << "0x10" << true << 16;
    QTest::newRow("blank") << "" << false << 0;
    QTest::newRow("spaces") << " 12" << false << 0;
    QTest::newRow("float") << "1.5" << false << 0;
  }

  void PeriodTexts() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    int v = 0;
    QCOMPARE(ParsePeriod(text, &v), ok);
    // The value is compared only when the parse succeeds.
    if (ok) QCOMPARE(v, value);
  }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
