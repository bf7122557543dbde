// Configuration file, control socket grammar and the small parsers behind
// them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "sim/faults.h"
#include "sim/ini_reader.h"
#include "sim/module_settings.h"
#include "sim_support.h"

namespace veltora::sim::test {
namespace {

// Two modules read one ini: the [Module] section gives both of them their Version, and the [COM3]
// section replaces it for COM3 alone, so each module answers PKVZ605 with its own PKVZ705 body.
TEST(SimConfig, ModuleSectionSetsDefaultsAndComSectionsOverride) {
  const std::string ini =
      "; defaults of every module\n"
      "[Module]\n"
      "Version = Ostra_1.8,0000\n"
      "FixInterval = 200\n"
      "[COM3]\n"
      "Version = Ostra_1.9,0000,VLT-100,SDK2.1\n";
  // Two modules, the fast overrides and the ini text; the stations opened below are COM2 and COM3,
  // which matches the trailing 2.
  TSimHarness sim(2, FastModule(), ini, 2);
  TStationSide com2(sim.Pattern(), 2), com3(sim.Pattern(), 3);
  // Each module is waited for before its side is purged, so bytes sent during start-up cannot be
  // mistaken for the PKVZ705 replies.
  ASSERT_TRUE(sim.WaitRunning(2));
  com2.Purge();
  ASSERT_TRUE(sim.WaitRunning(3));
  com3.Purge();
  com2.Send("PKVZ605");
  com3.Send("PKVZ605");
  EXPECT_EQ(BodyOf(com2.Expect("PKVZ705,", 2000).Text), "PKVZ705,Ostra_1.8,0000");
  EXPECT_EQ(BodyOf(com3.Expect("PKVZ705,", 2000).Text), "PKVZ705,Ostra_1.9,0000,VLT-100,SDK2.1");
}

// One rejected configuration: the ini text, and a piece of the message that the failed Start must
// contain.
struct TBadIni {
  const char* Name;
  const char* Text;
  const char* Error;  // part of the reason given
};

class SimConfigRejects : public ::testing::TestWithParam<TBadIni> {};

TEST_P(SimConfigRejects, WithTheLineAndTheReason) {
  TTempDir dir;
  const std::string path = dir.Path() + "/bad.ini";
  std::ofstream(path) << GetParam().Text;
  TSimOptions o;
  o.Dir = dir.Path();
  o.ConfigFile = path;
  TSimulator sim(o);
  std::string error;
  EXPECT_FALSE(sim.Start(error));
  EXPECT_NE(error.find(GetParam().Error), std::string::npos) << error;
}

// The messages show the counts that are enforced: Rates takes 19 values and Channels takes 14
// groups, so two rates or four groups fail. Each Name becomes the test's suffix through the
// lambda.
INSTANTIATE_TEST_SUITE_P(
    Table, SimConfigRejects,
    ::testing::Values(TBadIni{"UnknownKey", "[Module]\nBogus = 1\n", "line 2: unknown key 'Bogus'"},
                      TBadIni{"NotANumber", "[Module]\nFixInterval = fast\n", "line 2"},
                      TBadIni{"TooFewRates", "[Module]\nRates = 1,1\n", "19 rates"},
                      TBadIni{"UnknownFault", "[Module]\nFault.PKVZ605 = explode\n", "unknown fault"},
                      TBadIni{"UnknownSection", "[Modul]\n", "unknown section [Modul]"},
                      TBadIni{"KeyOutsideASection", "Version = x\n", "outside a section"},
                      TBadIni{"MalformedSection", "[Module\n", "malformed section"},
                      TBadIni{"TooFewChannelGroups", "[Module]\nChannels = 1,2,3,4\n", "14 channel groups"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A set sent over the control socket changes COM2's Version while the module runs, and the next
// PKVZ605 reply shows the change. status lists every module, COM1 included, and ends with the "ok"
// line.
TEST(SimControl, SocketCommandsChangeAModuleMidRun) {
  TSimHarness sim(2, FastModule());
  TStationSide station(sim.Pattern(), 2);
  ASSERT_TRUE(sim.WaitRunning(2));
  station.Purge();
  std::string answer, error;
  const std::string socket = sim.Dir() + "/control";
  struct stat st {};
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // whatever the umask: it can change every module
  ASSERT_TRUE(SendControlLine(socket, "set 2 Version Ostra_1.9,0000", answer, error)) << error;
  EXPECT_EQ(answer, "ok\n");
  station.Send("PKVZ605");
  EXPECT_EQ(BodyOf(station.Expect("PKVZ705,", 2000).Text), "PKVZ705,Ostra_1.9,0000");
  ASSERT_TRUE(SendControlLine(socket, "status", answer, error));
  EXPECT_NE(answer.find("COM1 "), std::string::npos);
  EXPECT_NE(answer.find("COM2 running"), std::string::npos);
  EXPECT_NE(answer.find("version=Ostra_1.9,0000"), std::string::npos);
  EXPECT_EQ(answer.substr(answer.size() - 3), "ok\n");
}

struct TControlCase {
  const char* Name;
  const char* Line;
  const char* AnswerBegins;
};

class SimControlAnswers : public ::testing::TestWithParam<TControlCase> {};

// Only the start of each answer is compared: rfind(prefix, 0) returns 0 exactly when the answer
// begins with the prefix. For example "error: COM1: unknown key" passes whatever detail follows
// it.
TEST_P(SimControlAnswers, AsDocumented) {
  TSimHarness sim(1, FastModule());
  const std::string answer = sim.Control(GetParam().Line);
  EXPECT_EQ(answer.rfind(GetParam().AnswerBegins, 0), 0u) << answer;
}

// A module can be named by number, by "all" or by its COM name, and "one" is refused. A
// FixInterval of 0 is rejected as not a whole number. plug answers with the COM name and a
// /dev/pts/ device.
INSTANTIATE_TEST_SUITE_P(
    Table, SimControlAnswers,
    ::testing::Values(TControlCase{"SetVersion", "set 1 Version Ostra_2.0,0001", "ok"},
                      TControlCase{"SetAll", "set all Phase 64", "ok"},
                      TControlCase{"SetSkyByComName", "set COM1 Sky 1:10:20:30 2:20:30:", "ok"},
                      TControlCase{"SetUnknownKey", "set 1 Bogus 3", "error: COM1: unknown key"},
                      TControlCase{"SetMissingModule", "set 7 Phase 3", "error: no module on COM7"},
                      TControlCase{"SetBadWho", "set one Phase 3", "error: 'one' is neither"},
                      TControlCase{"SetZeroFixInterval", "set 1 FixInterval 0", "error: COM1: expected a whole number"},
                      TControlCase{"FaultLate", "fault 1 PKVZ605 late 300", "ok"},
                      TControlCase{"FaultUnknown", "fault 1 PKVZ605 boom", "error"},
                      TControlCase{"FaultStreamSplit", "fault 1 stream split", "ok"},
                      TControlCase{"ClearAll", "clear all", "ok"},
                      TControlCase{"SendSentence", "send 1 $PKVZ001,820,3*00", "ok"},
                      TControlCase{"UnknownCommand", "frobnicate 1", "error: unknown"},
                      TControlCase{"Help", "help", "help"},
                      TControlCase{"Status", "status 1", "COM1 "},
                      TControlCase{"Plug", "plug 1", "COM1 /dev/pts/"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Text before the first header forms a leading section, so [A] is s[1] and [B] is s[2]. Only the
// first '=' splits the line, and key and value are trimmed, giving "v = w". An empty value is
// kept. Line numbers count from 1, and "x=" is the seventh line.
TEST(SimIni, CommentsSectionsAndKeysKeepTheirOrder) {
  std::vector<TIniSection> s;
  std::string error;
  ASSERT_TRUE(ParseIni("# top\n[A]\n k = v = w \n;c\n\n[B]\nx=\n", s, error)) << error;
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[1].Name, "A");
  ASSERT_EQ(s[1].Entries.size(), 1u);
  EXPECT_EQ(s[1].Entries[0].Key, "k");
  EXPECT_EQ(s[1].Entries[0].Value, "v = w");
  EXPECT_EQ(s[2].Entries[0].Value, "");
  EXPECT_EQ(s[2].Entries[0].Line, 7);
}

// Every word in FaultWords must survive ParseFault and FaultText unchanged. "late" takes a number
// and prints it back; "badsum" refuses one, and "late" refuses a word in its place.
TEST(SimFaults, EveryWordParsesAndPrintsBack) {
  for (const std::string& w : FaultWords()) {
    TFault f;
    ASSERT_TRUE(ParseFault(w, f)) << w;
    EXPECT_EQ(FaultText(f), w);
  }
  TFault f;
  EXPECT_TRUE(ParseFault("late 250", f));
  EXPECT_EQ(FaultText(f), "late 250");
  EXPECT_FALSE(ParseFault("badsum 3", f));  // takes no number
  EXPECT_FALSE(ParseFault("late soon", f));
}

// Seed 7 makes the 50 draws repeatable. Each split must give at least two non-empty pieces whose
// DelayMs strictly rises (the first may be 0, since last starts at -1), and the pieces must join
// back into the framed sentence.
TEST(SimFaults, SplitPiecesJoinToTheSentence) {
  std::mt19937 rng(7);
  const std::string framed = "$PKVZ705,Ostra_1.8,0000*06\r\n";
  for (int i = 0; i < 50; ++i) {
    const std::vector<TOutPiece> pieces = ShapeSentence(framed, {FaultKind::Split, -1}, {}, rng);
    ASSERT_GE(pieces.size(), 2u);
    std::string joined;
    int last = -1;
    for (const TOutPiece& p : pieces) {
      EXPECT_FALSE(p.Bytes.empty());
      EXPECT_GT(p.DelayMs, last);
      last = p.DelayMs;
      joined += p.Bytes;
    }
    EXPECT_EQ(joined, framed);
  }
}

// The soak's fault: about the asked share of sentences is shaped, each in
// one of the drawn ways; the rest leave whole and at once.
TEST(SimFaults, RandomShapesAboutItsShareOfSentences) {
  std::mt19937 rng(11);
  const std::string framed = "$PKVZ705,Ostra_1.8,0000*06\r\n";
  // The order of the checks decides the class: an empty result is a drop, several pieces are a
  // split, one delayed piece is late, and only then does byte equality tell whole from changed.
  int whole = 0, dropped = 0, late = 0, changed = 0, split = 0;
  constexpr int kDraws = 4000;
  for (int i = 0; i < kDraws; ++i) {
    const std::vector<TOutPiece> p = ShapeSentence(framed, {FaultKind::Random, 100}, {}, rng);
    if (p.empty())
      ++dropped;
    else if (p.size() > 1)
      ++split;
    else if (p[0].DelayMs > 0)
      ++late;
    else if (p[0].Bytes == framed)
      ++whole;
    else
      ++changed;  // bad checksum or noise before it
  }
  // With a share of 100 the test expects about one draw in ten to be shaped, 400 of 4000, within
  // kDraws/25 = 160, so 240 to 560 draws that are not whole pass.
  EXPECT_NEAR(kDraws - whole, kDraws / 10, kDraws / 25);
  EXPECT_GT(dropped, 0);
  EXPECT_GT(late, 0);
  EXPECT_GT(changed, 0);
  EXPECT_GT(split, 0);
  // A share of 0 shapes nothing: the first piece is always the unchanged sentence, and indexing
  // [0] also requires that at least one piece comes back.
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(ShapeSentence(framed, {FaultKind::Random, 0}, {}, rng)[0].Bytes, framed);
}

}  // namespace
}  // namespace veltora::sim::test
