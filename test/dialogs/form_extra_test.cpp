// The extra test dialog: tabs, filling, taking, click rules, conversion errors.
#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <atomic>
#include <thread>

#include "config/settings_io.h"
#include "dialog_fixture.h"

namespace veltora::testing {
namespace {

// Lists the titles of the tabs whose visible flag is set, in tab order. Hidden tabs stay in the
// widget but are left out of the list.
QStringList VisibleTabs(const TFormExtra& f) {
  QStringList titles;
  for (int i = 0; i < f.Pages()->count(); ++i)
    if (f.Pages()->isTabVisible(i)) titles << f.Pages()->tabText(i);
  return titles;
}

// Tabs appear in the widget's fixed order, not in the order of the item bits. Each tab shows only
// when its item is in the available mask.
TEST(FormExtra, TabsComeInOrderAndShowPerOfferedItem) {
  TDialogs all(TestSettings{}, kEveryItem);
  all.Extra->Open();
  EXPECT_EQ(all.Extra->windowTitle(), "GPS Extra Test");
  EXPECT_EQ(VisibleTabs(*all.Extra).join(","),
            "Channel,HTTFF,Serial Flash,Bluetooth,Testing Time,SerialNo,Logger,GIO,Custom_ROM,Device_Name,XTAL,RTC");

  // With the mask 0x305F alone, no extra tab is shown.
  TDialogs basicOnly(TestSettings{}, 0x305F);
  basicOnly.Extra->Open();
  EXPECT_TRUE(VisibleTabs(*basicOnly.Extra).isEmpty());

  TDialogs some(TestSettings{}, 0x305F | itGIO | itSerialNo | itChannel);
  some.Extra->Open();
  EXPECT_EQ(VisibleTabs(*some.Extra).join(","), "Channel,SerialNo,GIO");
}

TEST(FormExtra, ExtraTestMenuIsHiddenForTheBasicProduct) {
  // The menu appears once at least one extra item is added to 0x305F; AvailableItems and 0x305F
  // alone keep it hidden.
  EXPECT_FALSE(ExtraTestMenuVisible(AvailableItems));
  EXPECT_FALSE(ExtraTestMenuVisible(0x305F));
  EXPECT_TRUE(ExtraTestMenuVisible(0x305F | itGIO));
}

// The first Open selects the last visible tab. Later openings keep the tab the operator chose,
// even after Cancel.
TEST(FormExtra, LastTabIsSelectedOnFirstShowingOnly) {
  TDialogs d(TestSettings{}, kEveryItem);
  d.Extra->Open();
  EXPECT_EQ(d.Extra->Pages()->tabText(d.Extra->Pages()->currentIndex()), "RTC");
  d.Extra->Pages()->setCurrentIndex(3);
  d.Extra->BtnCancel->click();
  d.Extra->Open();
  EXPECT_EQ(d.Extra->Pages()->currentIndex(), 3);

  TDialogs noRtc(TestSettings{}, 0x305F | itGIO | itXTAL);
  noRtc.Extra->Open();
  // Without itRTC in the mask, XTAL is the last visible tab, so it is the one selected.
  EXPECT_EQ(noRtc.Extra->Pages()->tabText(noRtc.Extra->Pages()->currentIndex()), "XTAL")
      << "the last tab that is shown";
}

// Open hides the baud rate combo and its label each time, even after a show() in between. The
// combo is still filled with the saved 115200.
TEST(FormExtra, CustomRomBaudrateIsHiddenOnEveryOpening) {
  TDialogs d(RichSettings(), kEveryItem);
  d.Extra->Open();
  EXPECT_TRUE(d.Extra->CmbCusBaudrate->isHidden());
  EXPECT_TRUE(d.Extra->LabelCusBaudrate->isHidden());
  EXPECT_EQ(d.Extra->LabelCusBaudrate->text(), "Baudrate");
  d.Extra->CmbCusBaudrate->show();
  d.Extra->BtnCancel->click();
  d.Extra->Open();
  EXPECT_TRUE(d.Extra->CmbCusBaudrate->isHidden());
  EXPECT_EQ(d.Extra->CmbCusBaudrate->currentText(), "115200");
}

// MacCounter is split into bytes from high to low, one per edit, with objectNames numbered from 1.
// Take joins them back into the same 48-bit value.
TEST(FormExtra, MacAndGioShowAsUpperCaseHexPairs) {
  TDialogs d(RichSettings(), kEveryItem);
  d.Extra->Open();
  QStringList start, end;
  for (auto* e : d.Extra->EditMac) start << e->text();
  for (auto* e : d.Extra->EditMacE) end << e->text();
  EXPECT_EQ(start.join(" "), "00 11 22 33 44 55");
  EXPECT_EQ(end.join(" "), "00 11 22 33 44 FF");
  EXPECT_EQ(d.Extra->EditMac[0]->objectName(), "EditMac1");
  EXPECT_EQ(d.Extra->EditMacE[5]->objectName(), "EditMacE6");
  EXPECT_EQ(d.Extra->EditRegIO->text(), "000001F1");
  ASSERT_TRUE(d.Extra->Take());
  EXPECT_EQ(d.Now().MacCounter, 0x001122334455ull);
  EXPECT_EQ(d.Now().GIO_List, 0x1F1u);
}

// Worked values: "a0" replaces the lowest byte 0x55, giving 0x0011223344A0. "7" replaces the top
// end byte, giving 0x0711223344FF. With Hex off, "7000" reads as decimal 7000, above the old
// counter 0x1A2B (6699), so it is accepted.
TEST(FormExtra, TakesEditedValuesWithTheirConversions) {
  TDialogs d(RichSettings(), kEveryItem);
  d.Extra->Open();
  d.Extra->EditMac[5]->setText("a0");
  d.Extra->EditMacE[0]->setText("7");
  d.Extra->EditRegIO->setText("ff");
  d.Extra->EditInfix_SerialNo->setText("7000");  // above 0x1A2B: forward
  d.Extra->ChkHex->setChecked(false);
  d.Extra->EditTimeout_XTAL->setText("45");
  d.Extra->Edit_DeviceName->setText("Unit");
  ASSERT_TRUE(d.Extra->Take());
  const TestSettings s = d.Now();
  EXPECT_EQ(s.MacCounter, 0x0011223344A0ull);
  EXPECT_EQ(s.MacRangeEnd, 0x0711223344FFull);
  EXPECT_EQ(s.GIO_List, 0xFFu);
  EXPECT_EQ(s.SerialNo_Infix, "7000");
  EXPECT_FALSE(s.SerialNo_Hex);
  EXPECT_EQ(s.SerialNoCounter, 7000u);
  EXPECT_EQ(s.XTAL_Timeout, 45);
  EXPECT_EQ(s.DeviceName, "Unit");
}

// Take reads the same text "100" again under the new format: 0x100 is 256, which is not below the
// old counter 100, so the counter becomes 0x100.
TEST(FormExtra, HexFormatChangeRecomputesTheCounterFromTheSameInfix) {
  TestSettings s = RichSettings();
  s.SerialNo_Hex = false;
  s.SerialNo_Infix = "100";
  s.SerialNoCounter = 100;
  TDialogs d(s, kEveryItem);
  d.Extra->Open();
  d.Extra->ChkHex->setChecked(true);
  ASSERT_TRUE(d.Extra->Take());
  EXPECT_EQ(d.Now().SerialNoCounter, 0x100u);
}

// Counters only move forward: the dialog refuses an infix or BT_Mac below
// numbers handed out, also across a change of the digits' format.
TEST(FormExtra, ACounterIsNeverSetBack) {
  // Each case gives the infix typed (null means the lowest MAC byte is edited instead), the saved
  // infix and format, and the control the case concerns.
  struct {
    const char* Name;
    const char* Infix;
    bool Hex;
    const char* OldInfix;
    bool OldHex;
    const char* Control;
  } const cases[] = {
      {"LowerInfix", "0003", false, "0004", false, "EditInfix_SerialNo"},
      {"DecimalToHexBelowTheDigitsIssued", "0011", true, "0012", false, "EditInfix_SerialNo"},
      {"LowerMac", nullptr, false, "0004", false, "EditMac6"},
  };
  // The old counter comes from ParseSerialNoInfix, so it matches what the dialog derives from
  // OldInfix and OldHex. In the second case hex "0011" is 17, numerically above the decimal
  // counter 12, yet Take refuses it. "0012" as hex is accepted below. So the rule follows the
  // digits already issued, not only the number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestSettings old = RichSettings();
    old.SerialNo_Infix = c.OldInfix;
    old.SerialNo_Hex = c.OldHex;
    ASSERT_TRUE(ParseSerialNoInfix(c.OldInfix, c.OldHex, &old.SerialNoCounter));
    TDialogs d(old, kEveryItem);
    d.Extra->Open();
    if (c.Infix) {
      d.Extra->EditInfix_SerialNo->setText(c.Infix);
      d.Extra->ChkHex->setChecked(c.Hex);
    } else {
      // 0x54 is one below the saved lowest byte 0x55.
      d.Extra->EditMac[5]->setText("54");
    }
    // A refused Take leaves the infix, the format and the MAC counter in the store exactly as they
    // were.
    EXPECT_FALSE(d.Extra->Take());
    EXPECT_NE(d.Extra->LastError().toStdString().find("may not go back below"), std::string::npos)
        << d.Extra->LastError().toStdString();
    EXPECT_EQ(d.Now().SerialNo_Infix, c.OldInfix);
    EXPECT_EQ(d.Now().SerialNo_Hex, c.OldHex);
    EXPECT_EQ(d.Now().MacCounter, 0x001122334455ull);
  }
  // A switch to hex that starts at the decimal counter's own digits is not a step back, so it is
  // accepted.
  TestSettings old = RichSettings();
  old.SerialNo_Infix = "0012";
  old.SerialNo_Hex = false;
  old.SerialNoCounter = 12;
  TDialogs d(old, kEveryItem);
  d.Extra->Open();
  d.Extra->EditInfix_SerialNo->setText("0012");
  d.Extra->ChkHex->setChecked(true);  // 0x12 and on: above every "00nn" handed out
  ASSERT_TRUE(d.Extra->Take());
  EXPECT_EQ(d.Now().SerialNoCounter, 0x12u);
}

// The dialog was filled with MAC 0x…55 and infix "1A2B". The store moved on to 0x…56 and "1A2C"
// while it was open. Take must keep the newer counters, because the form's older values are never
// written back.
TEST(FormExtra, OkDoesNotRollBackACounterAdvancedByARunWhileOpen) {
  TDialogs d(RichSettings(), kEveryItem);
  d.Extra->Open();
  // A unit takes a MAC address and a serial number meanwhile.
  d.Ctx.Settings.Update([](TestSettings& s) {
    s.MacCounter = 0x001122334456ull;
    s.SerialNo_Infix = "1A2C";
    s.SerialNoCounter = 0x1A2C;
  });
  ASSERT_TRUE(d.Extra->Take());
  EXPECT_EQ(d.Now().MacCounter, 0x001122334456ull) << "a rolled-back counter hands out a MAC twice";
  EXPECT_EQ(d.Now().SerialNo_Infix, "1A2C");
  EXPECT_EQ(d.Now().SerialNoCounter, 0x1A2Cu);
}

// ---- click rules ----

TEST(FormExtra, DeviceNameNeedsBluetooth) {
  // The boxes are linked one way: Device_Name pulls Bluetooth on, and Bluetooth off pulls
  // Device_Name off. Turning Bluetooth on does not touch Device_Name.
  TDialogs d(TestSettings{}, kEveryItem);
  d.Extra->Open();
  ASSERT_FALSE(d.Extra->ChkBT->isChecked());
  ClickBox(d.Extra->ChkDeviceNM);
  EXPECT_TRUE(d.Extra->ChkDeviceNM->isChecked());
  EXPECT_TRUE(d.Extra->ChkBT->isChecked()) << "checking Device_Name checks Bluetooth";
  ClickBox(d.Extra->ChkBT);
  EXPECT_FALSE(d.Extra->ChkBT->isChecked());
  EXPECT_FALSE(d.Extra->ChkDeviceNM->isChecked()) << "unchecking Bluetooth unchecks Device_Name";
  ClickBox(d.Extra->ChkBT);
  EXPECT_TRUE(d.Extra->ChkBT->isChecked());
  EXPECT_FALSE(d.Extra->ChkDeviceNM->isChecked()) << "checking Bluetooth alone leaves Device_Name";
}

// When filling, itDeviceName alone also checks Bluetooth. Take then stores both bits.
TEST(FormExtra, DeviceNameWithoutBluetoothInTheMaskIsFilledWithBoth) {
  TestSettings s;
  s.Enable_Test = static_cast<std::int32_t>(itDeviceName);
  TDialogs d(s, kEveryItem);
  d.Extra->Open();
  EXPECT_TRUE(d.Extra->ChkBT->isChecked());
  ASSERT_TRUE(d.Extra->Take());
  EXPECT_EQ(d.Mask(), static_cast<ItemMask>(itDeviceName | itBTMac));
}

// With Device_Name offered but Bluetooth not, both boxes stay unchecked and every unoffered extra
// bit is cleared. Take still succeeds and loads the custom ROM from the saved path.
TEST(FormExtra, DeviceNameOfferedWithoutBluetoothClearsBothAndStillReloadsTheCustomRom) {
  TestSettings s = RichSettings();
  const ItemMask available = 0x305F | itDeviceName;
  TDialogs d(s, available);
  d.Extra->Open();
  EXPECT_EQ(VisibleTabs(*d.Extra).join(","), "Device_Name");
  EXPECT_FALSE(d.Extra->ChkBT->isChecked());
  EXPECT_FALSE(d.Extra->ChkDeviceNM->isChecked());
  ASSERT_TRUE(d.Extra->Take());
  EXPECT_EQ(d.Mask() & (itBTMac | itDeviceName), 0u);
  EXPECT_EQ(d.Mask() & kAllExtraItems, 0u) << "every item not offered is cleared";
  ASSERT_EQ(d.RomLoads.size(), 1u);
  EXPECT_EQ(d.RomLoads[0], "/opt/veltora/custom.bin");
}

// Each successful Take calls LoadCustomRom with the path in the edit, even an empty one, and saves
// that path.
TEST(FormExtra, CustomRomIsReloadedOnEveryOkEvenWithAnEmptyPath) {
  TDialogs d(TestSettings{}, kEveryItem);
  d.Extra->Open();
  ASSERT_TRUE(d.Extra->Take());
  d.Extra->Open();
  d.Extra->EditCusROMPath->setText("/tmp/new.bin");
  ASSERT_TRUE(d.Extra->Take());
  ASSERT_EQ(d.RomLoads.size(), 2u);
  EXPECT_EQ(d.RomLoads[0], "");
  EXPECT_EQ(d.RomLoads[1], "/tmp/new.bin");
  EXPECT_EQ(d.Now().CusROM_Path, "/tmp/new.bin");
}

// BrowseCustomRom stands in for the file chooser. An empty result means cancel and leaves the edit
// as it was.
TEST(FormExtra, BrowseButtonPutsTheChosenFileIntoThePath) {
  TDialogs d(TestSettings{}, kEveryItem);
  d.Extra->BrowseCustomRom = [](const QString&) { return QStringLiteral("/opt/rom/final.bin"); };
  d.Extra->Open();
  d.Extra->BtnPath->click();
  EXPECT_EQ(d.Extra->EditCusROMPath->text(), "/opt/rom/final.bin");
  d.Extra->BrowseCustomRom = [](const QString&) { return QString(); };
  d.Extra->BtnPath->click();
  EXPECT_EQ(d.Extra->EditCusROMPath->text(), "/opt/rom/final.bin") << "cancelled: unchanged";
}

// Without itAcquisition in the mask, the Channel box is filled unchecked and disabled, so Take
// drops itChannel.
TEST(FormExtra, ChannelBoxFollowsAcquisitionOnFilling) {
  TestSettings s;
  s.Enable_Test = static_cast<std::int32_t>(itChannel);  // without acquisition
  TDialogs d(s, kEveryItem);
  d.Extra->Open();
  EXPECT_FALSE(d.Extra->ChkChannel->isChecked());
  EXPECT_FALSE(d.Extra->ChkChannel->isEnabled());
  ASSERT_TRUE(d.Extra->Take());
  EXPECT_EQ(d.Mask() & itChannel, 0u);
}

// The context's atomic flags follow the boxes from construction and on every click, without Take.
// A worker thread can read them while the dialog is open.
TEST(FormExtra, LiveBoxesReachTheEngineWithoutOk) {
  TestSettings s = RichSettings();
  TDialogs d(s, kEveryItem);
  EXPECT_TRUE(d.Ctx.ChkChannel.load()) << "boxes start as the loaded settings say";
  EXPECT_TRUE(d.Ctx.ChkDLEnable.load());
  EXPECT_TRUE(d.Ctx.AutoSerial.load()) << "Auto starts as Auto_Burn says, before any opening";
  EXPECT_TRUE(d.Extra->Auto_Serial->isChecked());
  d.Extra->Open();
  EXPECT_TRUE(d.Ctx.AutoSerial.load());
  d.Extra->ChkDLEnable->click();
  EXPECT_FALSE(d.Ctx.ChkDLEnable.load());
  d.Extra->ChkChannel->click();
  EXPECT_FALSE(d.Ctx.ChkChannel.load());
  d.Extra->Auto_Serial->click();
  EXPECT_FALSE(d.Ctx.AutoSerial.load());
}

// RichSettings enables Channel and download, but with only AvailableItems offered the live flags
// stay false.
TEST(FormExtra, ItemsTheProductDoesNotOfferAreNeverLive) {
  TDialogs d(RichSettings(), AvailableItems);
  EXPECT_FALSE(d.Ctx.ChkChannel.load());
  EXPECT_FALSE(d.Ctx.ChkDLEnable.load());
}

// ---- conversion errors ----

TEST(FormExtra, ABadMacPairStopsOkAndLeavesTheWholeAddress) {
  TDialogs d(RichSettings(), kEveryItem);
  d.Extra->Open();
  d.Extra->EditTimeout_Channel->setText("30");  // before the MAC
  d.Extra->EditMac[1]->setText("99");
  d.Extra->EditMac[2]->setText("G1");
  d.Extra->EditTimeout_XTAL->setText("1");      // after it
  d.Extra->ChkXTAL->setChecked(false);
  EXPECT_FALSE(d.Extra->Take());
  ASSERT_EQ(d.Errors.size(), 1);
  EXPECT_EQ(d.Errors[0], "'0xG1' is not a valid integer value");
  EXPECT_TRUE(d.Extra->isVisible());
  EXPECT_EQ(d.Now().Channel_Timeout, 30);
  EXPECT_EQ(d.Now().MacCounter, 0x001122334455ull) << "never half an address";
  EXPECT_EQ(d.Now().XTAL_Timeout, 91);
  EXPECT_EQ(d.Mask() & itXTAL, 0u) << "item bits are taken first";
  EXPECT_TRUE(d.RomLoads.empty());
}

// One failing field: its objectName, the text typed into it, and the exact message LastError must
// give.
struct TExtraFail {
  const char* Control;
  const char* Text;
  const char* Message;
};

// The CusROM fail code is typed in every case and comes after each failing field, so it stays
// "CR1", showing Take stopped early. Hex fields report the text with 0x prefixed ("0x" for empty);
// decimal fields report it bare.
TEST(FormExtra, ANumberThatDoesNotConvertStopsOkAtThatField) {
  const TExtraFail cases[] = {
      {"EditTimeout_Channel", "x", "'x' is not a valid integer value"},
      {"EditMacE1", "", "'0x' is not a valid integer value"},
      {"EditMacE6", "-1", "'0x-1' is not a valid integer value"},
      {"EditTimeout_RTC", "", "'' is not a valid integer value"},
      {"EditRegIO", "XYZ", "'0xXYZ' is not a valid integer value"},
      {"EditTimeout_GIO", "1.5", "'1.5' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Control);
    TDialogs d(RichSettings(), kEveryItem);
    d.Extra->Open();
    d.Extra->EditFailCode_CusROM->setText("late");
    // The control is found by objectName, so these tests depend on the names set on the edits.
    auto* e = d.Extra->findChild<QLineEdit*>(c.Control);
    ASSERT_NE(e, nullptr);
    e->setText(c.Text);
    EXPECT_FALSE(d.Extra->Take());
    EXPECT_EQ(d.Extra->LastError().toStdString(), c.Message);
    EXPECT_TRUE(d.Extra->isVisible());
    EXPECT_EQ(d.Now().CusROM_FailCode, "CR1");
    EXPECT_TRUE(d.RomLoads.empty());
  }
}

// The prefix, taken before the infix, is stored. The infix, its format and the counter stay as
// saved, because the counter cannot be derived from text that does not convert.
TEST(FormExtra, AnInfixTheCounterCannotBeReadFromIsNotKept) {
  struct {
    const char* Infix;
    bool Hex;
    const char* Message;
  } const cases[] = {
      {"", false, "'' is not a valid integer value"},
      {"12X", false, "'12X' is not a valid integer value"},
      {"XYZ", true, "'0xXYZ' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Infix);
    TDialogs d(RichSettings(), kEveryItem);
    d.Extra->Open();
    d.Extra->EditPrefix_SerialNo->setText("NEW-");
    d.Extra->EditInfix_SerialNo->setText(c.Infix);
    d.Extra->ChkHex->setChecked(c.Hex);
    EXPECT_FALSE(d.Extra->Take());
    EXPECT_EQ(d.Extra->LastError().toStdString(), c.Message);
    EXPECT_EQ(d.Now().SerialNo_Prefix, "NEW-");
    EXPECT_EQ(d.Now().SerialNo_Infix, "1A2B") << "an unreadable infix would stop the next start-up";
    EXPECT_TRUE(d.Now().SerialNo_Hex);
    EXPECT_EQ(d.Now().SerialNoCounter, 0x1A2Bu);
  }
}

// Looks the controls up by objectName and checks the captions, so renaming a control breaks these
// lookups.
TEST(FormExtra, ControlsCarryTheirFormNamesAndCaptions) {
  TDialogs d(TestSettings{}, kEveryItem);
  const std::pair<const char*, const char*> boxes[] = {
      {"ChkChannel", "Test Enable"},     {"ChkHTTFF", "Test Enable"},   {"ChkSerial", "Test Enable"},
      {"ChkRTC", "Test Enable(Only for KX7130)"}, {"ChkBT", "Test Enable"}, {"ChkTestingTime", "Test Enable"},
      {"ChkLogger", "Test Enable"},      {"ChkSerialNo", "Test Enable"}, {"ChkGIO", "Test Enable"},
      {"ChkDLEnable", "Download Enable"}, {"ChkDeviceNM", "Test Enable"}, {"ChkXTAL", "Test Enable"},
      {"ChkHex", "Hex Format"},          {"Auto_Serial", "Auto"}};
  for (const auto& [name, caption] : boxes) {
    auto* box = d.Extra->findChild<QCheckBox*>(name);
    ASSERT_NE(box, nullptr) << name;
    EXPECT_EQ(box->text().toStdString(), caption) << name;
  }
  for (const char* name :
       {"EditTimeout_Channel", "EditFailCode_Channel", "EditHotStart", "EditFailCode_HTTFF", "EditFlashID",
        "EditTimeout_Serial", "EditFailCode_Serial", "EditMac1", "EditMac6", "EditMacE1", "EditMacE6",
        "EditTimeout_BT", "EditFailCode_BT", "EditTimeout_TestingTime", "EditFailCode_TestingTime",
        "EditPrefix_SerialNo", "EditInfix_SerialNo", "EditPostfix_SerialNo", "EditTimeout_SerialNo",
        "EditFailCode_SerialNo", "EditTimeout_Logger", "EditFailCode_Logger", "EditRegIO", "EditTimeout_GIO",
        "EditFailCode_GIO", "EditCusROMPath", "EditFailCode_CusROM", "Edit_DeviceName", "EditTimeout_DeviceNM",
        "EditFailCode_DeviceNM", "EditTimeout_XTAL", "EditFailCode_XTAL", "EditTimeout_RTC", "EditFailCode_RTC"})
    EXPECT_NE(d.Extra->findChild<QLineEdit*>(name), nullptr) << name;
  EXPECT_EQ(d.Extra->EditMac[0]->maxLength(), 2);
  // The custom ROM baud rate combo holds seven choices.
  EXPECT_EQ(d.Extra->CmbCusBaudrate->count(), 7);
  // The window flags must not include the close button hint.
  EXPECT_FALSE(d.Extra->windowFlags() & Qt::WindowCloseButtonHint) << "the extra dialog has no close box";
}

}  // namespace
}  // namespace veltora::testing

namespace veltora::testing {
namespace {

// A worker reads the settings and the live boxes while the operator confirms
// the dialogs over and over: it must always see whole values.
TEST(FormExtra, WorkersReadWholeValuesWhileTheDialogsAreConfirmed) {
  // The worker counts as torn any KVZ version that is neither the old nor the new value. It also
  // reads the live flags, so the confirms race with its reads.
  TDialogs d(RichSettings(), kEveryItem);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread worker([&] {
    while (!stop.load()) {
      auto s = d.Ctx.Settings.Get();
      if (s->Version_KVZ != "Ostra_2.1" && s->Version_KVZ != "Ostra_9.9") ++torn;
      (void)d.Ctx.ChkChannel.load();
      (void)d.Ctx.AutoSerial.load();
    }
  });
  // Even turns write "Ostra_9.9" and odd turns write "Ostra_2.1". Each turn also flips the Channel
  // box and confirms the extra dialog.
  for (int i = 0; i < 20; ++i) {
    d.Basic->Open();
    d.Basic->EditKVZVersion->setText(i % 2 ? "Ostra_2.1" : "Ostra_9.9");
    ASSERT_TRUE(d.Basic->Take());
    d.Extra->Open();
    d.Extra->ChkChannel->click();
    ASSERT_TRUE(d.Extra->Take());
  }
  stop = true;
  worker.join();
  EXPECT_EQ(torn.load(), 0);
}

// The dialog made without a set takes the station's offered items from the
// settings, as the main window makes it after the start-up load.
struct TOfferedTabsCase {
  // The name becomes the test's suffix through the generator below, so it must be a valid, unique
  // identifier.
  std::string name;
  ItemMask Offered;
  QString Tabs;       // visible tabs, in order
  bool MenuShown;     // "Extra Test"
  ItemMask Kept;      // extra items that "OK" keeps when all were enabled
};

// gtest calls this overload to print a failing parameter by its name instead of its bytes.
void PrintTo(const TOfferedTabsCase& c, std::ostream* os) { *os << c.name; }

class FormExtraOffered : public ::testing::TestWithParam<TOfferedTabsCase> {};

// TFormExtra built without a mask takes Available from Offered_Items. Enable_Test 0xFFFFFF sets
// every bit, so Kept shows exactly what Take keeps for each offered set.
TEST_P(FormExtraOffered, TabsAndMenuFollowTheSettingsOfferedItems) {
  const TOfferedTabsCase& c = GetParam();
  TStationContext ctx;
  TestSettings s;
  s.Offered_Items = c.Offered;
  s.Enable_Test = static_cast<std::int32_t>(0xFFFFFF);
  ctx.Settings.Set(s);
  TFormExtra extra(ctx);
  // A no-op hook, because Take calls LoadCustomRom on every success.
  extra.LoadCustomRom = [](const std::string&) {};
  EXPECT_EQ(extra.Available(), c.Offered);
  EXPECT_EQ(ExtraTestMenuVisible(extra.Available()), c.MenuShown);
  extra.Open();
  EXPECT_EQ(VisibleTabs(extra).join(","), c.Tabs);
  // "OK" clears every item the station does not offer.
  ASSERT_TRUE(extra.Take());
  EXPECT_EQ(static_cast<ItemMask>(ctx.Settings.Get()->Enable_Test) & kAllExtraItems, c.Kept);
}

// The last case offers no extra item that has a tab, yet ExtraTestMenuVisible still returns true
// for it.
INSTANTIATE_TEST_SUITE_P(
    Sets, FormExtraOffered,
    ::testing::Values(
        TOfferedTabsCase{"TodaysSet", 0x305F, "", false, 0},
        TOfferedTabsCase{"BluetoothLine", 0x305F | itBTMac | itSerialNo | itTestingTime | itDeviceName,
                         "Bluetooth,Testing Time,SerialNo,Device_Name", true,
                         itBTMac | itSerialNo | itTestingTime | itDeviceName},
        // Device_Name needs Bluetooth, which is not offered: both are cleared.
        TOfferedTabsCase{"DeviceNameWithoutBtMac", 0x305F | itDeviceName, "Device_Name", true, 0},
        TOfferedTabsCase{"CustomRomOnly", 0x305F | itCusROM, "Custom_ROM", true, itCusROM},
        TOfferedTabsCase{"ReceiverChecks", 0x305F | itChannel | itHotStart | itXTAL | itRTC,
                         "Channel,HTTFF,XTAL,RTC", true, itChannel | itHotStart | itXTAL | itRTC},
        TOfferedTabsCase{"EveryItem", 0xFFFFFF,
                         "Channel,HTTFF,Serial Flash,Bluetooth,Testing Time,SerialNo,Logger,GIO,Custom_ROM,"
                         "Device_Name,XTAL,RTC",
                         true, kAllExtraItems},
        TOfferedTabsCase{"BasicItemsMissing", itVersion | itNMEA, "", true, 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace veltora::testing
