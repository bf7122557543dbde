// Serial flash ID, logger and GIO on a fake port: their commands, their
// verdicts word for word, the logger's short and long path, timeouts, and
// acknowledgements that come when their item is not waiting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "items/flash_checks.h"
#include "items/item_procedures.h"
#include "product_fakes.h"

namespace veltora::testing {
namespace {

using Sent = std::vector<std::string>;

// Each test runs an item procedure on the worker `W`, feeds module sentences through `Reply`, and
// then checks the sentences taken with `TakeSent`, the window log and the worker's fields.
class Checks : public ProductFixture {};

// --- serial flash ID ---------------------------------------------------------------

struct FlashIdCase {
  const char* name;
  // The setting is compared on at most its first six characters. A shorter setting such as C220
  // matches any reply that begins with it.
  const char* configured;
  const char* reply;  // after "$PKVZ182,3,9,"
  bool pass;
  const char* id;     // SerialId.Text
};

class SerialFlashId : public Checks, public ::testing::WithParamInterface<FlashIdCase> {};

TEST_P(SerialFlashId, SixCharactersComparedWithTheConfiguredId) {
  const FlashIdCase& c = GetParam();
  Configure([&](TestSettings& s) {
    s.Serial_FlashID = c.configured;
    s.Serial_FailCode = "SID";
  });
  // `itReset` stays set, so a pass can be seen clearing only `itSerialFlash` while a fail clears
  // the whole mask.
  W->FItemMask = itSerialFlash | itReset;
  TestSerialFlash(*W);
  // Both commands leave on the first call, before any reply: the timeout setting first, then the
  // ID request.
  EXPECT_EQ(TakeSent(), (Sent{"PKVZ220,1000", "PKVZ182,2,9"}));
  EXPECT_EQ(Window.Log, Sent{"[Serial Flash]"});
  Reply(std::string("$PKVZ182,3,9,") + c.reply);
  EXPECT_TRUE(W->FResults.SerialId.Tested);
  EXPECT_EQ(W->FResults.SerialId.Text, c.id);
  if (c.pass) {
    EXPECT_EQ(Window.Log.back(), std::string("     Pass!!   Serial Flash ID [") + c.configured + "]");
    // A pass clears only this item's bit and sets `FResult` to 1.
    EXPECT_EQ(W->FItemMask.load(), ItemMask{itReset});
    EXPECT_EQ(W->FResult.load(), 1);
  } else {
    EXPECT_EQ(Window.Log.back(),
              std::string("     Fail(SID)!!   Device ID:") + c.id + "   ,Check ID:" + c.configured);
    EXPECT_EQ(W->FFailCode, "SID");
    // A fail empties the whole mask, so no later item of the run goes on.
    EXPECT_EQ(W->FItemMask.load(), 0u);
  }
  // The buffers are purged exactly once, whether the ID passes or fails.
  EXPECT_EQ(Port->Purges, std::vector<unsigned>{PurgeAll});
}

// Worked cases: a reply of C2201599 passes because only C22015 counts. A setting of C22015XY
// passes on its first six. A reply of C220 fails and is kept as the ID text.
INSTANTIATE_TEST_SUITE_P(
    Table, SerialFlashId,
    ::testing::Values(FlashIdCase{"DefaultId", "C22015", "C22015", true, "C22015"},
                      FlashIdCase{"OtherChip", "C22015", "EF4015", false, "EF4015"},
                      FlashIdCase{"OnlySixCharactersCount", "C22015", "C2201599", true, "C22015"},
                      FlashIdCase{"LongerSettingComparedOnItsFirstSix", "C22015XY", "C22015", true, "C22015"},
                      FlashIdCase{"ShorterSettingMatchesUpToItsEnd", "C220", "C22015", true, "C22015"},
                      FlashIdCase{"ShortReply", "C22015", "C220", false, "C220"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Checks, SerialFlashTimeout) {
  Configure([](TestSettings& s) {
    s.Serial_Timeout = 5;
    s.Serial_FailCode = "SID";
  });
  W->FItemMask = itSerialFlash;
  // The clock already stands at the Serial_Timeout value of 5 on the first call, so the item fails
  // at once. The log names the seconds in brackets and the ID text becomes Timeout(5).
  SetClock(5);
  TestSerialFlash(*W);
  EXPECT_EQ(Window.Log.back(), "     Fail(SID)!!   TimeOut!! [5]");
  EXPECT_EQ(W->FResults.SerialId.Text, "Timeout(5)");
  EXPECT_EQ(W->FItemMask.load(), 0u);
}

// --- logger ------------------------------------------------------------------------

TEST_F(Checks, LoggerWithAnEmptyLogPassesAfterTwoCommands) {
  W->FItemMask = itLogger;
  W->FItemStart = 10;
  // The clock equals `FItemStart`, so no time has passed and this item cannot time out during the
  // test.
  SetClock(10);
  TestLogger(*W);
  EXPECT_EQ(TakeSent(), Sent{"PKVZ182,9"});
  EXPECT_EQ(Window.Log, Sent{"[Logger]"});
  // This acknowledges PKVZ182,9 with flag 3 and clears `FAwaiting`, which lets the next call send
  // the status request PKVZ182,2,10.
  Reply("$PKVZ001,182,9,3");
  EXPECT_EQ(W->FAwaiting, 0);
  TestLogger(*W);
  EXPECT_EQ(TakeSent(), Sent{"PKVZ182,2,10"});
  SetClock(13);
  // An all-zero status means an empty log, so the item passes after two commands without sending
  // the third.
  Reply("$PKVZ182,3,10,00000000");
  EXPECT_EQ(Window.Log.back(), "     Pass!!   Logger function enable!!");
  EXPECT_EQ(W->FResults.Logger.Text, "3");
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_EQ(W->FResult.load(), 1);
  TestLogger(*W);  // the end phase calls it once more: nothing
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(Checks, LoggerWithEntriesPassesAfterTheThirdCommandIsAcknowledged) {
  W->FItemMask = itLogger;
  TestLogger(*W);
  Reply("$PKVZ001,182,9,3");
  TestLogger(*W);
  // A nonzero status (0000001A) keeps `itLogger` pending. The next call then sends PKVZ182,6,1,
  // and only its acknowledgement passes the item.
  Reply("$PKVZ182,3,10,0000001A");
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itLogger});
  TestLogger(*W);
  EXPECT_EQ(TakeSent(), (Sent{"PKVZ182,9", "PKVZ182,2,10", "PKVZ182,6,1"}));
  Reply("$PKVZ001,182,6,3");
  EXPECT_EQ(Window.Log.back(), "     Pass!!   Logger function enable!!");
  EXPECT_EQ(W->FItemMask.load(), 0u);
}

TEST_F(Checks, LoggerAcknowledgementWithAnotherFlagIsIgnored) {
  W->FItemMask = itLogger;
  TestLogger(*W);
  // Flag 2 instead of 3 does not count, so `FAwaiting` stays 1 and the item keeps waiting.
  Reply("$PKVZ001,182,9,2");
  EXPECT_EQ(W->FAwaiting, 1);
}

TEST_F(Checks, LoggerTimeout) {
  Configure([](TestSettings& s) {
    s.Logger_Timeout = 15;
    s.Logger_FailCode = "LG";
  });
  W->FItemMask = itLogger;
  TestLogger(*W);
  SetClock(15);
  TestLogger(*W);
  EXPECT_EQ(Window.Log.back(), "     Fail(LG)!!   TimeOut!! [15]");
  EXPECT_EQ(W->FResults.Logger.Text, "Timeout(15)");
  // The timeout returns `FLoggerStep` to 0, the step that sends the first command.
  EXPECT_EQ(W->FLoggerStep, 0);
}

// --- GIO ---------------------------------------------------------------------------

TEST_F(Checks, GioSendsThePatternAsEightHexDigitsAndPassesOnItsAcknowledgement) {
  // 0x01F1 goes out as 000001F1: eight upper-case hex digits with leading zeros.
  Configure([](TestSettings& s) { s.GIO_List = 0x01F1; });
  W->FItemMask = itGIO | itLogger;
  TestGio(*W);
  // PKVZ809 always precedes the pattern command.
  EXPECT_EQ(TakeSent(), (Sent{"PKVZ809", "PKVZ803,000001F1"}));
  EXPECT_EQ(Window.Log, Sent{"[GIO]"});
  EXPECT_EQ(W->FAwaiting, 1);
  Reply("$PKVZ001,803,3");
  EXPECT_EQ(Window.Log.back(), "     Receive the GIO Ack!!");
  // The acknowledgement clears only `itGIO`, so `itLogger` stays pending.
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itLogger});
  EXPECT_EQ(W->FResult.load(), 1);
}

TEST_F(Checks, GioTimeoutWithoutAcknowledgement) {
  Configure([](TestSettings& s) {
    s.GIO_Timeout = 5;
    s.GIO_FailCode = "GI";
  });
  W->FItemMask = itGIO;
  TestGio(*W);
  // Flag 2 is no acknowledgement, so the item stays pending until the clock reaches GIO_Timeout.
  Reply("$PKVZ001,803,2");
  SetClock(5);
  TestGio(*W);
  EXPECT_EQ(Window.Log.back(), "     Fail(GI)!!   TimeOut!! [5]");
  EXPECT_EQ(W->FFailCode, "GI");
  EXPECT_EQ(W->FItemMask.load(), 0u);
}

TEST_F(Checks, GioOfAStoppedRunSendsNothing) {
  W->FItemMask = itGIO;
  // With a stop requested before the first call, the item returns without a header line or a
  // command.
  W->RequestRunStop(true);
  TestGio(*W);
  EXPECT_EQ(TakeSent(), Sent{});
  EXPECT_TRUE(Window.Log.empty());
}

// A late acknowledgement must not turn a failed or stopped run into a pass.
struct LateAckCase {
  const char* name;
  const char* reply;
};

class LateAcknowledgement : public Checks, public ::testing::WithParamInterface<LateAckCase> {};

TEST_P(LateAcknowledgement, ChangesNothingWhenItsItemIsNotPending) {
  W->FItemMask = 0;  // an item failed, or Stop
  W->FResult = 0;
  Reply(GetParam().reply);
  EXPECT_EQ(W->FResult.load(), 0);
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_TRUE(Window.Log.empty());
}

// There is one case for each reply the checks above accept, and each one arrives while no item is
// pending.
INSTANTIATE_TEST_SUITE_P(Table, LateAcknowledgement,
                         ::testing::Values(LateAckCase{"Gio", "$PKVZ001,803,3"},
                                           LateAckCase{"LoggerConfirm", "$PKVZ001,182,6,3"},
                                           LateAckCase{"LoggerEmptyStatus", "$PKVZ182,3,10,00000000"},
                                           LateAckCase{"SerialFlashId", "$PKVZ182,3,9,C22015"}),
                         [](const auto& info) { return std::string(info.param.name); });

// `GioBody` pads short patterns to eight digits and keeps a full 32-bit value whole.
TEST(GioText, PatternWithLeadingZeros) {
  EXPECT_EQ(GioBody(0x1F1), "PKVZ803,000001F1");
  EXPECT_EQ(GioBody(0xDEADBEEF), "PKVZ803,DEADBEEF");
}

}  // namespace
}  // namespace veltora::testing
