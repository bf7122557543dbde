// The signal curves end to end in the "10 min" mode: the headless station
// with the drift log on against two simulated modules whose clocks drift
// differently. The modules answer every channel query with 25 reports, so
// the 600 samples take seconds instead of ten minutes; the run then ends by
// itself as a pass, and every sample is in the port log and the drift log.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "station/curve_statistics.h"
#include "receiver_e2e.h"

namespace veltora::testing {
namespace {

struct TDriftLine {
  int Port = 0;
  long Doppler = 0, Step = 0, Snr = 0, Phase = 0;
};

std::vector<TDriftLine> ReadDriftLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<TDriftLine> out;
  for (std::string line; std::getline(in, line);) {
    EXPECT_FALSE(line.empty() || line.back() != '\r') << "no CR LF: " << line;
    std::vector<std::string> f(1);
    for (char c : line) {
      if (c == ',')
        f.emplace_back();
      else
        f.back().push_back(c);
    }
    EXPECT_EQ(f.size(), 7u) << line;
    if (f.size() != 7 || f[0].rfind("COM", 0) != 0) continue;
    out.push_back({std::stoi(f[0].substr(3)), std::stol(f[3]), std::stol(f[4]), std::stol(f[5]), std::stol(f[6])});
  }
  return out;
}

// The five lines of one sample, from the log line that starts it.
std::vector<std::string> LastSampleLines(const std::vector<std::string>& log) {
  for (std::size_t i = log.size(); i-- > 0;)
    if (log[i] == "[Clock drift in 16.368MHz TCXO domain]")
      return std::vector<std::string>(log.begin() + static_cast<long>(i), log.end());
  return {};
}

// The last sample's lines the statistics give for a module that reports
// 1500 and then moves by the steps in turn.
std::vector<std::string> ExpectedLastLines(const std::vector<int>& steps) {
  TDriftStatistics s;
  TCurveSample last;
  std::int32_t doppler = 1500;
  for (int k = 0; k < kTenMinuteSamples; ++k) {
    if (k > 0) doppler += steps[static_cast<std::size_t>(k - 1) % steps.size()];
    s.FCurveDoppler = doppler;
    s.FCurveSnr = 40;
    last = TakeCurveSample(s, true);
  }
  return last.Log;
}

class SignalCurvesEndToEnd : public ReceiverEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(SignalCurvesEndToEnd, TenMinuteModeEndsAfterSixHundredSamplesOnEveryPort) {
  const bool moduleRun = GetParam();
  StationArgs = {"--drift-log"};
  Run(2,
      std::string(moduleRun ? "ModuleRun=1\n" : "") + "ChannelReports=25\nPhaseSeries=60,58\n"
      "[COM1]\nCurveSteps=2\n"
      "[COM2]\nCurveSteps=0,0,0,40\nCurveSnr=35,36\n",
      itSignalCurves, "", "DopplerEnable=1\n", 120000);
  EXPECT_EQ(ExitCode, 0);

  for (int port : {1, 2}) {
    SCOPED_TRACE("COM" + std::to_string(port));
    EXPECT_EQ(Ports[port].Csv["Pass/Fail"], "Pass");
    const auto& log = Ports[port].Log;
    EXPECT_EQ(std::count(log.begin(), log.end(), "[Clock drift in 16.368MHz TCXO domain]"), kTenMinuteSamples);
  }

  // A steady drift of 2 units per second: 1.273 ppb/s every time after the
  // first sample; its zero keeps the mean just below.
  EXPECT_EQ(LastSampleLines(Ports[1].Log),
            (std::vector<std::string>{"[Clock drift in 16.368MHz TCXO domain]", "Max(ppb/sec):1.273",
                                      "Mean(ppb/sec):1.271", "95%(ppb/sec):1.273", "Now(ppb/sec):1.273"}));
  EXPECT_EQ(LastSampleLines(Ports[1].Log), ExpectedLastLines({2}));
  // A jump of 40 every fourth second: above 20 ppb/s, and far more than 31
  // times, so the 95 % value is the jump; the last step was none.
  const std::vector<std::string> last2 = LastSampleLines(Ports[2].Log);
  EXPECT_EQ(last2, ExpectedLastLines({0, 0, 0, 40}));
  ASSERT_EQ(last2.size(), 5u);
  EXPECT_EQ(last2[1], "Max(ppb/sec):25.456");
  EXPECT_EQ(last2[3], "95%(ppb/sec):25.456");
  EXPECT_EQ(last2[4], "Now(ppb/sec):0.000");

  // Every sample of both ports in the drift log, each port's in its order.
  const auto lines = ReadDriftLog(Dirs.Station + "/Veltora.csv");
  ASSERT_EQ(lines.size(), 2u * kTenMinuteSamples);
  std::map<int, std::vector<TDriftLine>> byPort;
  for (const TDriftLine& l : lines) byPort[l.Port].push_back(l);
  ASSERT_EQ(byPort[1].size(), static_cast<std::size_t>(kTenMinuteSamples));
  ASSERT_EQ(byPort[2].size(), static_cast<std::size_t>(kTenMinuteSamples));
  for (std::size_t i = 0; i < byPort[1].size(); ++i) {
    EXPECT_EQ(byPort[1][i].Step, i == 0 ? 0 : 2) << i;
    EXPECT_EQ(byPort[1][i].Doppler, 1500 + 2 * static_cast<long>(i)) << i;
    EXPECT_EQ(byPort[1][i].Snr, 42) << i;
  }
  EXPECT_EQ(byPort[2][0].Snr, 35);
  EXPECT_EQ(byPort[2][1].Snr, 36);
  EXPECT_EQ(byPort[2][4].Step, 40);
  // The phase goes with the first report after each phase query, 0 otherwise.
  int phased = 0;
  for (const TDriftLine& l : byPort[1]) {
    EXPECT_TRUE(l.Phase == 0 || l.Phase == 60 || l.Phase == 58) << l.Phase;
    phased += l.Phase != 0;
  }
  EXPECT_GT(phased, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, SignalCurvesEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "ModuleRun" : "StationRun"); });

}  // namespace
}  // namespace veltora::testing
