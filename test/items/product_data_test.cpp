// Serial numbers and BT MACs: the counter digits, the MAC carry and range
// rules, and the allocations, which must hand out every number once and put
// it on disk before anyone may send it, also when sixteen ports allocate at
// the same moment, when the file cannot be written and when the file's
// counter was never read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../config/temp_dir.h"
#include "config/ini_file.h"
#include "config/settings_io.h"
#include "dl/download_library.h"
#include "station/station_context.h"
#include "items/product_data.h"

namespace veltora::testing {
namespace {

std::string IniValue(const std::string& path, const std::string& key) {
  TIniFile ini;
  ini.LoadFile(path);
  return ini.ReadString("Extra", key, "(missing)");
}

// --- counter digits ------------------------------------------------------------

struct DigitsCase {
  const char* name;
  std::uint32_t counter;
  std::size_t length;
  bool hex;
  const char* digits;
};

class CounterDigits : public ::testing::TestWithParam<DigitsCase> {};

// Digits zero-pads the counter and keeps only the last length characters, so a counter that
// outgrows its width loses its high digits: 12345 at length 3 gives "345", and 10 at length 1
// gives "0". Hex output is lower case, and length 0 gives no digits. The last case asks for 120
// characters, but the expected text is shorter, so the width is capped at the expected text's
// length.
TEST_P(CounterDigits, KeepTheLastLengthCharactersOfTheZeroPaddedCounter) {
  const DigitsCase& c = GetParam();
  EXPECT_EQ(Digits(c.counter, c.length, c.hex), c.digits);
}

// Each case's name becomes the test name through the lambda, so names must be unique and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CounterDigits,
    ::testing::Values(DigitsCase{"FourDecimal", 98, 4, false, "0098"},
                      DigitsCase{"GrowsIntoItsWidth", 100, 4, false, "0100"},
                      DigitsCase{"OneDigitNine", 9, 1, false, "9"},
                      DigitsCase{"OneDigitCyclesToZero", 10, 1, false, "0"},
                      DigitsCase{"OutgrownKeepsLastDigits", 12345, 3, false, "345"},
                      DigitsCase{"HexLowerCase", 255, 4, true, "00ff"},
                      DigitsCase{"HexOneDigitCycles", 16, 1, true, "0"},
                      DigitsCase{"HexLargest", 0xFFFFFFFF, 8, true, "ffffffff"},
                      DigitsCase{"EmptyInfixHasNoDigits", 5, 0, false, ""},
                      DigitsCase{"NinetyNineAtMost", 7, 120, false,
                                 "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000007"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- MAC arithmetic -------------------------------------------------------------

struct MacCase {
  const char* name;
  std::uint64_t mac;
  std::uint64_t next;
};

class MacCounting : public ::testing::TestWithParam<MacCase> {};

// NextMac adds one to the lower 24 bits and carries into the upper 24: 0x00025BFFFFFF becomes
// 0x00025C000000. All 48 bits set wraps both halves to zero.
TEST_P(MacCounting, LowerHalfCountsAndCarriesIntoTheUpperHalf) {
  EXPECT_EQ(NextMac(GetParam().mac), GetParam().next);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MacCounting,
    ::testing::Values(MacCase{"CarryIntoUpperHalf", 0x00025BFFFFFF, 0x00025C000000},
                      MacCase{"NoCarry", 0x00025B00FFFF, 0x00025B010000},
                      MacCase{"Plain", 0x000000000000, 0x000000000001},
                      MacCase{"BothHalvesWrap", 0xFFFFFFFFFFFF, 0x000000000000}),
    [](const auto& info) { return std::string(info.param.name); });

struct RangeCase {
  const char* name;
  std::uint64_t candidate;
  std::uint64_t end;
  bool allowed;
};

class MacRange : public ::testing::TestWithParam<RangeCase> {};

// MacInRange compares the upper halves first; a lower upper half is allowed whatever its lower
// half holds, so 0x00025B000100 passes against an end of 0x00025C000000. With equal upper halves,
// the lower half must not exceed the end's. An end of zero admits only zero.
TEST_P(MacRange, UpperHalfFirstThenLowerHalfEqualAllowed) {
  EXPECT_EQ(MacInRange(GetParam().candidate, GetParam().end), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MacRange,
    ::testing::Values(RangeCase{"Below", 0x00025BFFFFFF, 0x00025C0000FF, true},
                      RangeCase{"Equal", 0x00025C0000FF, 0x00025C0000FF, true},
                      RangeCase{"LowerHalfBeyond", 0x00025C000100, 0x00025C0000FF, false},
                      RangeCase{"UpperHalfBeyond", 0x00025D000000, 0x00025CFFFFFF, false},
                      RangeCase{"UpperHalfDecidesFirst", 0x00025B000100, 0x00025C000000, true},
                      RangeCase{"ZeroRangeOnlyZero", 0, 0, true},
                      RangeCase{"ZeroRangeRefusesOne", 1, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The colon form and the record digits run in opposite byte orders; MacFromRecordBytes takes bytes
// least significant first, so 0xFF first lands in the lowest byte.
TEST(MacText, ColonsMostSignificantFirstRecordLeastSignificantFirst) {
  EXPECT_EQ(MacWithColons(0x00025B00EEFF), "00:02:5B:00:EE:FF");
  EXPECT_EQ(MacRecordDigits(0x00025B00EEFF), "FFEE005B0200");
  EXPECT_EQ(MacFromRecordBytes({0xFF, 0xEE, 0x00, 0x5B, 0x02, 0x00}), 0x00025B00EEFFull);
}

// --- allocation -------------------------------------------------------------------

class Allocation : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary folder as ProgramDir, with a trailing slash, so
  // ProgramSettingsPath puts Veltora.ini inside it.
  Allocation() { Station.ProgramDir = Dir.Dir() + "/"; }
  std::string Ini() const { return ProgramSettingsPath(Station.ProgramDir); }
  // Changes go through the store's Update, and Now returns a copy of the current record, so checks
  // never hold a view the workers could change.
  void Set(const std::function<void(TestSettings&)>& change) { Station.Settings.Update(change); }
  TestSettings Now() const { return *Station.Settings.Get(); }

  TTempDir Dir;
  TStationContext Station;
};

struct SerialCase {
  const char* name;
  const char* prefix;
  const char* infix;
  const char* postfix;
  bool hex;
  std::vector<const char*> texts;  // what successive modules get
  std::vector<const char*> infixAfter;  // SerialNo_Infix (store and file) after each
};

class SerialAllocation : public Allocation, public ::testing::WithParamInterface<SerialCase> {};

// The module gets the counter's value before it is counted, and the store and the file both get
// the digits after it. With infix "0098", the first text is "AB0098Z", leaving "0099"; the second
// is "AB0099Z", leaving "0100". ParseSerialNoInfix sets the counter to the infix's value so the
// two agree at the start.
TEST_P(SerialAllocation, ModuleGetsTheCounterBeforeCountingAndTheFileTheNextDigits) {
  const SerialCase& c = GetParam();
  Set([&](TestSettings& s) {
    s.SerialNo_Prefix = c.prefix;
    s.SerialNo_Infix = c.infix;
    s.SerialNo_Postfix = c.postfix;
    s.SerialNo_Hex = c.hex;
    std::uint32_t n = 0;
    ASSERT_TRUE(ParseSerialNoInfix(c.infix, c.hex, &n));
    s.SerialNoCounter = n;
  });
  // Each allocation is checked in three places: its result, the settings store and the file on
  // disk.
  for (std::size_t i = 0; i < c.texts.size(); ++i) {
    SCOPED_TRACE(i);
    const TSerialAllocation a = AllocateSerialNo(Station);
    ASSERT_EQ(a.Status, TAllocStatus::Ok) << a.Error;
    EXPECT_EQ(a.Text, c.texts[i]);
    EXPECT_EQ(a.NextDigits, c.infixAfter[i]);
    EXPECT_EQ(Now().SerialNo_Infix, c.infixAfter[i]);
    EXPECT_EQ(IniValue(Ini(), "SerialNo_Infix"), c.infixAfter[i]);
  }
}

// An upper-case hex infix "0A" is handed out as "0a" and leaves "0b". "7" hands out W7 and W8 and
// leaves "9", the value the next suite treats as used up.
INSTANTIATE_TEST_SUITE_P(
    Table, SerialAllocation,
    ::testing::Values(
        SerialCase{"PrefixPostfixDecimal", "AB", "0098", "Z", false, {"AB0098Z", "AB0099Z"}, {"0099", "0100"}},
        SerialCase{"OneDigitCountsUpToItsEnd", "W", "7", "", false, {"W7", "W8"}, {"8", "9"}},
        SerialCase{"HexLowerCase", "S", "00fe", "", true, {"S00fe", "S00ff"}, {"00ff", "0100"}},
        SerialCase{"HexUpperCaseInfixComesBackLower", "", "0A", "", true, {"0a"}, {"0b"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A counter at the last value its digits (or its 32 bits) hold has used
// its range up: nothing is handed out, the counter and the file stay, and
// no width ever wraps back to zero.
struct UsedUpCase {
  const char* name;
  const char* infix;
  bool hex;
};

class SerialRangeUsedUp : public Allocation, public ::testing::WithParamInterface<UsedUpCase> {};

// Two tries show the refusal repeats. At the end, the key is still missing from the file, so
// nothing was written there.
TEST_P(SerialRangeUsedUp, HandsOutNothingAndKeepsTheCounter) {
  const UsedUpCase& c = GetParam();
  Set([&](TestSettings& s) {
    s.SerialNo_Prefix = "W";
    s.SerialNo_Infix = c.infix;
    s.SerialNo_Hex = c.hex;
    std::uint32_t n = 0;
    ASSERT_TRUE(ParseSerialNoInfix(c.infix, c.hex, &n));
    s.SerialNoCounter = n;
  });
  const std::uint32_t before = Now().SerialNoCounter;
  for (int i = 0; i < 2; ++i) {
    const TSerialAllocation a = AllocateSerialNo(Station);
    EXPECT_EQ(a.Status, TAllocStatus::RangeUsedUp);
    EXPECT_EQ(Now().SerialNoCounter, before);
    EXPECT_EQ(Now().SerialNo_Infix, c.infix);
  }
  EXPECT_EQ(IniValue(Ini(), "SerialNo_Infix"), "(missing)");
}

// Each infix is the largest value of its width, or of 32 bits, in decimal or hex.
INSTANTIATE_TEST_SUITE_P(Table, SerialRangeUsedUp,
                         ::testing::Values(UsedUpCase{"OneDecimalDigit", "9", false},
                                           UsedUpCase{"FourDecimalDigits", "9999", false},
                                           UsedUpCase{"TwoHexDigits", "ff", true},
                                           UsedUpCase{"TenDecimalDigitsAtThirtyTwoBits", "4294967295", false},
                                           UsedUpCase{"EightHexDigits", "ffffffff", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// 4294967294 is still handed out, and the file gets 4294967295; the following call then finds the
// range used up.
TEST_F(Allocation, TheLastNumberBeforeThirtyTwoBitsIsHandedOutThenTheRangeIsUsedUp) {
  Set([](TestSettings& s) {
    s.SerialNo_Prefix = "B";
    s.SerialNo_Infix = "4294967294";
    s.SerialNoCounter = 4294967294u;
  });
  const TSerialAllocation a = AllocateSerialNo(Station);
  ASSERT_EQ(a.Status, TAllocStatus::Ok) << a.Error;
  EXPECT_EQ(a.Text, "B4294967294");
  EXPECT_EQ(IniValue(Ini(), "SerialNo_Infix"), "4294967295");
  EXPECT_EQ(AllocateSerialNo(Station).Status, TAllocStatus::RangeUsedUp);
}

// The file keeps the next MAC as 12 upper-case hex digits without colons, here the carried value
// 00025C000000, and the store moves to the same value.
TEST_F(Allocation, MacCarryFromTheLowerIntoTheUpperHalf) {
  Set([](TestSettings& s) {
    s.MacCounter = 0x00025BFFFFFF;
    s.MacRangeEnd = 0x00025C0000FF;
  });
  const TMacAllocation a = AllocateMac(Station);
  ASSERT_EQ(a.Status, TAllocStatus::Ok) << a.Error;
  EXPECT_EQ(a.Mac, 0x00025BFFFFFFull);
  EXPECT_EQ(IniValue(Ini(), "BT_Mac"), "00025C000000");
  EXPECT_EQ(Now().MacCounter, 0x00025C000000ull);
}

TEST_F(Allocation, MacWithoutCarry) {
  Set([](TestSettings& s) {
    s.MacCounter = 0x00025B00FFFF;
    s.MacRangeEnd = 0x00025C0000FF;
  });
  ASSERT_EQ(AllocateMac(Station).Mac, 0x00025B00FFFFull);
  EXPECT_EQ(IniValue(Ini(), "BT_Mac"), "00025B010000");
}

// The counter at 0x00025C0000FF equals the end, so it is handed out once and moves to
// 0x00025C000100. That value fails MacInRange, so each later call reports OutOfRange with the
// refused value in Mac and moves nothing.
TEST_F(Allocation, MacEqualToTheRangeEndIsHandedOutOnceThenOutOfRange) {
  Set([](TestSettings& s) {
    s.MacCounter = 0x00025C0000FF;
    s.MacRangeEnd = 0x00025C0000FF;
  });
  const TMacAllocation first = AllocateMac(Station);
  ASSERT_EQ(first.Status, TAllocStatus::Ok);
  EXPECT_EQ(first.Mac, 0x00025C0000FFull);
  EXPECT_EQ(IniValue(Ini(), "BT_Mac"), "00025C000100");
  for (int i = 0; i < 3; ++i) {
    const TMacAllocation next = AllocateMac(Station);
    EXPECT_EQ(next.Status, TAllocStatus::OutOfRange);
    EXPECT_EQ(next.Mac, 0x00025C000100ull);
  }
  // The counter stays where it is: every later module fails the same way.
  EXPECT_EQ(Now().MacCounter, 0x00025C000100ull);
  EXPECT_EQ(IniValue(Ini(), "BT_Mac"), "00025C000100");
}

// The program folder does not exist, so writing Veltora.ini fails. Both allocations report
// NotSaved, and the MAC result carries an error text and the path it tried.
TEST_F(Allocation, AFileThatCannotBeWrittenHandsOutNothingAndNeverRepeatsANumber) {
  Station.ProgramDir = Dir.Dir() + "/missing-folder/";
  Set([](TestSettings& s) {
    s.MacCounter = 0x10;
    s.MacRangeEnd = 0xFF;
    s.SerialNo_Infix = "07";
    s.SerialNoCounter = 7;
  });
  const TMacAllocation mac = AllocateMac(Station);
  EXPECT_EQ(mac.Status, TAllocStatus::NotSaved);
  EXPECT_FALSE(mac.Error.empty());
  EXPECT_NE(mac.IniPath.find("missing-folder/Veltora.ini"), std::string::npos);
  const TSerialAllocation serial = AllocateSerialNo(Station);
  EXPECT_EQ(serial.Status, TAllocStatus::NotSaved);
  // Memory moved on, so this process cannot hand the refused numbers out.
  EXPECT_EQ(Now().MacCounter, 0x11u);
  EXPECT_EQ(Now().SerialNo_Infix, "08");
}

// The file's BT_Mac has non-hex characters, so LoadSettings fails and marks that counter unread.
// Allocation then refuses it with CounterUnread and leaves both the store's 0x5 and the file's
// text as they were.
TEST_F(Allocation, ACounterTheLoadNeverReadIsRefused) {
  {
    // The temporary stream closes at the end of this block, so the file is complete before
    // LoadSettings reads it.
    std::ofstream(Ini()) << "[Extra]\nBT_Mac=00025BXX0000\nSerialNo_Infix=12\n";
  }
  TSettingsHostState host;
  TNullDownloadLibrary library;
  TLibraryState state;
  Set([](TestSettings& s) {
    s.MacCounter = 0x5;
    s.MacRangeEnd = 0xFF;
  });
  ASSERT_FALSE(LoadSettings(Ini(), Station.Settings, host, library, state));
  ASSERT_TRUE(CounterUnread(Station.Settings, "BT_Mac"));
  const TMacAllocation a = AllocateMac(Station);
  EXPECT_EQ(a.Status, TAllocStatus::CounterUnread);
  EXPECT_EQ(Now().MacCounter, 0x5u);
  EXPECT_EQ(IniValue(Ini(), "BT_Mac"), "00025BXX0000");
  // The serial-number key comes after BT_Mac in the file's order of keys
  // and was not read either.
  EXPECT_EQ(AllocateSerialNo(Station).Status, TAllocStatus::CounterUnread);
  EXPECT_EQ(IniValue(Ini(), "SerialNo_Infix"), "12");
}

// Sixteen workers reach their items at the same moment, again and again.
TEST_F(Allocation, SixteenPortsAtOnceGetDistinctConsecutiveNumbersAndTheFileTheLast) {
  // 16 ports times 25 rounds gives 400 MACs and 400 serial numbers. Starting at 0x00025BFFFFF0,
  // the carry into the upper half comes after 16 of them.
  constexpr int kPorts = 16;
  constexpr int kRounds = 25;
  Set([](TestSettings& s) {
    s.MacCounter = 0x00025BFFFFF0;  // the carry happens in the middle
    s.MacRangeEnd = 0x00025CFFFFFF;
    s.SerialNo_Infix = "000100";
    s.SerialNoCounter = 100;
  });
  std::vector<std::vector<std::uint64_t>> macs(kPorts);
  std::vector<std::vector<std::string>> serials(kPorts);
  // Each worker counts itself in, then spins until all 16 have arrived, so the allocations really
  // start together.
  std::atomic<int> ready{0};
  std::vector<std::thread> workers;
  for (int p = 0; p < kPorts; ++p) {
    workers.emplace_back([&, p] {
      ready.fetch_add(1);
      while (ready.load() < kPorts) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) {
        const TMacAllocation m = AllocateMac(Station);
        // Only Ok results are kept, so the size checks below also require every allocation to
        // succeed.
        if (m.Status == TAllocStatus::Ok) macs[p].push_back(m.Mac);
        const TSerialAllocation s = AllocateSerialNo(Station);
        if (s.Status == TAllocStatus::Ok) serials[p].push_back(s.Text);
      }
    });
  }
  for (auto& t : workers) t.join();

  std::vector<std::uint64_t> allMacs;
  std::vector<std::string> allSerials;
  for (int p = 0; p < kPorts; ++p) {
    allMacs.insert(allMacs.end(), macs[p].begin(), macs[p].end());
    allSerials.insert(allSerials.end(), serials[p].begin(), serials[p].end());
  }
  ASSERT_EQ(allMacs.size(), std::size_t{kPorts * kRounds});
  ASSERT_EQ(allSerials.size(), std::size_t{kPorts * kRounds});
  // After sorting, the MACs must follow one another exactly by NextMac from the start value, with
  // no gap and no repeat. expected ends one past the last MAC handed out, which is the value the
  // file and the store must hold.
  std::sort(allMacs.begin(), allMacs.end());
  // The texts compare equal to bare six-digit counters, so sorting them as strings also sorts them
  // numerically.
  std::sort(allSerials.begin(), allSerials.end());
  std::uint64_t expected = 0x00025BFFFFF0;
  for (std::uint64_t m : allMacs) {
    ASSERT_EQ(m, expected);
    expected = NextMac(expected);
  }
  for (std::size_t i = 0; i < allSerials.size(); ++i) ASSERT_EQ(allSerials[i], Digits(100 + i, 6, false));
  EXPECT_EQ(IniValue(Ini(), "BT_Mac"), FormatMac(expected));
  // 100 plus 400 allocations leaves "000500" in the file.
  EXPECT_EQ(IniValue(Ini(), "SerialNo_Infix"), Digits(100 + kPorts * kRounds, 6, false));
  EXPECT_EQ(Now().MacCounter, expected);
}

// A whole-file save made while workers allocate (Save Profile, the save at
// exit) takes the counters from the store under the file lock: the file
// never shows a counter going back.
TEST_F(Allocation, SavesDuringAllocationsNeverRollACounterBack) {
  // Four workers make 50 allocations each, 200 in all, so the counter must finish at 0x100 + 200.
  Set([](TestSettings& s) {
    s.MacCounter = 0x100;
    s.MacRangeEnd = 0xFFFFFF;
  });
  TSettingsHostState host;
  std::atomic<bool> done{false};
  std::thread saver([&] {
    std::uint64_t last = 0;
    while (!done.load()) {
      // The saver snapshots the record and yields, so workers can move the counter on before the
      // save runs. Passing the store to SaveSettings lets the save take the current counters
      // instead of the snapshot's.
      const TestSettings old = *Station.Settings.Get();  // an older copy of the record
      std::this_thread::yield();
      // Every item offered, so the save writes the counters' keys too.
      ASSERT_TRUE(SaveSettings(Ini(), old, host, ~ItemMask{0}, nullptr, &Station.Settings));
      const std::string text = IniValue(Ini(), "BT_Mac");
      // Every read must find exactly 12 hex digits, never a partly written value, and each value
      // must be no lower than the one read before it.
      ASSERT_EQ(text.size(), 12u) << text;
      const std::uint64_t onDisk = std::stoull(text, nullptr, 16);
      ASSERT_GE(onDisk, last);
      last = onDisk;
    }
  });
  std::vector<std::thread> workers;
  for (int p = 0; p < 4; ++p)
    workers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) ASSERT_EQ(AllocateMac(Station).Status, TAllocStatus::Ok);
    });
  for (auto& t : workers) t.join();
  done = true;
  saver.join();
  // After all saves, the file holds the final counter.
  EXPECT_EQ(IniValue(Ini(), "BT_Mac"), FormatMac(0x100 + 200));
}

}  // namespace
}  // namespace veltora::testing
