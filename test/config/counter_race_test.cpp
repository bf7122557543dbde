// Sixteen workers hand out MAC addresses and serial numbers while the window
// thread saves the whole file from a record it took before they started. The
// file must never show a counter going back (a number handed out twice after
// the next start) and must end with the last values handed out.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings_io.h"
#include "config/temp_dir.h"

namespace veltora {
namespace {

using testing::ReadText;
using testing::TTempDir;
using testing::WriteText;

constexpr int kWorkers = 16;
constexpr int kRounds = 20;
constexpr ItemMask kEveryItem = 0xFFFFFF;

struct TFileCounters {
  std::uint64_t Mac = 0;
  std::uint32_t Serial = 0;
};

TFileCounters ReadCounters(const std::string& path) {
  TIniFile ini;
  EXPECT_EQ(ini.LoadFile(path), TIniLoadStatus::Loaded);
  TFileCounters c;
  c.Mac = std::stoull(ini.ReadString("Extra", "BT_Mac", "x"), nullptr, 16);
  EXPECT_TRUE(ParseSerialNoInfix(ini.ReadString("Extra", "SerialNo_Infix", ""), false, &c.Serial));
  return c;
}

std::string SixDigits(std::uint32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06u", n);
  return buf;
}

// One allocation of each kind as the items will make them: advance in the
// store, then the per-unit write.
void Allocate(TSettingsStore& store, const std::string& ini) {
  store.Update([](TestSettings& s) { ++s.MacCounter; });
  ASSERT_TRUE(WriteMacCounter(ini, store));
  store.Update([](TestSettings& s) { s.SerialNo_Infix = SixDigits(++s.SerialNoCounter); });
  ASSERT_TRUE(WriteSerialNoInfix(ini, store));
}

enum class TSaveForm { OldRecordWithTheStoresCounters, StoreRecord };

class CounterRace : public ::testing::TestWithParam<TSaveForm> {};

TEST_P(CounterRace, WholeFileSavesNeverRollACounterBack) {
  TTempDir dir;
  const std::string ini = dir.Path("Veltora.ini");
  WriteText(ini, "[Extra]\nBT_Mac=00025BFFFFF0\nSerialNo_Infix=000100\n[Fixture]\nSockets=16\n");
  TSettingsStore store;
  TSettingsHostState host;
  TLibraryState libraryState;
  TNullDownloadLibrary library;
  ASSERT_TRUE(LoadSettings(ini, store, host, library, libraryState));
  const TestSettings old = *store.Get();  // the window thread's record, taken before the runs

  std::atomic<int> running{kWorkers};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) Allocate(store, ini);
      running.fetch_sub(1);
    });

  TFileCounters last{0x00025BFFFFF0, 100};
  int saves = 0;
  auto saveAndCheck = [&] {
    std::string error;
    const bool saved = GetParam() == TSaveForm::StoreRecord
                           ? SaveSettings(ini, store, host, kEveryItem, &error)
                           : SaveSettings(ini, old, host, kEveryItem, &error, &store);
    ASSERT_TRUE(saved) << error;
    ++saves;
    const TFileCounters now = ReadCounters(ini);
    ASSERT_GE(now.Mac, last.Mac) << "BT_Mac went back after save " << saves;
    ASSERT_GE(now.Serial, last.Serial) << "SerialNo_Infix went back after save " << saves;
    last = now;
  };
  while (running.load() > 0) saveAndCheck();
  for (std::thread& t : workers) t.join();
  saveAndCheck();

  const std::uint64_t finalMac = 0x00025BFFFFF0 + kWorkers * kRounds;
  const std::uint32_t finalSerial = 100 + kWorkers * kRounds;
  EXPECT_EQ(store.Get()->MacCounter, finalMac);
  EXPECT_EQ(store.Get()->SerialNo_Infix, SixDigits(finalSerial));
  const TFileCounters end = ReadCounters(ini);
  EXPECT_EQ(end.Mac, finalMac);
  EXPECT_EQ(end.Serial, finalSerial);
  EXPECT_NE(ReadText(ini).find("[Fixture]\nSockets=16\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(SaveForms, CounterRace,
                         ::testing::Values(TSaveForm::OldRecordWithTheStoresCounters, TSaveForm::StoreRecord),
                         [](const auto& info) {
                           return info.param == TSaveForm::StoreRecord ? std::string("StoreRecord")
                                                                       : std::string("OldRecordWithCounters");
                         });

// Per-unit writes alone, from many workers: the file follows the newest value.
TEST(CounterRacePerUnit, LastWriteLeavesTheNewestValue) {
  TTempDir dir;
  const std::string ini = dir.Path("Veltora.ini");
  WriteText(ini, "[Extra]\nBT_Mac=000000000000\nSerialNo_Infix=000000\n");
  TSettingsStore store;
  store.Update([](TestSettings& s) { s.SerialNo_Infix = "000000"; });
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) Allocate(store, ini);
    });
  for (std::thread& t : workers) t.join();
  const TFileCounters end = ReadCounters(ini);
  EXPECT_EQ(end.Mac, std::uint64_t{kWorkers * kRounds});
  EXPECT_EQ(end.Serial, std::uint32_t{kWorkers * kRounds});
}

}  // namespace
}  // namespace veltora
