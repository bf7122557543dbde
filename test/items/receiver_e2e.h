// End-to-end runs of the receiver items: veltora --headless against
// veltora-sim modules configured per port, each port's log lines and CSV
// line sorted out by COM number.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "app/processes.h"
#include "csv_fields.h"
#include "product/item_mask.h"

namespace veltora::testing {

// Every module answers quickly; the station itself sets a fix interval of
// one second for the measurements.
inline const char* const kQuickModule =
    "[Module]\nRestartMs=50\nFixInterval=200\nSuiteMs=50\nAcqMs=1500\nBitSyncMs=1000\n"
    "SignalMs=1200\nChannelMs=1600\nTtffColdMs=3000\nTtffHotMs=1000\n";

struct TPortRun {
  std::vector<std::string> Log;            // without "COM<n>: " and the three closing lines
  std::map<std::string, std::string> Csv;  // column name -> field
};

// The line with every run of digits replaced by "#", so lines that carry
// measured seconds compare as text.
inline std::string Masked(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(line[i]))) {
      while (i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1]))) ++i;
      out += '#';
    } else {
      out += line[i];
    }
  }
  return out;
}

inline bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The first number in a line ("... in 3 sec(s)." -> "3"), or "".
inline std::string FirstNumber(const std::string& line) {
  const std::size_t a = line.find_first_of("0123456789");
  if (a == std::string::npos) return "";
  const std::size_t b = line.find_first_not_of("0123456789", a);
  return line.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

class ReceiverEndToEnd : public ::testing::Test {
 protected:
  // Starts the simulator with `moduleSections` after the quick defaults,
  // runs the station once with the item mask and the [Basic]/[Extra] keys
  // given, and sorts the output by port.
  void Run(int ports, const std::string& moduleSections, ItemMask mask, const std::string& basicKeys,
           const std::string& extraKeys = "", int stationMs = 240000) {
    const std::string cfg = Dirs.Root + "/sim.ini";
    std::ofstream(cfg) << kQuickModule << moduleSections;
    TChild sim({SimBinary(), "--dir", Dirs.Sim, "--count", std::to_string(ports), "--config", cfg});
    ASSERT_TRUE(sim.WaitForLines([ports](const auto& l) { return static_cast<int>(l.size()) >= ports; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // modules booted
    RunStation(ports, mask, basicKeys, extraKeys, stationMs);
    sim.Signal(SIGTERM);
    sim.Wait(5000);
  }

  // Runs the station once against the modules already linked as COM1..ports
  // in Dirs.Sim, and sorts the output by port.
  void RunStation(int ports, ItemMask mask, const std::string& basicKeys, const std::string& extraKeys = "",
                  int stationMs = 240000) {
    std::string com = "ComSelect=";
    for (int n = 1; n <= ports; ++n) com += std::to_string(n) + ",";
    std::ofstream(Dirs.Station + "/Veltora.ini")
        << "[System]\n" << com << "\nEnable_Test=" << mask << "\nPortDevice=" << Dirs.Sim
        << "/COM{n}\n[Basic]\nSVid=29\n" << basicKeys << "[Extra]\n" << extraKeys;
    std::vector<std::string> args{StationBinary(), "--headless", "--dir", Dirs.Station, "--runs", "1"};
    args.insert(args.end(), StationArgs.begin(), StationArgs.end());
    TChild station(args);
    ExitCode = station.Wait(stationMs);
    ASSERT_NE(ExitCode, -1) << "the station did not finish";

    std::map<int, std::vector<std::string>> logs;
    for (const std::string& line : station.Lines()) {
      const std::size_t colon = line.find(": ");
      const bool prefixed = line.rfind("COM", 0) == 0 && colon != std::string::npos && colon > 3 &&
                            line.find_first_not_of("0123456789", 3) == colon;
      ASSERT_TRUE(prefixed) << "torn or foreign line: " << line;
      logs[std::stoi(line.substr(3, colon - 3))].push_back(line.substr(colon + 2));
    }

    const std::string csv = Dirs.Csv();
    ASSERT_GE(csv.size(), 2u);
    std::vector<std::string> header;
    std::size_t start = 0;
    int lines = 0;
    while (start < csv.size()) {
      const std::size_t end = csv.find("\r\n", start);
      ASSERT_NE(end, std::string::npos);
      const auto fields = CsvFields(csv.substr(start, end - start));
      start = end + 2;
      ASSERT_EQ(fields.size(), 21u);
      if (lines++ == 0) {
        header = fields;
        continue;
      }
      ASSERT_EQ(fields[4].substr(0, 3), "COM");
      TPortRun& r = Ports[std::stoi(fields[4].substr(3))];
      EXPECT_TRUE(r.Csv.empty()) << "two lines for " << fields[4];
      for (std::size_t i = 0; i < fields.size(); ++i) r.Csv[header[i]] = fields[i];
    }
    EXPECT_EQ(lines, ports + 1);

    for (auto& [port, log] : logs) {
      TPortRun& r = Ports[port];
      ASSERT_GE(log.size(), 3u) << "COM" << port;
      const std::size_t n = log.size();
      EXPECT_EQ(log[n - 3], "[Finish]");
      EXPECT_EQ(log[n - 2], "     Take(" + r.Csv["Total Time"] + ") secs to test.");
      // Headers repeated by re-sent commands fold into one.
      for (std::size_t i = 0; i + 3 < n; ++i)
        if (r.Log.empty() || log[i] != r.Log.back() || log[i].empty() || log[i][0] != '[')
          r.Log.push_back(log[i]);
    }
  }

  // Asserts a port's log line by line with digits masked, and returns the
  // first number of every line (the measured seconds and values).
  std::vector<std::string> ExpectLog(int port, const std::vector<std::string>& masked) {
    SCOPED_TRACE("COM" + std::to_string(port));
    std::vector<std::string> got, numbers;
    for (const auto& l : Ports[port].Log) {
      got.push_back(Masked(l));
      numbers.push_back(FirstNumber(l));
    }
    EXPECT_EQ(got, masked);
    return numbers;
  }

  TE2eDirs Dirs;
  std::vector<std::string> StationArgs;  // more options of the headless station
  int ExitCode = -1;
  std::map<int, TPortRun> Ports;
};

}  // namespace veltora::testing
