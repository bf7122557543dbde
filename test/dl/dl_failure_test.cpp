// Every failure of a download produced by its real cause on the line, and
// the line the download item writes for it into the port window's log.
#include <gtest/gtest.h>

#include "dl/dl_support.h"
#include "dl/item_support.h"
#include "link/serial_port_linux.h"

namespace veltora::dl::test {
namespace {

// One real failure cause per case, with the library result and the log lines the download item
// must produce for it.
struct TFailureCase {
  const char* name;
  TOverrides Sim;                 // module settings
  // Station rate code written to Baudrate_Update. Code 11 in the last case is refused as invalid
  // input.
  std::uint32_t BaudCode = 1;
  // Version the bench's agent file is built with. A different value gives the version mismatch
  // result.
  std::uint32_t DaVersion = kDaVersion;
  std::uint32_t Expected = 0;     // library result
  const char* Line = "";          // verdict line of the item
  bool FlashIdentified = false;   // "Flash Type:" line after the verdict
};

class DownloadFailure : public ::testing::TestWithParam<TFailureCase> {};

// Builds one simulated module with the case's faults, sets the station's rate code, and lets the
// download item run through a wrapper that keeps the library's raw result. The item's log must
// hold the header and the verdict line, plus a third line only when the flash was identified
// before the failure. Every failure must clear the item mask, leave the result at 0 and set the
// fail code to "Download".
TEST_P(DownloadFailure, RealCauseGivesItsCategoryAndLogLine) {
  const TFailureCase& c = GetParam();
  TDlBench bench(1, c.Sim, "", QuickTimeouts(), 16384, c.DaVersion);
  TStationContext station;
  station.Settings.Update([&c](TestSettings& s) { s.Baudrate_Update = static_cast<std::int32_t>(c.BaudCode); });
  TItemRig rig(station, 1);

  // The item calls the library; record its raw result through a thin wrapper.
  struct TRecording final : TNullDownloadLibrary {
    IDownloadLibrary* Real;
    std::uint32_t Seen = 0xFFFFFFFF;
    std::uint32_t DlDownload(const TDlPortRecord& p, const TDlDaRecord& d, const TDlImageRecord& i,
                             const std::atomic<std::int32_t>* s, TFlashInfo* f) override {
      return Seen = Real->DlDownload(p, d, i, s, f);
    }
    // Forwarded so the item can name the chip in its "Flash Type:" line.
    const char* DlFlashTypeName(std::uint32_t t) override { return Real->DlFlashTypeName(t); }
  } library;
  library.Real = &bench.Lib();
  DownloadItem(rig.W, library, bench.Da(), bench.Rom(), false);

  EXPECT_EQ(library.Seen, c.Expected);
  ASSERT_GE(rig.Window.Log.size(), 2u);
  EXPECT_EQ(rig.Window.Log[0], "[Flash Download]");
  EXPECT_EQ(rig.Window.Log[1], c.Line);
  // Causes that fail after the flash identification (region, rate change, erase, write, readback,
  // finish) add the third line.
  EXPECT_EQ(rig.Window.Log.size(), c.FlashIdentified ? 3u : 2u);
  EXPECT_EQ(rig.W.FItemMask.load(), 0u);
  EXPECT_EQ(rig.W.FResult.load(), 0);
  EXPECT_EQ(rig.W.FFailCode, "Download");
}

// The expected results are given as returned values for this table. The verdict text is compared
// byte for byte, including the five leading spaces.
INSTANTIATE_TEST_SUITE_P(
    Cause, DownloadFailure,
    ::testing::Values(
        TFailureCase{"BootRomSilent", {{"BootFault", "silent"}}, 1, kDaVersion, DlBootRomResult(0x0B),
                     "     Fail!!(Download)   VRAX_CMD_START_FAIL"},
        TFailureCase{"AgentArrivesDamaged", {{"BootFault", "dacrc"}}, 1, kDaVersion, DlBootRomResult(0x0A),
                     "     Fail!!(Download)   VRAX_DOWNLOAD_DA_FAIL"},
        TFailureCase{"JumpNotAnswered", {{"BootFault", "jump"}}, 1, kDaVersion, DlBootRomResult(0x0C),
                     "     Fail!!(Download)   VRAX_CMD_JUMP_FAIL"},
        TFailureCase{"AgentSilent", {{"BootFault", "dasilent"}}, 1, kDaVersion, 9,
                     "     Fail!!(Download)   DA returns no response to the tool's request"},
        TFailureCase{"AgentWrongSync", {{"BootFault", "dasync"}}, 1, kDaVersion, 10,
                     "     Fail!!(Download)   DA responded with an incorrect sync character"},
        TFailureCase{"AgentOfAnotherVersion", {}, 1, 0x0102, 11,
                     "     Fail!!(Download)   DA version is inconsistent with the vrax.dll version"},
        TFailureCase{"UnknownFlashChip", {{"FlashId", "123456"}}, 1, kDaVersion, 12,
                     "     Fail!!(Download)   Unsupported flash device type"},
        TFailureCase{"ImageLargerThanFlash", {{"FlashKb", "8"}}, 1, kDaVersion, 16,
                     "     Fail!!(Download)   Failed to set the download region", true},
        TFailureCase{"AgentKeepsTheOldRate", {{"BootFault", "baud"}}, 1, kDaVersion, 15,
                     "     Fail!!(Download)   Failed to change the baud rate", true},
        TFailureCase{"EraseFails", {{"BootFault", "erase"}}, 1, kDaVersion, 19,
                     "     Fail!!(Download)   An error occurred during the format process", true},
        TFailureCase{"ProgrammingFails", {{"BootFault", "write 2"}}, 1, kDaVersion, 17,
                     "     Fail!!(Download)   An error occurred during the download process", true},
        TFailureCase{"StuckFlashBit", {{"BootFault", "cell 5000"}}, 1, kDaVersion, 18,
                     "     Fail!!(Download)   An error occurred during the readback process", true},
        TFailureCase{"FinishNotAnswered", {{"BootFault", "finish"}}, 1, kDaVersion, 20,
                     "     Fail!!(Download)   Failed to shut down the target", true},
        TFailureCase{"UnknownRateCode", {}, 11, kDaVersion, 2, "     Fail!!(Download)   Invalid input arguments"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another port object holds the simulated port 1 first, so the download fails to open it. After
// that port is closed, the same bench downloads with result 0, which shows the failure came from
// the port being held.
TEST(DownloadFailurePort, PortHeldByAnotherProgramFailsToOpen) {
  TDlBench bench(1);
  TSerialPort other(bench.Sim().Pattern());
  ASSERT_TRUE(other.Open(1, 38400));
  EXPECT_EQ(bench.Download(1, 1).Result, static_cast<std::uint32_t>(dlPortOpenFailed));
  other.Close();
  EXPECT_EQ(bench.Download(1, 1).Result, 0u);
}

// The bench has one module, so port 7 does not exist.
TEST(DownloadFailurePort, MissingPortFailsToOpen) {
  TDlBench bench(1);
  EXPECT_EQ(bench.Download(7, 1).Result, static_cast<std::uint32_t>(dlPortOpenFailed));
}

// A new handle with nothing loaded is refused. An empty DA handle gives the DA handle error even
// with the bench's loaded ROM, and an empty ROM handle gives the ROM handle error with a loaded
// DA. No progress or flash-info pointers are passed.
TEST(DownloadFailureHandles, NothingLoadedIsAHandleError) {
  TDlBench bench(1);
  DlHandle da = 0, rom = 0;
  bench.Lib().DlCreateDaHandle(&da);
  bench.Lib().DlCreateRomHandle(&rom);
  TDlPortRecord port;
  port.ComNumber = 1;
  port.BaudCode = 1;
  TDlDaRecord daRec;
  TDlImageRecord imageRec;
  daRec.Da = da;
  imageRec.Rom = bench.Rom();
  EXPECT_EQ(bench.Lib().DlDownload(port, daRec, imageRec, nullptr, nullptr), static_cast<std::uint32_t>(dlDaHandleError));
  daRec.Da = bench.Da();
  imageRec.Rom = rom;
  EXPECT_EQ(bench.Lib().DlDownload(port, daRec, imageRec, nullptr, nullptr), static_cast<std::uint32_t>(dlRomHandleError));
}

// The finish fault leaves the module running its agent after the first download fails. Once the
// fault is cleared, the next download still succeeds, and the restarted module holds exactly the
// image.
TEST(DownloadFailureRecovery, AModuleLeftInItsAgentByAFailureIsFlashedByTheNextDownload) {
  TDlBench bench(1, {{"BootFault", "finish"}});
  EXPECT_EQ(bench.Download(1, 1).Result, static_cast<std::uint32_t>(dlShutdownFailed));
  bench.Sim().Control("set 1 BootFault none");
  EXPECT_EQ(bench.Download(1, 1).Result, 0u);
  ASSERT_TRUE(bench.Sim().WaitRunning(1, 5000));
  EXPECT_TRUE(bench.FirmwareOf(1) == bench.Files().RomBytes);
}

}  // namespace
}  // namespace veltora::dl::test
