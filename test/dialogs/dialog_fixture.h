// Both dialogs on one station context, with the message box replaced by a
// recorder, and a settings record that sets every field of the dialogs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "ui/dialogs/form_extra.h"
#include "ui/dialogs/form_suggest.h"
#include "ui/dialogs/signal_curves_menu.h"
#include "product/item_mask.h"
#include "station/station_context.h"

#include <QTest>
#include <ostream>

// gtest uses this overload to print a QString as quoted text in failure messages, instead of
// printing the object's raw bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace veltora::testing {

// A click on the box itself (its indicator), as the operator makes it; the
// middle of a stretched box may lie beyond its caption.
inline void ClickBox(QCheckBox* box) {
  // The click lands at x 6, near the left edge where the indicator is drawn, and halfway down the
  // box's height.
  QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
}

// Every tab of the extra dialog.
inline constexpr ItemMask kAllExtraItems = itChannel | itHotStart | itSerialFlash | itBTMac | itTestingTime |
                                           itSerialNo | itLogger | itGIO | itCusROM | itDeviceName | itXTAL | itRTC;
// This is the offered mask that shows every tab. The tests and the screenshot program pass it as
// the available items.
inline constexpr ItemMask kEveryItem = AvailableItems | kAllExtraItems;

// Gives each field a value that differs from its default, so a field lost between filling and
// taking shows up as a mismatch. The values agree with one another where the dialog checks them:
// SerialNoCounter 0x1A2B is SerialNo_Infix "1A2B" read as hex, because SerialNo_Hex is true.
// MacCounter 0x001122334455 is below MacRangeEnd 0x0011223344FF.
inline TestSettings RichSettings() {
  TestSettings s;
  // The item flags are combined as an ItemMask and cast to std::int32_t, the type Enable_Test is
  // cast to wherever it is set in these tests.
  s.Enable_Test = static_cast<std::int32_t>(itDownload | itVersion | itAcquisition | itBitSync | itSignal |
                                            itChannel | itColdStart | itHotStart | itSerialFlash | itRTC | itBTMac |
                                            itTestingTime | itReset | itNMEA | itLogger | itSerialNo | itGIO |
                                            itCusROM | itUpdateHz | itDeviceName | itXTAL);
  s.FlashDownload_FailCode = "DL1";
  s.Update_Hz = 2.5f;
  s.Hz_Timeout = 6;
  s.Version_KVZ = "Ostra_2.1";
  s.Version_Customer = "0042";
  s.Version_Product_Model = "KX-7";
  s.Version_SDKver = "SDK 3.2";
  s.Version_Timeout = 7;
  s.Version_FailCode = "Ver";
  s.SVid = 12;
  s.AcqTime_Timeout = 11;
  s.AcqTime_FailCode = "A1";
  s.BitSync_Timeout = 6;
  s.BitSync_FailCode = "B1";
  s.Signal_Phase_Ratio = 0.85f;
  s.TCXO_Drift_Spec = 25;
  s.Signal_Phase_FailCode = "P1";
  s.Signal_TCXO_Offset = 2.5f;
  s.Signal_TCXO_Drift = 7.0f;
  s.Signal_TCXO_FailCode = "T1";
  s.Signal_CNR_Threshold = 38.5f;
  s.Signal_CNR_Dev = 1.5f;
  s.Signal_CNR_FailCode = "C1";
  s.Signal_Timeout = 21;
  s.ColdStart_Timeout = 95;
  s.ColdStart_FailCode = "CT1";
  s.GlonassFix = true;
  s.Reset_Timeout = 8;
  s.Reset_FailCode = "R1";
  s.NMEA_Freq_GLL = 0;
  s.NMEA_Freq_RMC = 1;
  s.NMEA_Freq_VTG = 2;
  s.NMEA_Freq_GSA = 3;
  s.NMEA_Freq_GSV = 4;
  s.NMEA_Freq_GGA = 5;
  s.NMEA_Freq_ZDA = 10;
  s.NMEA_Freq_MCHN = 1;
  s.NMEA_Timeout = 9;
  s.NMEA_FailCode = "N1";
  s.Channel_Timeout = 22;
  s.Channel_FailCode = "Ch1";
  s.HotStart_Timeout = 12;
  s.HotStart_FailCode = "H1";
  s.Serial_FlashID = "EF4016";
  s.Serial_FailCode = "S1";
  s.Serial_Timeout = 4;
  // The dialog shows these as six hex pairs each: "00 11 22 33 44 55" for the start and "00 11 22
  // 33 44 FF" for the end.
  s.MacCounter = 0x001122334455ull;
  s.MacRangeEnd = 0x0011223344FFull;
  s.BT_FailCode = "BT1";
  s.BT_Timeout = 3;
  s.DeviceName_FailCode = "DN1";
  s.DeviceName_Timeout = 13;
  s.DeviceName = "Veltora GPS";
  s.XTAL_FailCode = "X1";
  s.XTAL_Timeout = 91;
  s.RTC_FailCode = "RTC1";
  s.RTC_Timeout = 6;
  s.TestingTime_FailCode = "TT1";
  s.TestingTime_Timeout = 7;
  s.Logger_FailCode = "L1";
  s.Logger_Timeout = 16;
  s.SerialNo_Prefix = "VT-";
  s.SerialNo_Hex = true;
  s.SerialNo_Infix = "1A2B";
  s.SerialNo_Postfix = "-Z";
  s.Auto_Burn = true;
  s.SerialNo_Timeout = 11;
  s.SerialNo_FailCode = "SN1";
  // The dialog shows this as eight upper-case hex digits, "000001F1".
  s.GIO_List = 0x1F1;
  s.GIO_Timeout = 6;
  s.GIO_FailCode = "G1";
  s.CusROM_Path = "/opt/veltora/custom.bin";
  s.CusROM_Baudrate = 115200;
  s.CusROM_FailCode = "CR1";
  s.UpdateHz_FailCode = "UpdateHz";
  // This must equal the infix read in the chosen format. The extra dialog compares a newly typed
  // infix against this counter and refuses to move it back.
  s.SerialNoCounter = 0x1A2B;
  return s;
}

// Compares every field, naming the one that differs.
inline void ExpectSameSettings(const TestSettings& a, const TestSettings& b) {
// #f turns the field name into text, so each failure message names the field. The macro is
// undefined afterwards so it does not leak into files that include this header.
#define VELTORA_SAME(f) EXPECT_EQ(a.f, b.f) << #f
  VELTORA_SAME(FSelectedCount); VELTORA_SAME(FSelectedPorts); VELTORA_SAME(Baudrate_NMEA);
  VELTORA_SAME(Baudrate_NMEA_BT); VELTORA_SAME(Baudrate_Update); VELTORA_SAME(Enable_Test);
  VELTORA_SAME(AutoTest_Enable); VELTORA_SAME(AutoTest_Type); VELTORA_SAME(AutoTest_Timer);
  VELTORA_SAME(PortDevice); VELTORA_SAME(FlashDownload_DA7110_Path); VELTORA_SAME(FlashDownload_DA7120_Path);
  VELTORA_SAME(FlashDownload_ROM_Path); VELTORA_SAME(FlashDownload_FailCode); VELTORA_SAME(Update_Hz);
  VELTORA_SAME(Hz_Timeout); VELTORA_SAME(Version_KVZ); VELTORA_SAME(Version_Customer);
  VELTORA_SAME(Version_Product_Model); VELTORA_SAME(Version_SDKver); VELTORA_SAME(Version_Timeout);
  VELTORA_SAME(Version_FailCode); VELTORA_SAME(SVid); VELTORA_SAME(AcqTime_Timeout); VELTORA_SAME(AcqTime_FailCode);
  VELTORA_SAME(BitSync_Timeout); VELTORA_SAME(BitSync_FailCode); VELTORA_SAME(Signal_Phase_Ratio);
  VELTORA_SAME(TCXO_Drift_Spec); VELTORA_SAME(Signal_Phase_FailCode); VELTORA_SAME(Signal_TCXO_Offset);
  VELTORA_SAME(Signal_TCXO_Drift); VELTORA_SAME(Signal_TCXO_FailCode); VELTORA_SAME(Signal_CNR_Threshold);
  VELTORA_SAME(Signal_CNR_Dev); VELTORA_SAME(Signal_CNR_FailCode); VELTORA_SAME(Signal_Timeout);
  VELTORA_SAME(ColdStart_Timeout); VELTORA_SAME(ColdStart_FailCode); VELTORA_SAME(GlonassFix);
  VELTORA_SAME(Reset_Timeout); VELTORA_SAME(Reset_FailCode); VELTORA_SAME(NMEA_Freq_GLL); VELTORA_SAME(NMEA_Freq_RMC);
  VELTORA_SAME(NMEA_Freq_VTG); VELTORA_SAME(NMEA_Freq_GSA); VELTORA_SAME(NMEA_Freq_GSV); VELTORA_SAME(NMEA_Freq_GGA);
  VELTORA_SAME(NMEA_Freq_ZDA); VELTORA_SAME(NMEA_Freq_MCHN); VELTORA_SAME(NMEA_Timeout); VELTORA_SAME(NMEA_FailCode);
  VELTORA_SAME(Channel_Timeout); VELTORA_SAME(Channel_FailCode); VELTORA_SAME(HotStart_Timeout);
  VELTORA_SAME(HotStart_FailCode); VELTORA_SAME(Serial_FlashID); VELTORA_SAME(Serial_FailCode);
  VELTORA_SAME(Serial_Timeout); VELTORA_SAME(MacCounter); VELTORA_SAME(MacRangeEnd); VELTORA_SAME(BT_FailCode);
  VELTORA_SAME(BT_Timeout); VELTORA_SAME(DeviceName_FailCode); VELTORA_SAME(DeviceName_Timeout);
  VELTORA_SAME(DeviceName); VELTORA_SAME(XTAL_FailCode); VELTORA_SAME(XTAL_Timeout); VELTORA_SAME(RTC_FailCode);
  VELTORA_SAME(RTC_Timeout); VELTORA_SAME(TestingTime_FailCode); VELTORA_SAME(TestingTime_Timeout);
  VELTORA_SAME(Logger_FailCode); VELTORA_SAME(Logger_Timeout); VELTORA_SAME(SerialNo_Prefix);
  VELTORA_SAME(SerialNo_Hex); VELTORA_SAME(SerialNo_Infix); VELTORA_SAME(SerialNo_Postfix); VELTORA_SAME(Auto_Burn);
  VELTORA_SAME(SerialNo_Timeout); VELTORA_SAME(SerialNo_FailCode); VELTORA_SAME(GIO_List); VELTORA_SAME(GIO_Timeout);
  VELTORA_SAME(GIO_FailCode); VELTORA_SAME(DopplerEnable); VELTORA_SAME(CusROM_Path); VELTORA_SAME(CusROM_Baudrate);
  VELTORA_SAME(CusROM_FailCode); VELTORA_SAME(Chip7110); VELTORA_SAME(UpdateHz_FailCode);
  VELTORA_SAME(SerialNoCounter);
#undef VELTORA_SAME
}

// The two dialogs as the main window makes them, on settings s.
class TDialogs {
 public:
  // Settings are set before the forms are built, because both read them from Ctx. Extra is built
  // first because Basic keeps a reference to it. The hooks replace the message box, the custom ROM
  // loading and the curve clearing with recorders, so no test waits on a modal window or touches a
  // device.
  explicit TDialogs(const TestSettings& s, ItemMask available = AvailableItems) {
    Ctx.Settings.Set(s);
    Extra = std::make_unique<TFormExtra>(Ctx, available);
    Basic = std::make_unique<TFormSuggest>(Ctx, *Extra);
    // Each message the dialogs would show is appended to Errors, in the order it was raised.
    Basic->ShowError = [this](const QString& m) { Errors << m; };
    Extra->ShowError = [this](const QString& m) { Errors << m; };
    Extra->LoadCustomRom = [this](const std::string& p) { RomLoads.push_back(p); };
    Extra->SignalCurvesCleared = [this] { ++CurvesCleared; };
  }
  // Basic is destroyed before Extra because it refers to *Extra. Both are destroyed before Ctx and
  // the recorders their hooks write into.
  ~TDialogs() {
    Basic.reset();
    Extra.reset();
  }
  // Copies the settings current in the context, so later changes to the store do not alter the
  // value the test holds.
  TestSettings Now() const { return *Ctx.Settings.Get(); }
  // Reads Enable_Test back as the item mask so tests can AND it with item flags.
  ItemMask Mask() const { return static_cast<ItemMask>(Now().Enable_Test); }

  // Declared first so it is built before the forms and outlives them.
  TStationContext Ctx;
  std::unique_ptr<TFormExtra> Extra;
  std::unique_ptr<TFormSuggest> Basic;
  QStringList Errors;
  std::vector<std::string> RomLoads;
  // Counts calls to the SignalCurvesCleared hook.
  int CurvesCleared = 0;
};

}  // namespace veltora::testing
