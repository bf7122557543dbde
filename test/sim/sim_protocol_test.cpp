// Every command of the module protocol over a real pseudo-terminal, sent
// and read with the station's own serial port and codec.
#include <gtest/gtest.h>

#include "link/codec.h"
#include "sim_support.h"

namespace veltora::sim::test {
namespace {

// One step of the protocol table: an empty Reply means the test only waits for the module to act.
struct TRoundTrip {
  const char* Command;  // body as the station sends it
  const char* Reply;    // whole body expected back; "" when the module only acts
};

// In order: later rows read what earlier rows wrote or changed.
const TRoundTrip kRoundTrips[] = {
    {"PKVZ809", "PKVZ001,809,3"},
    {"PKVZ811", "PKVZ001,811,1"},
    {"PKVZ605", "PKVZ705,Ostra_1.8,0000"},
    {"PKVZ220,500", "PKVZ001,220,3"},
    {"PKVZ400", "PKVZ500,500"},
    {"PKVZ314,0,1,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0", "PKVZ001,314,3"},
    {"PKVZ414", "PKVZ514,0,1,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0"},
    {"PKVZ104", "PKVZ010,001"},
    {"PKVZ400", "PKVZ500,200"},  // factory fix interval of FastModule
    {"PKVZ414", "PKVZ514,1,1,1,1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0"},
    {"PKVZ103", "PKVZ010,001"},
    {"PJRC101", "PKVZ010,001"},
    {"PKVZ805,1", ""},
    {"PKVZ801,1,400", "PKVZ001,801,3"},
    {"PKVZ480,1", "PKVZ580,96"},
    {"PKVZ480,1", "PKVZ580,100"},
    {"PKVZ651", "PKVZ751,60"},
    {"PKVZ802", "PKVZ001,802,3"},
    {"PKVZ800,1,1", "PKVZ001,800,3"},
    {"PKVZ800,1,3", "PKVZ001,800,3"},
    {"PKVZ650",
     "PKVZ750,1,42,12,1500,1,43,12,1505,1,44,12,1510,1,42,12,1515,1,43,12,1520,1,44,12,1525,1,42,12,1530,"
     "1,43,12,1535,1,44,12,1540,1,42,12,1545,1,43,12,1550,1,44,12,1555,1,42,12,1560,1,43,12,1565"},
    {"PKVZ830", "PKVZ830,1,1"},
    {"PKVZ601,4609", "PKVZ701,4609,3"},
    {"PKVZ182,2,9", "PKVZ182,3,9,C22015"},
    {"PKVZ182,9", "PKVZ001,182,9,3"},
    {"PKVZ182,2,10", "PKVZ182,3,10,00000000"},
    {"PKVZ182,6,1", "PKVZ001,182,6,3"},
    {"PKVZ803,000001F1", "PKVZ001,803,3"},
    {"PKVZ491", "PKVZ591,FFFFFFFFFFFF"},
    {"PKVZ392,FFEE00,5B0200", "PKVZ010,001"},
    {"PKVZ492", "PKVZ592,FFEE005B0200"},
    {"PKVZ391,0C0911,0E0509", "PKVZ010,001"},
    {"PKVZ491", "PKVZ591,0C09110E0509"},
    {"PKVZ399,1C0,5,41,42,43,44,00", ""},
    {"PKVZ499,1C0,4", "PKVZ599,1C0,4,41,42,43,44"},
    {"PKVZ399,90,A,56,4C,54,2D,41,42,43,44,45,00", ""},
    {"PKVZ499,90,A", "PKVZ599,90,A,56,4C,54,2D,41,42,43,44,45,00"},
    {"PKVZ499,90,C", "PKVZ599,90,C,56,4C,54,2D,41,42,43,44,45,00,FF,FF"},  // beyond the record: erased
    {"PKVZ810,0003,01", ""},  // station-run firmware: no suites
    {"PKVZ977", "PKVZ001,977,0"},
};

// The rows are sent in table order on one module, so later rows see state that earlier rows
// changed. Each reply must match its body exactly and carry the checksum that SentenceChecksum
// computes for it.
TEST(SimProtocol, EveryCommandGetsItsReplyWithAValidChecksum) {
  TSimHarness sim(1, FastModule());
  TStationSide station(sim.Pattern(), 1);
  ASSERT_TRUE(station.IsOpen());
  ASSERT_TRUE(sim.WaitRunning(1));
  station.Purge();
  for (const TRoundTrip& rt : kRoundTrips) {
    SCOPED_TRACE(rt.Command);
    station.Send(rt.Command);
    // Tests for an empty Reply string.
    if (*rt.Reply == '\0') {
      station.ReadFor(100);  // let the module take it before the next row
      continue;
    }
    // Replies share the line with streamed sentences; find ours among them.
    const std::string prefix = std::string(rt.Reply) + "*";
    const TLine got = station.Expect(prefix, 2000);
    ASSERT_FALSE(got.Text.empty()) << "no reply " << rt.Reply;
    EXPECT_TRUE(ValidSentence(got.Text.data(), got.Text.size())) << got.Text;
    EXPECT_EQ(got.Text, "$" + std::string(rt.Reply) + "*" + SentenceChecksum("$" + std::string(rt.Reply)));
  }
  // The log records what the station sent and what it got.
  const std::string log = sim.ReadLog(1);
  // substr(0, 11) of "$PKVZ605*hh\r\n" is the sentence without CRLF (1+7+1+2), logged after " RX
  // ".
  EXPECT_NE(log.find(" RX " + FrameSentence("PKVZ605").substr(0, 11)), std::string::npos);
  EXPECT_NE(log.find(" TX $PKVZ705,Ostra_1.8,0000*"), std::string::npos);
}

// After PKVZ805,3 the first PKVZ481,3 answers 0. After 300 ms, longer than the 200 ms in the
// comment, it answers 1.
TEST(SimProtocol, BitSyncCountStartsAtZeroAndRisesAfterItsTime) {
  TSimHarness sim(1, FastModule());
  TStationSide station(sim.Pattern(), 1);
  ASSERT_TRUE(sim.WaitRunning(1));
  station.Purge();
  station.Send("PKVZ805,3");
  station.Send("PKVZ481,3");
  EXPECT_EQ(BodyOf(station.Expect("PKVZ581,", 1000).Text), "PKVZ581,0");
  station.ReadFor(300);  // BitSyncMs is 200
  station.Send("PKVZ481,3");
  EXPECT_EQ(BodyOf(station.Expect("PKVZ581,", 1000).Text), "PKVZ581,1");
}

// With ModuleRun set, PKVZ811 answers 3 instead of the table's 1. PKVZ810,001F,05 then sends the
// shown PKVZ sequence unasked.
TEST(SimProtocol, ModuleRunFirmwareRunsTheSuitesAndReportsUnasked) {
  TOverrides o = FastModule();
  o.push_back({"ModuleRun", "1"});
  TSimHarness sim(1, o);
  TStationSide station(sim.Pattern(), 1);
  ASSERT_TRUE(sim.WaitRunning(1));
  station.Purge();
  station.Send("PKVZ811");
  EXPECT_EQ(BodyOf(station.Expect("PKVZ001,811,", 1000).Text), "PKVZ001,811,3");
  station.Send("PKVZ810,001F,05");
  std::vector<std::string> got;
  station.ReadUntil(
      [&](const TLine& l) {
        // Keeps PKVZ sentences but skips PKVZCHN lines, which are outside the expected sequence.
        if (l.Text.rfind("$PKVZ", 0) == 0 && l.Text.rfind("$PKVZCHN", 0) != 0) {
          EXPECT_TRUE(ValidSentence(l.Text.data(), l.Text.size())) << l.Text;
          got.push_back(BodyOf(l.Text));
        }
        // Returning true ends ReadUntil at PKVZ816.
        return l.Text.rfind("$PKVZ816", 0) == 0;
      },
      3000);
  // Derived from the default settings: phase 60/64, samples 96..99, CNR series.
  const std::vector<std::string> want = {"PKVZ705,Ostra_1.8,0000",
                                         "PKVZ514,1,1,1,1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0",
                                         "PKVZ500,200",
                                         "PKVZ813",
                                         "PKVZ814",
                                         "PKVZ815,5,10,94,1031,29,4220,60",
                                         "PKVZ816"};
  // Compares both the content and the order of the collected sentences.
  EXPECT_EQ(got, want);
}

// Both harnesses use COM4 in one directory with FlashFile set. The first sits in its own block, so
// it is destroyed before the second starts, and the second must read back the record the first
// wrote.
TEST(SimProtocol, FlashRecordsSurviveASimulatorRestartWhenPersisted) {
  TTempDir dir;
  TOverrides o = FastModule();
  o.push_back({"FlashFile", "COM{n}.flash"});
  {
    TSimHarness sim(1, o, "", 4, dir.Path());
    TStationSide station(sim.Pattern(), 4);
    ASSERT_TRUE(sim.WaitRunning(4));
    station.Purge();
    station.Send("PKVZ392,112233,445566");
    ASSERT_FALSE(station.Expect("PKVZ010,001", 2000).Text.empty());
  }
  TSimHarness again(1, o, "", 4, dir.Path());
  TStationSide station(again.Pattern(), 4);
  ASSERT_TRUE(again.WaitRunning(4));
  station.Purge();
  station.Send("PKVZ492");
  EXPECT_EQ(BodyOf(station.Expect("PKVZ592,", 1000).Text), "PKVZ592,112233445566");
}

// With FlashWriteOk at 0, the 392 record reads back with its two halves swapped, and the 391
// record reads back as all F.
TEST(SimProtocol, BadFlashReadsBackOtherwiseThanWritten) {
  TOverrides o = FastModule();
  o.push_back({"FlashWriteOk", "0"});
  TSimHarness sim(1, o);
  TStationSide station(sim.Pattern(), 1);
  ASSERT_TRUE(sim.WaitRunning(1));
  station.Purge();
  station.Send("PKVZ392,FFEE00,5B0200");
  ASSERT_FALSE(station.Expect("PKVZ010,001", 2000).Text.empty());
  station.Send("PKVZ492");
  EXPECT_EQ(BodyOf(station.Expect("PKVZ592,", 1000).Text), "PKVZ592,5B0200FFEE00");
  station.Send("PKVZ391,0C0911,0E0509");
  ASSERT_FALSE(station.Expect("PKVZ010,001", 2000).Text.empty());
  station.Send("PKVZ491");
  EXPECT_EQ(BodyOf(station.Expect("PKVZ591,", 1000).Text), "PKVZ591,FFFFFFFFFFFF");
}

// "$PKVZ314" lasts until the next restart, whatever the restart: the
// station's cold start relies on GSA coming back without asking for it.
struct TRestartCase {
  const char* Name;
  const char* Command;
};

class RestartRates : public ::testing::TestWithParam<TRestartCase> {};

// PKVZ314 changes the rates, and PKVZ414 confirms the change. Each restart command must then
// answer PKVZ010,001, restore the default rates and bring GNGSA back unasked.
TEST_P(RestartRates, BringsBackTheDefaultOutputRatesWithGsa) {
  TOverrides o = FastModule();
  o.push_back({"Glonass", "1"});
  TSimHarness sim(1, o);
  TStationSide station(sim.Pattern(), 1);
  ASSERT_TRUE(sim.WaitRunning(1));
  station.Purge();
  station.Send("PKVZ314,0,1,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0");
  ASSERT_FALSE(station.Expect("PKVZ001,314,3*", 1000).Text.empty());
  station.Send("PKVZ414");
  EXPECT_EQ(BodyOf(station.Expect("PKVZ514,", 1000).Text), "PKVZ514,0,1,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0");

  station.Send(GetParam().Command);
  ASSERT_FALSE(station.Expect("PKVZ010,001*", 2000).Text.empty());
  station.Send("PKVZ414");
  EXPECT_EQ(BodyOf(station.Expect("PKVZ514,", 1000).Text), "PKVZ514,1,1,1,1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0");
  EXPECT_FALSE(station.Expect("GNGSA,", 2000).Text.empty());
}

INSTANTIATE_TEST_SUITE_P(SimProtocol, RestartRates,
                         ::testing::Values(TRestartCase{"Factory", "PKVZ104"}, TRestartCase{"Cold", "PKVZ103"},
                                           TRestartCase{"Hot", "PJRC101"},
                                           TRestartCase{"AfterMacWrite", "PKVZ392,FFEE00,5B0200"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The sentence is sent raw with checksum field 00, and no PKVZ705 may arrive within 600 ms.
TEST(SimProtocol, CommandWithWrongChecksumIsIgnored) {
  TSimHarness sim(1, FastModule());
  TStationSide station(sim.Pattern(), 1);
  ASSERT_TRUE(sim.WaitRunning(1));
  station.Purge();
  station.SendRaw("$PKVZ605*00\r\n");
  EXPECT_TRUE(station.Expect("PKVZ705", 600).Text.empty());
}

}  // namespace
}  // namespace veltora::sim::test
