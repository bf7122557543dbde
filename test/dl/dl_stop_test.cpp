// Stop during downloads: every transfer in progress gives up, also when
// the next run clears the shared stop word at once, and the module can be
// flashed again afterwards.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "dl/dl_support.h"
#include "dl/item_support.h"

namespace veltora::dl::test {
namespace {

using namespace std::chrono_literals;

// Long enough at 115200 baud (about 6 s) that a stop lands mid-transfer.
constexpr std::size_t kLongImage = 65536;

bool InImageWrite(TDlBench& bench, int com) {
  return bench.Sim().ReadLog(com).find("DA: now at") != std::string::npos ||
         bench.Sim().ReadLog(com).find("started") != std::string::npos;
}

TEST(DownloadStop, SharedStopWordEndsEveryDownloadInProgress) {
  constexpr int kModules = 8;
  TDlBench bench(kModules, {}, "", QuickTimeouts(), kLongImage);
  std::atomic<std::int32_t> stop{0};
  std::vector<std::future<TDlBench::TRun>> runs;
  for (int com = 1; com <= kModules; ++com)
    runs.push_back(std::async(std::launch::async, [&bench, &stop, com] { return bench.Download(com, 4, &stop); }));
  for (int com = 1; com <= kModules; ++com)
    for (int i = 0; i < 300 && !InImageWrite(bench, com); ++i) std::this_thread::sleep_for(10ms);
  stop = kDownloadStopWord;
  for (int com = 1; com <= kModules; ++com) {
    SCOPED_TRACE("COM" + std::to_string(com));
    auto& run = runs[static_cast<std::size_t>(com - 1)];
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);  // does not hang
    const TDlBench::TRun r = run.get();
    EXPECT_EQ(r.Result, static_cast<std::uint32_t>(dlError));
    EXPECT_LT(r.LastImagePercent, 100);
    EXPECT_TRUE(bench.FirmwareOf(com).empty());
  }
  // The next download starts with the word cleared, as the item does.
  stop = 0;
  EXPECT_EQ(bench.Download(1, 1, &stop).Result, 0u);
  ASSERT_TRUE(bench.Sim().WaitRunning(1, 5000));
  EXPECT_TRUE(bench.FirmwareOf(1) == bench.Files().RomBytes);
}

// A stopped run whose shared word is cleared by the next run's download a
// moment later must still give up: its own stop state reaches the transfer.
TEST(DownloadStop, StopReachesADownloadEvenWhenTheNextRunClearsTheWordAtOnce) {
  TDlBench bench(2, {}, "", QuickTimeouts(), kLongImage);
  TStationContext station;
  station.SleepPercent = 0;
  station.Settings.Update([](TestSettings& s) { s.Baudrate_Update = 4; });
  std::atomic<bool> firstStopped{false};
  TDownloadItemOptions firstOptions;
  firstOptions.RunStopped = [&firstStopped](TStationRecord&) { return firstStopped.load(); };

  TItemRig first(station, 1);
  auto running = std::async(std::launch::async, [&] {
    DownloadItem(first.W, bench.Lib(), bench.Da(), bench.Rom(), false, firstOptions);
  });
  for (int i = 0; i < 300 && !InImageWrite(bench, 1); ++i) std::this_thread::sleep_for(10ms);

  // Stop: the run's own state and the shared word; the next run on the
  // other port starts at once and clears the word.
  firstStopped = true;
  station.DownloadStop = kDownloadStopWord;
  TItemRig second(station, 2);
  TDownloadItemOptions secondOptions;
  secondOptions.RunStopped = [](TStationRecord&) { return false; };
  station.Settings.Update([](TestSettings& s) { s.Baudrate_Update = 1; });
  auto next = std::async(std::launch::async, [&] {
    DownloadItem(second.W, bench.Lib(), bench.Da(), bench.Rom(), false, secondOptions);
  });

  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(next.wait_for(60s), std::future_status::ready);
  ASSERT_GE(first.Window.Log.size(), 2u);
  EXPECT_EQ(first.Window.Log[1], "     Fail!!(Download)   FT_ERROR");
  EXPECT_EQ(first.W.FItemMask.load(), 0u);
  ASSERT_GE(second.Window.Log.size(), 2u);
  EXPECT_EQ(second.Window.Log[1], "     Pass!!");
  EXPECT_EQ(station.DownloadStop.load(), 0);
}

// Without a stop query of its own the item takes its bit leaving the mask
// (Stop empties it) as the stop of its run.
TEST(DownloadStop, EmptiedMaskStopsTheItemsDownload) {
  TDlBench bench(1, {}, "", QuickTimeouts(), kLongImage);
  TStationContext station;
  station.Settings.Update([](TestSettings& s) { s.Baudrate_Update = 4; });
  TItemRig rig(station, 1);
  auto running = std::async(std::launch::async, [&] { DownloadItem(rig.W, bench.Lib(), bench.Da(), bench.Rom(), false); });
  for (int i = 0; i < 300 && !InImageWrite(bench, 1); ++i) std::this_thread::sleep_for(10ms);
  rig.W.FItemMask = 0;
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(bench.FirmwareOf(1).empty());
  ASSERT_GE(rig.Window.Log.size(), 2u);
  EXPECT_EQ(rig.Window.Log[1], "     Fail!!(Download)   FT_ERROR");
}

// While a stopped transfer still holds its port, a new download of the same
// port cannot start: never two transfers on one module.
TEST(DownloadStop, ASecondDownloadOfABusyPortIsRefused) {
  TDlBench bench(1, {}, "", QuickTimeouts(), kLongImage);
  std::atomic<std::int32_t> stop{0};
  auto first = std::async(std::launch::async, [&] { return bench.Download(1, 4, &stop); });
  for (int i = 0; i < 300 && !InImageWrite(bench, 1); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(bench.Download(1, 4).Result, static_cast<std::uint32_t>(dlPortOpenFailed));
  stop = kDownloadStopWord;
  EXPECT_EQ(first.get().Result, static_cast<std::uint32_t>(dlError));
}

}  // namespace
}  // namespace veltora::dl::test
