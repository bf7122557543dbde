// The configuration items end to end: veltora --headless against eight
// veltora-sim modules at once, good and faulty ones, in station-run and
// module-run mode. Each port's log lines and CSV line must be exactly the
// station's, none lost, torn or mixed with another port's; a log file that
// cannot be written is named and never passes a unit silently.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>

#include "app/processes.h"
#include "csv_fields.h"
#include "product/item_mask.h"

namespace veltora::testing {
namespace {

// The tests write a simulator config and a station INI, start the simulator and then the headless
// station as child processes, and sort what comes back by port. Run accepts only standard-output
// lines with a "COM<n>: " prefix and only one 21-field CSV row per port. CheckClosing then checks
// the three closing lines and the shared CSV cells, and returns the log with repeated header lines
// folded. Two tests mix good and faulty modules in station-run and module-run mode. Two more block
// the backup folder or the daily log, then check that the error is named and that the unit lines
// survive.
constexpr ItemMask kMask = itVersion | itReset | itNMEA | itUpdateHz;
constexpr int kPorts = 8;
// Every unit's log ends with this line of 48 asterisks; CheckClosing checks it as the last line.
const std::string kStars(48, '*');

// Short restart, fix and suite times keep each run well inside the station's 60-second wait.
const char* const kFastModule =
    "[Module]\nRestartMs=50\nTtffColdMs=300\nTtffHotMs=100\nFixInterval=200\nSuiteMs=50\n";

struct TPortRun {
  std::vector<std::string> Log;             // without "COM<n>: "
  // Index 1 is the verdict, 4 is "COM<n>" and 20 is the seconds the unit took.
  std::vector<std::string> Csv;             // fields of its CSV line
};

class ItemsEndToEnd : public ::testing::Test {
 protected:
  // Starts the simulator with per-port sections, runs the station once and
  // sorts what came back by port.
  void Run(const std::string& moduleSections, bool moduleRun) {
    const std::string cfg = Dirs.Root + "/sim.ini";
    // Per-port sections such as "[COM2]" come after the shared keys; ModuleRun=1 is written only
    // in module-run mode.
    std::ofstream(cfg) << kFastModule << (moduleRun ? "ModuleRun=1\n" : "") << moduleSections;
    TChild sim({SimBinary(), "--dir", Dirs.Sim, "--count", std::to_string(kPorts), "--config", cfg});
    // The fixed 300 ms sleep after this lets the modules boot before the station opens them.
    ASSERT_TRUE(sim.WaitForLines([](const auto& l) { return l.size() >= kPorts; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // modules booted

    std::string com = "ComSelect=";
    // With eight ports this gives "ComSelect=1,2,3,4,5,6,7,8,", trailing comma included.
    for (int n = 1; n <= kPorts; ++n) com += std::to_string(n) + ",";
    std::ofstream(Dirs.Station + "/Veltora.ini")
        << "[System]\n" << com << "\nEnable_Test=" << kMask << "\nPortDevice=" << Dirs.Sim
        << "/COM{n}\n[Basic]\nUpdate_Hz=5\nVersion_KVZ=Ostra_1.8\nVersion_Customer=0000\n"
        << "Version_FailCode=Version\nNMEA_FailCode=NMEA\nReset_FailCode=Reset\n";
    TChild station({StationBinary(), "--headless", "--dir", Dirs.Station, "--runs", "1"});
    ExitCode = station.Wait(60000);
    // The simulator is stopped only after the station has exited, so no module disappears mid-run.
    sim.Signal(SIGTERM);
    sim.Wait(5000);

    for (const std::string& line : station.Lines()) {
      // "COM<n>: <text>", nothing else.
      const std::size_t colon = line.find(": ");
      // The first non-digit after "COM" must be the ": ". For example, "COM7: [Finish]" has its
      // colon at 4, so the port is 7 and the text is "[Finish]". "COM: x", "COMx: y" and two
      // ports' text run together all fail.
      const bool prefixed = line.rfind("COM", 0) == 0 && colon != std::string::npos && colon > 3 &&
                            line.find_first_not_of("0123456789", 3) == colon;
      ASSERT_TRUE(prefixed) << "torn or foreign line: " << line;
      Ports[std::stoi(line.substr(3, colon - 3))].Log.push_back(line.substr(colon + 2));
    }
    const std::string csv = Dirs.Csv();
    ASSERT_GE(csv.size(), 2u);
    // Every row, the last included, must end in CRLF; a missing ending would mean a torn last
    // line.
    ASSERT_EQ(csv.substr(csv.size() - 2), "\r\n");
    std::size_t start = 0;
    int lineNo = 0;
    while (start < csv.size()) {
      const std::size_t end = csv.find("\r\n", start);
      ASSERT_NE(end, std::string::npos);
      const std::string line = csv.substr(start, end - start);
      start = end + 2;
      const auto fields = CsvFields(line);
      // The header and every unit row have 21 fields.
      ASSERT_EQ(fields.size(), 21u) << line;
      if (lineNo++ == 0) {
        EXPECT_EQ(fields[0], "SerialNo");
        continue;
      }
      ASSERT_EQ(fields[4].substr(0, 3), "COM") << line;
      const int port = std::stoi(fields[4].substr(3));
      // A second row for the same port fails here instead of silently replacing the first.
      EXPECT_TRUE(Ports[port].Csv.empty()) << "two lines for COM" << port;
      Ports[port].Csv = fields;
    }
    // The header plus one row per port gives 9 lines.
    EXPECT_EQ(lineNo, kPorts + 1);
  }

  // The log with repeated header lines (re-sent commands) folded into one.
  static std::vector<std::string> Folded(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const auto& l : log)
      if (out.empty() || l != out.back() || l.empty() || l[0] != '[') out.push_back(l);
    return out;
  }

  // Checks the closing lines and the CSV line's shared cells; returns the log
  // without the closing lines.
  std::vector<std::string> CheckClosing(int port) {
    const TPortRun& r = Ports[port];
    SCOPED_TRACE("COM" + std::to_string(port));
    EXPECT_GE(r.Log.size(), 3u);
    // Returning empty makes the caller's comparison fail instead of indexing past a short log or
    // row.
    if (r.Log.size() < 3 || r.Csv.size() != 21) {
      ADD_FAILURE() << "no complete run";
      return {};
    }
    const std::size_t n = r.Log.size();
    EXPECT_EQ(r.Log[n - 3], "[Finish]");
    // The seconds in the "Take" line must match the row's last cell.
    EXPECT_EQ(r.Log[n - 2], "     Take(" + r.Csv[20] + ") secs to test.");
    EXPECT_EQ(r.Log[n - 1], kStars);
    EXPECT_EQ(r.Csv[4], "COM" + std::to_string(port));
    EXPECT_EQ(r.Csv[9], "29");
    EXPECT_EQ(r.Csv[7], "N/A");  // no download in this run
    for (int i : {10, 11, 12, 13, 14, 15, 16, 17}) EXPECT_EQ(r.Csv[i], "N/A") << "column " << i;
    // The three closing lines are dropped before folding, so callers compare only the item lines.
    return Folded(std::vector<std::string>(r.Log.begin(), r.Log.end() - 3));
  }

  TE2eDirs Dirs;
  int ExitCode = -1;
  std::map<int, TPortRun> Ports;
};

// Both carry 19 rate fields and differ only in the sixth.
const char* const kGoodRates = "1,1,1,1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0*";
const char* const kWrongRates = "1,1,1,1,1,2,0,0,0,0,0,0,0,0,0,0,0,0,0*";

std::vector<std::string> NmeaFailLines() {
  std::vector<std::string> l = {
      std::string("     Fail(NMEA)!!   Device[") + kWrongRates + "], Check[" + kGoodRates + "]",
      "\t==== Device === Check ==="};
  const char* names[] = {"GLL", "RMC", "VTG",  "GGA",  "GSA",  "GSV",  "GRS",
                         "GST", "PLT", "PLP",  "PLS",  "PLI",  "PLH",  "MALM",
                         "MEPH", "MDGP", "MDBG", "ZDA", "MCHN"};
  for (int i = 0; i < 19; ++i) {
    // Index 5 (GSV) is the one the faulty module reports as 2 against the expected 1; from index 6
    // on, both sides are 0.
    const char* dev = i == 5 ? "2" : (i < 6 ? "1" : "0");
    const char* chk = i < 6 ? "1" : "0";
    l.push_back(std::string("\t") + names[i] + " :\t" + dev + "\t" + chk);
  }
  return l;
}

bool IsResetTimeout(const std::string& line) {
  // Only the prefix is fixed; the text after the bracket differs from run to run.
  return line.rfind("     Fail(Reset)!!   TimeOut!! [", 0) == 0;
}

TEST_F(ItemsEndToEnd, StationRunEightPortsGoodAndFaulty) {
  // COM2 answers an older version, COM4 a wrong GSV rate, COM6 a 300 ms fix interval, and COM7
  // gives no reply to PKVZ104.
  Run("[COM2]\nVersion=Ostra_1.7,0000\n"
      "[COM4]\nRates=1,1,1,1,1,2,0,0,0,0,0,0,0,0,0,0,0,0,0\n"
      "[COM6]\nFixInterval=300\n"
      "[COM7]\nFault.PKVZ104=noreply\n",
      false);
  // Any failing unit makes the station exit with 1.
  EXPECT_EQ(ExitCode, 1);

  const std::vector<std::string> versionPass = {"[Firmware Version]",
                                                "     Pass!!   [Ostra_1.8,0000]"};
  const std::vector<std::string> resetPass = {"[Factory Reset]", "     Pass!!   Already Reset!!"};
  const std::vector<std::string> nmeaPass = {"[NMEA Type]", "     Pass!!   NMEA "};
  auto cat = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };

  for (int port : {1, 3, 5, 8}) {
    EXPECT_EQ(CheckClosing(port),
              cat({versionPass, resetPass, nmeaPass, {"[UpdateHZ]", "     Pass!!   UpdateHz:5Hz"}}))
        << "COM" << port;
    const auto& c = Ports[port].Csv;
    EXPECT_EQ(c[1], "Pass");
    EXPECT_EQ(c[2], "5");
    EXPECT_EQ(c[8], "Ostra_1.8,0000");
    // Cell 18 must be a non-empty run of digits only.
    EXPECT_TRUE(std::all_of(c[18].begin(), c[18].end(), ::isdigit) && !c[18].empty()) << c[18];
    EXPECT_EQ(c[19], kGoodRates);
  }

  EXPECT_EQ(CheckClosing(2),
            (std::vector<std::string>{
                "[Firmware Version]",
                "     Fail(Version)!!   Device[Ostra_1.7,0000], Check[Ostra_1.8,0000]"}));
  EXPECT_EQ(Ports[2].Csv[1], "Fail(Version)");
  EXPECT_EQ(Ports[2].Csv[8], "Ostra_1.7,0000");
  // After a version failure, the rate cell and cells 18 and 19 stay "N/A".
  for (int i : {2, 18, 19}) EXPECT_EQ(Ports[2].Csv[i], "N/A");

  auto nmeaFail = NmeaFailLines();
  EXPECT_EQ(CheckClosing(4), cat({versionPass, resetPass, {"[NMEA Type]"}, nmeaFail}));
  EXPECT_EQ(Ports[4].Csv[1], "Fail(NMEA)");
  EXPECT_EQ(Ports[4].Csv[19], kWrongRates);
  EXPECT_EQ(Ports[4].Csv[2], "N/A");

  // The update rate's fail code has no INI key; it starts as the dialog's text.
  EXPECT_EQ(CheckClosing(6),
            cat({versionPass, resetPass, nmeaPass,
                 {"[UpdateHZ]", "    Fail!!   UpdateHz:3.33333325386047Hz,Check5Hz"}}));
  EXPECT_EQ(Ports[6].Csv[1], "Fail(UpdateHz)");
  EXPECT_EQ(Ports[6].Csv[2], "3.33333325386047");

  const auto com7 = CheckClosing(7);
  // The four folded lines are the version header, the version pass, the reset header and the
  // timeout line.
  ASSERT_EQ(com7.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(com7.begin(), com7.begin() + 3),
            cat({versionPass, {"[Factory Reset]"}}));
  EXPECT_TRUE(IsResetTimeout(com7[3])) << com7[3];
  EXPECT_EQ(Ports[7].Csv[1], "Fail(Reset)");
  EXPECT_EQ(Ports[7].Csv[18], "Timeout(5)");
}

TEST_F(ItemsEndToEnd, ModuleRunEightPortsGoodAndFaulty) {
  Run("[COM2]\nVersion=Ostra_1.7,0000\n"
      "[COM5]\nRates=1,1,1,1,1,2,0,0,0,0,0,0,0,0,0,0,0,0,0\n"
      "[COM6]\nFixInterval=300\n"
      "[COM8]\nFault.PKVZ104=noreply\n",
      true);
  EXPECT_EQ(ExitCode, 1);

  // The module reports its suite unasked: no header lines for those items.
  const std::vector<std::string> suitePass = {"     Pass!!   [Ostra_1.8,0000]",
                                              "     Pass!!   NMEA ",
                                              "     Pass!!   UpdateHz:5Hz"};
  // In module-run mode, the reset item is still run by the station after the unasked suite.
  for (int port : {1, 3, 4, 7}) {
    auto want = suitePass;
    want.push_back("[Factory Reset]");
    want.push_back("     Pass!!   Already Reset!!");
    EXPECT_EQ(CheckClosing(port), want) << "COM" << port;
    EXPECT_EQ(Ports[port].Csv[1], "Pass");
    EXPECT_EQ(Ports[port].Csv[2], "5");
  }

  EXPECT_EQ(CheckClosing(2),
            std::vector<std::string>{
                "     Fail(Version)!!   Device[Ostra_1.7,0000], Check[Ostra_1.8,0000]"});
  EXPECT_EQ(Ports[2].Csv[19], "N/A");  // the later reports found nothing pending

  auto five = std::vector<std::string>{suitePass[0]};
  const auto nmeaFail = NmeaFailLines();
  five.insert(five.end(), nmeaFail.begin(), nmeaFail.end());
  // The NMEA failure lines follow the version pass directly, since the suite has no header lines.
  EXPECT_EQ(CheckClosing(5), five);
  EXPECT_EQ(Ports[5].Csv[1], "Fail(NMEA)");

  EXPECT_EQ(CheckClosing(6),
            (std::vector<std::string>{suitePass[0], suitePass[1],
                                      "    Fail!!   UpdateHz:3.33333325386047Hz,Check5Hz"}));

  const auto com8 = CheckClosing(8);
  // The three suite passes are followed by the reset header and its timeout line.
  ASSERT_EQ(com8.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(com8.begin(), com8.begin() + 3), suitePass);
  EXPECT_EQ(com8[3], "[Factory Reset]");
  EXPECT_TRUE(IsResetTimeout(com8[4])) << com8[4];
  EXPECT_EQ(Ports[8].Csv[1], "Fail(Reset)");
}

// A station whose backup folder cannot be made keeps every unit's line in
// the daily log, shows the error in the port log and goes on testing.
TEST(ItemsEndToEndBackup, BlockedBackupFolderKeepsLinesAndTheWorker) {
  TE2eDirs dirs;
  const std::string cfg = dirs.Root + "/sim.ini";
  std::ofstream(cfg) << kFastModule;
  TChild sim({SimBinary(), "--dir", dirs.Sim, "--count", "1", "--config", cfg});
  ASSERT_TRUE(sim.WaitForLines([](const auto& l) { return !l.empty(); }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A plain file named "backup" stands where the backup folder must be made.
  std::ofstream(dirs.Station + "/backup") << "a file where the folder should be";
  dirs.WriteIni("ComSelect=1,\nEnable_Test=" + std::to_string(itVersion) + "\n");
  TChild station({StationBinary(), "--headless", "--dir", dirs.Station, "--runs", "2"});
  // With only the version item and a good module, both runs pass despite the backup error.
  EXPECT_EQ(station.Wait(30000), 0);
  sim.Signal(SIGTERM);
  sim.Wait(5000);
  // The error is shown once per run, so twice for two runs.
  EXPECT_EQ(station.Count("COM1: Cannot create backup directory."), 2);
  EXPECT_EQ(station.Count("COM1: [Finish]"), 2);
  const std::string csv = dirs.Csv();
  // The daily log gets the header plus one line per unit, three newlines in all.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3);  // header + both units
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "2012.9.7" of the local date now and a day later (a run may end after
// midnight).
std::vector<std::string> TodayAndTomorrow() {
  std::vector<std::string> out;
  // The second time lies a day later, so a run that ends after midnight still finds a blocked log.
  for (std::time_t t : {std::time(nullptr), std::time(nullptr) + 86400}) {
    std::tm local{};
    localtime_r(&t, &local);
    // tm_year counts from 1900 and tm_mon from 0; the parts are not zero-padded.
    out.push_back(std::to_string(local.tm_year + 1900) + "." + std::to_string(local.tm_mon + 1) +
                  "." + std::to_string(local.tm_mday));
  }
  return out;
}

// A day's log that cannot be written: the good unit's line goes to the
// backup, standard output and standard error name the file and the reason,
// and the run does not count as passed.
TEST(ItemsEndToEndLog, UnwritableDailyLogFailsTheRunButKeepsTheLineInTheBackup) {
  TE2eDirs dirs;
  const std::string cfg = dirs.Root + "/sim.ini";
  std::ofstream(cfg) << kFastModule;
  TChild sim({SimBinary(), "--dir", dirs.Sim, "--count", "1", "--config", cfg});
  ASSERT_TRUE(sim.WaitForLines([](const auto& l) { return !l.empty(); }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const std::string& date : TodayAndTomorrow())
    std::filesystem::create_directories(dirs.Station + "/Test_Log_" + date + ".csv");
  dirs.WriteIni("ComSelect=1,\nEnable_Test=" + std::to_string(itVersion) + "\n");
  const std::string errFile = dirs.Root + "/stderr.txt";
  // The shell sends the station's standard error to errFile; $0 is the station binary, and $1 and
  // $2 are the directory and errFile.
  TChild station({"/bin/sh", "-c",
                  "exec \"$0\" --headless --dir \"$1\" --runs 1 2>\"$2\"", StationBinary(),
                  dirs.Station, errFile});
  EXPECT_EQ(station.Wait(30000), 1);
  sim.Signal(SIGTERM);
  sim.Wait(5000);

  std::string daily, backup;
  for (const auto& e : std::filesystem::directory_iterator(dirs.Station + "/backup")) {
    const std::string name = e.path().filename().string();
    backup = ReadAll(e.path().string());
    // Dropping the backup file name's first character gives the daily log's name; the loop keeps
    // the last entry found.
    daily = dirs.Station + "/" + name.substr(1);
  }
  ASSERT_FALSE(backup.empty());
  const std::string cannot = "Cannot write test log " + daily + ": Is a directory";
  EXPECT_EQ(station.Count("COM1: " + cannot), 1);
  EXPECT_EQ(station.Count("COM1: [Finish]"), 1);
  // Standard error carries the same message with a "veltora: " prefix.
  EXPECT_NE(ReadAll(errFile).find("veltora: COM1: " + cannot + "\n"), std::string::npos)
      << ReadAll(errFile);
  EXPECT_EQ(std::count(backup.begin(), backup.end(), '\n'), 2);  // header + the unit
  // The row shows the verdict Pass, "N/A" in cell 2, an empty cell 3 and the port in cell 4.
  EXPECT_NE(backup.find(",Pass,N/A,,COM1,"), std::string::npos) << backup;
}

}  // namespace
}  // namespace veltora::testing
