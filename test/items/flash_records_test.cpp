// The flash-record items on a fake port: the byte layouts they write, the
// read-back that proves them, their log lines word for word, the numbers
// on disk before a command leaves, the BT-MAC-only read and the rewrite
// after it, area replies that announce more than fits or send less than
// announced, and replies that arrive when their item is not waiting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "items/flash_records.h"
#include "items/item_procedures.h"
#include "items/product_data.h"
#include "product_fakes.h"
#include "records/record_store.h"

namespace veltora::testing {
namespace {

using Sent = std::vector<std::string>;

// The helpers here set up the MAC range and drive the BT MAC item through its write and restart.
// The tests below share them for every flash-record item.
class Records : public ProductFixture {
 protected:
  // `counter` is the next MAC to hand out and `end` the highest one allowed. A counter above `end`
  // makes the item fail without sending.
  void MacRange(std::uint64_t counter, std::uint64_t end) {
    Configure([&](TestSettings& s) {
      s.MacCounter = counter;
      s.MacRangeEnd = end;
      s.BT_FailCode = "BT";
    });
  }
  // BT MAC item from its first call to the read request after the restart.
  void BtMacUpToReadBack() {
    TestBtMac(*W);
    Reply("$PKVZ010,001");  // the module took the record and restarted
    // With the restart message seen, this call sends PKVZ220,1000 and the PKVZ492 read request.
    TestBtMac(*W);
  }
};

// --- BT MAC ------------------------------------------------------------------------

TEST_F(Records, BtMacIsWrittenLeastSignificantByteFirstAndReadBack) {
  // Counter 0x00025B00EEFF is written least significant byte first, FF EE 00 5B 02 00, as two
  // groups of three bytes: FFEE00 and 5B0200.
  MacRange(0x00025B00EEFF, 0x00025BFFFFFF);
  W->FItemMask = itBTMac | itReset;
  SetClock(7);
  TestBtMac(*W);
  EXPECT_EQ(TakeSent(), Sent{"PKVZ392,FFEE00,5B0200"});
  EXPECT_EQ(Window.Log, (Sent{"[Bluetooth Mac Address]", "     BT MAC(00:02:5B:00:EE:FF) allocated"}));
  // Step 1 means the record is out and the item waits for the module's start-up message.
  EXPECT_EQ(W->FStep, 1);
  EXPECT_EQ(W->FAwaiting, 1);
  // `FBtMacText` keeps the digits exactly as written. The read-back must match them.
  EXPECT_EQ(W->FBtMacText, "FFEE005B0200");
  EXPECT_TRUE(W->FResults.BtMac.Tested);
  // The result cell shows the MAC most significant byte first, with colons.
  EXPECT_EQ(W->FResults.BtMac.Text, "00:02:5B:00:EE:FF");

  TestBtMac(*W);  // waiting for the start-up message: nothing
  EXPECT_TRUE(TakeSent().empty());
  Reply("$PKVZ010,001");
  TestBtMac(*W);
  EXPECT_EQ(TakeSent(), (Sent{"PKVZ220,1000", "PKVZ492"}));
  SetClock(9);
  // The read-back equals `FBtMacText`, so the item passes, and `FItemStart` takes the pass time,
  // 9.
  Reply("$PKVZ592,FFEE005B0200");
  EXPECT_EQ(Window.Log.back(), "     Pass!!   Write BT Mac(00:02:5B:00:EE:FF) into flash!!");
  EXPECT_EQ(Window.BtMacLabels, Sent{"00:02:5B:00:EE:FF"});
  // Only `itBTMac` is cleared, and `itReset` stays pending.
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itReset});
  EXPECT_EQ(W->FResult.load(), 1);
  EXPECT_EQ(W->FStep, 0);
  EXPECT_EQ(W->FItemStart, 9);
  EXPECT_EQ(Port->Purges, std::vector<unsigned>{PurgeAll});
}

TEST_F(Records, TheNextMacIsOnDiskBeforeTheRecordCommandLeaves) {
  MacRange(0x00025B00EEFF, 0x00025BFFFFFF);
  W->FItemMask = itBTMac;
  std::string onDiskAtWrite;
  // `OnWrite` reads the ini at the moment the PKVZ392 sentence leaves. This proves the counter was
  // saved before the record was sent.
  Port->OnWrite = [&](const std::string& sentence) {
    if (sentence.rfind("$PKVZ392", 0) == 0) onDiskAtWrite = IniValue("BT_Mac");
  };
  TestBtMac(*W);
  // 0x00025B00EEFF plus one is 0x00025B00EF00, the value found on disk.
  EXPECT_EQ(onDiskAtWrite, "00025B00EF00");
}

struct ReadBackCase {
  const char* name;
  const char* reply;  // value of "$PKVZ592,"
  bool pass;
};

class BtMacReadBack : public Records, public ::testing::WithParamInterface<ReadBackCase> {};

// Only the first twelve characters are compared with FFEE005B0200, case-sensitively. Characters
// after them are ignored; swapped, reversed, lower-case, erased or short replies fail.
TEST_P(BtMacReadBack, OnlyTheDigitsAsWrittenPass) {
  MacRange(0x00025B00EEFF, 0x00025BFFFFFF);
  W->FItemMask = itBTMac;
  BtMacUpToReadBack();
  Reply(std::string("$PKVZ592,") + GetParam().reply);
  if (GetParam().pass) {
    EXPECT_EQ(Window.Log.back(), "     Pass!!   Write BT Mac(00:02:5B:00:EE:FF) into flash!!");
    EXPECT_EQ(W->FResult.load(), 1);
  } else {
    EXPECT_EQ(Window.Log.back(), "     Fail(BT)!!   Write Fail!!");
    EXPECT_EQ(W->FFailCode, "BT");
    EXPECT_EQ(W->FItemMask.load(), 0u);
    EXPECT_EQ(W->FResult.load(), 0);
    EXPECT_TRUE(Window.BtMacLabels.empty());
  }
  // `FStep` returns to 0 on either verdict.
  EXPECT_EQ(W->FStep, 0);
  // The record names the MAC written; the read-back is kept apart.
  EXPECT_EQ(W->FResults.BtMac.Text, "00:02:5B:00:EE:FF");
  // The in-flash cell is marked tested on either verdict.
  EXPECT_TRUE(W->FResults.BtMacInFlash.Tested);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BtMacReadBack,
    ::testing::Values(ReadBackCase{"AsWritten", "FFEE005B0200", true},
                      ReadBackCase{"ExtraCharactersIgnored", "FFEE005B0200AB", true},
                      ReadBackCase{"HalvesSwapped", "5B0200FFEE00", false},
                      ReadBackCase{"MostSignificantFirst", "00025B00EEFF", false},
                      ReadBackCase{"LowerCase", "ffee005b0200", false},
                      ReadBackCase{"Erased", "FFFFFFFFFFFF", false},
                      ReadBackCase{"Short", "FFEE00", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Records, MacBeyondTheRangeFailsSendsNothingAndKeepsTheCounter) {
  // Counter 0x00025C000100 lies above the end 0x00025C0000FF, so no MAC is left to hand out.
  MacRange(0x00025C000100, 0x00025C0000FF);
  W->FItemMask = itBTMac | itReset;
  TestBtMac(*W);
  EXPECT_TRUE(TakeSent().empty());
  // The fail code is the out-of-range text itself, not BT_FailCode, and the line ends with two
  // spaces.
  EXPECT_EQ(Window.Log, (Sent{"[Bluetooth Mac Address]", "     Fail(BT_MAC Out of range)!!  "}));
  EXPECT_EQ(W->FFailCode, "BT_MAC Out of range");
  // `FStationFault` stays empty, unlike the case below where saving fails.
  EXPECT_EQ(W->FStationFault, "");
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_EQ(W->FResult.load(), 0);
  EXPECT_EQ(W->FStep, 0);
  EXPECT_EQ(W->FResults.BtMac.Text, "00:02:5C:00:01:00");  // the rejected MAC, for the log
  // The refused MAC is not used up: counter and ini keep their values.
  EXPECT_EQ(Station.Settings.Get()->MacCounter, 0x00025C000100u);
  EXPECT_EQ(IniValue("BT_Mac"), "(missing)");
  EXPECT_EQ(Port->Purges, std::vector<unsigned>{PurgeAll});
}

TEST_F(Records, MacThatCannotBeSavedIsNotWritten) {
  MacRange(0x10, 0xFF);
  // A program folder that does not exist makes saving the counter fail.
  Station.ProgramDir = Dir.Dir() + "/gone/";
  W->FItemMask = itBTMac;
  TestBtMac(*W);
  EXPECT_TRUE(TakeSent().empty());
  ASSERT_EQ(Window.Log.size(), 3u);
  EXPECT_EQ(Window.Log[1], "     BT MAC(00:00:00:00:00:10) allocated");  // taken, never sent
  EXPECT_EQ(Window.Log[2].rfind("     Fail(BT)!!   Cannot save BT_Mac in " + Dir.Dir() + "/gone/Veltora.ini: ", 0), 0u)
      << Window.Log[2];
  EXPECT_EQ(W->FFailCode, "BT");
  EXPECT_EQ(W->FStationFault, "number counter");  // the station's fault, not the module's
  EXPECT_EQ(W->FItemMask.load(), 0u);
}

// The item fails when the elapsed time reaches BT_Timeout plus three seconds. With start 100 and
// timeout 5, it is still pending at 107 and fails at 108 with [8].
TEST_F(Records, BtMacTimesOutThreeSecondsAfterItsSetting) {
  MacRange(0x10, 0xFF);
  Configure([](TestSettings& s) { s.BT_Timeout = 5; });
  W->FItemMask = itBTMac;
  W->FItemStart = 100;
  SetClock(100);
  TestBtMac(*W);  // written; the module never restarts
  SetClock(107);
  TestBtMac(*W);
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itBTMac});
  SetClock(108);
  TestBtMac(*W);
  EXPECT_EQ(Window.Log.back(), "     Fail(BT)!!   TimeOut!! [8]");
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_EQ(W->FStep, 0);
  EXPECT_EQ(W->FResults.BtMac.Text, "00:00:00:00:00:10");  // keeps the MAC, no "Timeout("
}

TEST_F(Records, ReadOnlyRunReadsWithoutHeaderThenTheRewriteWritesThatMacBack) {
  MacRange(0x00025B000000, 0x00025BFFFFFF);
  // A read-only run sends the timeout setting and PKVZ492 at once. It takes no MAC and writes no
  // header.
  Station.BtMacReadOnly = 1;
  W->FItemMask = itBTMac;
  TestBtMac(*W);
  EXPECT_EQ(TakeSent(), (Sent{"PKVZ220,1000", "PKVZ492"}));
  EXPECT_EQ(W->FStep, 0);
  Reply("$PKVZ592,FFEE005B0200");
  // The read MAC is logged with six leading spaces and shown on the label, and the item passes.
  EXPECT_EQ(Window.Log, Sent{"      Read BT Mac(00:02:5B:00:EE:FF) from flash!!"});
  EXPECT_EQ(Window.BtMacLabels, Sent{"00:02:5B:00:EE:FF"});
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_EQ(W->FResult.load(), 1);

  // "Test" after the read: the same worker writes the unit's own MAC back.
  Station.BtMacReadOnly = 0;
  Station.BtMacRewrite = 1;
  // `ResetForRun` starts the next unit's run. With `BtMacRewrite` set, the MAC just read is
  // written instead of a new one.
  W->ResetForRun();
  Window.Log.clear();
  W->FItemMask = itBTMac;
  BtMacUpToReadBack();
  // First the record, then the restart wait, then the timeout setting and read request, as in a
  // normal write.
  EXPECT_EQ(TakeSent(), (Sent{"PKVZ392,FFEE00,5B0200", "PKVZ220,1000", "PKVZ492"}));
  Reply("$PKVZ592,FFEE005B0200");
  EXPECT_EQ(Window.Log.back(), "     Pass!!   Write BT Mac(00:02:5B:00:EE:FF) into flash!!");
  // No allocation: counter and file untouched, so nothing is handed out twice.
  EXPECT_EQ(Station.Settings.Get()->MacCounter, 0x00025B000000u);
  EXPECT_EQ(IniValue("BT_Mac"), "(missing)");
}

TEST_F(Records, RewriteWithoutAMacReadFromTheUnitFails) {
  MacRange(0x10, 0xFF);
  Station.BtMacReadOnly = 1;
  W->FItemMask = itBTMac;
  W->FMacBytes = {1, 2, 3, 4, 5, 6};  // a MAC of an earlier unit
  TestBtMac(*W);                      // this read gets no answer
  Station.BtMacReadOnly = 0;
  Station.BtMacRewrite = 1;
  W->ResetForRun();
  TakeSent();
  W->FItemMask = itBTMac;
  // The read in this run got no answer, so the earlier unit's `FMacBytes` is not written and
  // nothing is sent.
  TestBtMac(*W);
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(Window.Log.back(), "     Fail(BT)!!   No BT Mac was read from this unit to write back!!");
  EXPECT_EQ(W->FFailCode, "BT");
}

// ReadBTMAC, then "Test": the first run writes the unit's own MAC back;
// every later run on that port (auto testing, "Test (Skip DL)") is another
// unit and gets a MAC of its own.
TEST_F(Records, RewriteIsForTheOneRunAfterTheRead) {
  MacRange(0x00025B000100, 0x00025BFFFFFF);
  Station.BtMacReadOnly = 1;
  W->ResetForRun();
  W->FItemMask = itBTMac;
  TestBtMac(*W);
  Reply("$PKVZ592,FFEE005B0200");
  Station.BtMacReadOnly = 0;
  Station.BtMacRewrite = 1;  // what "Test" leaves set for every later run
  // The first run after the read writes FFEE005B0200 back. The next two runs take 0x00025B000100
  // and 0x00025B000101, sent as 000100 and 010100, and leave 00025B000102 on disk.
  const Sent expected[] = {{"PKVZ392,FFEE00,5B0200"}, {"PKVZ392,000100,5B0200"}, {"PKVZ392,010100,5B0200"}};
  for (const Sent& want : expected) {
    W->ResetForRun();
    TakeSent();
    W->FItemMask = itBTMac;
    TestBtMac(*W);
    EXPECT_EQ(TakeSent(), want);
  }
  EXPECT_EQ(IniValue("BT_Mac"), "00025B000102");
}

// A Stop while an item waited for the module's restart or its MAC leaves a
// step behind; the next unit's run starts every step at zero, so it writes.
TEST_F(Records, StepsLeftByAStoppedRunStartAtZero) {
  MacRange(0x00025B000010, 0x00025BFFFFFF);
  W->FItemMask = itBTMac | itDeviceName;
  TestBtMac(*W);  // the record is written; the Stop comes before the restart
  ASSERT_EQ(W->FStep, 1);
  // This plants stale device-name state: a step past the MAC read and a MAC from the stopped unit.
  W->FNameStep = 3;
  W->FMacRead = "FFEE005B0200";
  W->ResetForRun();
  TakeSent();
  W->FItemMask = itBTMac | itDeviceName;
  TestBtMac(*W);
  // The stopped run used 0x00025B000010, so this unit gets 0x00025B000011, sent as 110000.
  EXPECT_EQ(TakeSent(), Sent{"PKVZ392,110000,5B0200"});
  W->FItemMask = itDeviceName;
  // This clears the wait left by the BT MAC record so the device-name call can send.
  W->FAwaiting = 0;
  TestDeviceName(*W);
  EXPECT_EQ(TakeSent(), (Sent{"PKVZ220,1000", "PKVZ492"}));  // asks this unit for its MAC
}

// Every MAC taken is named in the port log before anything is sent, also
// when its counter could not be saved (then nothing is sent).
TEST_F(Records, EveryAllocatedMacIsNamedInThePortLog) {
  MacRange(0x00025B100005, 0x00025BFFFFFF);
  W->FItemMask = itBTMac;
  TestBtMac(*W);
  EXPECT_EQ(Window.Log, (Sent{"[Bluetooth Mac Address]", "     BT MAC(00:02:5B:10:00:05) allocated"}));
  Window.Log.clear();
  // The second MAC, 0x00025B100006, is logged even though its counter cannot be saved.
  Station.ProgramDir = Dir.Dir() + "/gone/";
  W->ResetForRun();
  W->FItemMask = itBTMac;
  TestBtMac(*W);
  ASSERT_EQ(Window.Log.size(), 3u);
  EXPECT_EQ(Window.Log[1], "     BT MAC(00:02:5B:10:00:06) allocated");
}

struct NoMacCase {
  const char* name;
  // `counter` and `end` are passed to `MacRange`. `mac` is the text named in the fail line.
  std::uint64_t counter, end;
  const char* mac;
};

class NoMac : public Records, public ::testing::WithParamInterface<NoMacCase> {};

// A counter of zero, or one with all 48 bits set, is refused as no MAC whatever the range end.
// Counter and ini stay untouched.
TEST_P(NoMac, IsNeverWrittenAndTheItemSaysWhy) {
  MacRange(GetParam().counter, GetParam().end);
  W->FItemMask = itBTMac | itReset;
  TestBtMac(*W);
  EXPECT_TRUE(TakeSent().empty());
  ASSERT_EQ(Window.Log.size(), 2u);
  EXPECT_EQ(Window.Log[1], std::string("     Fail(BT)!!   ") + GetParam().mac +
                               " is no BT Mac: no MAC range is configured (BT_Mac, BT_MacE of " + Ini() + ")");
  EXPECT_EQ(W->FFailCode, "BT");
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_EQ(W->FStep, 0);
  EXPECT_EQ(Station.Settings.Get()->MacCounter, GetParam().counter);
  EXPECT_EQ(IniValue("BT_Mac"), "(missing)");
}

INSTANTIATE_TEST_SUITE_P(Table, NoMac,
                         ::testing::Values(NoMacCase{"NothingConfigured", 0, 0, "00:00:00:00:00:00"},
                                           NoMacCase{"RangeFromZero", 0, 0xFF, "00:00:00:00:00:00"},
                                           NoMacCase{"AllOnes", kMacMask, kMacMask, "FF:FF:FF:FF:FF:FF"}),
                         [](const auto& info) { return std::string(info.param.name); });

// FFEE has four digits, not twelve, so the read-only item stays pending and logs nothing.
TEST_F(Records, ReadOnlyRunIgnoresAReplyWithoutTwelveDigits) {
  Station.BtMacReadOnly = 1;
  W->FItemMask = itBTMac;
  TestBtMac(*W);
  Reply("$PKVZ592,FFEE");
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itBTMac});
  EXPECT_TRUE(Window.Log.empty());
}

// --- serial number -------------------------------------------------------------------

class SerialNo : public Records {
 protected:
  // The number is prefix, infix and postfix, and the counter starts at the infix's numeric value.
  void Automatic(const char* prefix, const char* infix, const char* postfix) {
    Station.AutoSerial = true;
    Configure([&](TestSettings& s) {
      s.SerialNo_Prefix = prefix;
      s.SerialNo_Infix = infix;
      s.SerialNo_Postfix = postfix;
      // std::stoul of "0098" is 98.
      s.SerialNoCounter = static_cast<std::uint32_t>(std::stoul(infix));
      s.SerialNo_FailCode = "SN";
    });
  }
};

TEST_F(SerialNo, AllocatedNumberIsWrittenWithItsZeroByteAndReadBackWithout) {
  // AB, 0098 and Z give AB0098Z.
  Automatic("AB", "0098", "Z");
  W->FItemMask = itSerialNo;
  std::string onDiskAtWrite;
  Port->OnWrite = [&](const std::string& s) {
    if (s.rfind("$PKVZ399", 0) == 0) onDiskAtWrite = IniValue("SerialNo_Infix");
  };
  SetClock(4);
  TestSerialNo(*W);
  // The write count is 8, the seven characters plus a trailing 00. The read asks for 7, so the
  // read-back carries no zero byte.
  EXPECT_EQ(TakeSent(), (Sent{"PKVZ399,1C0,8,41,42,30,30,39,38,5A,00", "PKVZ220,1000", "PKVZ499,1C0,7"}));
  // The counter is saved as 0099, keeping the infix's four digits, before PKVZ399 leaves.
  EXPECT_EQ(onDiskAtWrite, "0099");
  EXPECT_EQ(Window.SerialNo, "AB0098Z");
  EXPECT_EQ(Window.Log,
            (Sent{"[Serial Number]", "     Serial number(AB0098Z) allocated, SerialNo_Infix 0099"}));
  // `FSentAt` records the clock at the write, 4.
  EXPECT_EQ(W->FSentAt, 4);
  EXPECT_EQ(W->FAwaiting, 1);
  Reply("$PKVZ599,1C0,7,41,42,30,30,39,38,5A");
  EXPECT_EQ(Window.Log.back(), "     Pass!!   Write Serial Number(AB0098Z) into flash!!");
  EXPECT_TRUE(W->FResults.SerialNoInFlash.Tested);
  EXPECT_EQ(W->FResults.SerialNoInFlash.Text, "AB0098Z");
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_EQ(W->FResult.load(), 1);
}

TEST_F(SerialNo, EveryResendTakesTheNextNumberAndNamesIt) {
  Automatic("", "0098", "");
  W->FItemMask = itSerialNo;
  TestSerialNo(*W);
  W->FAwaiting = 0;  // the re-send rule after more than 2 s without a reply
  TestSerialNo(*W);
  // Each send takes a new number: 0098, then 0099, leaving 0100 on disk.
  EXPECT_EQ(Window.Log, (Sent{"[Serial Number]", "     Serial number(0098) allocated, SerialNo_Infix 0099",
                              "[Serial Number]", "     Serial number(0099) allocated, SerialNo_Infix 0100"}));
  EXPECT_EQ(IniValue("SerialNo_Infix"), "0100");
  Reply("$PKVZ599,1C0,4,30,30,39,38");  // the first write's read-back, late
  // The late read-back of 0098 is compared with the latest number, 0099, and fails.
  EXPECT_EQ(Window.Log.back(), "     Fail(SN)!!   Write(0099)<->Device(0098)!!");
}

TEST_F(SerialNo, EmptyNumberFailsTheItemAndSendsNothing) {
  // With neither an automatic number nor a typed one, the item fails before sending anything.
  Configure([](TestSettings& s) { s.SerialNo_FailCode = "SN"; });
  W->FItemMask = itSerialNo;
  TestSerialNo(*W);
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(Window.Log, (Sent{"[Serial Number]",
                              "     Fail(SN)!!   No serial number to write: the serial number is empty"}));
  EXPECT_EQ(W->FFailCode, "SN");
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_EQ(W->FResult.load(), 0);
}

TEST_F(SerialNo, TypedNumberIsWrittenAsTheLabelShowsIt) {
  // Without `AutoSerial`, the label text is written as typed: three characters plus the zero byte
  // give a count of 4.
  Window.SerialNo = "X-7";
  W->FItemMask = itSerialNo;
  TestSerialNo(*W);
  EXPECT_EQ(TakeSent()[0], "PKVZ399,1C0,4,58,2D,37,00");
}

// A clock of 10 minus an `FItemStart` of 0 reaches SerialNo_Timeout on the first call, and the
// cell shows Timeout(10).
TEST_F(SerialNo, TimeoutFillsTheCellAndEndsTheRun) {
  Configure([](TestSettings& s) {
    s.SerialNo_Timeout = 10;
    s.SerialNo_FailCode = "SN";
  });
  Window.SerialNo = "X-7";
  W->FItemMask = itSerialNo;
  W->FItemStart = 0;
  SetClock(10);
  TestSerialNo(*W);
  EXPECT_EQ(Window.Log.back(), "     Fail(SN)!!   TimeOut!! [10]");
  EXPECT_EQ(W->FResults.SerialNoInFlash.Text, "Timeout(10)");
  EXPECT_EQ(W->FFailCode, "SN");
}

// Area replies: the station reads at most 63 bytes; a reply that announces
// more, or sends fewer byte fields than it announces, is no record and fails
// the item with a line that says so.
struct AreaCase {
  const char* name;
  std::string reply;  // after "$PKVZ599,1C0,"
  const char* written;
  // Whether the read-back should match `written` and pass.
  bool pass;
  const char* device;  // the text in the fail line's Device(...)
};

// This builds n byte fields, each with a leading comma; for example, Bytes(2, "41") is ",41,41".
std::string Bytes(std::size_t n, const char* each) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += std::string(",") + each;
  return s;
}

class AreaReply : public SerialNo, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(AreaReply, NeverOverrunsAndFailsWhatIsNoRecord) {
  const AreaCase& c = GetParam();
  Configure([](TestSettings& s) { s.SerialNo_FailCode = "SN"; });
  Window.SerialNo = c.written;
  W->FItemMask = itSerialNo;
  TestSerialNo(*W);
  Reply("$PKVZ599,1C0," + c.reply);
  if (c.pass) {
    EXPECT_EQ(Window.Log.back(), std::string("     Pass!!   Write Serial Number(") + c.written + ") into flash!!");
  } else {
    EXPECT_EQ(Window.Log.back(), std::string("     Fail(SN)!!   Write(") + c.written + ")<->Device(" + c.device + ")!!");
    EXPECT_EQ(W->FResults.SerialNoInFlash.Text, c.device);
    EXPECT_EQ(W->FItemMask.load(), 0u);
    EXPECT_EQ(W->FResult.load(), 0);
  }
}

// Sixty-three characters, the longest text that fits. It lives at namespace scope so the c_str
// pointer stored in the case table stays valid.
const std::string k63(63, 'A');

// The count is the first field, in hex: 3F is 63 and 40 is 64. A zero byte ends the text early,
// fields beyond the count are ignored, and each field must be exactly two hex digits.
INSTANTIATE_TEST_SUITE_P(
    Table, AreaReply,
    ::testing::Values(
        AreaCase{"SixtyThreeBytesFit", "3F" + Bytes(63, "41"), k63.c_str(), true, ""},
        AreaCase{"SixtyFourAnnounced", "40" + Bytes(64, "41"), "A", false,
                 "bad reply: 64 bytes announced, at most 63 fit"},
        AreaCase{"HugeCount", "FFFFFFFFFFFF,41", "A", false,
                 "bad reply: 4294967295 bytes announced, at most 63 fit"},
        AreaCase{"FewerFieldsThanAnnounced", "5,41,42,43", "ABCDE", false, "bad reply: 5 bytes announced, 3 sent"},
        AreaCase{"NoFieldsAtAll", "3", "ABC", false, "bad reply: 3 bytes announced, 0 sent"},
        AreaCase{"FieldNotAByte", "2,41,4X", "AB", false, "bad reply: byte 2 is not hexadecimal"},
        AreaCase{"FieldOfThreeDigits", "2,41,041", "AA", false, "bad reply: byte 2 is not hexadecimal"},
        AreaCase{"NoCount", "", "A", false, "bad reply: no byte count"},
        AreaCase{"ZeroByteEndsTheText", "4,41,42,00,43", "AB", true, ""},
        AreaCase{"MoreFieldsThanAnnouncedAreIgnored", "2,41,42,43", "AB", true, ""},
        AreaCase{"OtherText", "2,41,43", "AB", false, "AC"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- testing time --------------------------------------------------------------------

TEST_F(Records, TestingTimeIsWrittenAsHexPairsOfTheLocalTime) {
  Station.WallClock = [] { return std::int64_t{1347890709}; };  // 2012-09-17 14:05:09 UTC
  W->FItemMask = itTestingTime;
  TestTestingTime(*W);
  // Each date and time part goes as a hex pair: year 12 is 0C, day 17 is 11, hour 14 is 0E.
  EXPECT_EQ(TakeSent(), Sent{"PKVZ391,0C0911,0E0509"});
  EXPECT_EQ(Window.Log, Sent{"[Write Testing Time]"});
  // After the start-up message, the next call sends the timeout setting and the PKVZ491 read.
  Reply("$PKVZ010,001");
  TestTestingTime(*W);
  EXPECT_EQ(TakeSent(), (Sent{"PKVZ220,1000", "PKVZ491"}));
  Reply("$PKVZ591,0C09110E0509");
  // The log shows the year with four digits and three spaces before the time.
  EXPECT_EQ(Window.Log.back(), "     Pass!!   Write testing time(2012/09/17   14:05:09) into flash!!");
  EXPECT_EQ(W->FResults.TestTimeInFlash.Text, "2012/09/17   14:05:09");
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_EQ(W->FStep, 0);
}

struct TimeCase {
  const char* name;
  const char* reply;
  bool pass;
};

class TestingTimeReadBack : public Records, public ::testing::WithParamInterface<TimeCase> {};

// A different time still passes. Erased, non-hex or shorter replies fail with Write Fail.
TEST_P(TestingTimeReadBack, AnythingButAnErasedRecordPasses) {
  Configure([](TestSettings& s) { s.TestingTime_FailCode = "TT"; });
  W->FItemMask = itTestingTime;
  TestTestingTime(*W);
  Reply("$PKVZ010,001");
  TestTestingTime(*W);
  Reply(std::string("$PKVZ591,") + GetParam().reply);
  EXPECT_TRUE(W->FResults.TestTimeInFlash.Tested);
  if (GetParam().pass) {
    EXPECT_EQ(W->FResult.load(), 1);
  } else {
    EXPECT_EQ(Window.Log.back(), "     Fail(TT)!!   Write Fail!!");
    EXPECT_EQ(W->FFailCode, "TT");
    EXPECT_EQ(W->FItemMask.load(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TestingTimeReadBack,
                         ::testing::Values(TimeCase{"NotTheTimeWritten", "0B0101000000", true},
                                           TimeCase{"Erased", "FFFFFFFFFFFF", false},
                                           TimeCase{"NotHex", "0C0911XX0509", false},
                                           TimeCase{"Short", "0C09", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The timeout line uses the fixed code Testing_Time, not TestingTime_FailCode, and the in-flash
// cell is not marked tested.
TEST_F(Records, TestingTimeTimesOutWithItsFixedCodeAndLeavesTheCell) {
  Configure([](TestSettings& s) {
    s.TestingTime_Timeout = 5;
    s.TestingTime_FailCode = "TT";
  });
  W->FItemMask = itTestingTime;
  SetClock(5);
  TestTestingTime(*W);
  EXPECT_EQ(Window.Log.back(), "     Fail(Testing_Time)!!   TimeOut!! [5]");
  EXPECT_FALSE(W->FResults.TestTimeInFlash.Tested);
}

// --- device name -----------------------------------------------------------------------

TEST_F(Records, DeviceNameCarriesTheWholeMacAsItReads) {
  Configure([](TestSettings& s) { s.DeviceName = "GPS-"; });
  W->FItemMask = itDeviceName;
  TestDeviceName(*W);
  EXPECT_EQ(TakeSent(), (Sent{"PKVZ220,1000", "PKVZ492"}));
  EXPECT_EQ(Window.Log, Sent{"[Device Name]"});
  // The name is built from the unit's MAC, so step 2 waits for the PKVZ592 reply.
  EXPECT_EQ(W->FNameStep, 2);
  Reply("$PKVZ592,FFEE005B0200");  // 00:02:5B:00:EE:FF
  // The reply stores the raw digits, moves to step 3 and clears `FAwaiting`.
  EXPECT_EQ(W->FNameStep, 3);
  EXPECT_EQ(W->FMacRead, "FFEE005B0200");
  EXPECT_EQ(W->FAwaiting, 0);  // the name is written at once
  TestDeviceName(*W);
  // GPS-00025B00EEFF is the prefix plus the MAC most significant byte first, 16 characters. With
  // the zero byte, the write count is 0x11, or 17.
  EXPECT_EQ(TakeSent(),
            (Sent{"PKVZ399,90,11,47,50,53,2D,30,30,30,32,35,42,30,30,45,45,46,46,00", "PKVZ220,1000",
                  "PKVZ499,90,11"}));
  EXPECT_EQ(W->FDeviceNameText, "GPS-00025B00EEFF");
  // The step returns to 0 once the name is sent, and the read-back decides the verdict.
  EXPECT_EQ(W->FNameStep, 0);
  Reply("$PKVZ599,90,11,47,50,53,2D,30,30,30,32,35,42,30,30,45,45,46,46,00");
  EXPECT_EQ(Window.Log.back(), "     Pass!!   Write Device Name(GPS-00025B00EEFF) into flash!!");
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_EQ(W->FResult.load(), 1);
}

TEST_F(Records, DeviceNameAsksAgainWhenTheMacReplyHoldsNoMac) {
  Configure([](TestSettings& s) {
    s.DeviceName = "GPS-";
    s.DeviceName_Timeout = 30;
  });
  W->FItemMask = itDeviceName;
  SetClock(5);
  TestDeviceName(*W);
  TakeSent();
  // FFEE is too short to be a MAC, so `FNameStep` stays 2 and the request is repeated.
  Reply("$PKVZ592,FFEE");
  EXPECT_EQ(W->FNameStep, 2);
  W->FAwaiting = 0;  // what the re-send rule does after two seconds
  SetClock(8);
  TestDeviceName(*W);
  EXPECT_EQ(TakeSent(), (Sent{"PKVZ220,1000", "PKVZ492"}));
  EXPECT_EQ(Window.Log, Sent{"[Device Name]"});  // one header
  // 665544332211 reversed byte by byte gives 112233445566.
  Reply("$PKVZ592,665544332211");
  TestDeviceName(*W);
  EXPECT_EQ(W->FDeviceNameText, "GPS-112233445566");
}

TEST_F(Records, DeviceNameThatReadsBackOtherwiseFails) {
  Configure([](TestSettings& s) {
    s.DeviceName = "GPS-";
    s.DeviceName_FailCode = "DN";
  });
  W->FItemMask = itDeviceName;
  TestDeviceName(*W);
  Reply("$PKVZ592,FFEE005B0200");
  W->FAwaiting = 0;
  TestDeviceName(*W);
  // Only the first character differs, so the compare fails and both texts are logged.
  Reply("$PKVZ599,90,11,46,50,53,2D,30,30,30,32,35,42,30,30,45,45,46,46,00");
  EXPECT_EQ(Window.Log.back(), "     Fail(DN)!!   Write(GPS-00025B00EEFF)<->Device(FPS-00025B00EEFF)!!");
  EXPECT_EQ(W->FFailCode, "DN");
  EXPECT_EQ(W->FItemMask.load(), 0u);
}

// --- replies when their item is not waiting ----------------------------------------------

struct StrayCase {
  const char* name;
  const char* reply;
};

class StrayRecordReply : public Records, public ::testing::WithParamInterface<StrayCase> {};

// Only `itReset` is pending, and each text a reply could match is set, so a match would show. None
// of them may change the mask, the result, the log or the purges.
TEST_P(StrayRecordReply, DecidesNothing) {
  W->FItemMask = itReset;
  W->FResult = 0;
  W->FBtMacText = "FFEE005B0200";
  W->FDeviceNameText = "AB";
  Window.SerialNo = "AB";
  Reply(GetParam().reply);
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itReset});
  EXPECT_EQ(W->FResult.load(), 0);
  EXPECT_TRUE(Window.Log.empty());
  EXPECT_TRUE(Port->Purges.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, StrayRecordReply,
                         ::testing::Values(StrayCase{"BtMac", "$PKVZ592,FFEE005B0200"},
                                           StrayCase{"TestingTime", "$PKVZ591,0C09110E0509"},
                                           StrayCase{"SerialNo", "$PKVZ599,1C0,2,41,42"},
                                           StrayCase{"DeviceName", "$PKVZ599,90,3,41,42,00"}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no item pending, each procedure returns without a header or a command.
TEST_F(Records, ProceduresOfItemsNoLongerPendingSendNothing) {
  W->FItemMask = 0;
  TestBtMac(*W);
  TestSerialNo(*W);
  TestTestingTime(*W);
  TestDeviceName(*W);
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_TRUE(Window.Log.empty());
}

// A stopped worker writes nothing more to its module, and the procedure
// returns after the cut-short pause instead of going on.
TEST_F(Records, StoppedRunSendsNothingAndEndsTheProcedure) {
  Configure([](TestSettings& s) { s.DeviceName = "N"; });
  W->FItemMask = itDeviceName;
  // The stop is requested before the call.
  W->RequestRunStop(true);
  TestDeviceName(*W);
  EXPECT_EQ(TakeSent(), Sent{});
  EXPECT_EQ(W->FAwaiting, 0);
}

// --- the ledger of numbers written ---------------------------------------------------

class Ledger : public Records {
 protected:
  // Puts `text` on record for another unit, as an earlier run did.
  void HeldElsewhere(TNumberKind kind, const std::string& text) {
    // The text is recorded on port 9 for unit earlier-unit, which is what the fail lines below
    // name.
    const TLedgerAnswer a = RecordNumberWritten(Station, kind, text, 9, "earlier-unit", false);
    ASSERT_EQ(a.Verdict, TLedgerVerdict::Recorded) << a.Error;
  }
  // This starts the next unit's run on the same worker and drops the sentences and log lines left
  // from the previous one.
  void NextUnit() {
    W->ResetForRun();
    TakeSent();
    Window.Log.clear();
  }
};

TEST_F(Ledger, AMacOnRecordForAnotherUnitIsNeverWritten) {
  MacRange(0x00025B00EEFF, 0x00025BFFFFFF);
  HeldElsewhere(TNumberKind::Mac, "00:02:5B:00:EE:FF");
  W->FItemMask = itBTMac | itReset;
  // The allocated MAC is already on record, so nothing is sent and the fail line names the
  // holder's port and unit.
  TestBtMac(*W);
  EXPECT_TRUE(TakeSent().empty());
  ASSERT_FALSE(Window.Log.empty());
  EXPECT_EQ(Window.Log.back().rfind("     Fail(BT)!!   BT MAC 00:02:5B:00:EE:FF went to COM9 of ", 0), 0u)
      << Window.Log.back();
  EXPECT_NE(Window.Log.back().find("unit earlier-unit"), std::string::npos) << Window.Log.back();
  EXPECT_EQ(W->FItemMask.load(), 0u);
}

TEST_F(Ledger, ATypedSerialNumberGoesToOneUnitOnly) {
  Configure([](TestSettings& s) { s.SerialNo_FailCode = "SN"; });
  Window.SerialNo = "G0005";
  W->FItemMask = itSerialNo;
  // `SerialNoSent` is indexed by the low byte of the port number.
  const auto port = static_cast<std::size_t>(Window.PortNumber()) & 0xFF;
  EXPECT_FALSE(Station.SerialNoSent[port].load());
  TestSerialNo(*W);
  // The three sentences are the write, the timeout setting and the read request.
  EXPECT_EQ(TakeSent().size(), 3u);
  // The port remembers it, not this worker: the next run there, whoever
  // runs it, starts without this number.
  EXPECT_TRUE(Station.SerialNoSent[port].load());
  W->FAwaiting = 0;  // a re-send in the same run writes it again
  TestSerialNo(*W);
  EXPECT_EQ(TakeSent().size(), 3u);
  NextUnit();
  Window.SerialNo = "G0005";  // the next unit with the same digits
  W->FItemMask = itSerialNo;
  // The same typed digits on the next unit are refused before anything is sent.
  TestSerialNo(*W);
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(Window.Log.back().rfind("     Fail(SN)!!   Serial number G0005 went to COM", 0), 0u)
      << Window.Log.back();
}

TEST_F(Ledger, TheRewriteWritesTheUnitsOwnMacBack) {
  MacRange(0x00025B000000, 0x00025BFFFFFF);
  HeldElsewhere(TNumberKind::Mac, "00:02:5B:00:EE:FF");  // this module's earlier run
  Station.BtMacReadOnly = 1;
  W->FItemMask = itBTMac;
  TestBtMac(*W);
  Reply("$PKVZ592,FFEE005B0200");
  Station.BtMacReadOnly = 0;
  Station.BtMacRewrite = 1;
  NextUnit();
  W->FItemMask = itBTMac;
  TestBtMac(*W);
  // The ledger holds this MAC, yet the rewrite still writes the unit's own MAC back.
  EXPECT_EQ(TakeSent(), Sent{"PKVZ392,FFEE00,5B0200"});
}

TEST_F(Ledger, ANameMadeOfAMacThisRunWroteIsNew) {
  MacRange(0x00025B00EEFF, 0x00025BFFFFFF);
  Configure([](TestSettings& s) {
    s.DeviceName = "GPS-";
    s.DeviceName_FailCode = "DN";
  });
  HeldElsewhere(TNumberKind::DeviceName, "GPS-00025B00EEFF");
  W->FItemMask = itBTMac | itDeviceName;
  BtMacUpToReadBack();
  Reply("$PKVZ592,FFEE005B0200");
  TakeSent();
  TestDeviceName(*W);
  Reply("$PKVZ592,FFEE005B0200");
  // Although this run wrote the MAC, the name made from it is on record for another unit. The MAC
  // is asked for, no name is written and the item fails.
  TestDeviceName(*W);
  EXPECT_EQ(TakeSent(), (Sent{"PKVZ220,1000", "PKVZ492"}));  // asked for the MAC, wrote no name
  EXPECT_EQ(Window.Log.back().rfind("     Fail(DN)!!   Device name GPS-00025B00EEFF went to COM9", 0), 0u)
      << Window.Log.back();
}

TEST_F(Ledger, ALedgerThatCannotBeWrittenLetsNothingBeWritten) {
  // A ledger path in a missing folder means the number cannot be recorded, so it is never sent,
  // and the fault is the station's.
  Station.RecordsPath = Dir.Dir() + "/no-such-folder/Veltora.db";
  Window.SerialNo = "G0006";
  Configure([](TestSettings& s) { s.SerialNo_FailCode = "SN"; });
  W->FItemMask = itSerialNo;
  TestSerialNo(*W);
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_NE(Window.Log.back().find("Serial number G0006 cannot be put on record: "), std::string::npos)
      << Window.Log.back();
  EXPECT_EQ(W->FStationFault, "ledger of numbers");
}

TEST_F(Ledger, TheNumbersOfUnitsStoredBeforeTheLedgerCountAsIssued) {
  TUnitRecord old;
  old.RecordId = "stored-unit";
  old.Station = "st";
  old.Port = 4;
  old.SerialNo = "G0007";
  old.Mac = "00:02:5B:00:00:07";
  {
    TSqliteOptions v4;
    v4.SchemaVersion = 4;
    std::string error;
    // Units appended through a schema-version-4 store are found by `FindNumber` as Held, together
    // with their unit and port. The store's block ends before the lookups.
    auto store = TSqliteRecordStore::Open(Dir.Dir() + "/Veltora.db", &error, v4);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->Append(old, &error)) << error;
  }
  for (const auto& [kind, text] : {std::pair{TNumberKind::SerialNo, "G0007"},
                                   std::pair{TNumberKind::Mac, "00:02:5B:00:00:07"}}) {
    const TLedgerAnswer a = FindNumber(Station, kind, text);
    EXPECT_EQ(a.Verdict, TLedgerVerdict::Held) << a.Error;
    EXPECT_EQ(a.Holder.Unit, "stored-unit");
    EXPECT_EQ(a.Holder.Port, 4);
  }
}

// An erased record (all F) or all zeros is no MAC: no name is made of it.
class NameOfNoMac : public Records, public ::testing::WithParamInterface<const char*> {};

TEST_P(NameOfNoMac, FailsTheItem) {
  Configure([](TestSettings& s) {
    s.DeviceName = "GPS-";
    s.DeviceName_FailCode = "DN";
  });
  W->FItemMask = itDeviceName;
  TestDeviceName(*W);
  Reply(std::string("$PKVZ592,") + GetParam());
  TakeSent();
  // After such a reply, the next call sends nothing and fails. Upper- and lower-case all-F and
  // all-zero values are all refused.
  TestDeviceName(*W);
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(Window.Log.back().rfind("     Fail(DN)!!   The module holds no BT Mac", 0), 0u) << Window.Log.back();
  EXPECT_EQ(W->FItemMask.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, NameOfNoMac, ::testing::Values("FFFFFFFFFFFF", "ffffffffffff", "000000000000"));

TEST_F(SerialNo, ACounterAtTheEndOfItsDigitsFailsTheUnit) {
  // With a one-digit infix, the counter has no value after 9. Nothing is sent and the setting
  // stays 9.
  Automatic("W", "9", "");
  W->FItemMask = itSerialNo;
  TestSerialNo(*W);
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(Window.Log.back().rfind("     Fail(SN)!!   serial number range used up", 0), 0u) << Window.Log.back();
  EXPECT_EQ(W->FFailCode, "SN");
  EXPECT_EQ(Station.Settings.Get()->SerialNo_Infix, "9");
}

}  // namespace
}  // namespace veltora::testing
