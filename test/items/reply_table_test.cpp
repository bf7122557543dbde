// The reply table: every entry's text and length in order, the checksum
// gate, the guards and the acknowledgement rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "item_fakes.h"
#include "items/reply_table.h"
#include "items/sentence_gates.h"
#include "items/reply_seams.h"
#include "items/version_tests.h"

namespace veltora::testing {
namespace {

// Each entry is checked on three counts: its text, its character count and whether it must match
// the whole line. The count column restates each prefix's length (for example "$PKVZ182,3,10" is
// 13 characters), so a typo in the table or in this list fails on its own.
TEST(ReplyTable, EntriesInOrderWithExactPrefixAndLength) {
  struct Want {
    const char* prefix;
    std::size_t chars;
    bool whole;
  };
  // The order of this list is the table's order. Index i here is entry i+1, both in the trace
  // below and in the matching test further down.
  const std::vector<Want> want = {
      {"$PKVZ001", 8, false},      {"$PKVZ182,3,9", 12, false},  {"$PKVZ182,3,10", 13, false},
      {"$PKVZ830,1", 10, false},   {"$PKVZ701,4609", 13, false}, {"$PKVZ500", 8, false},
      {"$PKVZ514", 8, false},      {"$PKVZ580", 8, false},       {"$PKVZ581", 8, false},
      {"$PKVZ591", 8, false},      {"$PKVZ592", 8, false},       {"$PKVZ599,1C0", 12, false},
      {"$PKVZ599,90", 11, false},  {"$PKVZ705", 8, false},       {"$PKVZ750", 8, false},
      {"$PKVZ751", 8, false},      {"$PKVZ010,001*3B", 15, true}, {"$PKVZ813", 8, false},
      {"$PKVZ814", 8, false},      {"$PKVZ815", 8, false},       {"$PKVZ816", 8, false},
  };
  const auto table = ReplyTable();
  // This is asserted rather than expected, so the loop never indexes past the end of a shorter
  // table.
  ASSERT_EQ(table.size(), 21u);
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    EXPECT_EQ(table[i].Prefix, want[i].prefix);
    EXPECT_EQ(table[i].Prefix.size(), want[i].chars);
    EXPECT_EQ(table[i].Whole, want[i].whole);
  }
}

// Entry 17 (index 16) is the only entry with Whole set. Building its expected text from the body,
// '*' and SentenceChecksum ties the literal used in the first test to the checksum function: if
// the two disagreed, one of the tests would fail.
TEST(ReplyTable, WholeStartupEntryCarriesTheRightChecksum) {
  EXPECT_EQ(ReplyTable()[16].Prefix, "$PKVZ010,001*" + SentenceChecksum("$PKVZ010,001"));
}

TEST(ReplyTable, GuardsSitOnVersionRateNmeaXtalAndStartupOnly) {
  const auto table = ReplyTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Entries 4 ($PKVZ830,1), 6 ($PKVZ500), 7 ($PKVZ514), 14 ($PKVZ705) and 17 (the start-up
    // sentence) must carry a guard. Every other entry must have a null Guard.
    const bool guarded = i == 3 || i == 5 || i == 6 || i == 13 || i == 16;
    EXPECT_EQ(table[i].Guard != nullptr, guarded) << "entry " << i + 1;
  }
}

TEST(ReplyTable, LineMatchesByPrefixOverExactlyTheEntryLength) {
  struct Case {
    const char* line;
    int entry;  // 1-based, 0 = none
  };
  // Lines ending in '*' get their checksum appended below, so the checksum gate passes and only
  // prefix matching decides. "$PKVZ182,3,1" fails because its 12 characters differ from
  // "$PKVZ182,3,9" in the last one. "$PKVZ010,0012" fails because entry 17 must equal the whole
  // line.
  const Case cases[] = {
      {"$PKVZ001,809,3*", 1},
      {"$PKVZ182,3,9,C22015*", 2},
      {"$PKVZ182,3,10,00000000*", 3},
      {"$PKVZ182,3,1*", 0},           // neither 9 nor 10
      {"$PKVZ830,1,1*", 4},
      {"$PKVZ830,2*", 0},
      {"$PKVZ701,4609,3*", 5},
      {"$PKVZ701,4608,3*", 0},
      {"$PKVZ500,200*", 6},
      {"$PKVZ5001*", 6},              // eight characters are compared, no more
      {"$PKVZ514,1*", 7},
      {"$PKVZ599,1C0,3*", 12},
      {"$PKVZ599,90,3*", 13},
      {"$PKVZ599,91*", 0},
      {"$PKVZ705,Ostra_1.8,0000*", 14},
      {"$PKVZ010,001*3B", 17},
      {"$PKVZ010,0012*", 0},          // not the whole start-up sentence
      {"$PKVZ816*", 21},
      {"$PKVZ70*", 0},                // shorter than every prefix
      {"$PKVZCHN,1,2*", 0},
      {"$GPGGA,1*", 0},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    // For example, "$PKVZ500,200*" becomes "$PKVZ500,200*" followed by
    // SentenceChecksum("$PKVZ500,200").
    if (line.back() == '*') line += SentenceChecksum(line.substr(0, line.size() - 1));
    const TReplyEntry* e = MatchReply(line.c_str(), line.size());
    // The pointer difference turns the match into a 1-based entry number. It is only meaningful
    // because MatchReply returns a pointer into the same array that ReplyTable() refers to. A null
    // result maps to 0, meaning no entry.
    const int got = e ? static_cast<int>(e - ReplyTable().data()) + 1 : 0;
    EXPECT_EQ(got, c.entry) << c.line;
  }
}

// Only five Effect pointers are pinned: $PKVZ500 (index 5), $PKVZ514 (6), $PKVZ705 (13),
// $PKVZ182,3,9 (1) and $PKVZ701,4609 (4).
TEST(ReplyTable, OwnItemsRouteToTheirHandlers) {
  const auto table = ReplyTable();
  EXPECT_EQ(table[5].Effect, &OnRateReply);
  EXPECT_EQ(table[6].Effect, &OnNmeaReply);
  EXPECT_EQ(table[13].Effect, &OnVersionReply);
  EXPECT_EQ(table[1].Effect, &OnSerialFlashIdReply);
  EXPECT_EQ(table[4].Effect, &OnRtcReply);
}

// With two flags, exactly one set picks a handler, and both or neither yield nullptr. The phase
// route picks between two handlers by a single flag.
TEST(ReplyTable, ChannelAndPhaseRepliesFollowTheCheckMarks) {
  EXPECT_EQ(ChannelTableRoute(false, true), &OnChannelReport);
  EXPECT_EQ(ChannelTableRoute(true, false), &OnSignalCurveSample);
  EXPECT_EQ(ChannelTableRoute(true, true), nullptr);
  EXPECT_EQ(ChannelTableRoute(false, false), nullptr);
  EXPECT_EQ(PhaseValueRoute(true), &OnPhaseSample);
  EXPECT_EQ(PhaseValueRoute(false), &OnPhaseRatioReply);
}

// Gives the full "body*checksum" form, so a line passes the checksum gate whenever the body is
// well formed.
std::string WithSum(const std::string& body) { return body + "*" + SentenceChecksum(body); }

TEST(Acknowledgement, ClassifiedByCommandAndTextAfterFirstComma) {
  struct Case {
    std::string line;
    TAckAction want;
  };
  // Only exact texts after the command count. "811,30" is rejected although it starts with
  // "811,3". A bare "$PKVZ001" with no comma classifies as None.
  const Case cases[] = {
      {WithSum("$PKVZ001,811,3"), TAckAction::ModuleRun},
      {WithSum("$PKVZ001,811,1"), TAckAction::StationRun},
      {WithSum("$PKVZ001,811,30"), TAckAction::None},  // not the whole sentence
      {WithSum("$PKVZ001,811,2"), TAckAction::None},
      {WithSum("$PKVZ001,182,9,3"), TAckAction::LoggerEnabled},
      {WithSum("$PKVZ001,182,9,2"), TAckAction::None},
      {WithSum("$PKVZ001,182,6,3"), TAckAction::LoggerVerdict},
      {WithSum("$PKVZ001,182,6,1"), TAckAction::None},
      {WithSum("$PKVZ001,803,3"), TAckAction::GioVerdict},
      {WithSum("$PKVZ001,803,1"), TAckAction::None},
      {WithSum("$PKVZ001,820,3"), TAckAction::None},  // the run loop's
      {WithSum("$PKVZ001,809,3"), TAckAction::None},
      {WithSum("$PKVZ001"), TAckAction::None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyAck(c.line.c_str(), c.line.size()), c.want) << c.line;
}

class ReplyHandler : public ItemFixture {};

// A wrong sum ("*00") leaves the mode at its starting -1. Mode 1 selects 0 and mode 3 selects 1.
// The lower-case variant shows the checksum comparison is case-sensitive: the line is dropped and
// the mode stays 1 instead of returning to 0.
TEST_F(ReplyHandler, ModuleRunAckSwitchesModeWithRightChecksumOnly) {
  const std::string bad = "$PKVZ001,811,3*00";
  HandleReply(*W, bad.c_str(), bad.size());
  EXPECT_EQ(Station.ModuleRunMode.load(), -1);
  Reply("$PKVZ001,811,1");
  EXPECT_EQ(Station.ModuleRunMode.load(), 0);
  Reply("$PKVZ001,811,3");
  EXPECT_EQ(Station.ModuleRunMode.load(), 1);
  const std::string lower = "$PKVZ001,811,1*2f";  // right sum, lower-case digits
  HandleReply(*W, lower.c_str(), lower.size());
  EXPECT_EQ(Station.ModuleRunMode.load(), 1);
}

// Only the final flag 3 acknowledges the logger enable. Flag 2 leaves FAwaiting set, so a wait for
// the acknowledgement would continue.
TEST_F(ReplyHandler, LoggerEnableAckClearsAwaitingButFlagTwoDoesNot) {
  W->FAwaiting = 1;
  Reply("$PKVZ001,182,9,2");
  EXPECT_EQ(W->FAwaiting, 1);
  Reply("$PKVZ001,182,9,3");
  EXPECT_EQ(W->FAwaiting, 0);
}

// With only itVersion pending, a $PKVZ500 reply must be dropped by its guard. Nothing is logged,
// UpdateHz stays untested, and the item mask is left exactly as it was.
TEST_F(ReplyHandler, RateReplyWhileUpdateHzNotPendingChangesNothing) {
  W->FItemMask = itVersion;
  Reply("$PKVZ500,1000");
  EXPECT_TRUE(Window.Log.empty());
  EXPECT_FALSE(W->FResults.UpdateHz.Tested);
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itVersion});
}

TEST_F(ReplyHandler, VersionAndNmeaRepliesWhileNotPendingAreIgnored) {
  W->FItemMask = itReset;
  Reply("$PKVZ705,Ostra_1.8,0000");
  Reply("$PKVZ514,1,1,1,1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0");
  EXPECT_TRUE(Window.Log.empty());
  EXPECT_FALSE(W->FResults.Version.Tested);
  EXPECT_TRUE(W->FResults.Version.Text.empty());
  EXPECT_TRUE(W->FResults.NmeaType.Text.empty());
}

// Only step 1 advances, moving to 2 and clearing FAwaiting. At steps 0, 2 and 3 the same sentence
// leaves both fields untouched, so a repeated or late start-up message cannot skip a step.
TEST_F(ReplyHandler, StartupMessageMovesStepOneToTwoOnly) {
  W->FStep = 1;
  W->FAwaiting = 1;
  Reply("$PKVZ010,001");
  EXPECT_EQ(W->FStep, 2);
  EXPECT_EQ(W->FAwaiting, 0);

  for (int step : {0, 2, 3}) {
    W->FStep = step;
    W->FAwaiting = 1;
    Reply("$PKVZ010,001");
    EXPECT_EQ(W->FStep, step);
    EXPECT_EQ(W->FAwaiting, 1);
  }
}

TEST_F(ReplyHandler, WrongChecksumChangesNothing) {
  W->FItemMask = itVersion | itUpdateHz;
  W->FStep = 1;
  W->FAwaiting = 1;
  // Each line fails the gate differently. Four carry a wrong sum: the start-up line's "*3C" is not
  // the "*3B" the table expects. The last line carries no checksum at all. Because none of them
  // may change the log, the step, FAwaiting or the mask, the gate must run before any guard or
  // handler.
  for (const char* line : {"$PKVZ705,Ostra_1.8,0000*00", "$PKVZ500,1000*00", "$PKVZ010,001*3C",
                           "$PKVZ001,182,9,3*00", "$PKVZ705,Ostra_1.8,0000"}) {
    HandleReply(*W, line, std::strlen(line));
  }
  EXPECT_TRUE(Window.Log.empty());
  EXPECT_EQ(W->FStep, 1);
  EXPECT_EQ(W->FAwaiting, 1);
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itVersion | itUpdateHz});
}

TEST_F(ReplyHandler, TcxoBitSyncAndChannelRepliesClearAwaiting) {
  // These bodies match entries 8, 9 and 15 ($PKVZ580, $PKVZ581, $PKVZ750). FAwaiting is reset to 1
  // before each, so each reply is checked on its own.
  for (const char* body : {"$PKVZ580,96", "$PKVZ581,0", "$PKVZ750,1,40,1,0"}) {
    W->FAwaiting = 1;
    Reply(body);
    EXPECT_EQ(W->FAwaiting, 0) << body;
  }
}

// The module's acquisition report passes the acquisition item, and only
// that: a late or stray report cannot turn another run's state into a pass.
TEST_F(ReplyHandler, ModuleRunAcquisitionPassesOnlyAPendingAcquisition) {
  // FResult starts at 0 so that a wrongful pass would show. With itVersion pending the report is
  // ignored. With itAcquisition pending it sets FResult to 1 and clears the mask to 0.
  W->FResult = 0;
  W->FItemMask = itVersion;
  Reply("$PKVZ813");
  EXPECT_EQ(W->FResult.load(), 0);
  W->FItemMask = itAcquisition;
  Reply("$PKVZ813");
  EXPECT_EQ(W->FResult.load(), 1);
  EXPECT_EQ(W->FItemMask.load(), 0u);
}

// Line routing keeps the module's debug lines away from the reply handler.
struct RecordingSink : ILineSink {
  // Keeps a copy of every proprietary line in arrival order. The other sentence callbacks discard
  // their input.
  std::vector<std::string> Proprietary;
  void OnProprietary(const char* line, std::size_t len) override {
    Proprietary.emplace_back(line, len);
  }
  void OnGpsGsv(const char*, std::size_t) override {}
  void OnGlonassGsv(const char*, std::size_t) override {}
  void OnGnssGsa(const char*, std::size_t) override {}
  void OnRmc(const char*, std::size_t) override {}
};

TEST(LineRouting, DebugLinesNeverReachTheReplyHandler) {
  TLineBuffers buf;
  buf.Clear();
  // Three checksummed proprietary lines are followed by a lone "$" with no line end, so the last
  // piece is not a complete line.
  const std::string chunk = WithSum("$PKVZCHN,1,2,3") + "\r\n" + WithSum("$PKVZ705,A,B") +
                            "\r\n" + WithSum("$PKVZCHN,9") + "\r\n$";
  TakeChunk(buf, chunk.c_str(), chunk.size());
  RecordingSink sink;
  // All bits of the first gate argument are set.
  DispatchLines(buf, SentenceGates(0xFFFFFFFF, 0), sink);
  // Of the three $PKVZ lines, only $PKVZ705 may reach OnProprietary. Both $PKVZCHN lines must be
  // dropped before the sink, whatever text follows the talker.
  ASSERT_EQ(sink.Proprietary.size(), 1u);
  EXPECT_EQ(sink.Proprietary[0], WithSum("$PKVZ705,A,B"));
}

}  // namespace
}  // namespace veltora::testing
