// Round trip: the library flashes simulated modules over pseudo-terminals,
// several at once, and the modules then run the image they were given.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "dl/dl_support.h"

namespace veltora::dl::test {
namespace {

// BaudCode is the station's rate code. The case names pair code 1 with 921600, 2 with 460800 and 4
// with 115200.
struct TRoundTripCase {
  const char* name;
  std::uint32_t BaudCode;
};

class RoundTrip : public ::testing::TestWithParam<TRoundTripCase> {};

// All eight downloads run at once, each in its own async task. The bench is shared by reference,
// so the futures must all be read before the bench goes away. Each run must start the agent and
// the image once, report 100 % for both, and name the chip.
TEST_P(RoundTrip, EightModulesAtOnceEachFlashEqualsTheImageAndReportsItsVersion) {
  constexpr int kModules = 8;
  TDlBench bench(kModules);
  std::vector<std::future<TDlBench::TRun>> runs;
  for (int com = 1; com <= kModules; ++com)
    runs.push_back(std::async(std::launch::async, [&bench, com] { return bench.Download(com, GetParam().BaudCode); }));
  for (int com = 1; com <= kModules; ++com) {
    SCOPED_TRACE("COM" + std::to_string(com));
    // The futures are read in COM order, and each get blocks until that module's download has
    // ended.
    const TDlBench::TRun run = runs[static_cast<std::size_t>(com - 1)].get();
    EXPECT_EQ(run.Result, 0u);
    EXPECT_EQ(run.DaStarts, 1);
    EXPECT_EQ(run.ImageStarts, 1);
    EXPECT_EQ(run.LastDaPercent, 100);
    EXPECT_EQ(run.LastImagePercent, 100);
    EXPECT_EQ(FlashInfoWord(run.Info, 16), 1u);
    EXPECT_STREQ(bench.Lib().DlFlashTypeName(FlashInfoWord(run.Info, 4)), "MX25L1605D");
  }
  for (int com = 1; com <= kModules; ++com) {
    SCOPED_TRACE("COM" + std::to_string(com));
    // The module writes its firmware file when it restarts after the session.
    ASSERT_TRUE(bench.Sim().WaitRunning(com, 5000));
    // The firmware file is compared only after the module is running again, because it is written
    // on restart.
    EXPECT_TRUE(bench.FirmwareOf(com) == bench.Files().RomBytes);
    EXPECT_EQ(bench.VersionReply(com), "PKVZ705,Ostra_2.0,0042");
  }
}

INSTANTIATE_TEST_SUITE_P(Baud, RoundTrip,
                         ::testing::Values(TRoundTripCase{"At921600", 1}, TRoundTripCase{"At115200", 4},
                                           TRoundTripCase{"At460800", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second download uses a different rate code on the same module. It must also succeed, and the
// flash afterwards must still equal the image.
TEST(RoundTripAgain, ASecondDownloadOfTheSameModuleWorksAndKeepsTheFlash) {
  TDlBench bench(1);
  EXPECT_EQ(bench.Download(1, 1).Result, 0u);
  ASSERT_TRUE(bench.Sim().WaitRunning(1, 5000));
  EXPECT_EQ(bench.Download(1, 2).Result, 0u);
  ASSERT_TRUE(bench.Sim().WaitRunning(1, 5000));
  EXPECT_TRUE(bench.FirmwareOf(1) == bench.Files().RomBytes);
}

}  // namespace
}  // namespace veltora::dl::test
