// Kills a process that keeps saving Veltora.ini at random moments: the file
// on disk must always be whole, holding the old or the new values.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "config/settings_io.h"
#include "config/temp_dir.h"

namespace veltora {
namespace {

using testing::ReadText;
using testing::TTempDir;
using testing::WriteText;

constexpr int kKills = 30;

const char kForeign[] = "; notes of the line\n[Fixture]\nSockets=4\n";

TestSettings Variant(int which) {
  TestSettings s;
  s.FSelectedCount = which ? 4 : 1;
  s.FSelectedPorts = {static_cast<std::uint16_t>(which ? 9 : 2), 10, 11, 12};
  s.Version_KVZ = which ? "Ostra_2.0_with_a_much_longer_name_to_change_the_size" : "Ostra_1.8";
  s.Signal_Phase_Ratio = which ? 0.9f : 0.85f;
  s.Hz_Timeout = which ? 123456 : 5;
  s.NMEA_FailCode = which ? "NMEA_B" : "NMEA";
  s.MacCounter = which ? 0xABCDEF : 0x1;
  return s;
}

// Child: saves alternately, and reports each finished save with one byte.
[[noreturn]] void SaveForever(const std::string& path, int reportFd) {
  TSettingsHostState host;
  for (int i = 0;; ++i) {
    if (!SaveSettings(path, Variant(i % 2), host, 0xFFFFFF)) _exit(3);
    char b = 1;
    if (::write(reportFd, &b, 1) != 1) _exit(4);
  }
}

// Child: advances the MAC counter, reporting each value once it is written.
[[noreturn]] void CountForever(const std::string& path, int reportFd, std::uint32_t from) {
  TSettingsStore store;
  for (std::uint32_t v = from;; ++v) {
    store.Update([v](TestSettings& s) { s.MacCounter = v; });
    if (!WriteMacCounter(path, store)) _exit(3);
    if (::write(reportFd, &v, sizeof v) != sizeof v) _exit(4);
  }
}

class CrashSafety : public ::testing::Test {
 protected:
  // Starts child(reportFd) and returns its pid and the read end of its reports.
  template <typename Fn>
  std::pair<pid_t, int> Start(Fn child) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      child(fds[1]);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
  }
  void Kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself, status " << status;
  }

  TTempDir Dir;
  std::mt19937 Rng{20240611};
};

TEST_F(CrashSafety, KilledWhileSavingLeavesTheOldOrTheNewFile) {
  const std::string path = Dir.Path("Veltora.ini");
  std::string expected[2];
  TSettingsHostState host;
  for (int v = 0; v < 2; ++v) {
    WriteText(path, kForeign);
    ASSERT_TRUE(SaveSettings(path, Variant(v), host, 0xFFFFFF));
    expected[v] = ReadText(path);
  }
  ASSERT_NE(expected[0], expected[1]);
  WriteText(path, expected[0]);

  int seen[2] = {0, 0};
  for (int round = 0; round < kKills; ++round) {
    auto [pid, reports] = Start([&](int fd) { SaveForever(path, fd); });
    // Let it finish a few saves, then kill it somewhere inside the next ones.
    int wanted = static_cast<int>(Rng() % 4);
    char b;
    for (int i = 0; i < wanted; ++i) ASSERT_EQ(::read(reports, &b, 1), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(Rng() % 3000));
    Kill(pid);
    ::close(reports);

    const std::string text = ReadText(path);
    ASSERT_TRUE(text == expected[0] || text == expected[1]) << "round " << round << ":\n" << text;
    ++seen[text == expected[1]];

    TestSettings loaded;
    TSettingsHostState h;
    TNullDownloadLibrary lib;
    TLibraryState state;
    ASSERT_TRUE(LoadSettings(path, loaded, h, lib, state));
    WriteText(path, expected[0]);  // the same start each round
  }
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
}

TEST_F(CrashSafety, KilledCounterWriterNeverLosesAnAcknowledgedValue) {
  const std::string path = Dir.Path("Veltora.ini");
  // Appended rather than concatenated: GCC 12 warns falsely on an rvalue
  // string + literal here (its bug 105329).
  std::string start = kForeign;
  start += "[Extra]\nBT_Mac=000000000000\n";
  WriteText(path, start);
  std::uint32_t acknowledged = 0;
  for (int round = 0; round < kKills; ++round) {
    auto [pid, reports] = Start([&](int fd) { CountForever(path, fd, acknowledged + 1); });
    int wanted = 1 + static_cast<int>(Rng() % 3);
    for (int i = 0; i < wanted; ++i) ASSERT_EQ(::read(reports, &acknowledged, sizeof acknowledged), 4);
    std::this_thread::sleep_for(std::chrono::microseconds(Rng() % 2000));
    Kill(pid);
    // Values written after the last one read from the pipe may be on disk too.
    std::uint32_t v;
    while (::read(reports, &v, sizeof v) == sizeof v) acknowledged = v;
    ::close(reports);

    TIniFile ini;
    ASSERT_EQ(ini.LoadFile(path), TIniLoadStatus::Loaded);
    ASSERT_EQ(ini.ReadString("Fixture", "Sockets", ""), "4");
    const std::string mac = ini.ReadString("Extra", "BT_Mac", "");
    ASSERT_TRUE(mac == FormatMac(acknowledged) || mac == FormatMac(acknowledged + 1))
        << "round " << round << ": " << mac << " after " << acknowledged;
    if (mac == FormatMac(acknowledged + 1)) ++acknowledged;
  }
}

}  // namespace
}  // namespace veltora
