// The test settings dialogs as an operator uses them: a number outside the
// range of its setting is refused at "OK" with the field marked and a
// sentence saying why, and the settings keep their value.
#include <QTest>

#include "dialog_fixture.h"

namespace veltora::testing {
namespace {

// One refused entry: the control it is typed into, the text typed, the exact message expected, and
// a check that the setting still holds its value from TestSettings{}.
struct TRangeCase {
  const char* Control;  // object name
  const char* Typed;
  const char* Message;
  std::function<bool(const TestSettings&)> Unchanged;
};

// Types text into a control as the operator does: select all, type.
void TypeInto(QWidget* w, const QString& text) {
  QLineEdit* edit = qobject_cast<QLineEdit*>(w);
  // A combo's typing goes to its line edit. A control that is neither leaves edit null and fails
  // the assert.
  if (auto* combo = qobject_cast<QComboBox*>(w)) edit = combo->lineEdit();
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  edit->selectAll();
  // Backspace deletes the selection, so the new text replaces the old rather than appending to it.
  // keyClicks sends real key events, so the editing signals fire as they do for an operator.
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, text);
}

TEST(SettingsRanges, BasicDialogRefusesValuesOutsideTheirRangeWithTheFieldMarked) {
  // Each message names the setting, its range and unit, and the typed text. "1e9" converts as a
  // float but still falls outside 0 to 99.
  const TRangeCase cases[] = {
      {"EditTimeout_Version", "0", "Version_Timeout takes 1 to 3600 s: '0' is outside that range.",
       [](const TestSettings& s) { return s.Version_Timeout == 5; }},
      {"EditAcqTime", "-5", "AcqTime_Timeout takes 1 to 3600 s: '-5' is outside that range.",
       [](const TestSettings& s) { return s.AcqTime_Timeout == 10; }},
      {"EditCNR", "1e9", "Signal_CNR_Threshold takes 0 to 99 dB-Hz: '1e9' is outside that range.",
       [](const TestSettings& s) { return s.Signal_CNR_Threshold == 40.0f; }},
      {"EditPhaseError", "1.5", "Signal_Phase_Ratio takes 0 to 1: '1.5' is outside that range.",
       [](const TestSettings& s) { return s.Signal_Phase_Ratio == 0.85f; }},
      {"CmbGSV", "11", "NMEA_Freq_GSV takes 0 to 10 per fix: '11' is outside that range.",
       [](const TestSettings& s) { return s.NMEA_Freq_GSV == 1; }},
      {"CmbHz", "0", "Update_Hz takes 1 to 10 Hz: '0' is outside that range.",
       [](const TestSettings& s) { return s.Update_Hz == 1.0f; }},
      {"EditTimeout_Hz", "100000", "Hz_Timeout takes 1 to 3600 s: '100000' is outside that range.",
       [](const TestSettings& s) { return s.Hz_Timeout == 5; }},
  };
  for (const TRangeCase& c : cases) {
    SCOPED_TRACE(c.Control);
    TDialogs d(TestSettings{});
    d.Basic->Open();
    QWidget* w = d.Basic->findChild<QWidget*>(c.Control);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(IsMarkedRefused(w));
    // Before anything is typed, the tooltip states the field's range.
    EXPECT_FALSE(w->toolTip().isEmpty()) << "the field tells its range";
    TypeInto(w, c.Typed);
    EXPECT_TRUE(IsMarkedRefused(w)) << "marked while typing";
    // A mouse click on OK runs the same take as an operator does, rather than calling Take
    // directly.
    QTest::mouseClick(d.Basic->BtnOK, Qt::LeftButton);
    ASSERT_EQ(d.Errors.size(), 1);
    EXPECT_EQ(d.Errors[0].toStdString(), c.Message);
    EXPECT_TRUE(d.Basic->isVisible()) << "the dialog stays open";
    EXPECT_TRUE(IsMarkedRefused(w));
    // After the refusal the tooltip is replaced by the refusal sentence.
    EXPECT_EQ(w->toolTip().toStdString(), c.Message);
    EXPECT_TRUE(c.Unchanged(d.Now()));
  }
}

TEST(SettingsRanges, CorrectingTheMarkedFieldClearsTheMarkAndOkTakesIt) {
  TDialogs d(TestSettings{});
  d.Basic->Open();
  TypeInto(d.Basic->EditTimeout_Version, "0");
  EXPECT_FALSE(d.Basic->Take());
  EXPECT_TRUE(IsMarkedRefused(d.Basic->EditTimeout_Version));
  // Typing a value inside the range clears the mark at once, before OK is pressed.
  TypeInto(d.Basic->EditTimeout_Version, "12");
  EXPECT_FALSE(IsMarkedRefused(d.Basic->EditTimeout_Version));
  QTest::mouseClick(d.Basic->BtnOK, Qt::LeftButton);
  EXPECT_FALSE(d.Basic->isVisible());
  EXPECT_EQ(d.Now().Version_Timeout, 12);
  // A mark never outlives its opening.
  d.Basic->Open();
  TypeInto(d.Basic->EditBitSync, "0");
  EXPECT_TRUE(IsMarkedRefused(d.Basic->EditBitSync));
  d.Basic->BtnCancel->click();
  d.Basic->Open();
  // Open clears a mark left by a cancelled opening.
  EXPECT_FALSE(IsMarkedRefused(d.Basic->EditBitSync));
}

TEST(SettingsRanges, ExtraDialogRefusesATimeoutOfNoSecondOnItsTab) {
  TestSettings s;
  s.Enable_Test = static_cast<std::int32_t>(itXTAL);
  // The XTAL bit is set and the extra items are offered, so the XTAL timeout field is filled and
  // taken.
  TDialogs d(s, AvailableItems | kAllExtraItems);
  d.Extra->Open();
  auto* edit = d.Extra->findChild<QLineEdit*>("EditTimeout_XTAL");
  ASSERT_NE(edit, nullptr);
  edit->setText("0");
  EXPECT_FALSE(d.Extra->Take());
  ASSERT_EQ(d.Errors.size(), 1);
  EXPECT_EQ(d.Errors[0].toStdString(), "XTAL_Timeout takes 1 to 3600 s: '0' is outside that range.");
  EXPECT_TRUE(IsMarkedRefused(edit));
  // The refused take leaves XTAL_Timeout at the 90 the settings held.
  EXPECT_EQ(d.Now().XTAL_Timeout, 90);
}

}  // namespace
}  // namespace veltora::testing
