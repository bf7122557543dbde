// Each fault switch as the station sees it on its end of the line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "link/codec.h"
#include "sim_support.h"

namespace veltora::sim::test {
namespace {

// Streaming off, so only replies travel on the line.
TOverrides Quiet() {
  // Nineteen zeros, the count that Rates must have, are appended after FastModule's entries.
  TOverrides o = FastModule();
  o.push_back({"Rates", "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"});
  return o;
}

class SimFault : public ::testing::Test {
 protected:
  // FSim is declared before FStation, so it is constructed first and FStation's initializer can
  // use FSim.Pattern().
  explicit SimFault(TOverrides o = Quiet()) : FSim(1, std::move(o)), FStation(FSim.Pattern(), 1) {}
  // Waits for COM1 to run, then purges the port and throws away gathered chunks, so each test sees
  // only bytes that arrive after its own command.
  void SetUp() override {
    ASSERT_TRUE(FStation.IsOpen());
    ASSERT_TRUE(FSim.WaitRunning(1));
    FStation.Purge();
    FStation.TakeChunks();
  }
  // Arms the fault on COM1 for one command through the control socket, sends that command, reads
  // for ms and returns every chunk joined. The fault text may carry its own argument, such as
  // "burst 6000".
  std::string Ask(const std::string& fault, const std::string& command = "PKVZ605", int ms = 800) {
    EXPECT_EQ(FSim.Control("fault 1 " + command + " " + fault), "ok\n");
    FStation.Send(command);
    FStation.ReadFor(ms);
    std::string all;
    for (const std::string& c : FStation.TakeChunks()) all += c;
    return all;
  }
  // Counts the "$"+prefix sentences that end in CRLF and pass ValidSentence. A hit with no CRLF
  // after it is not counted, and searching resumes one byte past each hit.
  static int CountValid(const std::string& bytes, const std::string& prefix) {
    int n = 0;
    for (std::size_t at = 0; (at = bytes.find("$" + prefix, at)) != std::string::npos; ++at) {
      const std::size_t end = bytes.find("\r\n", at);
      if (end != std::string::npos && ValidSentence(bytes.data() + at, end - at)) ++n;
    }
    return n;
  }
  TSimHarness FSim;
  TStationSide FStation;
};

// The reply must never reach the line, and COM1's log must show it as a DROP.
TEST_F(SimFault, NoReplyLeavesTheCommandUnansweredAndLogsTheDrop) {
  EXPECT_EQ(Ask("noreply").find("$PKVZ705"), std::string::npos);
  EXPECT_NE(FSim.ReadLog(1).find("DROP $PKVZ705"), std::string::npos);
}

// The time is taken before Send and compared with the line's arrival time At, so the whole gap
// must be at least the 700 ms asked for.
TEST_F(SimFault, LateReplyComesAfterItsDelay) {
  EXPECT_EQ(FSim.Control("fault 1 PKVZ605 late 700"), "ok\n");
  const auto sent = std::chrono::steady_clock::now();
  FStation.Send("PKVZ605");
  const TLine got = FStation.Expect("PKVZ705", 2000);
  ASSERT_FALSE(got.Text.empty());
  EXPECT_GE(got.At - sent, std::chrono::milliseconds(700));
}

// Both copies must be complete, valid sentences.
TEST_F(SimFault, ReplyTwiceArrivesTwoTimes) { EXPECT_EQ(CountValid(Ask("twice"), "PKVZ705"), 2); }

// The reply still arrives but fails ValidSentence.
TEST_F(SimFault, WrongChecksumFailsValidSentence) {
  const std::string bytes = Ask("badsum");
  ASSERT_NE(bytes.find("$PKVZ705"), std::string::npos);
  EXPECT_EQ(CountValid(bytes, "PKVZ705"), 0);
}

// The first assertion guards the test: if the checksum had no letter, lowercasing would change
// nothing and the sentence would still be valid.
TEST_F(SimFault, LowerCaseChecksumFailsValidSentence) {
  // A checksum with a letter in it, or lower case changes nothing.
  const std::string checksum = SentenceChecksum("$PKVZ001,811,1");
  ASSERT_TRUE(std::isalpha(static_cast<unsigned char>(checksum[0])) ||
              std::isalpha(static_cast<unsigned char>(checksum[1])))
      << checksum;
  // PKVZ811 is answered with PKVZ001,811,1, whose checksum is the one computed above.
  const std::string bytes = Ask("lowersum", "PKVZ811");
  std::string lower = checksum;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(bytes.find("$PKVZ001,811,1*" + lower + "\r\n"), std::string::npos) << bytes;
  EXPECT_EQ(CountValid(bytes, "PKVZ001"), 0);
}

// With NoiseBytes at 40, the reply may start no earlier than offset 40 and must still be the one
// valid PKVZ705.
TEST_F(SimFault, NoiseBytesPrecedeAnIntactReply) {
  EXPECT_EQ(FSim.Control("set 1 NoiseBytes 40"), "ok\n");
  const std::string bytes = Ask("noise");
  const std::size_t at = bytes.find("$PKVZ705");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GE(at, 40u);
  EXPECT_EQ(CountValid(bytes, "PKVZ705"), 1);
}

// Lines starting $PJRC appear near the reply, and the reply itself stays valid.
TEST_F(SimFault, OtherTalkerLinesSurroundTheReply) {
  const std::string bytes = Ask("talker");
  EXPECT_NE(bytes.find("$PJRC"), std::string::npos);
  EXPECT_EQ(CountValid(bytes, "PKVZ705"), 1);
}

TEST_F(SimFault, SplitReplyArrivesInSeveralReadsAndJoinsWhole) {
  // Pieces further apart than the station's 300 ms read window, and far
  // enough apart that a reader a busy machine delays still sees each alone.
  EXPECT_EQ(FSim.Control("set 1 SplitGapMs 1200"), "ok\n");
  EXPECT_EQ(FSim.Control("fault 1 PKVZ605 split"), "ok\n");
  FStation.Send("PKVZ605");
  FStation.ReadFor(5000);
  const std::vector<std::string> chunks = FStation.TakeChunks();
  EXPECT_GE(chunks.size(), 2u);
  std::string all;
  for (const std::string& c : chunks) {
    // &c != &chunks.back() is true for every chunk except the last one. So every earlier chunk
    // must hold no newline, and the last chunk must hold one.
    EXPECT_EQ(c.find('\n') == std::string::npos, &c != &chunks.back()) << "only the last piece ends the line";
    all += c;
  }
  EXPECT_EQ(CountValid(all, "PKVZ705"), 1);
}

// At least 6000 bytes must come before the reply, which still arrives valid.
TEST_F(SimFault, BurstPutsThousandsOfBytesBeforeTheReply) {
  const std::string bytes = Ask("burst 6000");
  const std::size_t at = bytes.find("$PKVZ705");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GE(at, 6000u);
  EXPECT_EQ(CountValid(bytes, "PKVZ705"), 1);
}

// The framed PKVZ001,820,3 follows the reply without the station asking for it.
TEST_F(SimFault, Ack820FollowsTheReplyUnasked) {
  const std::string bytes = Ask("ack820");
  EXPECT_EQ(CountValid(bytes, "PKVZ705"), 1);
  EXPECT_NE(bytes.find(FrameSentence("PKVZ001,820,3")), std::string::npos);
}

// The fault is keyed on the command with its fields, "PKVZ182,2,9". The reply to ",2,10" arrives,
// while no ",3,9" reply appears among the chunks read meanwhile.
TEST_F(SimFault, FaultOnOneSubCommandLeavesTheOthersAlone) {
  EXPECT_EQ(FSim.Control("fault 1 PKVZ182,2,9 noreply"), "ok\n");
  FStation.Send("PKVZ182,2,9");
  FStation.Send("PKVZ182,2,10");
  EXPECT_FALSE(FStation.Expect("PKVZ182,3,10,", 1000).Text.empty());
  std::string all;
  for (const std::string& c : FStation.TakeChunks()) all += c;
  EXPECT_EQ(all.find("$PKVZ182,3,9,"), std::string::npos);
}

// The target "replies" silences two different commands for 600 ms. After clear 1, PKVZ400 is
// answered with PKVZ500 again.
TEST_F(SimFault, RepliesTargetCoversEveryCommandUntilCleared) {
  EXPECT_EQ(FSim.Control("fault 1 replies noreply"), "ok\n");
  FStation.Send("PKVZ809");
  FStation.Send("PKVZ400");
  EXPECT_TRUE(FStation.Expect("PKVZ", 600).Text.empty());
  EXPECT_EQ(FSim.Control("clear 1"), "ok\n");
  FStation.Send("PKVZ400");
  EXPECT_FALSE(FStation.Expect("PKVZ500,", 1000).Text.empty());
}

TEST_F(SimFault, UnaskedAck820ByControlCommand) {
  EXPECT_EQ(FSim.Control("send 1 PKVZ001,820,3"), "ok\n");
  const TLine got = FStation.Expect("PKVZ001,820,3", 1000);
  // FrameSentence yields "$PKVZ001,820,3*hh\r\n", and its first 17 characters (1+13+1+2) are the
  // sentence without CRLF, which is how a TLine's Text holds it.
  EXPECT_EQ(got.Text, FrameSentence("PKVZ001,820,3").substr(0, 17));
}

// Setting the first six rates to 1 starts GPGGA streaming. After pullout, ReadFor(300) drains what
// was already in flight, then even a command gets 700 ms of silence. plugin brings the start-up
// PKVZ010,001 and then streaming again.
TEST_F(SimFault, PulledOutModuleFallsSilentAndComesBackWithItsStartUpMessage) {
  EXPECT_EQ(FSim.Control("set 1 Rates 1,1,1,1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0"), "ok\n");
  EXPECT_FALSE(FStation.Expect("GPGGA", 1000).Text.empty());
  EXPECT_EQ(FSim.Control("pullout 1"), "ok\n");
  FStation.ReadFor(300);  // what was already on its way
  FStation.TakeChunks();
  FStation.Send("PKVZ605");
  EXPECT_TRUE(FStation.ReadFor(700).empty());
  EXPECT_EQ(FSim.Control("plugin 1"), "ok\n");
  EXPECT_FALSE(FStation.Expect("PKVZ010,001", 1000).Text.empty());
  EXPECT_FALSE(FStation.Expect("GPGGA", 1000).Text.empty());
}

// The stream fault corrupts every streamed $GP sentence, while the PKVZ705 reply sent in the same
// window stays valid.
TEST_F(SimFault, StreamFaultCorruptsStreamedSentencesOnly) {
  EXPECT_EQ(FSim.Control("set 1 Rates 1,1,1,1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0"), "ok\n");
  EXPECT_EQ(FSim.Control("fault 1 stream badsum"), "ok\n");
  FStation.ReadFor(300);
  FStation.TakeChunks();
  FStation.Send("PKVZ605");
  FStation.ReadFor(700);
  std::string all;
  for (const std::string& c : FStation.TakeChunks()) all += c;
  ASSERT_NE(all.find("$GPGGA"), std::string::npos);
  EXPECT_EQ(CountValid(all, "GP"), 0);
  EXPECT_EQ(CountValid(all, "PKVZ705"), 1);
}

// After unplug, the station's read returns 0 in under a second, and the link can no longer be
// opened. plug answers with "COM1 " and recreates the link at the same path, so a new station
// there gets replies.
TEST(SimHangUp, UnpluggedLineHangsUpAndPlugRecreatesItAtTheSameLink) {
  TSimHarness sim(1, Quiet());
  const std::string link = sim.Dir() + "/COM1";
  {
    TStationSide station(sim.Pattern(), 1);
    ASSERT_TRUE(sim.WaitRunning(1));
    station.Purge();
    EXPECT_EQ(sim.Control("unplug 1"), "ok\n");
    // The station's read returns 0 bytes at once rather than after its window.
    char buf[64];
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(station.Port().Read(buf, sizeof buf), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
  }
  {
    // Seen raw: hang-up on poll, and the link leads nowhere.
    EXPECT_LT(::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK), 0);
  }
  const std::string answer = sim.Control("plug 1");
  EXPECT_EQ(answer.substr(0, 5), "COM1 ");
  TStationSide again(sim.Pattern(), 1);
  ASSERT_TRUE(again.IsOpen());
  ASSERT_TRUE(sim.WaitRunning(1));
  again.Purge();
  again.Send("PKVZ605");
  EXPECT_FALSE(again.Expect("PKVZ705,", 1000).Text.empty());
}

// A raw non-blocking descriptor is opened before the unplug. Each poll must report within 5 s, and
// up to 4096 pending bytes are read away one at a time until POLLHUP shows; anything left is then
// drained and a last read must give 0 or an error.
TEST(SimHangUp, RawDescriptorSeesPollHupAfterUnplug) {
  TSimHarness sim(1, Quiet());
  const int fd = ::open((sim.Dir() + "/COM1").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sim.Control("unplug 1"), "ok\n");
  // Bytes the module wrote before the unplug may still be waiting on a busy
  // machine: read them away until the hang-up shows.
  pollfd p{fd, POLLIN, 0};
  char c;
  bool hungUp = false;
  for (int i = 0; i < 4096 && !hungUp; ++i) {
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    hungUp = (p.revents & POLLHUP) != 0;
    if (!hungUp && ::read(fd, &c, 1) <= 0) break;
  }
  EXPECT_TRUE(hungUp);
  while (::read(fd, &c, 1) > 0) {
  }
  EXPECT_LE(::read(fd, &c, 1), 0);
  ::close(fd);
}

}  // namespace
}  // namespace veltora::sim::test
