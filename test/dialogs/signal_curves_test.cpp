// The "Signal Curves" menu against the channel test.
#include <QCheckBox>
#include <QLineEdit>

#include "ui/dialogs/custom_rom.h"
#include "ui/dialogs/signal_curves_menu.h"
#include "dialog_fixture.h"

namespace veltora::testing {
namespace {

// Runs the same steps for both curve modes, each on fresh settings and dialogs, so nothing left by
// one mode affects the other. The dialog is opened first, so the channel box starts ticked and its
// edits start enabled.
TEST(SignalCurvesMenu, ACurveModeRemovesTheChannelTestAndNoneDoesNotBringItBack) {
  for (TCurvesPeriod mode : {TCurvesPeriod::Infinite, TCurvesPeriod::TenMinutes}) {
    TestSettings s;
    s.Enable_Test = static_cast<std::int32_t>(itAcquisition | itChannel);
    TDialogs d(s, kEveryItem);
    d.Extra->Open();
    ASSERT_TRUE(d.Extra->ChkChannel->isChecked());

    EXPECT_EQ(ApplySignalCurvesMenu(mode, d.Ctx, *d.Extra), "Please make sure SV 29 is available!");
    // The rule in MaskRule below: a curve mode swaps itChannel for itSignalCurves and keeps
    // itAcquisition, and DopplerEnable follows with 1.
    EXPECT_EQ(d.Mask(), static_cast<ItemMask>(itAcquisition | itSignalCurves));
    EXPECT_EQ(d.Now().DopplerEnable, 1);
    EXPECT_TRUE(d.Ctx.SignalCurves.load());
    EXPECT_FALSE(d.Extra->ChkChannel->isChecked());
    EXPECT_FALSE(d.Ctx.ChkChannel.load());
    EXPECT_FALSE(d.Extra->EditTimeout_Channel->isEnabled());
    EXPECT_FALSE(d.Extra->EditFailCode_Channel->isEnabled());

    // Switching off removes only itSignalCurves. The mask becomes itAcquisition alone, not the
    // itAcquisition | itChannel it had before the curve mode.
    EXPECT_EQ(ApplySignalCurvesMenu(TCurvesPeriod::None, d.Ctx, *d.Extra), "");
    EXPECT_EQ(d.Mask(), static_cast<ItemMask>(itAcquisition));
    EXPECT_EQ(d.Now().DopplerEnable, 0);
    EXPECT_FALSE(d.Ctx.SignalCurves.load());
    EXPECT_FALSE(d.Extra->ChkChannel->isChecked()) << "None does not tick the channel test again";
    // The timeout and fail-code edits are enabled again even though their box stays unticked.
    EXPECT_TRUE(d.Extra->EditTimeout_Channel->isEnabled());
    EXPECT_TRUE(d.Extra->EditFailCode_Channel->isEnabled());
  }
}

// Whether the workers see the "10 min" mode (the 95 % line and the end after
// 600 samples) follows the entry last chosen.
struct ModeCase {
  // Becomes the test name through the lambda in the instantiation, so each value must be unique
  // and use only letters, digits or underscores.
  const char* name;
  // Applied to the same dialogs in this order: first, then then.
  TCurvesPeriod first, then;
  // Expected values of the SignalCurves and CurvesTenMinutes flags after the second entry.
  bool curves, tenMinutes;
};

class SignalCurvesMode : public ::testing::TestWithParam<ModeCase> {};

// Only the last entry decides. For example, TenMinutes then Infinite leaves SignalCurves true but
// CurvesTenMinutes false, because Infinite clears the ten-minute flag that the first entry set.
TEST_P(SignalCurvesMode, WorkersSeeTheChosenMode) {
  TestSettings s;
  TDialogs d(s, kEveryItem);
  ApplySignalCurvesMenu(GetParam().first, d.Ctx, *d.Extra);
  ApplySignalCurvesMenu(GetParam().then, d.Ctx, *d.Extra);
  EXPECT_EQ(d.Ctx.SignalCurves.load(), GetParam().curves);
  EXPECT_EQ(d.Ctx.CurvesTenMinutes.load(), GetParam().tenMinutes);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SignalCurvesMode,
    ::testing::Values(ModeCase{"TenMinutes", TCurvesPeriod::None, TCurvesPeriod::TenMinutes, true, true},
                      ModeCase{"Infinite", TCurvesPeriod::None, TCurvesPeriod::Infinite, true, false},
                      ModeCase{"TenMinutesThenInfinite", TCurvesPeriod::TenMinutes, TCurvesPeriod::Infinite, true,
                               false},
                      ModeCase{"InfiniteThenTenMinutes", TCurvesPeriod::Infinite, TCurvesPeriod::TenMinutes, true,
                               true},
                      ModeCase{"TenMinutesThenNone", TCurvesPeriod::TenMinutes, TCurvesPeriod::None, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The curves are started while the mask has no channel item, so opening the dialog clears nothing
// (CurvesCleared stays 0). Ticking the channel box and confirming with Take puts itChannel back,
// drops itSignalCurves, sets DopplerEnable to 0 and clears the curves exactly once.
TEST(SignalCurvesMenu, ConfirmingTheChannelTestEndsTheCurves) {
  TestSettings s;
  s.Enable_Test = static_cast<std::int32_t>(itAcquisition);
  TDialogs d(s, kEveryItem);
  ApplySignalCurvesMenu(TCurvesPeriod::TenMinutes, d.Ctx, *d.Extra);
  d.Extra->Open();
  EXPECT_EQ(d.CurvesCleared, 0) << "filling without the channel item leaves the curves";
  d.Extra->ChkChannel->setChecked(true);
  ASSERT_TRUE(d.Extra->Take());
  EXPECT_EQ(d.Mask(), static_cast<ItemMask>(itAcquisition | itChannel));
  EXPECT_EQ(d.Now().DopplerEnable, 0);
  EXPECT_FALSE(d.Ctx.SignalCurves.load());
  EXPECT_EQ(d.CurvesCleared, 1);
}

// Saved settings hold both the channel and curves items with DopplerEnable 1. Open alone resolves
// the conflict in favour of the channel test, before any confirm.
TEST(SignalCurvesMenu, FillingWithTheChannelItemEndsTheCurvesAtOnce) {
  TestSettings s;
  s.Enable_Test = static_cast<std::int32_t>(itAcquisition | itChannel | itSignalCurves);
  s.DopplerEnable = 1;
  TDialogs d(s, kEveryItem);
  d.Ctx.SignalCurves = true;
  d.Extra->Open();
  EXPECT_EQ(d.Mask(), static_cast<ItemMask>(itAcquisition | itChannel));
  EXPECT_FALSE(d.Ctx.SignalCurves.load());
  EXPECT_EQ(d.CurvesCleared, 1);
  // Cancel does not restore the curves item, because it was already removed while filling the
  // dialog.
  d.Extra->BtnCancel->click();
  EXPECT_EQ(d.Mask(), static_cast<ItemMask>(itAcquisition | itChannel));
}

TEST(SignalCurvesMenu, MaskRuleAsATable) {
  // Bits other than the channel and curves items, such as itGIO, pass through unchanged.
  EXPECT_EQ(SignalCurvesItems(itChannel | itGIO, TCurvesPeriod::Infinite), itSignalCurves | itGIO);
  EXPECT_EQ(SignalCurvesItems(itChannel | itGIO, TCurvesPeriod::TenMinutes), itSignalCurves | itGIO);
  // None removes itSignalCurves but never adds itChannel. Row 103 shows that a mask holding only
  // itChannel is left as it is.
  EXPECT_EQ(SignalCurvesItems(itSignalCurves | itGIO, TCurvesPeriod::None), static_cast<ItemMask>(itGIO));
  EXPECT_EQ(SignalCurvesItems(itChannel, TCurvesPeriod::None), static_cast<ItemMask>(itChannel));
}

// ---- the custom ROM hand-over ----

class TRecordingLibrary : public TNullDownloadLibrary {
 public:
  // Each override logs the handle and its arguments as text, so the test can compare the exact
  // order of calls.
  std::uint32_t DlLoadScatter(DlHandle h, const std::string& p) override {
    Calls.push_back("scatter " + std::to_string(h) + " " + p);
    return 0;
  }
  std::uint32_t DlSetRomOption(DlHandle h, std::uint32_t o) override {
    Calls.push_back("option " + std::to_string(h) + " " + std::to_string(o));
    return 0;
  }
  std::uint32_t DlLoadRom(DlHandle h, int image, const std::string& p) override {
    Calls.push_back("load " + std::to_string(h) + " " + std::to_string(image) + " " + p);
    // With Loads false, only the image load fails with kDlNotLoaded; scatter, option and enable
    // still return 0.
    return Loads ? 0 : kDlNotLoaded;
  }
  std::uint32_t DlEnableRom(DlHandle h, int image, int on) override {
    Calls.push_back("enable " + std::to_string(h) + " " + std::to_string(image) + " " + std::to_string(on));
    return 0;
  }
  bool Loads = true;
  std::vector<std::string> Calls;
};

// Records each status update as "bar:panel text".
class TRecordingHost : public TSettingsHostState {
 public:
  void SetStatusText(int bar, int panel, const std::string& text) override {
    Status.push_back(std::to_string(bar) + ":" + std::to_string(panel) + " " + text);
  }
  std::vector<std::string> Status;
};

// Handle 7 appears in all four calls, which shows the custom handle is used throughout. The order
// is scatter file, option, load of image 0, then enable of image 0.
TEST(CustomRom, LoadsThroughTheScatterFileIntoTheCustomHandle) {
  TRecordingLibrary lib;
  TRecordingHost host;
  TLibraryState state;
  state.FCusRomHandle = 7;
  state.ScatterFile = "/station/scat.txt";
  EXPECT_TRUE(LoadCustomRomImage("/roms/final.bin", lib, state, host));
  EXPECT_EQ(lib.Calls, (std::vector<std::string>{"scatter 7 /station/scat.txt", "option 7 256",
                                                 "load 7 0 /roms/final.bin", "enable 7 0 1"}));
  // The loaded path is shown in panel 1 of status bar 1.
  EXPECT_EQ(host.Status, std::vector<std::string>{"1:1 /roms/final.bin"});
  EXPECT_TRUE(state.CusRomLoaded);
}

// With every image load failing, the result is false. The flag is checked both from false and from
// a preset true.
TEST(CustomRom, AFailedLoadLeavesTheLoadedFlagAsItWas) {
  TRecordingLibrary lib;
  lib.Loads = false;
  TRecordingHost host;
  TLibraryState state;
  EXPECT_FALSE(LoadCustomRomImage("", lib, state, host));
  EXPECT_FALSE(state.CusRomLoaded);
  // Presetting the flag shows that a failed load does not clear it.
  state.CusRomLoaded = true;
  EXPECT_FALSE(LoadCustomRomImage("/missing.bin", lib, state, host));
  EXPECT_TRUE(state.CusRomLoaded) << "never cleared";
}

}  // namespace
}  // namespace veltora::testing
