// The basic test dialog: filling, taking, click rules and conversion errors.
#include <QTest>

#include "dialog_fixture.h"

namespace veltora::testing {
namespace {

// The extra dialog is opened before the basic one and taken after it. If a take wrote back a
// default or a reformatted value for any field of the rich record, ExpectSameSettings would catch
// it. The errors are joined with ';' only so that a failure shows every message.
TEST(FormSuggest, OkWithoutEditsLeavesARichSettingsRecordUnchanged) {
  const TestSettings rich = RichSettings();
  TDialogs d(rich, kEveryItem);
  d.Extra->Open();
  d.Basic->Open();
  ASSERT_TRUE(d.Basic->Take());
  ASSERT_TRUE(d.Extra->Take());
  EXPECT_TRUE(d.Errors.isEmpty()) << d.Errors.join(";").toStdString();
  ExpectSameSettings(d.Now(), rich);
  // A successful take also hides the dialog. The conversion and range tests below expect it to
  // stay visible when a take fails.
  EXPECT_FALSE(d.Basic->isVisible());
}

// A 1366x768 screen less its panel: OK and Cancel stay on screen and the
// groups scroll, every control still in the dialog under its name.
TEST(FormSuggest, FitsASmallScreenWithItsButtonsInSight) {
  TDialogs d(RichSettings(), kEveryItem);
  d.Basic->Open();
  // 700 is the 768-pixel screen height less its panel. Both the size hint and the height after
  // Open must fit within it.
  const QSize hint = d.Basic->sizeHint();
  EXPECT_LE(hint.width(), 1366);
  EXPECT_LE(hint.height(), 700);
  EXPECT_LE(d.Basic->height(), 700);
  // findChild searches all descendants, so a control that now sits inside a scrolling area is
  // still found under its object name.
  for (const char* name : {"BtnOK", "BtnCancel", "ChkDownload", "CmbSV", "CheckBox_25"})
    EXPECT_NE(d.Basic->findChild<QWidget*>(name), nullptr) << name;
  auto* ok = d.Basic->findChild<QWidget*>("BtnOK");
  ASSERT_NE(ok, nullptr);
  // The bottom-right corner of OK is mapped into dialog coordinates and must fall inside the
  // dialog's rect, so the button is not pushed past the bottom edge.
  EXPECT_TRUE(d.Basic->rect().contains(ok->mapTo(d.Basic.get(), ok->rect().bottomRight())));
}

TEST(FormSuggest, ShowsEachValueInItsForm) {
  TDialogs d(RichSettings());
  d.Basic->Open();
  EXPECT_TRUE(d.Basic->isVisible());
  EXPECT_EQ(d.Basic->windowTitle(), "GPS Basic Test");
  // Each field is filled with its own number of decimals: two for the phase error, three for the
  // clock offset, four for the clock drift, and one for the CNR and its deviation.
  EXPECT_EQ(d.Basic->EditPhaseError->text(), "0.85");
  EXPECT_EQ(d.Basic->EditClockOffset->text(), "2.500");
  EXPECT_EQ(d.Basic->EditClockDrift->text(), "7.0000");
  EXPECT_EQ(d.Basic->EditCNR->text(), "38.5");
  EXPECT_EQ(d.Basic->EditCNRDev->text(), "1.5");
  EXPECT_EQ(d.Basic->CmbHz->currentText(), "2.5");
  // The SV combo lists ids starting from 1, so the index is one less than the id: index 11 shows
  // 12, and index 0 (set in the next test) gives SVid 1.
  EXPECT_EQ(d.Basic->CmbSV->currentIndex(), 11);
  EXPECT_EQ(d.Basic->CmbSV->currentText(), "12");
  EXPECT_EQ(d.Basic->CmbZDA->currentText(), "10");
  EXPECT_EQ(d.Basic->EditTimeout_Version->text(), "7");
  EXPECT_EQ(d.Basic->EditKVZVersion->text(), "Ostra_2.1");
  EXPECT_TRUE(d.Basic->CheckGG->isChecked());
  EXPECT_TRUE(d.Basic->CheckBox_25->isChecked());
  EXPECT_FALSE(d.Basic->CheckBox_05->isChecked());
}

TEST(FormSuggest, TakesEditedValuesWithTheirConversions) {
  TDialogs d(TestSettings{});
  d.Basic->Open();
  d.Basic->EditPhaseError->setText("0.9");
  d.Basic->EditClockDrift->setText("6.25");
  // "0x10" is taken as 16, so the integer conversion accepts a hexadecimal prefix.
  d.Basic->EditTimeout_Version->setText("0x10");
  d.Basic->CmbSV->setCurrentIndex(0);
  // The combos are editable, so typed text such as "3" converts even if no listed item matches it.
  d.Basic->CmbHz->setEditText("3");
  d.Basic->CmbGSV->setEditText("7");
  d.Basic->EditSDKver->setText("SDK 9");
  ASSERT_TRUE(d.Basic->Take());
  const TestSettings s = d.Now();
  EXPECT_EQ(s.Signal_Phase_Ratio, 0.9f);
  EXPECT_EQ(s.Signal_TCXO_Drift, 6.25f);
  EXPECT_EQ(s.Version_Timeout, 16);
  EXPECT_EQ(s.SVid, 1);
  EXPECT_EQ(s.Update_Hz, 3.0f);
  EXPECT_EQ(s.NMEA_Freq_GSV, 7);
  EXPECT_EQ(s.Version_SDKver, "SDK 9");
}

// 0.855 is shown with two decimals as 0.86. Taking the untouched field must return the stored
// 0.855, not the 0.86 parsed back from the text.
TEST(FormSuggest, AnUntouchedRoundedValueKeepsItsStoredPrecision) {
  TestSettings s;
  s.Signal_Phase_Ratio = 0.855f;  // shows as 0.86
  TDialogs d(s);
  d.Basic->Open();
  EXPECT_EQ(d.Basic->EditPhaseError->text(), "0.86");
  ASSERT_TRUE(d.Basic->Take());
  EXPECT_EQ(d.Now().Signal_Phase_Ratio, 0.855f);
}

// ---- item boxes and the acquisition chain ----

struct TChainCase {
  // The item bits written into Enable_Test between the two openings. The six flags that follow are
  // the expected box states for those bits.
  ItemMask Mask;
  bool Acq, BitSync, Signal;                    // checked
  bool BitSyncEnabled, SignalEnabled, Channel;  // enabled (Channel: the extra box)
};

TEST(FormSuggest, FillingRunsTheAcquisitionChain) {
  // Bit Sync is checked only under Acquisition, and Signal only under both. Signal is enabled only
  // when Bit Sync is checked, so the Acquisition-plus-Signal row shows Signal cleared. The extra
  // dialog's channel box follows Acquisition alone.
  const TChainCase cases[] = {
      {itAcquisition | itBitSync | itSignal, true, true, true, true, true, true},
      {itAcquisition | itBitSync, true, true, false, true, true, true},
      {itAcquisition, true, false, false, true, false, true},
      {itAcquisition | itSignal, true, false, false, true, false, true},
      {itBitSync | itSignal, false, false, false, false, false, false},
      {0, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    TestSettings s;
    // Start from the opposite state so that stale boxes would show.
    s.Enable_Test = static_cast<std::int32_t>(itAcquisition | itBitSync | itSignal);
    TDialogs d(s, kEveryItem);
    d.Basic->Open();
    // The mask changes between two openings of the same dialogs. The second Open must therefore
    // refill every box rather than keep the all-on state from the first.
    d.Ctx.Settings.Update([&](TestSettings& x) { x.Enable_Test = static_cast<std::int32_t>(c.Mask); });
    d.Basic->Open();
    SCOPED_TRACE(c.Mask);
    EXPECT_EQ(d.Basic->ChkAcq->isChecked(), c.Acq);
    EXPECT_EQ(d.Basic->ChkBitSync->isChecked(), c.BitSync);
    EXPECT_EQ(d.Basic->ChkSignal->isChecked(), c.Signal);
    EXPECT_EQ(d.Basic->ChkBitSync->isEnabled(), c.BitSyncEnabled);
    EXPECT_EQ(d.Basic->ChkSignal->isEnabled(), c.SignalEnabled);
    EXPECT_EQ(d.Extra->ChkChannel->isEnabled(), c.Channel);
  }
}

TEST(FormSuggest, BitSyncWithoutAcquisitionIsClearedByOk) {
  TestSettings s;
  // Without Acquisition, Bit Sync and Signal open unchecked, so the take writes them cleared.
  // Download sits outside the chain and survives.
  s.Enable_Test = static_cast<std::int32_t>(itDownload | itBitSync | itSignal);
  TDialogs d(s);
  d.Basic->Open();
  ASSERT_TRUE(d.Basic->Take());
  EXPECT_EQ(d.Mask(), static_cast<ItemMask>(itDownload));
}

TEST(FormSuggest, ClickingTheChainEnablesAndClearsItsChildren) {
  TestSettings s;
  s.Enable_Test = static_cast<std::int32_t>(itAcquisition | itBitSync | itSignal | itChannel);
  TDialogs d(s, kEveryItem);
  d.Basic->Open();
  ASSERT_TRUE(d.Extra->ChkChannel->isChecked());
  // Ctx.ChkChannel is the engine's view of the extra dialog's channel box, read with load().
  ASSERT_TRUE(d.Ctx.ChkChannel.load());

  // Unchecking Acquisition clears and disables everything beneath it, including the box in the
  // other dialog. The engine's copy follows at once, without any take.
  ClickBox(d.Basic->ChkAcq);  // off
  EXPECT_FALSE(d.Basic->ChkBitSync->isChecked());
  EXPECT_FALSE(d.Basic->ChkBitSync->isEnabled());
  EXPECT_FALSE(d.Basic->ChkSignal->isChecked());
  EXPECT_FALSE(d.Basic->ChkSignal->isEnabled());
  EXPECT_FALSE(d.Extra->ChkChannel->isChecked());
  EXPECT_FALSE(d.Extra->ChkChannel->isEnabled());
  EXPECT_FALSE(d.Ctx.ChkChannel.load()) << "the engine must see the channel box go off";

  // Turning Acquisition back on only re-enables its direct children. Nothing comes back checked,
  // and Signal stays disabled until Bit Sync is checked.
  ClickBox(d.Basic->ChkAcq);  // on
  EXPECT_TRUE(d.Basic->ChkBitSync->isEnabled());
  EXPECT_FALSE(d.Basic->ChkSignal->isEnabled()) << "Signal waits for Bit Sync";
  EXPECT_TRUE(d.Extra->ChkChannel->isEnabled());
  EXPECT_FALSE(d.Extra->ChkChannel->isChecked());

  ClickBox(d.Basic->ChkBitSync);
  EXPECT_TRUE(d.Basic->ChkSignal->isEnabled());
  EXPECT_FALSE(d.Basic->ChkSignal->isChecked());
  ClickBox(d.Basic->ChkSignal);
  // Unchecking Bit Sync clears Signal as well, even though Signal was just checked.
  ClickBox(d.Basic->ChkBitSync);  // off again
  EXPECT_FALSE(d.Basic->ChkSignal->isChecked());
  EXPECT_FALSE(d.Basic->ChkSignal->isEnabled());

  ASSERT_TRUE(d.Basic->Take());
  // After the clicks only Acquisition is left, so the take writes exactly that bit.
  EXPECT_EQ(d.Mask(), static_cast<ItemMask>(itAcquisition));
}

TEST(FormSuggest, OkSetsAndClearsOnlyItsOwnBitsAndTheChannelBox) {
  TestSettings s;
  // HotStart, SignalCurves and GIO are not touched by any box changed here. The expected mask
  // shows they survive the take alongside the new bits.
  s.Enable_Test = static_cast<std::int32_t>(itAcquisition | itHotStart | itSignalCurves | itGIO);
  TDialogs d(s, kEveryItem);
  d.Basic->Open();
  d.Basic->ChkDownload->setChecked(true);
  d.Basic->ChkNMEA->setChecked(true);
  d.Basic->ChkUpdateHz->setChecked(true);
  d.Extra->ChkChannel->setChecked(true);  // checked in the extra dialog, never confirmed there
  ASSERT_TRUE(d.Basic->Take());
  // The channel bit comes from the extra dialog's box but is written by the basic dialog's take.
  EXPECT_EQ(d.Mask(), static_cast<ItemMask>(itDownload | itAcquisition | itNMEA | itUpdateHz | itChannel |
                                            itHotStart | itSignalCurves | itGIO));
}

TEST(FormSuggest, DownloadBoxIsSeenLiveWithoutOk) {
  TestSettings s;
  s.Enable_Test = static_cast<std::int32_t>(itDownload);
  TDialogs d(s);
  // The engine's download flag is set from the loaded settings when the dialogs are built, before
  // any Open.
  EXPECT_TRUE(d.Ctx.ChkDownload.load()) << "boxes start as the loaded settings say";
  d.Basic->Open();
  // click() toggles the box and emits its signals, so the engine sees each change at once.
  d.Basic->ChkDownload->click();
  EXPECT_FALSE(d.Ctx.ChkDownload.load());
  d.Basic->ChkDownload->click();
  EXPECT_TRUE(d.Ctx.ChkDownload.load());
}

// ---- TCXO rating pair ----

TEST(FormSuggest, TcxoRatingShowsTheStoredOffsetAndClicksWriteTheirOwn) {
  // Exactly one of the two rating boxes is checked at any time. Opening shows the stored offset
  // with three decimals. A click instead writes that box's own offset as plain text: "2.5" for
  // 0.5ppm and "4" for 2.0ppm.
  TestSettings s;
  s.TCXO_Drift_Spec = 25;
  s.Signal_TCXO_Offset = 3.0f;
  TDialogs d(s);
  d.Basic->Open();
  EXPECT_TRUE(d.Basic->CheckBox_25->isChecked());
  EXPECT_FALSE(d.Basic->CheckBox_05->isChecked());
  EXPECT_EQ(d.Basic->EditClockOffset->text(), "3.000");

  ClickBox(d.Basic->CheckBox_05);
  EXPECT_TRUE(d.Basic->CheckBox_05->isChecked());
  EXPECT_FALSE(d.Basic->CheckBox_25->isChecked());
  EXPECT_EQ(d.Basic->EditClockOffset->text(), "2.5");

  ClickBox(d.Basic->CheckBox_05);  // unchecking checks the other
  EXPECT_TRUE(d.Basic->CheckBox_25->isChecked());
  EXPECT_FALSE(d.Basic->CheckBox_05->isChecked());
  EXPECT_EQ(d.Basic->EditClockOffset->text(), "4");

  ClickBox(d.Basic->CheckBox_25);
  EXPECT_TRUE(d.Basic->CheckBox_05->isChecked());
  EXPECT_EQ(d.Basic->EditClockOffset->text(), "2.5");

  // This returns to 2.0ppm, so the take stores rating 25 and parses the "4" that the click wrote
  // as offset 4.0.
  ClickBox(d.Basic->CheckBox_25);
  ASSERT_TRUE(d.Basic->Take());
  EXPECT_EQ(d.Now().TCXO_Drift_Spec, 25);
  EXPECT_EQ(d.Now().Signal_TCXO_Offset, 4.0f);
}

TEST(FormSuggest, AnyOtherTcxoRatingShowsHalfPpm) {
  // Ratings 5, 0 and 7 all open with the 0.5ppm box checked, and the take stores 5 for each. Any
  // rating other than 25 therefore comes back as 5.
  for (std::int32_t rating : {5, 0, 7}) {
    TestSettings s;
    s.TCXO_Drift_Spec = rating;
    TDialogs d(s);
    d.Basic->Open();
    EXPECT_TRUE(d.Basic->CheckBox_05->isChecked()) << rating;
    ASSERT_TRUE(d.Basic->Take());
    EXPECT_EQ(d.Now().TCXO_Drift_Spec, 5);
  }
}

// ---- update-rate fail code ----

TEST(FormSuggest, UpdateRateFailCodeKeepsItsOwnTextAcrossOpenings) {
  TDialogs d(TestSettings{});
  // The settings hold the dialog's own fail-code text from construction, before any Open or take.
  EXPECT_EQ(d.Now().UpdateHz_FailCode, "UpdateHz") << "the dialog's text before it was ever confirmed";
  d.Basic->Open();
  EXPECT_EQ(d.Basic->EditFailCode_UpdateHz->text(), "UpdateHz");
  ASSERT_TRUE(d.Basic->Take());
  EXPECT_EQ(d.Now().UpdateHz_FailCode, "UpdateHz");

  // Changing the setting from outside must not reach the field, because the next Open leaves it
  // alone.
  d.Ctx.Settings.Update([](TestSettings& s) { s.UpdateHz_FailCode = "Other"; });
  d.Basic->Open();
  EXPECT_EQ(d.Basic->EditFailCode_UpdateHz->text(), "UpdateHz") << "never filled from the settings";
  d.Basic->EditFailCode_UpdateHz->setText("UHZ");
  // Cancel does not restore this field. The typed "UHZ" survives to the next opening, unlike the
  // fields in the cancel test below.
  d.Basic->BtnCancel->click();
  d.Basic->Open();
  EXPECT_EQ(d.Basic->EditFailCode_UpdateHz->text(), "UHZ");
  ASSERT_TRUE(d.Basic->Take());
  EXPECT_EQ(d.Now().UpdateHz_FailCode, "UHZ");
}

TEST(FormSuggest, CancelTakesNothingAndTheNextOpeningRefills) {
  const TestSettings rich = RichSettings();
  TDialogs d(rich);
  d.Basic->Open();
  d.Basic->EditKVZVersion->setText("typed");
  d.Basic->ChkVersion->setChecked(false);
  // Both a typed edit and an unchecked box must be undone by the refill at the next Open. Cancel
  // itself writes nothing to the settings.
  d.Basic->BtnCancel->click();
  EXPECT_FALSE(d.Basic->isVisible());
  ExpectSameSettings(d.Now(), rich);
  EXPECT_EQ(d.Basic->EditKVZVersion->text(), "typed") << "kept until the next opening";
  d.Basic->Open();
  EXPECT_EQ(d.Basic->EditKVZVersion->text(), "Ostra_2.1");
  EXPECT_TRUE(d.Basic->ChkVersion->isChecked());
}

TEST(FormSuggest, CloseBoxIsCancel) {
  const TestSettings rich = RichSettings();
  TDialogs d(rich);
  d.Basic->Open();
  d.Basic->EditKVZVersion->setText("typed");
  // Closing the window must take the same path as Cancel: the dialog is hidden and nothing is
  // written.
  d.Basic->close();
  EXPECT_FALSE(d.Basic->isVisible());
  ExpectSameSettings(d.Now(), rich);
}

// ---- conversion errors ----

struct TFailCase {
  // The object name is looked up with findChild, so one table covers both line edits and combos.
  const char* Control;  // object name
  const char* Text;
  const char* Message;
};

TEST(FormSuggest, ANumberThatDoesNotConvertStopsOkAtThatField) {
  // The rejected inputs include a comma decimal, a unit suffix, a dangling exponent and empty
  // text. Each yields one message of the form "'<text>' is not a valid integer value" or "...
  // floating point value".
  const TFailCase cases[] = {
      {"EditTimeout_Version", "abc", "'abc' is not a valid integer value"},
      {"EditAcqTime", "", "'' is not a valid integer value"},
      {"EditPhaseError", "0,85", "'0,85' is not a valid floating point value"},
      {"EditClockOffset", "2.5ppm", "'2.5ppm' is not a valid floating point value"},
      {"EditCNR", "1e", "'1e' is not a valid floating point value"},
      {"CmbGSV", "x", "'x' is not a valid integer value"},
      {"CmbHz", "fast", "'fast' is not a valid floating point value"},
      {"EditTimeout_Hz", "5s", "'5s' is not a valid integer value"},
      {"CmbSV", "", "'' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Control);
    TestSettings s;
    // NMEA starts checked, so unchecking it below is a change that the take has to write.
    s.Enable_Test = static_cast<std::int32_t>(itNMEA);
    TDialogs d(s);
    d.Basic->Open();
    // Before every numeric field in taking order: the item bits and the first text.
    d.Basic->ChkNMEA->setChecked(false);
    d.Basic->ChkReset->setChecked(true);
    d.Basic->EditDownload_FailCode->setText("taken");
    // After every one of them: the last field.
    d.Basic->EditTimeout_Hz->setText(std::string(c.Control) == "EditTimeout_Hz" ? c.Text : "77");
    QWidget* w = d.Basic->findChild<QWidget*>(c.Control);
    ASSERT_NE(w, nullptr);
    // Only the cast matching the control's type succeeds. setEditText writes into an editable
    // combo's line edit.
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(c.Text);
    if (auto* cb = qobject_cast<QComboBox*>(w)) cb->setEditText(c.Text);

    EXPECT_FALSE(d.Basic->Take());
    ASSERT_EQ(d.Errors.size(), 1);
    EXPECT_EQ(d.Errors[0].toStdString(), c.Message);
    EXPECT_TRUE(d.Basic->isVisible()) << "the dialog stays open";
    EXPECT_EQ(d.Mask(), static_cast<ItemMask>(itReset)) << "item bits are taken first";
    EXPECT_EQ(d.Now().FlashDownload_FailCode, "taken");
    EXPECT_EQ(d.Now().Hz_Timeout, 5) << "fields after the failing one are not taken";
  }
}

TEST(FormSuggest, SvIdOutsideTheSatellitesOpensEmptyAndStopsOk) {
  // 0 and 33 lie outside 1 to 32, and 255 is the largest uint8. Each opens with no item selected
  // and empty text, so OK fails as it does for an empty field.
  for (int sv : {0, 33, 255}) {
    TestSettings s;
    s.SVid = static_cast<std::uint8_t>(sv);
    TDialogs d(s);
    d.Basic->Open();
    EXPECT_EQ(d.Basic->CmbSV->currentIndex(), -1) << sv;
    EXPECT_EQ(d.Basic->CmbSV->currentText(), "") << sv;
    EXPECT_FALSE(d.Basic->Take());
    EXPECT_EQ(d.Basic->LastError(), "'' is not a valid integer value");
  }
}

TEST(FormSuggest, TypedSvIdThatNamesNoSatelliteIsRefusedNotCut) {
  TDialogs d(TestSettings{});
  d.Basic->Open();
  // 285 is refused with a message naming the 1 to 32 range rather than being stored cut down to 8
  // bits.
  d.Basic->CmbSV->setEditText("285");  // would be 29 in 8 bits
  EXPECT_FALSE(d.Basic->Take());
  EXPECT_EQ(d.Basic->LastError(), "'285' is not a valid SV id (1 to 32)");
  // After a refusal the same opening accepts a corrected value without being reopened.
  d.Basic->CmbSV->setEditText("31");
  EXPECT_TRUE(d.Basic->Take());
  EXPECT_EQ(d.Now().SVid, 31);
}

TEST(FormSuggest, CorrectingTheFieldLetsOkFinish) {
  TDialogs d(TestSettings{});
  d.Basic->Open();
  d.Basic->EditBitSync->setText("five");
  // A failed take leaves the dialog open. The second take then succeeds and hides it.
  EXPECT_FALSE(d.Basic->Take());
  d.Basic->EditBitSync->setText("5");
  EXPECT_TRUE(d.Basic->Take());
  EXPECT_FALSE(d.Basic->isVisible());
}

TEST(FormSuggest, ControlsCarryTheirFormNamesAndCaptions) {
  TDialogs d(TestSettings{});
  const std::pair<const char*, const char*> boxes[] = {
      {"ChkDownload", "Download Enable"}, {"ChkVersion", "Test Enable"}, {"ChkAcq", "Test Enable"},
      {"ChkBitSync", "Test Enable"},      {"ChkSignal", "Test Enable"},  {"ChkCTTFF", "Test Enable"},
      {"ChkReset", "Test Enable"},        {"ChkNMEA", "Test Enable"},    {"ChkUpdateHz", "Test Enable"},
      {"CheckBox_05", "0.5ppm"},          {"CheckBox_25", "2.0ppm"},     {"CheckGG", "GLONASS(Fix condition)"}};
  for (const auto& [name, caption] : boxes) {
    auto* box = d.Basic->findChild<QCheckBox*>(name);
    ASSERT_NE(box, nullptr) << name;
    EXPECT_EQ(box->text().toStdString(), caption) << name;
  }
  for (const char* name : {"EditDownload_FailCode", "EditKVZVersion", "EditCustomerVersion", "EditProductModelrVersion",
                           "EditSDKver", "EditTimeout_Version", "EditVersion_FailCode", "EditAcqTime",
                           "EditFailCode_Acq", "EditBitSync", "EditFailCode_BitSync", "EditTimeout_Signal",
                           "EditPhaseError", "EditPhaseFailCode", "EditClockOffset", "EditClockDrift",
                           "EditTCXOFailCode", "EditCNR", "EditCNRDev", "EditCNRFailCode", "EditColdStart",
                           "EditFailCode_CTTFF", "EditTimeout_Reset", "EditFailCode_Reset", "EditTimeout_NMEA",
                           "EditFailCode_NMEA", "EditTimeout_Hz", "EditFailCode_UpdateHz"})
    EXPECT_NE(d.Basic->findChild<QLineEdit*>(name), nullptr) << name;
  // CmbSV lists the 32 ids, each NMEA rate combo 11 items, and CmbHz five rates. Every combo must
  // be editable, which the tests above rely on when they type values.
  const std::pair<const char*, int> combos[] = {{"CmbSV", 32},  {"CmbGLL", 11}, {"CmbRMC", 11}, {"CmbVTG", 11},
                                                {"CmbGSA", 11}, {"CmbGSV", 11}, {"CmbGGA", 11}, {"CmbZDA", 11},
                                                {"CmbMCHN", 11}, {"CmbHz", 5}};
  for (const auto& [name, count] : combos) {
    auto* combo = d.Basic->findChild<QComboBox*>(name);
    ASSERT_NE(combo, nullptr) << name;
    EXPECT_EQ(combo->count(), count) << name;
    EXPECT_TRUE(combo->isEditable()) << name;
  }
}

}  // namespace
}  // namespace veltora::testing
