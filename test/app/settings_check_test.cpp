// A hand-edited Veltora.ini with nonsense values, as a line engineer leaves
// it: veltora --check-settings lists every such key, and the headless
// station names them at start, runs on the defaults instead and passes
// good units.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "processes.h"
#include "product/item_mask.h"

namespace veltora::testing {
namespace {

const char kNonsense[] =
    "[Basic]\n"
    "Version_Timeout=0\n"
    "AcqTime_Timeout=-5\n"
    "Signal_CNR_Threshold=1000000000\n"
    "NMEA_Freq_GSV=eleven\n";

// The program, its path appended rather than concatenated (GCC 12 warns,
// falsely, about the inlined string sum).
std::string Veltora() {
  std::string path(VELTORA_BINARY_DIR);
  path.append("/src/app/veltora");
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(CheckSettings, ListsEveryValueTheStationWouldNotUseAndFailsUntilClean) {
  TE2eDirs d;
  d.WriteIni("ComSelect=1,\nAutoTest_Timer=-1\n");
  {
    TChild check({Veltora(), "--check-settings", d.Station});
    EXPECT_EQ(check.Wait(10000), 1);
    const auto lines = check.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[System] AutoTest_Timer=-1 is out of range (1 to 86400 s); using 120, its default");
  }
  std::ofstream(d.Station + "/Veltora.ini", std::ios::app) << kNonsense;
  {
    TChild check({Veltora(), "--check-settings", d.Station});
    EXPECT_EQ(check.Wait(10000), 1);
    std::string all;
    for (const auto& l : check.Lines()) all += l + "\n";
    for (const char* key : {"AutoTest_Timer=-1", "Version_Timeout=0", "AcqTime_Timeout=-5",
                            "Signal_CNR_Threshold=1000000000", "NMEA_Freq_GSV=eleven"})
      EXPECT_EQ(Count(all, key), 1) << key << "\n" << all;
  }
  // The file as a line engineer mends it.
  d.WriteIni("ComSelect=1,\nAutoTest_Timer=30\n");
  {
    TChild check({Veltora(), "--check-settings", d.Station});
    EXPECT_EQ(check.Wait(10000), 0);
    ASSERT_EQ(check.Lines().size(), 1u);
    EXPECT_NE(check.Lines()[0].find("every value is in range"), std::string::npos);
  }
  // A folder without Veltora.ini, and a missing folder argument.
  std::filesystem::remove(d.Station + "/Veltora.ini");
  EXPECT_EQ(TChild({Veltora(), "--check-settings", d.Station}).Wait(10000), 2);
  EXPECT_EQ(TChild({Veltora(), "--check-settings"}).Wait(10000), 2);
}

TEST(CheckSettings, HeadlessStationNamesNonsenseAtStartAndRunsOnTheDefaults) {
  TE2eDirs d;
  TSim sim(d, 2);
  d.WriteIni("ComSelect=1,2,\nEnable_Test=" + std::to_string(itVersion | itNMEA) + "\n");
  std::ofstream(d.Station + "/Veltora.ini", std::ios::app) << kNonsense;
  TChildOptions o;
  o.StderrFile = d.Root + "/stderr";
  TChild station({Veltora(), "--headless", "--dir", d.Station, "--runs", "1", "--skip-download"}, o);
  // With a timeout of 0 both units failed as "Timeout(0)"; on the defaults
  // they pass.
  EXPECT_EQ(station.Wait(40000), 0);
  const std::string err = ReadFile(d.Root + "/stderr");
  for (const char* line : {"[Basic] Version_Timeout=0 is out of range (1 to 3600 s); using 5, its default",
                           "[Basic] AcqTime_Timeout=-5 is out of range (1 to 3600 s); using 10, its default",
                           "[Basic] Signal_CNR_Threshold=1000000000 is out of range (0 to 99 dB-Hz); using 40, its "
                           "default",
                           "[Basic] NMEA_Freq_GSV=eleven is not a whole number; using 1, its default"})
    EXPECT_EQ(Count(err, line), 1) << line << "\n" << err;
  int passes = 0;
  for (const auto& l : station.Lines()) passes += l.find("Pass!!") != std::string::npos;
  EXPECT_EQ(passes, 4);  // version and NMEA on both ports
  // What the station used is what it saved.
  const std::string saved = ReadFile(d.Station + "/Veltora.ini");
  EXPECT_NE(saved.find("Version_Timeout=5\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("Version_Timeout=0"), std::string::npos) << saved;
}

}  // namespace
}  // namespace veltora::testing
