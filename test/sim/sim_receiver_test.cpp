// The module side of the receiver measurements as scenarios configure it:
// the module-run suite reports of acquisition, bit sync, signal and channel
// follow the same settings as the station-run answers, so a module judged
// good or bad is judged alike in both modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/codec.h"
#include "sim_support.h"

namespace veltora::sim::test {
namespace {

// Returns the text between the leading '$' and the '*', for example "$PKVZ813*hh" gives "PKVZ813";
// with no '*' it returns everything after the first character.
std::string BodyOf(const std::string& line) {
  const auto star = line.find('*');
  return line.substr(1, star == std::string::npos ? std::string::npos : star - 1);
}

// One module-run scenario: its name becomes the test name, its settings are appended after the
// fast-module settings, and its reports are the expected bodies in arrival order.
struct SuiteCase {
  const char* name;
  TOverrides settings;
  std::vector<std::string> reports;  // bodies of the unasked $PKVZ81x reports, in order
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const SuiteCase& c, std::ostream* os) { *os << c.name; }

class ModuleRunSuites : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(ModuleRunSuites, ReportOnlyWhatTheScenarioLetsPass) {
  // The scenario's own settings are pushed after FastModule and ModuleRun, so they come last in
  // the list.
  TOverrides o = FastModule();
  o.push_back({"ModuleRun", "1"});
  for (const auto& kv : GetParam().settings) o.push_back(kv);
  TSimHarness sim(1, o);
  TStationSide station(sim.Pattern(), 1);
  // Waiting for the start-up message and then purging keeps start-up output out of the collected
  // reports.
  ASSERT_TRUE(sim.WaitRunning(1));
  station.Purge();
  station.Send("PKVZ810,001E,1D");  // acquisition, bit sync, signal, channel on 29
  std::vector<std::string> got;
  // The whole 900 ms is read, so a report that should be missing but arrives late still fails the
  // test; only "$PKVZ81" lines count, and streamed sentences are ignored.
  for (const TLine& l : station.ReadFor(900))
    if (l.Text.rfind("$PKVZ81", 0) == 0) got.push_back(BodyOf(l.Text));
  // Vector equality checks both which reports came and their order.
  EXPECT_EQ(got, GetParam().reports);
}

// The phase cases pin both edges: 64 reports 100, while 65 reports 0 rather than anything above
// 100; the last case spreads channel values from 40 to 45, and there the PKVZ816 report never
// comes.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, ModuleRunSuites,
    ::testing::Values(
        SuiteCase{"AllGood", {}, {"PKVZ813", "PKVZ814", "PKVZ815,29,10,94,1031,29,4220,60", "PKVZ816"}},
        SuiteCase{"NeverAcquires", {{"AcqMs", "-1"}, {"BitSyncMs", "-1"}},
                  {"PKVZ815,29,10,94,1031,29,4220,60", "PKVZ816"}},
        SuiteCase{"PhaseAboveSixtyFourReportsZero", {{"Phase", "65"}},
                  {"PKVZ813", "PKVZ814", "PKVZ815,29,10,0,1031,29,4220,60", "PKVZ816"}},
        SuiteCase{"PerfectPhase", {{"Phase", "64"}},
                  {"PKVZ813", "PKVZ814", "PKVZ815,29,10,100,1031,29,4220,60", "PKVZ816"}},
        SuiteCase{"OscillatorAndCnrFromTheirSeries",
                  {{"OscSamples", "96,192"}, {"CnrSeries", "39,41"}},
                  {"PKVZ813", "PKVZ814", "PKVZ815,29,10,94,2000,1000,4000,100", "PKVZ816"}},
        SuiteCase{"ChannelSpreadFiveNeverPasses",
                  {{"Channels", "n,40,12,1500 n,45,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500 "
                                "n,42,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500 "
                                "n,42,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500"}},
                  {"PKVZ813", "PKVZ814", "PKVZ815,29,10,94,1031,29,4220,60"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Groups written with "n" come back under the satellite named by PKVZ800 (29), a numbered group
// keeps its own number (5), and the negative last value is passed through.
TEST(SimReceiver, ChannelReportCarriesTheConfiguredGroupsOnTheNamedSatellite) {
  TOverrides o = FastModule();
  o.push_back({"Channels", "n,40,4,1500 5,41,12,1599 n,42,12,1500 n,42,12,1500 n,42,12,1500 "
                           "n,42,12,1500 n,2,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500 "
                           "n,42,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,-7"});
  TSimHarness sim(1, o);
  TStationSide station(sim.Pattern(), 1);
  ASSERT_TRUE(sim.WaitRunning(1));
  station.Purge();
  station.Send("PKVZ800,29,1");
  EXPECT_EQ(BodyOf(station.Expect("PKVZ001,800", 1000).Text), "PKVZ001,800,3");
  station.Send("PKVZ650");
  EXPECT_EQ(BodyOf(station.Expect("PKVZ750", 1000).Text),
            "PKVZ750,29,40,4,1500,5,41,12,1599,29,42,12,1500,29,42,12,1500,29,42,12,1500,"
            "29,42,12,1500,29,2,12,1500,29,42,12,1500,29,42,12,1500,29,42,12,1500,"
            "29,42,12,1500,29,42,12,1500,29,42,12,1500,29,42,12,-7");
}

// In station run, the oscillator replies step through the configured samples and wrap back to the
// first one.
TEST(SimReceiver, PhaseAndOscillatorRepliesInStationRun) {
  TOverrides o = FastModule();
  o.push_back({"Phase", "65"});
  o.push_back({"OscSamples", "96,192"});
  TSimHarness sim(1, o);
  TStationSide station(sim.Pattern(), 1);
  ASSERT_TRUE(sim.WaitRunning(1));
  station.Purge();
  station.Send("PKVZ801,29,400");
  EXPECT_EQ(BodyOf(station.Expect("PKVZ001,801", 1000).Text), "PKVZ001,801,3");
  for (const char* want : {"PKVZ580,96", "PKVZ580,192", "PKVZ580,96"}) {
    station.Send("PKVZ480,29");
    EXPECT_EQ(BodyOf(station.Expect("PKVZ580", 1000).Text), want);
  }
  station.Send("PKVZ651");
  // Unlike the module-run suite, where a phase of 65 reports 0, here 65 comes back unchanged.
  EXPECT_EQ(BodyOf(station.Expect("PKVZ751", 1000).Text), "PKVZ751,65");  // raw: the station judges
}

}  // namespace
}  // namespace veltora::sim::test
