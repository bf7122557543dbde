// Sixteen modules at once: nothing lost or corrupted, and the simulator's
// own CPU use stays small.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "link/codec.h"
#include "sim_support.h"

namespace veltora::sim::test {
namespace {

constexpr int kModules = 16;

// The sentence types of one fix, in order, as a GPS+GLONASS module sends
// them: any loss, duplicate or corruption breaks the cycle.
std::vector<std::string> Cycle() {
  return {"$GNGGA", "$GNGLL", "$GNGSA", "$GNGSA", "$GPGSV", "$GPGSV", "$GPGSV", "$GLGSV", "$GLGSV", "$GNRMC", "$GNVTG"};
}

struct TTally {
  int Fixes = 0;
  int Broken = 0;
  std::string FirstProblem;
};

// Reads one module for `ms` and checks every line against the cycle.
TTally Watch(const std::string& pattern, int com, int ms) {
  TTally t;
  TStationSide station(pattern, com);
  if (!station.IsOpen()) return {0, 1, "cannot open COM" + std::to_string(com)};
  const std::vector<std::string> cycle = Cycle();
  std::size_t pos = 0;
  bool synced = false;
  station.ReadUntil(
      [&](const TLine& l) {
        const std::string type = l.Text.substr(0, 6);
        if (!synced) {
          synced = type == cycle[0];
          if (!synced) return false;
        }
        const bool ok = ValidSentence(l.Text.data(), l.Text.size()) && type == cycle[pos];
        if (!ok) {
          if (t.Broken++ == 0) t.FirstProblem = "COM" + std::to_string(com) + ": " + l.Text;
          pos = 0;
          synced = false;
          return false;
        }
        if (++pos == cycle.size()) {
          pos = 0;
          ++t.Fixes;
        }
        return false;
      },
      ms);
  return t;
}

TEST(SimLoad, SixteenModulesStreamWithoutLosingOrCorruptingASentence) {
  TOverrides o = FastModule();
  o.push_back({"FixInterval", "100"});
  o.push_back({"Glonass", "1"});
  o.push_back({"TtffColdMs", "0"});
  TSimHarness sim(kModules, o);
  std::vector<TTally> tallies(kModules);
  std::vector<std::thread> readers;
  for (int i = 0; i < kModules; ++i)
    readers.emplace_back([&, i] { tallies[i] = Watch(sim.Pattern(), i + 1, 2500); });
  for (std::thread& t : readers) t.join();
  for (const TTally& t : tallies) {
    EXPECT_EQ(t.Broken, 0) << t.FirstProblem;
    // 2.5 s at 10 fixes a second would give about 20; the count only shows
    // each module streams (a loaded machine delays a few), its rate is the
    // simulator benchmark's.
    EXPECT_GE(t.Fixes, 10);
  }
}

long long ProcessCpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  std::getline(in, all);
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

TEST(SimLoad, ProgramServesSixteenModulesWithLittleCpu) {
  TTempDir dir;
  const std::string ini = dir.Path() + "/sim.ini";
  std::ofstream(ini) << "[Module]\nFixInterval = 100\nGlonass = 1\nRestartMs = 50\nTtffColdMs = 0\n";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string exe = VELTORA_BINARY_DIR "/sim/veltora-sim";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execl(exe.c_str(), exe.c_str(), "--dir", dir.Path().c_str(), "--count", "16", "--config", ini.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // One line per module: "COM<k> <device>".
  std::string text;
  char buf[512];
  while (std::count(text.begin(), text.end(), '\n') < kModules) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), kModules) << text;
  EXPECT_EQ(text.rfind("COM1 /dev/pts/", 0), 0u) << text;

  const long long before = ProcessCpuTicks(pid);
  const auto start = std::chrono::steady_clock::now();
  std::vector<TTally> tallies(kModules);
  std::vector<std::thread> readers;
  for (int i = 0; i < kModules; ++i)
    readers.emplace_back([&, i] { tallies[i] = Watch(dir.Path() + "/COM{n}", i + 1, 2000); });
  for (std::thread& t : readers) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = (ProcessCpuTicks(pid) - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
  for (const TTally& t : tallies) EXPECT_EQ(t.Broken, 0) << t.FirstProblem;
  std::printf("veltora-sim CPU with 16 modules at 10 fixes/s: %.1f%% of one core\n", cpu * 100);
  RecordProperty("sim_cpu_percent", std::to_string(cpu * 100));
  // Ten times the normal fix rate; generous bound for a loaded CI machine.
  EXPECT_LT(cpu, 0.25);

  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // It removes its links and socket on the way out.
  EXPECT_NE(::access((dir.Path() + "/COM1").c_str(), F_OK), 0);
  EXPECT_NE(::access((dir.Path() + "/control").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace veltora::sim::test
