// Cost per unit of keeping the backup a full copy of the day's CSV log:
// appending the unit's line to the backup versus copying the whole log,
// for a day that already holds 100, 10 000 or 100 000 units. The daily
// append itself (one write and an fsync) is left out of the timing: it is
// the same in both ways.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "items/result_log.h"

namespace {

using namespace veltora;

const std::string kHeader = CsvHeader(AvailableItems);
const std::string kLine =
    "SN000123,Pass,5,A1,COM3,09/07/12,10:11:12,MX25L4006E,\"Ostra_1.8,0000\",29,3,4,0.94,"
    "0.52,-1.3,42.1,0.4,31,2,\"1,1,1,1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0*\",37\r\n";

void BackupPerUnit(benchmark::State& state, TBackupMode mode) {
  char tmpl[] = "/tmp/veltora-csvbench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path dir = tmpl;
  const std::string daily = (dir / "Test_Log.csv").string();
  const std::string backup = (dir / "BTest_Log.csv").string();
  {
    std::ofstream out(daily, std::ios::binary);
    out << kHeader;
    for (std::int64_t i = 0; i < state.range(0); ++i) out << kLine;
  }
  const bool flush = state.range(1) != 0;
  UpdateBackup(daily, backup, {}, TBackupMode::FullCopy, false);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string added = AppendCsvLine(daily, kHeader, kLine);
    state.ResumeTiming();
    if (!UpdateBackup(daily, backup, added, mode, flush)) state.SkipWithError("backup failed");
  }
  state.counters["day_kB"] =
      static_cast<double>(std::filesystem::file_size(daily)) / 1024.0;
  std::filesystem::remove_all(dir);
}

void Args(benchmark::internal::Benchmark* b) {
  for (int flush : {0, 1})
    for (int lines : {100, 10000, 100000}) b->Args({lines, flush});
  b->ArgNames({"units", "fsync"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(BackupPerUnit, append_line, TBackupMode::Incremental)->Apply(Args);
BENCHMARK_CAPTURE(BackupPerUnit, copy_whole, TBackupMode::FullCopy)->Apply(Args);

}  // namespace

BENCHMARK_MAIN();
