// The module side of the flash-record commands: records that read back
// otherwise than written one at a time, a module that never restarts after
// a write, area replies that announce more bytes than asked or send fewer
// than they announce, and a serial number as long as the station writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "sim_support.h"

namespace veltora::sim::test {
namespace {

class SimRecords : public ::testing::Test {
 protected:
  void Start(TOverrides extra) {
    TOverrides o = FastModule();
    o.insert(o.end(), extra.begin(), extra.end());
    Sim = std::make_unique<TSimHarness>(1, o);
    Station = std::make_unique<TStationSide>(Sim->Pattern(), 1);
    ASSERT_TRUE(Sim->WaitRunning(1));
    Station->Purge();
  }
  std::string Ask(const std::string& command, const std::string& replyPrefix) {
    Station->Send(command);
    return BodyOf(Station->Expect(replyPrefix, 1500).Text);
  }
  std::unique_ptr<TSimHarness> Sim;
  std::unique_ptr<TStationSide> Station;
};

TEST_F(SimRecords, OneBadRecordLeavesTheOthersGood) {
  Start({{"BadRecords", "1C0"}});
  Station->Send("PKVZ392,FFEE00,5B0200");
  ASSERT_FALSE(Station->Expect("PKVZ010,001", 2000).Text.empty());
  EXPECT_EQ(Ask("PKVZ492", "PKVZ592,"), "PKVZ592,FFEE005B0200");
  Station->Send("PKVZ399,1C0,3,41,42,00");
  Station->Send("PKVZ399,90,3,41,42,00");
  EXPECT_EQ(Ask("PKVZ499,1C0,2", "PKVZ599,1C0"), "PKVZ599,1C0,2,40,42");
  EXPECT_EQ(Ask("PKVZ499,90,3", "PKVZ599,90"), "PKVZ599,90,3,41,42,00");
}

TEST_F(SimRecords, ErasedTestingTimeOnly) {
  Start({{"BadRecords", "TestTime"}});
  Station->Send("PKVZ391,0C0911,0E0509");
  ASSERT_FALSE(Station->Expect("PKVZ010,001", 2000).Text.empty());
  EXPECT_EQ(Ask("PKVZ491", "PKVZ591,"), "PKVZ591,FFFFFFFFFFFF");
}

TEST_F(SimRecords, ModuleThatNeverRestartsAfterAWriteStillStoresTheRecord) {
  Start({{"RestartAfterWrite", "0"}});
  Station->Send("PKVZ392,FFEE00,5B0200");
  EXPECT_TRUE(Station->Expect("PKVZ010,001", 800).Text.empty());
  EXPECT_EQ(Ask("PKVZ492", "PKVZ592,"), "PKVZ592,FFEE005B0200");
}

TEST_F(SimRecords, AreaReplyAnnouncingMoreThanAsked) {
  Start({{"AreaReplyExtra", "62"}, {"Area1C0", "41,42"}});
  // Two bytes asked, 64 announced and sent (erased bytes read as FF).
  const std::string reply = Ask("PKVZ499,1C0,2", "PKVZ599,1C0");
  EXPECT_EQ(reply.rfind("PKVZ599,1C0,40,41,42,FF,", 0), 0u) << reply;
  EXPECT_EQ(std::count(reply.begin(), reply.end(), ','), 2 + 64);
}

TEST_F(SimRecords, AreaReplyWithFewerFieldsThanAnnounced) {
  Start({{"AreaReplyMissing", "2"}, {"Area90", "41,42,43,00"}});
  EXPECT_EQ(Ask("PKVZ499,90,4", "PKVZ599,90"), "PKVZ599,90,4,41,42");
}

TEST_F(SimRecords, SerialNumberOf199BytesIsTaken) {
  Start({});
  std::string cmd = "PKVZ399,1C0,C8";
  for (int i = 0; i < 199; ++i) cmd += ",39";
  cmd += ",00";
  Station->Send(cmd);
  const std::string reply = Ask("PKVZ499,1C0,3", "PKVZ599,1C0");
  EXPECT_EQ(reply, "PKVZ599,1C0,3,39,39,39");
}

TEST(SimRecordSettings, UnknownRecordIsRefused) {
  TModuleSettings s;
  std::string error;
  EXPECT_FALSE(ApplySetting(s, "BadRecords", "BtMac,Eeprom", error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(ApplySetting(s, "BadRecords", "btmac, 90", error));
  EXPECT_EQ(s.BadRecords, (std::vector<std::string>{"BTMAC", "90"}));
}

}  // namespace
}  // namespace veltora::sim::test
