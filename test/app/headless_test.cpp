// The headless station end to end: veltora --headless against veltora-sim
// modules over pseudo-terminals.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "product/item_mask.h"
#include "processes.h"

namespace veltora::testing {
namespace {

constexpr ItemMask kVersionOnly = itVersion;

std::string ComSelect(int count) {
  std::string s = "ComSelect=";
  for (int i = 1; i <= count; ++i) s += std::to_string(i) + ",";
  return s + "\n";
}

std::vector<std::string> Args(const TE2eDirs& d, std::vector<std::string> extra) {
  std::vector<std::string> a = {StationBinary(), "--headless", "--dir", d.Station};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix, const std::string& text) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.rfind(prefix, 0) == 0 && l.find(text) != std::string::npos;
  }));
}

TEST(Headless, SixteenPortsRunInParallelAndAllPass) {
  TE2eDirs d;
  TSim sim(d, 16);
  d.WriteIni(ComSelect(16) + "Enable_Test=" + std::to_string(kVersionOnly) + "\n");
  TChild station(Args(d, {"--runs", "1", "--skip-download"}));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(station.Wait(30000), 0);
  // In parallel: one run takes a few seconds, sixteen in sequence would not fit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));
  const auto lines = station.Lines();
  for (int n = 1; n <= 16; ++n) {
    const std::string com = "COM" + std::to_string(n) + ": ";
    EXPECT_EQ(CountPrefix(lines, com, "[Finish]"), 1) << com;
    EXPECT_EQ(CountPrefix(lines, com, "Pass!!"), 1) << com;
  }
  const std::string csv = d.Csv();
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 17);  // header + 16 units
}

TEST(Headless, StopBySignalEndsEveryRunPromptlyWithAbort) {
  TE2eDirs d;
  TSim sim(d, 4);
  // The 820 acknowledgement never comes (the modules do not send it): the
  // runs go on until stopped.
  d.WriteIni(ComSelect(4) + "Enable_Test=" + std::to_string(itAck820) + "\n");
  TChild station(Args(d, {"--runs", "1", "--skip-download"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_EQ(station.Wait(0), -1);  // still running
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(5000), 1);
  const auto lines = station.Lines();
  for (int n = 1; n <= 4; ++n)
    EXPECT_EQ(CountPrefix(lines, "COM" + std::to_string(n) + ": ", "[Finish]"), 1) << n;
  const std::string csv = d.Csv();
  std::size_t aborts = 0;
  for (std::size_t at = csv.find(",Fail(Abort),"); at != std::string::npos; at = csv.find(",Fail(Abort),", at + 1))
    ++aborts;
  EXPECT_EQ(aborts, 4u);
}

TEST(Headless, UnpluggedModuleEndsItsRunWhileOthersGoOn) {
  TE2eDirs d;
  TSim sim(d, 3);
  ASSERT_TRUE(sim.Send("fault 2 PKVZ605 noreply"));
  d.WriteIni(ComSelect(3) + "Enable_Test=" + std::to_string(kVersionOnly) + "\n");
  TChild station(Args(d, {"--runs", "2", "--skip-download"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(sim.Send("unplug 2"));
  EXPECT_EQ(station.Wait(40000), 1);
  const auto lines = station.Lines();
  EXPECT_EQ(CountPrefix(lines, "COM2: ", "TimeOut!!"), 1);
  EXPECT_EQ(CountPrefix(lines, "COM2: ", "     Fail!!   Open ComPort Fail!!"), 1);
  for (const char* com : {"COM1: ", "COM3: "}) {
    EXPECT_EQ(CountPrefix(lines, com, "Pass!!"), 2) << com;
    EXPECT_EQ(CountPrefix(lines, com, "[Finish]"), 2) << com;
  }
}

// A station folder whose Veltora.ini also holds [Extra] keys.
void WriteIniWithExtra(const TE2eDirs& d, const std::string& systemKeys, const std::string& extraKeys) {
  std::ofstream(d.Station + "/Veltora.ini") << "[System]\n"
                                            << systemKeys << "PortDevice=" << d.Sim << "/COM{n}\n[Extra]\n"
                                            << extraKeys;
}

// The text between `before` and `after` in each line that holds both
// (std::regex draws false GCC 12 warnings in the sanitizer tree).
std::vector<std::string> Between(const std::vector<std::string>& lines, const std::string& before,
                                 const std::string& after) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    const std::size_t start = l.find(before);
    if (start == std::string::npos) continue;
    const std::size_t from = start + before.size();
    const std::size_t end = l.find(after, from);
    if (end != std::string::npos) out.push_back(l.substr(from, end - from));
  }
  return out;
}

TEST(Headless, EveryUnitGetsADeviceNameOfItsOwn) {
  TE2eDirs d;
  TSim sim(d, 2);
  WriteIniWithExtra(d, ComSelect(2) + "Enable_Test=" + std::to_string(itBTMac | itDeviceName) + "\n",
                    "BT_Mac=00025B00EEFE\nBT_MacE=00025BFFFFFF\nDevice Name=GPS-\n");
  TChild station(Args(d, {"--runs", "2", "--skip-download"}));
  EXPECT_EQ(station.Wait(60000), 0);
  const auto lines = station.Lines();
  const auto names = Between(lines, "Pass!!   Write Device Name(", ") into flash!!");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"GPS-00EEFE", "GPS-00EEFF", "GPS-00EF00", "GPS-00EF01"}));
  const auto macs = Between(lines, "BT MAC(", ") allocated");
  EXPECT_EQ(macs.size(), 4u);
  for (const std::string& mac : macs)
    EXPECT_EQ(mac.find_first_not_of("0123456789ABCDEF:"), std::string::npos) << mac;
  for (const std::string& mac : macs) EXPECT_EQ(mac.size(), 17u) << mac;
}

TEST(Headless, AnEmptySerialNumberWithAutoOffFailsItsItem) {
  TE2eDirs d;
  TSim sim(d, 1);
  WriteIniWithExtra(d, ComSelect(1) + "Enable_Test=" + std::to_string(itSerialNo) + "\n",
                    "Auto_Burn=0\nSerialNo_FailCode=SerialNo\n");
  TChild station(Args(d, {"--runs", "1", "--skip-download"}));
  EXPECT_EQ(station.Wait(30000), 1);
  EXPECT_EQ(station.Count("COM1:      Fail(SerialNo)!!   No serial number to write: the serial number is empty"), 1);
  EXPECT_EQ(CountPrefix(station.Lines(), "COM1: ", "Write Serial Number("), 0);
  EXPECT_NE(d.Csv().find(",Fail(SerialNo),"), std::string::npos);
}

TEST(Headless, PortThatCannotBeOpenedReportsOpenComPortFail) {
  TE2eDirs d;
  TSim sim(d, 1);
  d.WriteIni("ComSelect=1,9,\nEnable_Test=" + std::to_string(kVersionOnly) + "\n");
  TChild station(Args(d, {"--runs", "1", "--skip-download"}));
  EXPECT_EQ(station.Wait(20000), 1);
  EXPECT_EQ(station.Count("COM9:      Fail!!   Open ComPort Fail!!"), 1);
  EXPECT_EQ(station.Count("COM1: [Finish]"), 1);
  EXPECT_NE(d.Csv().find(",ComPort,"), std::string::npos);
}

// The station restarted the same day with another offered set ([System]
// Offered_Items): the new set's lines go into a file of their own, so no
// file mixes column counts; a set that is not an item mask stops the start.
TEST(Headless, OfferedItemsDecideTheColumnsAndEachSetKeepsItsOwnFile) {
  TE2eDirs d;
  TSim sim(d, 1);
  const std::string items = "ComSelect=1,\nEnable_Test=" + std::to_string(kVersionOnly) + "\n";
  d.WriteIni(items);
  EXPECT_EQ(TChild(Args(d, {"--runs", "2", "--skip-download"})).Wait(30000), 0);
  d.WriteIni(items + "Offered_Items=0x20BC5F\n");  // a Bluetooth module line
  EXPECT_EQ(TChild(Args(d, {"--runs", "2", "--skip-download"})).Wait(30000), 0);
  d.WriteIni(items + "Offered_Items=BT\n");
  TChild refused(Args(d, {"--runs", "1", "--skip-download"}));
  EXPECT_EQ(refused.Wait(10000), 2);
  EXPECT_TRUE(refused.Lines().empty()) << "no port was connected";

  std::map<std::string, std::vector<std::string>> files;  // name -> lines
  for (const auto& e : std::filesystem::directory_iterator(d.Station)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("Test_Log_", 0) != 0) continue;
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) files[name].push_back(line);
  }
  ASSERT_EQ(files.size(), 2u);
  auto columns = [](const std::string& l) {  // commas outside double quotes
    int n = 1;
    bool quoted = false;
    for (char c : l) {
      if (c == '"') quoted = !quoted;
      n += c == ',' && !quoted;
    }
    return n;
  };
  for (const auto& [name, lines] : files) {
    ASSERT_FALSE(lines.empty());
    const bool second = name.find("-2.csv") != std::string::npos;
    const int expected = second ? 25 : 21;
    EXPECT_EQ(lines.size(), 3u) << name;  // header and two units; the refused start logged nothing
    EXPECT_EQ(lines[0].find("BT_Mac,") != std::string::npos, second) << name;
    for (const std::string& l : lines) EXPECT_EQ(columns(l), expected) << name << ": " << l;
  }
}

TEST(Headless, RunsZeroLoadsConnectsClosesAndSaves) {
  TE2eDirs d;
  d.WriteIni("ComSelect=1,\nAutoTest_Timer=77\n");
  TChild station(Args(d, {"--runs", "0", "--port-device", "/nonexistent/{n}"}));
  EXPECT_EQ(station.Wait(10000), 0);
  EXPECT_TRUE(station.Lines().empty());
  std::ifstream in(d.Station + "/Veltora.ini");
  std::stringstream ini;
  ini << in.rdbuf();
  EXPECT_NE(ini.str().find("AutoTest_Timer=77"), std::string::npos);
  EXPECT_NE(ini.str().find("[Basic]"), std::string::npos);  // saved in full
  // The session's device override is not saved.
  EXPECT_EQ(ini.str().find("/nonexistent/"), std::string::npos);
}

TEST(Headless, UsageAndConfigurationErrorsExitWithTwo) {
  TE2eDirs d;
  d.WriteIni("ComSelect=\n");
  struct {
    std::vector<std::string> args;
  } cases[] = {{{StationBinary(), "--headless", "--bogus"}},
               {{StationBinary(), "--headless", "--runs", "x"}},
               {{StationBinary(), "--headless", "--dir"}},
               {{StationBinary(), "--headless", "--dir", d.Root + "/missing", "--runs", "0"}},
               // No port selected: "Please select COM port first".
               {{StationBinary(), "--headless", "--dir", d.Station, "--runs", "1"}}};
  for (auto& c : cases) {
    TChild station(c.args);
    EXPECT_EQ(station.Wait(10000), 2) << c.args.back();
  }
}

// A configuration check reaches the line database its settings name. Before
// the mend it exited 0 with the line unreachable or its string unreadable,
// and said "records wait" though none did.
TEST(Headless, RunsZeroNamesALineDatabaseItCannotUseAndExitsTwo) {
  struct {
    const char* name;
    std::string conninfo;
    const char* says;
  } cases[] = {
      {"Unreachable", "host=/nonexistent-socket-folder dbname=line connect_timeout=2", "line database host="},
      {"Unreadable", "host='unterminated password=s3cret", "cannot be read"},
  };
  for (const auto& c : cases) {
    TE2eDirs d;
    d.WriteIni("ComSelect=1,\nLine_Database=" + c.conninfo + "\n");
    TChildOptions o;
    o.StderrFile = d.Root + "/stderr";
    TChild station(Args(d, {"--runs", "0"}), o);
    EXPECT_EQ(station.Wait(20000), 2) << c.name;
    std::ifstream in(o.StderrFile);
    std::stringstream err;
    err << in.rdbuf();
    EXPECT_NE(err.str().find(c.says), std::string::npos) << c.name << ": " << err.str();
    EXPECT_EQ(err.str().find("records wait"), std::string::npos) << c.name << ": " << err.str();
    EXPECT_EQ(err.str().find("s3cret"), std::string::npos) << c.name << ": " << err.str();
  }
}

TEST(Headless, AutoTestingRepeatsUntilSigterm) {
  TE2eDirs d;
  TSim sim(d, 2);
  d.WriteIni(ComSelect(2) + "Enable_Test=" + std::to_string(kVersionOnly) +
             "\nAutoTest_Enable=1\nAutoTest_Type=0\nAutoTest_Timer=1\n");
  TChild station(Args(d, {"--skip-download"}));
  EXPECT_TRUE(station.WaitForLines(
      [](const auto& lines) { return CountPrefix(lines, "COM1: ", "[Finish]") >= 2; }, 20000));
  station.Signal(SIGTERM);
  const int code = station.Wait(5000);
  EXPECT_TRUE(code == 0 || code == 1) << code;
}

// A station whose standard output nobody reads (a pager the operator left, a
// stalled pipe): its window thread blocks on the next log line, the workers
// block on the window thread, and a stop cannot finish. Two of its sixteen
// sockets hold a module; the empty ones fail at once and fill the pipe soon.
struct TStalledStation {
  TE2eDirs Dirs;
  TSim Sim{Dirs, 2};
  std::unique_ptr<TChild> Station;

  TStalledStation() {
    Dirs.WriteIni(ComSelect(16) + "Enable_Test=" + std::to_string(kVersionOnly) +
                  "\nAutoTest_Enable=1\nAutoTest_Type=0\nAutoTest_Timer=1\n");
    TChildOptions o;
    o.StderrFile = Dirs.Root + "/stderr";
    o.PipeSize = 4096;
    Station = std::make_unique<TChild>(Args(Dirs, {"--skip-download"}), o);
    Station->PauseReading();
  }
  // The pipe is full once less than a log line fits.
  bool Stalled() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (Station->Unread() >= 4096 - 200) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string Stderr() const {
    std::ifstream in(Dirs.Root + "/stderr");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Every line of the day's log is whole: it ends in CR LF and has as many
// fields as the header.
void ExpectWholeCsvLines(const std::string& csv) {
  if (csv.empty()) return;
  EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
  std::size_t headerCommas = std::string::npos;
  std::stringstream lines(csv);
  for (std::string line; std::getline(lines, line);) {
    std::size_t commas = 0;
    bool quoted = false;
    for (char c : line) {
      if (c == '"') quoted = !quoted;
      if (c == ',' && !quoted) ++commas;
    }
    if (headerCommas == std::string::npos) headerCommas = commas;
    EXPECT_EQ(commas, headerCommas) << line;
  }
}

TEST(Headless, SecondSigtermEndsAStopThatCannotFinish) {
  TStalledStation st;
  ASSERT_TRUE(st.Stalled());
  st.Station->Signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_EQ(st.Station->Wait(0), -1);  // the stop is stuck
  st.Station->Signal(SIGTERM);
  // Well before the stop's own limit gives up.
  EXPECT_EQ(st.Station->Wait(5000), 1) << st.Stderr();
  ExpectWholeCsvLines(st.Dirs.Csv());
}

TEST(Headless, SecondSigintEndsAStopThatCannotFinish) {
  TStalledStation st;
  ASSERT_TRUE(st.Stalled());
  st.Station->Signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(st.Station->Wait(0), -1);
  st.Station->Signal(SIGINT);
  EXPECT_EQ(st.Station->Wait(5000), 1) << st.Stderr();
}

TEST(Headless, StopThatCannotFinishGivesUpAfterItsLimit) {
  TStalledStation st;
  ASSERT_TRUE(st.Stalled());
  st.Station->Signal(SIGTERM);
  EXPECT_EQ(st.Station->Wait(30000), 1) << st.Stderr();
  EXPECT_NE(st.Stderr().find("stopping gave up"), std::string::npos) << st.Stderr();
  ExpectWholeCsvLines(st.Dirs.Csv());
}

}  // namespace
}  // namespace veltora::testing
