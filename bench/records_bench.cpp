// Unit records under load: sixteen workers recording their units into the
// station's SQLite file at the same moment, as the end-of-run report does
// (record built from the station record, one durable transaction).
//
// Measured:
// - units recorded per second with 16 workers reporting at once;
// - the time each unit's worker spends on its record (p50, p99, max): the
//   time the record adds to a unit, since the worker waits for the commit;
// - the same with a single worker, the time a unit waits when it is alone.
//
// The folder is a fresh one under $TMPDIR (default /tmp); put it on the disk
// the station writes to, since the flushes (synchronous FULL) are most of
// the cost. Last line: "records: <p50> ms per unit (...)".
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "station/station_context.h"
#include "station/station_record.h"
#include "items/result_log.h"
#include "items/unit_records.h"
#include "records/station_records.h"

namespace {

using namespace veltora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 16;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class TBenchWindow final : public IPortWindow {
 public:
  explicit TBenchWindow(int port) : FPort(port) {}
  int PortNumber() const override { return FPort; }
  void AppendLog(const std::string&) override {}
  void ClearLog() override {}
  std::string Caption() const override { return "COM"; }
  void SetCaption(const std::string&) override {}
  void SetBtMacLabel(const std::string&) override {}
  void SetVersionLabel(const std::string&) override {}
  std::string SerialNoLabel() const override { return "SN" + std::to_string(FPort); }
  void SetSerialNoLabel(const std::string&) override {}
  std::string SocketText() const override { return "A" + std::to_string(FPort); }
  std::string InfixText() const override { return {}; }
  void SetRunEditsEnabled(bool) override {}
  void SetVerdictPicture(TVerdictPicture) override {}
  void SetGauge(std::uint32_t, int) override {}
  void SetGaugePos(int) override {}
  void SetCnrBars(const std::vector<TCnrBar>&) override {}
  void ResetCurves() override {}

 private:
  int FPort;
};

// A unit that ran every receiver item and passed.
void FillUnit(TStationRecord& w) {
  w.ResetForRun();
  w.FRunMask = itDownload | itVersion | itAcquisition | itBitSync | itSignal | itColdStart | itReset | itNMEA;
  for (ItemMask item : {itDownload, itVersion, itAcquisition, itBitSync, itSignal, itColdStart, itReset, itNMEA})
    w.FItemTimes.Enter(item);
  TestResults& r = w.FResults;
  r.Flash = {true, "MX25L4006E"};
  r.Version = {true, "Ostra_1.8,0000"};
  r.AcqTime = {true, "3"};
  r.BitSync = {true, "4"};
  r.PhaseError = {true, "0.94"};
  r.Tcxo = {true, "0.52", "-1.3"};
  r.Cnr = {true, "42.1", "0.4"};
  r.ColdTtff = {true, "31"};
  r.Reset = {true, "2"};
  r.NmeaType = {true, "1,1,1,1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0*"};
  w.FResult = 1;
}

struct TResult {
  int Units = 0;
  double Seconds = 0;
  std::vector<double> Ms;
  int Failures = 0;
};

TResult Run(int workers, int unitsEach) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/veltora-recordsbench-XXXXXX";
  const std::string dir = mkdtemp(tmpl.data());
  TResult result;
  {
    TStationContext ctx;
    ctx.ProgramDir = dir;
    ctx.StationName = "bench";
    std::vector<std::unique_ptr<TBenchWindow>> windows;
    std::vector<std::unique_ptr<TStationRecord>> records;
    for (int i = 0; i < workers; ++i) {
      windows.push_back(std::make_unique<TBenchWindow>(i + 1));
      records.push_back(std::make_unique<TStationRecord>(ctx, *windows.back()));
    }
    // The database is opened by the first unit of a station; open it before
    // timing, as a station that has run a unit has.
    RecordUnit(ctx, TUnitRecord{});
    std::vector<std::vector<double>> times(static_cast<std::size_t>(workers));
    std::atomic<int> failures{0};
    std::barrier start(workers + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i)
      threads.emplace_back([&, i] {
        TStationRecord& w = *records[static_cast<std::size_t>(i)];
        const TUnitLabels labels{"SN" + std::to_string(i), "A" + std::to_string(i), i + 1};
        for (int u = 0; u < unitsEach; ++u) {
          FillUnit(w);
          start.arrive_and_wait();  // every port ends its unit at the same moment
          const auto t0 = Clock::now();
          const TRunFacts facts{true, false, 1797131152 + u, 37, "2026-12-13"};
          if (!RecordUnit(ctx, UnitRecordOf(w, labels, facts)).empty()) ++failures;
          times[static_cast<std::size_t>(i)].push_back(Ms(Clock::now() - t0));
        }
      });
    const auto t0 = Clock::now();
    for (int u = 0; u < unitsEach; ++u) start.arrive_and_wait();
    for (auto& t : threads) t.join();
    result.Seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    for (auto& t : times) result.Ms.insert(result.Ms.end(), t.begin(), t.end());
    result.Units = workers * unitsEach;
    result.Failures = failures.load();
  }
  fs::remove_all(dir);
  std::sort(result.Ms.begin(), result.Ms.end());
  return result;
}

double Pct(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto i = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(i, sorted.size() - 1)];
}

}  // namespace

int main() {
  const int unitsEach = 25;
  const TResult many = Run(kWorkers, unitsEach);
  const TResult one = Run(1, 100);
  std::printf("16 workers reporting at once: %d units in %.2f s = %.0f units/s; per unit p50 %.2f ms, p99 %.2f ms, "
              "max %.2f ms%s\n",
              many.Units, many.Seconds, many.Units / many.Seconds, Pct(many.Ms, 0.5), Pct(many.Ms, 0.99),
              many.Ms.empty() ? 0.0 : many.Ms.back(), many.Failures ? " (SOME FAILED)" : "");
  std::printf("1 worker alone: %d units in %.2f s = %.0f units/s; per unit p50 %.2f ms, p99 %.2f ms, max %.2f ms%s\n",
              one.Units, one.Seconds, one.Units / one.Seconds, Pct(one.Ms, 0.5), Pct(one.Ms, 0.99),
              one.Ms.empty() ? 0.0 : one.Ms.back(), one.Failures ? " (SOME FAILED)" : "");
  std::printf("records: %.2f ms per unit (alone; p99 %.2f ms with 16 ports at once, %.0f units/s)\n", Pct(one.Ms, 0.5),
              Pct(many.Ms, 0.99), many.Units / many.Seconds);
  return many.Failures || one.Failures ? 1 : 0;
}
