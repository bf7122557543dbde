// Units recorded per second into the line's PostgreSQL: sixteen workers
// record units at once into the station's SQLite store, as sixteen ports
// ending their runs do, while the station's forwarder sends them on; the
// clock stops when the last one is in PostgreSQL. Also: numbers taken per
// second by sixteen workers (take and confirm, one transaction each).
//
// Usage: veltora_bench_line [--db CONNINFO] [--units N]
// Without --db it starts a throw-away cluster (scripts/pg-scratch).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "line/line_database.h"
#include "line/line_forwarder.h"
#include "records/record_store.h"
#include "shell.h"

namespace {

using namespace veltora;
using veltora::bench::Shell;
using Clock = std::chrono::steady_clock;

constexpr int kPorts = 16;

TUnitRecord Unit(int port, int n) {
  TUnitRecord u;
  u.Station = "bench";
  u.StationId = "/bench";
  u.Port = port;
  u.SerialNo = "SN" + std::to_string(port * 1000000 + n);
  u.Mac = "00:02:5B:00:00:01";
  u.StartEpoch = 1765590000 + n;
  u.EndEpoch = u.StartEpoch + 40;
  u.Day = "2025-12-13";
  u.TotalSeconds = 40;
  u.Passed = true;
  // A GPS module line: about ten items, a few values each.
  for (int i = 0; i < 10; ++i) {
    TItemRecord item;
    item.Item = "Item" + std::to_string(i);
    item.Result = TItemOutcome::Pass;
    item.ElapsedSeconds = 2.5;
    item.Values.push_back({"value", 41.25, "41.25"});
    item.Values.push_back({"text", std::nullopt, "V1.2 A"});
    u.Items.push_back(item);
  }
  return u;
}

}  // namespace

int main(int argc, char** argv) {
  std::string db;
  int units = 1600;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--db") db = argv[i + 1];
    if (std::string(argv[i]) == "--units") units = std::atoi(argv[i + 1]);
  }
  std::string cluster;
  int status = 0;
  if (db.empty()) {
    char tmpl[] = "/tmp/vpgb.XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    cluster = tmpl;
    const std::string out = Shell(std::string(VELTORA_SOURCE_DIR) + "/scripts/pg-scratch start " + cluster, &status);
    if (status != 0) {
      std::fprintf(stderr, "line bench: %s", out.c_str());
      return 1;
    }
    db = out.substr(0, out.find('\n'));
  }
  const std::string folder = std::filesystem::temp_directory_path() / ("veltora-line-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/Veltora.db";
  int rc = 0;
  {
    std::string error;
    line::TLineDatabase admin(db, "bench");
    if (!admin.InitSchema(&error)) {
      std::fprintf(stderr, "line bench: %s\n", error.c_str());
      rc = 1;
    }
    auto store = rc ? nullptr : TSqliteRecordStore::Open(path, &error);
    if (!rc && !store) {
      std::fprintf(stderr, "line bench: %s\n", error.c_str());
      rc = 1;
    }
    std::int64_t before = 0;
    admin.CountUnits(&before, nullptr);
    if (!rc) {
      // Records: 16 ports report at once; the forwarder sends them on.
      line::TRecordForwarder forwarder(db, path, "bench");
      forwarder.Start(20);
      const auto start = Clock::now();
      std::vector<std::thread> ports;
      const int perPort = units / kPorts;
      for (int p = 1; p <= kPorts; ++p) {
        ports.emplace_back([&, p] {
          std::string why;
          for (int n = 0; n < perPort; ++n) {
            store->Append(Unit(p, n), &why);
            forwarder.Wake();
          }
        });
      }
      for (auto& t : ports) t.join();
      const auto recorded = Clock::now();
      std::int64_t now = 0;
      while (admin.CountUnits(&now, nullptr) && now - before < perPort * kPorts)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const auto end = Clock::now();
      forwarder.Stop();
      const double local = std::chrono::duration<double>(recorded - start).count();
      const double total = std::chrono::duration<double>(end - start).count();
      std::printf("records: %d units from %d ports into SQLite in %.2f s (%.0f units/s)\n", perPort * kPorts, kPorts,
                  local, perPort * kPorts / local);

      // Numbers: 16 workers take and confirm a MAC each, as fast as they can.
      line::TRangeSpec range;
      range.Kind = line::TKind::Mac;
      range.First = 0x00025B000000;
      range.Last = 0x00025BFFFFFF;
      admin.InitRange(range, nullptr);
      line::TLineDatabase station(db, "bench-station");
      const int takes = 100;
      const auto t0 = Clock::now();
      std::vector<std::thread> workers;
      for (int p = 1; p <= kPorts; ++p)
        workers.emplace_back([&, p] {
          for (int n = 0; n < takes; ++n) {
            const line::TTake t = station.Take(line::TKind::Mac, p);
            station.Confirm(line::TKind::Mac, p, t.Text, nullptr);
          }
        });
      for (auto& t : workers) t.join();
      const double takeSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
      std::printf("numbers: %d BT MACs taken and confirmed by %d workers in %.2f s (%.0f per second)\n",
                  takes * kPorts, kPorts, takeSeconds, takes * kPorts / takeSeconds);
      std::printf("line: %.0f units/s into PostgreSQL (%d ports reporting at once)\n", perPort * kPorts / total,
                  kPorts);
    }
  }
  std::filesystem::remove_all(folder);
  if (!cluster.empty()) Shell(std::string(VELTORA_SOURCE_DIR) + "/scripts/pg-scratch stop " + cluster, &status);
  return rc;
}
