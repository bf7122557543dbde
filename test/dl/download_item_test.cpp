// The download item against a scripted library: verdict lines, message
// tables, gauge colours and throttled progress, flash-type report, custom
// ROM, and a passing download that found no flash device.
#include <gtest/gtest.h>

#include "dl/item_support.h"

namespace veltora::dl::test {
namespace {

// Answers DlDownload with a scripted result, driving the callbacks first.
class TScriptedLibrary final : public TNullDownloadLibrary {
 public:
  // Handed back from DlDownload as is; the tests treat 0 as a pass.
  std::uint32_t Result = 0;
  // When false, the flash info stays all zero, as with a device that was not found.
  bool Identified = true;
  // Each image step reports i * 100 / ProgressSteps, so 3 steps give 33, 66 and 100.
  int ProgressSteps = 100;
  // The Seen fields record what the item passed, so tests can check the baud code, the port and
  // the ROM handle.
  std::uint32_t SeenBaudCode = 0;
  int SeenCom = 0;
  DlHandle SeenRom = 0;

  // Ignores the stop word and runs the agent callbacks 1..100 before the image callbacks, so the
  // item sees both gauges in order.
  std::uint32_t DlDownload(const TDlPortRecord& port, const TDlDaRecord& da, const TDlImageRecord& image,
                           const std::atomic<std::int32_t>*, TFlashInfo* info) override {
    SeenBaudCode = port.BaudCode;
    SeenCom = port.ComNumber;
    SeenRom = image.Rom;
    da.OnStart(da.StartArg);
    for (int i = 1; i <= 100; ++i) da.OnProgress(static_cast<std::uint8_t>(i), 0, 0, da.ProgressArg);
    image.OnStart(image.StartArg);
    for (int i = 1; i <= ProgressSteps; ++i)
      image.OnProgress(static_cast<std::uint8_t>(i * 100 / ProgressSteps), 0, 0, image.ProgressArg);
    info->fill(0);
    if (Identified) {
      // Puts 5 in word 4, the type that DlFlashTypeName below names "W25Q32", and 1 in word 16.
      SetFlashInfoWord(*info, 4, 5);
      SetFlashInfoWord(*info, 16, 1);
    }
    return Result;
  }
  const char* DlFlashTypeName(std::uint32_t type) override { return type == 5 ? "W25Q32" : "Unknown"; }
};

class DownloadItemTest : public ::testing::Test {
 protected:
  // SleepPercent 0 keeps the runs short; baud code 2 comes back as SeenBaudCode and the custom
  // path as CusRom.Text.
  DownloadItemTest() {
    Station.SleepPercent = 0;
    Station.Settings.Update([](TestSettings& s) {
      s.Baudrate_Update = 2;
      s.CusROM_Path = "/roms/custom.rom";
    });
  }
  TStationContext Station;
  TScriptedLibrary Library;
};

// After a pass, only itVersion is left in the mask, and port 3 and ROM handle 22 reach the library
// unchanged.
TEST_F(DownloadItemTest, PassReportsTheFlashTypeAndCompletesTheItem) {
  TItemRig rig(Station, 3);
  DownloadItem(rig.W, Library, 11, 22, false);
  EXPECT_EQ(rig.Window.Log,
            (std::vector<std::string>{"[Flash Download]", "     Pass!!", "     Flash Type:W25Q32"}));
  EXPECT_EQ(rig.W.FResult.load(), 1);
  EXPECT_EQ(rig.W.FItemMask.load(), ItemMask{itVersion});
  EXPECT_TRUE(rig.W.FResults.Flash.Tested);
  EXPECT_EQ(rig.W.FResults.Flash.Text, "W25Q32");
  EXPECT_EQ(Library.SeenBaudCode, 2u);
  EXPECT_EQ(Library.SeenCom, 3);
  EXPECT_EQ(Library.SeenRom, 22u);
}

// The agent's gauge must reach 100 before the blue image gauge starts at 0.
TEST_F(DownloadItemTest, GaugeRunsRedForTheAgentThenBlueForTheImage) {
  TItemRig rig(Station, 1);
  DownloadItem(rig.W, Library, 11, 22, false);
  const auto& g = rig.Window.Gauge;
  ASSERT_FALSE(g.empty());
  EXPECT_EQ(g.front(), "red:0");
  const auto blue = std::find(g.begin(), g.end(), "blue:0");
  ASSERT_NE(blue, g.end());
  EXPECT_NE(std::find(g.begin(), blue, "100"), blue);  // the agent's gauge reached its end
  EXPECT_EQ(g.back(), "100");
  EXPECT_EQ(rig.W.FGaugeColor, kColorBlue);
  EXPECT_EQ(rig.W.FGaugePos, 100);
}

// With a 60 s interval, only the first and last update of each gauge reach the window.
TEST_F(DownloadItemTest, ProgressOfManyBlocksReachesTheWindowOnlyAFewTimes) {
  Library.ProgressSteps = 100;
  TItemRig rig(Station, 1);
  TDownloadItemOptions options;
  options.ProgressIntervalMs = 60000;  // nothing but the ends within this test
  DownloadItem(rig.W, Library, 11, 22, false, options);
  // Start and end of each gauge; the 99 steps between are kept from the window.
  EXPECT_EQ(rig.Window.Gauge, (std::vector<std::string>{"red:0", "100", "blue:0", "100"}));
}

// A result of 0 without an identified flash device still fails the item, empties its mask and sets
// fail code "Download".
TEST_F(DownloadItemTest, PassWithoutAnIdentifiedFlashDeviceFailsInsteadOfStayingPending) {
  Library.Identified = false;
  TItemRig rig(Station, 1);
  DownloadItem(rig.W, Library, 11, 22, false);
  EXPECT_EQ(rig.Window.Log, (std::vector<std::string>{"[Flash Download]",
                                                      "     Fail!!(Download)   No flash device was identified"}));
  EXPECT_EQ(rig.W.FResult.load(), 0);
  EXPECT_EQ(rig.W.FItemMask.load(), 0u);
  EXPECT_EQ(rig.W.FFailCode, "Download");
}

// The custom ROM path is chosen by the true argument: it uses handle 33, fills CusRom instead of
// Flash and clears the itCusROM bit.
TEST_F(DownloadItemTest, CustomRomPassStoresItsPathAndClearsItsBit) {
  TItemRig rig(Station, 1, itCusROM);
  rig.W.FCusRomRun = 1;
  DownloadItem(rig.W, Library, 11, 33, true);
  EXPECT_EQ(rig.Window.Log, (std::vector<std::string>{"[Custom ROM]", "     Pass!!", "     Flash Type:W25Q32"}));
  EXPECT_TRUE(rig.W.FResults.CusRom.Tested);
  EXPECT_FALSE(rig.W.FResults.Flash.Tested);
  EXPECT_EQ(rig.W.FResults.CusRom.Text, "/roms/custom.rom");
  EXPECT_EQ(rig.W.FItemMask.load(), 0u);
  EXPECT_EQ(Library.SeenRom, 33u);
}

// A failing custom ROM run writes its fail code "CusROM" and keeps the message text in
// CusRom.Text.
TEST_F(DownloadItemTest, CustomRomFailureUsesItsOwnFailCode) {
  Library.Result = dlWriteFailed;
  TItemRig rig(Station, 1, itCusROM);
  rig.W.FCusRomRun = 1;
  DownloadItem(rig.W, Library, 11, 33, true);
  ASSERT_GE(rig.Window.Log.size(), 2u);
  EXPECT_EQ(rig.Window.Log[1], "     Fail!!(CusROM)   An error occurred during the download process");
  EXPECT_EQ(rig.W.FFailCode, "CusROM");
  EXPECT_EQ(rig.W.FResults.CusRom.Text, "An error occurred during the download process");
}

// The word is cleared even though this library never reads it, so clearing it is the item's own
// doing.
TEST_F(DownloadItemTest, TheNextDownloadClearsTheSharedStopWord) {
  Station.DownloadStop = kDownloadStopWord;
  TItemRig rig(Station, 1);
  DownloadItem(rig.W, Library, 11, 22, false);
  EXPECT_EQ(Station.DownloadStop.load(), 0);
}

struct TMessageCase {
  // Becomes the test's name suffix through the lambda at the end of the instantiation.
  const char* name;
  std::uint32_t Result;
  const char* Message;
};

class DownloadMessages : public ::testing::TestWithParam<TMessageCase> {};

TEST_P(DownloadMessages, ResultGivesItsMessage) {
  EXPECT_EQ(DownloadResultMessage(GetParam().Result), GetParam().Message);
}

// For category 7 the sub-code sits in bits 16 and up: 7 | (0x0B << 16) gives VRAX_CMD_START_FAIL,
// 7 alone gives VRAX_OK, 0x24 is the last named entry and 0x25 gives an empty text. Categories 26,
// 31 and 33 read as unknown, and 0x1200 | 17 still reads as category 17.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadMessages,
    ::testing::Values(TMessageCase{"FtError", 1, "FT_ERROR"},
                      TMessageCase{"PortOpen", 3, "Failed to open the COM port"},
                      TMessageCase{"DaHandle", 4, "DA_HANDLE error code"},
                      TMessageCase{"BootRomStart", 7 | (0x0B << 16), "VRAX_CMD_START_FAIL"},
                      TMessageCase{"BootRomOk", 7, "VRAX_OK"},
                      TMessageCase{"BootRomLast", 7 | (0x24 << 16), "VRAX_JUMP_TO_NFB_DETECTION_FAIL"},
                      TMessageCase{"BootRomBeyondTable", 7 | (0x25 << 16), ""},
                      TMessageCase{"DaVersion", 11, "DA version is inconsistent with the vrax.dll version"},
                      TMessageCase{"BaudChange", 15, "Failed to change the baud rate"},
                      TMessageCase{"Watchdog", 25, "FT_DA_ENABLE_WATCHDOG_FAIL"},
                      TMessageCase{"Category26", 26, "Unknown Error Code"},
                      TMessageCase{"Category31", 31, "Unknown Error Code"},
                      TMessageCase{"Callback", 32, "FT_CALLBACK_ERROR"},
                      TMessageCase{"Category33", 33, "Unknown Error Code"},
                      TMessageCase{"HighBitsIgnored", 0x1200 | 17, "An error occurred during the download process"}),
    [](const auto& info) { return std::string(info.param.name); });

// With Identified false the line still shows the category-7 text, so a failing result is reported
// before the missing device; the fresh station has none of the fixture's settings.
TEST(DownloadMessagesDefaultFailCode, CategorySevenCodeElevenReadsAsTheFieldSeesIt) {
  TStationContext station;
  TScriptedLibrary library;
  library.Result = 7 | (0x0B << 16);
  library.Identified = false;
  TItemRig rig(station, 1);
  DownloadItem(rig.W, library, 1, 2, false);
  ASSERT_GE(rig.Window.Log.size(), 2u);
  EXPECT_EQ(rig.Window.Log[1], "     Fail!!(Download)   VRAX_CMD_START_FAIL");
  EXPECT_EQ(rig.W.FResults.Flash.Text, "VRAX_CMD_START_FAIL");
}

}  // namespace
}  // namespace veltora::dl::test
