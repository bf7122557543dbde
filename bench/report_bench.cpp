// The end-of-run report under load: sixteen units ending at the same moment
// on a day whose log already holds 10 000 lines, reporting through a real
// window thread (TDispatcher).
//
// Measured:
// - the window thread's longest stall: the longest single window call of a
//   report, and how late a 10 ms window-thread ticker ran, while the sixteen
//   workers report; once as the station reports (file work on the worker),
//   once the old way (the whole report inside the window call) to compare;
// - the cost of one report at 100 versus 10 000 lines already in the log.
//
// The folder is a fresh one under $TMPDIR (default /tmp); put it on the disk
// the station writes to, since the flushes are most of the cost.
// Last line: "report: <longest window-thread stall> ms".
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "station/station_context.h"
#include "station/station_record.h"
#include "items/result_log.h"
#include "platform/dispatcher.h"

namespace {

using namespace veltora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 16;
constexpr std::int64_t kWall = 1347012672;  // 2012-09-07 10:11:12 UTC

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class TBenchWindow final : public IPortWindow {
 public:
  explicit TBenchWindow(int port) : FPort(port) {
    char text[32];
    std::snprintf(text, sizeof text, "SN%d", port);
    FSerialNo = text;
    std::snprintf(text, sizeof text, "A%d", port);
    FSocket = text;
  }
  int PortNumber() const override { return FPort; }
  void AppendLog(const std::string& line) override { FLines += line.size(); }
  void ClearLog() override {}
  std::string Caption() const override { return FCaption; }
  void SetCaption(const std::string& c) override { FCaption = c.substr(0, 200); }
  void SetBtMacLabel(const std::string&) override {}
  void SetVersionLabel(const std::string&) override {}
  std::string SerialNoLabel() const override { return FSerialNo; }
  void SetSerialNoLabel(const std::string&) override {}
  std::string SocketText() const override { return FSocket; }
  std::string InfixText() const override { return {}; }
  void SetRunEditsEnabled(bool) override {}
  void SetVerdictPicture(TVerdictPicture) override {}
  void SetGauge(std::uint32_t, int) override {}
  void SetGaugePos(int) override {}
  void SetCnrBars(const std::vector<TCnrBar>&) override {}
  void ResetCurves() override {}

 private:
  int FPort;
  std::string FSerialNo, FSocket;
  std::size_t FLines = 0;
  std::string FCaption = "COM";
};

// Forwards to the dispatcher and notes how long each call keeps it busy.
class TTimedBridge final : public IWindowBridge {
 public:
  explicit TTimedBridge(TDispatcher& d) : FDispatcher(d) {}
  void Synchronize(const std::function<void()>& fn) override {
    FDispatcher.Synchronize([&] {
      const auto t0 = Clock::now();
      fn();
      Longest = std::max(Longest, Clock::now() - t0);  // window thread only
    });
  }
  bool InWindowThread() const override { return FDispatcher.InWindowThread(); }
  Clock::duration Longest{};

 private:
  TDispatcher& FDispatcher;
};

// A station folder whose day's log (and backup) already hold `lines` units.
struct TStationDir {
  explicit TStationDir(int lines) {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/veltora-reportbench-XXXXXX";
    Path = mkdtemp(tmpl.data());
    std::tm local{};
    const std::time_t wall = kWall;
    localtime_r(&wall, &local);
    Names = CsvLogNames(Path.string(), local);
    fs::create_directories(Names.BackupDir);
    const std::string line =
        "SN000123,Pass,5,A1,COM3,09/07/12,10:11:12,MX25L4006E,\"Ostra_1.8,0000\",29,3,4,0.94,"
        "0.52,-1.3,42.1,0.4,31,2,\"1,1,1,1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0*\",37\r\n";
    std::string all = CsvHeader(AvailableItems);
    for (int i = 0; i < lines; ++i) all += line;
    std::ofstream(Names.Daily, std::ios::binary) << all;
    std::ofstream(Names.Backup, std::ios::binary) << all;
    ::sync();  // the day so far is on disk, as it would be after its units
  }
  ~TStationDir() { fs::remove_all(Path); }
  fs::path Path;
  TCsvLogNames Names;
};

struct TBurstFigures {
  double LongestCallMs = 0;  // longest single window call
  double LatestTickMs = 0;   // longest gap beyond 10 ms between ticker runs
  double SlowestUnitMs = 0;  // longest report seen by a worker
};

// Sixteen workers report at the same moment, `bursts` times.
TBurstFigures Burst(int existingLines, bool oldWay, int bursts) {
  TStationDir dir(existingLines);
  TStationContext station;
  station.ProgramDir = dir.Path.string();
  station.WallClock = [] { return kWall; };
  TDispatcher dispatcher;
  TTimedBridge bridge(dispatcher);
  station.Bridge = &bridge;

  std::vector<std::unique_ptr<TBenchWindow>> windows;
  std::vector<std::unique_ptr<TStationRecord>> records;
  for (int i = 0; i < kWorkers; ++i) {
    windows.push_back(std::make_unique<TBenchWindow>(i + 1));
    records.push_back(std::make_unique<TStationRecord>(station, *windows.back()));
  }

  std::mutex tickMutex;
  Clock::time_point lastTick{};
  Clock::duration worstGap{};
  dispatcher.SetTicker(10, [&] {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(tickMutex);
    if (lastTick != Clock::time_point{}) worstGap = std::max(worstGap, now - lastTick);
    lastTick = now;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // ticker settles

  std::atomic<double> slowest{0};
  for (int b = 0; b < bursts; ++b) {
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i)
      workers.emplace_back([&, i] {
        {
          std::unique_lock<std::mutex> lock(m);
          cv.wait(lock, [&] { return go; });
        }
        TStationRecord& w = *records[i];
        w.FResult = 1;
        const auto t0 = Clock::now();
        if (oldWay)
          w.Sync([&w] { EndOfRunReport(w); });
        else
          EndOfRunReport(w);
        const double ms = Ms(Clock::now() - t0);
        double seen = slowest.load();
        while (ms > seen && !slowest.compare_exchange_weak(seen, ms)) {
        }
      });
    {
      std::lock_guard<std::mutex> lock(m);
      go = true;
    }
    cv.notify_all();
    for (auto& t : workers) t.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a tick after the burst
  }

  TBurstFigures f;
  dispatcher.Invoke([&] { f.LongestCallMs = Ms(bridge.Longest); });
  dispatcher.SetTicker(0, nullptr);
  dispatcher.Stop();
  {
    std::lock_guard<std::mutex> lock(tickMutex);
    f.LatestTickMs = std::max(0.0, Ms(worstGap) - 10.0);
  }
  f.SlowestUnitMs = slowest.load();
  return f;
}

// One worker reporting `units` units in a row; median and mean per unit.
std::pair<double, double> PerUnit(int existingLines, int units) {
  TStationDir dir(existingLines);
  TStationContext station;
  station.ProgramDir = dir.Path.string();
  station.WallClock = [] { return kWall; };
  TDispatcher dispatcher;
  station.Bridge = &dispatcher;
  TBenchWindow window(3);
  std::vector<double> ms;
  std::thread worker([&] {
    TStationRecord w(station, window);
    for (int i = 0; i < units; ++i) {
      w.FResult = 1;
      const auto t0 = Clock::now();
      EndOfRunReport(w);
      ms.push_back(Ms(Clock::now() - t0));
    }
  });
  worker.join();
  dispatcher.Stop();
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  return {ms[ms.size() / 2], sum / static_cast<double>(ms.size())};
}

}  // namespace

int main() {
  setenv("TZ", "UTC", 1);
  tzset();
  constexpr int kBursts = 5;
  std::printf("16 units ending together, %d bursts, 10000 lines already in the day's log\n",
              kBursts);
  std::printf("%-32s %14s %14s %14s\n", "", "longest call", "ticker late", "slowest unit");
  const TBurstFigures oldWay = Burst(10000, true, kBursts);
  std::printf("%-32s %11.2f ms %11.2f ms %11.2f ms\n", "whole report in window thread",
              oldWay.LongestCallMs, oldWay.LatestTickMs, oldWay.SlowestUnitMs);
  const TBurstFigures now = Burst(10000, false, kBursts);
  std::printf("%-32s %11.2f ms %11.2f ms %11.2f ms\n", "file work on the worker",
              now.LongestCallMs, now.LatestTickMs, now.SlowestUnitMs);

  constexpr int kUnits = 100;
  std::printf("\none worker, %d units in a row\n", kUnits);
  // Twice each, alternating, so that a busy moment of the disk shows.
  for (int lines : {100, 10000, 100, 10000}) {
    const auto [median, mean] = PerUnit(lines, kUnits);
    std::printf("%6d lines already in the log: median %.2f ms, mean %.2f ms per unit\n", lines,
                median, mean);
  }
  std::printf("report: %.2f ms\n", std::max(now.LongestCallMs, now.LatestTickMs));
  return 0;
}
