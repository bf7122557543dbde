// Fills a line database with two stations' unit records for the browser
// test of the line page and its screenshot, as the stations' forwarders
// would send them (TLineDatabase::SendUnits):
//   line_page_fixture fill CONNINFO FOLDER_A FOLDER_B   today's units of both stations
//   line_page_fixture add CONNINFO FOLDER SERIAL        one more unit, ending now
// One station's folder holds "<i>"; one unit's firmware is a script tag.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "line/line_database.h"

namespace {

using veltora::TItemRecord;
using veltora::TItemOutcome;
using veltora::TUnitRecord;

TUnitRecord Unit(const std::string& folder, int port, const std::string& serial, bool passed, std::int64_t end,
                 double cnr, double offset, int ttff) {
  TUnitRecord r;
  r.RecordId = veltora::NewRecordId();
  r.Station = "line-host";
  r.StationId = folder;
  r.Port = port;
  r.Socket = "S" + std::to_string(port);
  r.SerialNo = serial;
  r.Mac = "00:02:5B:00:01:" + serial.substr(serial.size() - 2);
  r.Firmware = "AXN_5.1.7";
  r.StartEpoch = end - 45;
  r.EndEpoch = end;
  r.TotalSeconds = 45;
  r.Passed = passed;
  r.FailCode = passed ? "" : (port == 4 ? "CNR" : "TTFF");
  auto item = [&](const char* name, std::vector<std::pair<const char*, double>> values) {
    TItemRecord it;
    it.Item = name;
    it.Result = TItemOutcome::Pass;
    it.ElapsedSeconds = 5;
    for (const auto& [n, v] : values) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", v);
      it.Values.push_back({n, v, text});
    }
    r.Items.push_back(it);
  };
  item("Signal", {{"cnr_mean", cnr}, {"cnr_sigma", 0.4 + 0.01 * (ttff % 7)}});
  item("TCXO", {{"tcxo_offset", offset}, {"tcxo_drift", offset / 2}});
  item("ColdStart", {{"cold_ttff", ttff}});
  if (!passed) r.Items.back().Result = TItemOutcome::Fail;
  return r;
}

bool Send(const std::string& conninfo, const std::vector<TUnitRecord>& units) {
  veltora::line::TLineDatabase db(conninfo, "line-host:fixture");
  std::size_t added = 0;
  std::string error;
  if (!db.SendUnits(units, &added, &error)) {
    std::fprintf(stderr, "line_page_fixture: %s\n", error.c_str());
    return false;
  }
  std::printf("%zu units sent\n", added);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const std::int64_t now = std::time(nullptr);
  if (command == "fill" && argc == 5) {
    std::vector<TUnitRecord> units;
    // Station A: COM3 passes, COM4 fails often (a worn socket).
    for (int i = 0; i < 60; ++i) {
      const int port = 3 + i % 2;
      const bool passed = port == 3 || i % 4 == 1;
      char serial[16];
      std::snprintf(serial, sizeof serial, "VT%06d", 100 + i);
      units.push_back(Unit(argv[3], port, serial, passed, now - 2000 + i * 30, 41.0 + (i % 5) * 0.4,
                           -1.0 + (i % 7) * 0.3, 30 + i % 9));
    }
    // Station B, in a folder whose name holds "<i>".
    for (int i = 0; i < 10; ++i) {
      char serial[16];
      std::snprintf(serial, sizeof serial, "VT%06d", 200 + i);
      units.push_back(Unit(argv[4], 5, serial, i != 3, now - 2000 + i * 60, 42.0 + (i % 3) * 0.5, 0.2 * (i % 4),
                           28 + i % 5));
    }
    units.back().Firmware = "<script>alert(1)</script>";
    return Send(argv[2], units) ? 0 : 1;
  }
  if (command == "add" && argc == 5) {
    return Send(argv[2], {Unit(argv[3], 5, argv[4], true, now, 42.2, 0.1, 31)}) ? 0 : 1;
  }
  std::fprintf(stderr, "usage: line_page_fixture fill CONNINFO FOLDER_A FOLDER_B | add CONNINFO FOLDER SERIAL\n");
  return 2;
}
