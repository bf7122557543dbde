// Streamed sentences as the station parses them: the GSV cycle of a
// configured sky, GLONASS talkers, and RMC turning valid after the TTFF.
#include <gtest/gtest.h>

#include "link/codec.h"
#include "sim_support.h"

namespace veltora::sim::test {
namespace {

struct TParsedSat {
  int Id, Elevation, Azimuth, Cnr;  // Cnr -1: empty field
  bool operator==(const TParsedSat&) const = default;
};

// Collects one whole GSV cycle of `talker` and parses it back field by field.
std::vector<TParsedSat> ReadGsvCycle(TStationSide& station, const std::string& talker) {
  std::vector<TParsedSat> sats;
  int total = 0, inView = -1;
  bool complete = false;
  station.ReadUntil(
      [&](const TLine& l) {
        if (complete) return true;  // later lines of the same read
        if (l.Text.rfind("$" + talker + "GSV,", 0) != 0) return false;
        EXPECT_TRUE(ValidSentence(l.Text.data(), l.Text.size())) << l.Text;
        const std::vector<std::string> f = Fields(l.Text);
        const int count = FieldToInt(f.at(1).c_str()), number = FieldToInt(f.at(2).c_str());
        if (number == 1) sats.clear(), total = count, inView = FieldToInt(f.at(3).c_str());
        if (total == 0) return false;  // joined in the middle of a cycle
        for (std::size_t i = 4; i + 3 < f.size(); i += 4)
          sats.push_back({FieldToInt(f[i].c_str()), FieldToInt(f[i + 1].c_str()), FieldToInt(f[i + 2].c_str()),
                          f[i + 3].empty() ? -1 : FieldToInt(f[i + 3].c_str())});
        complete = number == total;
        return complete;
      },
      3000);
  EXPECT_EQ(static_cast<int>(sats.size()), inView);
  return sats;
}

TEST(SimStream, GsvCycleOfAFifteenSatelliteSkyParsesBackAsConfigured) {
  const std::string sky =
      "2:10:20:30 4:11:21:31 5:12:22: 7:13:23:33 8:14:24:34 10:15:25:35 12:16:26: 13:17:27:37 "
      "15:18:28:38 16:19:29:39 18:20:30:40 20:21:31: 21:22:32:42 24:23:33:43 27:24:34:44";
  TOverrides o = FastModule();
  o.push_back({"Sky", sky});
  o.push_back({"TestSat", "99"});  // not in view: every CNR is the configured one
  o.push_back({"AcqMs", "0"});
  TSimHarness sim(1, o);
  TStationSide station(sim.Pattern(), 1);
  const std::vector<TParsedSat> got = ReadGsvCycle(station, "GP");
  TModuleSettings configured;
  std::string err;
  ASSERT_TRUE(ApplySetting(configured, "Sky", sky, err)) << err;
  std::vector<TParsedSat> want;
  for (const TSkySat& s : configured.Sky) want.push_back({s.Id, s.Elevation, s.Azimuth, s.Cnr});
  ASSERT_EQ(want.size(), 15u);
  EXPECT_EQ(got, want);
}

TEST(SimStream, GlonassModuleUsesGlGsvAndNamesGlonassSatellitesInTheLastGsa) {
  TOverrides o = FastModule();
  o.push_back({"Glonass", "1"});
  o.push_back({"AcqMs", "0"});
  o.push_back({"TtffColdMs", "0"});
  TSimHarness sim(1, o);
  TStationSide station(sim.Pattern(), 1);
  const std::vector<TParsedSat> gl = ReadGsvCycle(station, "GL");
  ASSERT_EQ(gl.size(), 5u);
  EXPECT_EQ(gl[0], (TParsedSat{65, 40, 100, 40}));
  EXPECT_EQ(gl[4].Cnr, -1);
  // The GSA pair of one fix: GPS first, then GLONASS.
  std::vector<std::string> gsa;
  bool fixDone = false;
  station.ReadUntil(
      [&](const TLine& l) {
        if (fixDone) return true;  // later lines of the same read
        if (l.Text.rfind("$GNGSA", 0) == 0) gsa.push_back(l.Text);
        fixDone = l.Text.rfind("$GNRMC", 0) == 0 && gsa.size() >= 2;
        return fixDone;
      },
      3000);
  ASSERT_GE(gsa.size(), 2u);
  const std::vector<std::string> last = Fields(gsa.back());
  EXPECT_EQ(last.at(3), "65");
  EXPECT_EQ(last.at(6), "81");
}

TEST(SimStream, RmcTurnsValidOnlyAfterTheColdStartTtff) {
  TOverrides o = FastModule();
  o.push_back({"FixInterval", "100"});
  o.push_back({"TtffColdMs", "800"});
  o.push_back({"RestartMs", "50"});
  TSimHarness sim(1, o);
  TStationSide station(sim.Pattern(), 1);
  ASSERT_FALSE(station.Expect("GPRMC", 3000).Text.empty());
  // Let the power-on fix come first, so the restart visibly loses it.
  station.ReadUntil(
      [](const TLine& l) { return l.Text.rfind("$GPRMC,", 0) == 0 && l.Text.find(",A,") != std::string::npos; }, 3000);
  station.Send("PKVZ103");
  const auto sent = std::chrono::steady_clock::now();
  bool restarted = false;
  std::vector<TLine> rmc;  // after the start-up message
  TLine valid;
  station.ReadUntil(
      [&](const TLine& l) {
        if (!valid.Text.empty()) return true;  // later lines of the same read
        if (l.Text.rfind("$PKVZ010,001*", 0) == 0) restarted = true;
        if (!restarted || l.Text.rfind("$GPRMC,", 0) != 0) return false;
        EXPECT_TRUE(ValidSentence(l.Text.data(), l.Text.size()));
        rmc.push_back(l);
        if (Fields(l.Text).at(2) != "A") return false;
        valid = l;
        return true;
      },
      3000);
  ASSERT_GE(rmc.size(), 2u);
  EXPECT_EQ(Fields(rmc.front().Text).at(2), "V");
  ASSERT_FALSE(valid.Text.empty());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(valid.At - sent).count();
  EXPECT_GE(ms, 800);
  EXPECT_LT(ms, 800 + 1000);  // a fix interval, the station's read window, a loaded machine
}

TEST(SimStream, TestSatelliteShowsItsCnrSeriesAfterTheAcquisitionTime) {
  TOverrides o = FastModule();
  o.push_back({"AcqMs", "500"});
  o.push_back({"CnrSeries", "44,45,46"});
  o.push_back({"FixInterval", "100"});
  TSimHarness sim(1, o);
  TStationSide station(sim.Pattern(), 1);
  ASSERT_TRUE(sim.WaitRunning(1));
  station.Purge();
  station.Send("PKVZ805,6");
  const auto sent = std::chrono::steady_clock::now();
  std::vector<int> cnrs;
  station.ReadUntil(
      [&](const TLine& l) {
        if (cnrs.size() >= 4) return true;  // later lines of the same read
        if (l.Text.rfind("$GPGSV,", 0) != 0) return false;
        const std::vector<std::string> f = Fields(l.Text);
        for (std::size_t i = 4; i + 3 < f.size(); i += 4) {
          if (FieldToInt(f[i].c_str()) != 6) continue;
          if (f[i + 3].empty()) {
            EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(500 + 400));
            EXPECT_TRUE(cnrs.empty()) << "lost its signal again";
          } else {
            EXPECT_GE(l.At - sent, std::chrono::milliseconds(500));
            cnrs.push_back(FieldToInt(f[i + 3].c_str()));
          }
        }
        return cnrs.size() >= 4;
      },
      3000);
  EXPECT_EQ(cnrs, (std::vector<int>{44, 45, 46, 44}));
}

}  // namespace
}  // namespace veltora::sim::test
