// The XTAL calibration and RTC check end to end: the headless station
// against four simulated modules per mode (good, crystal not calibrated,
// clock not working, calibration slower than the timeout), in station-run
// and in module-run, where both items still send their own commands.
#include <gtest/gtest.h>

#include "receiver_e2e.h"

namespace veltora::testing {
namespace {

const std::string kXtalPass = "     Pass!!   XTAL Calibration Test : #";
const std::string kRtcPass = "     Pass!!   RTC Test  ";

class ClockItemsEndToEnd : public ReceiverEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(ClockItemsEndToEnd, GoodAndFaultyModulesOnFourPorts) {
  const bool moduleRun = GetParam();
  Run(4,
      std::string(moduleRun ? "ModuleRun=1\n" : "") + "XtalMs=1200\nRtcMs=200\n"
      "[COM2]\nXtalResult=0\n"
      "[COM3]\nRtcResult=1\n"
      "[COM4]\nXtalMs=20000\n",
      itXTAL | itRTC, "",
      "XTAL_Timeout=4\nXTAL_FailCode=Xtal\nRTC_Timeout=3\nRTC_FailCode=Rtc\n");
  EXPECT_EQ(ExitCode, 1);

  auto n = ExpectLog(1, {"[XTAL Calibration Test]", kXtalPass, "[RTC Test]", kRtcPass});
  ASSERT_EQ(n.size(), 4u);
  EXPECT_TRUE(n[1] == "1" || n[1] == "2") << n[1];  // the module calibrates for 1.2 s
  EXPECT_EQ(Ports[1].Csv["Pass/Fail"], "Pass");

  ExpectLog(2, {"[XTAL Calibration Test]", "    Fail!!   XTAL Calibration Test."});
  EXPECT_EQ(Ports[2].Csv["Pass/Fail"], "Fail(Xtal)");

  ExpectLog(3, {"[XTAL Calibration Test]", kXtalPass, "[RTC Test]", "    Fail!!   RTC Test."});
  EXPECT_EQ(Ports[3].Csv["Pass/Fail"], "Fail(Rtc)");

  auto t = ExpectLog(4, {"[XTAL Calibration Test]", "     Fail(Xtal)!!   TimeOut!! [#]"});
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1], "4");
  EXPECT_EQ(Ports[4].Csv["Pass/Fail"], "Fail(Xtal)");
}

INSTANTIATE_TEST_SUITE_P(Modes, ClockItemsEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "ModuleRun" : "StationRun"); });

}  // namespace
}  // namespace veltora::testing
