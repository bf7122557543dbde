// The version, update-rate, NMEA and factory-reset items: their commands in
// both modes, their verdicts from the replies, their timeouts and every
// log line word for word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "item_fakes.h"
#include "items/item_procedures.h"
#include "items/version_tests.h"

namespace veltora::testing {
namespace {

// Frames a body the way the written port bytes show it, so expectations compare whole written
// text.
std::string Sent(const std::string& body) { return FrameSentence(body); }

// Mode helpers: 0 is station run and 1 is module run, as the tests below use them.
class Items : public ItemFixture {
 protected:
  void StationRun() { Station.ModuleRunMode = 0; }
  void ModuleRun() { Station.ModuleRunMode = 1; }
};

// --- firmware version ----------------------------------------------------

struct VersionCase {
  const char* name;
  const char* model;
  const char* sdk;
  // The cell and the version label must also hold this text.
  const char* reply;  // text after "$PKVZ705,"
  bool pass;
  // Built from the settings: version and customer, plus model and SDK in the long form.
  const char* expected;  // the text the line shows as checked
  // Expected FVersionLong: per the cases below, 1 when the reply has more than two fields,
  // otherwise 0.
  int longForm;
};

class VersionReply : public Items, public ::testing::WithParamInterface<VersionCase> {};

// Three fields are checked against the four-field text and fail, so once the long form applies,
// all four fields must match.
TEST_P(VersionReply, ComparedExactlyWithTwoOrFourFieldText) {
  const VersionCase& c = GetParam();
  Configure([&](TestSettings& s) {
    s.Version_KVZ = "Ostra_1.8";
    s.Version_Customer = "0000";
    s.Version_Product_Model = c.model;
    s.Version_SDKver = c.sdk;
    s.Version_FailCode = "Ver";
  });
  StationRun();
  // itReset is set alongside so the test shows a pass clears only the version bit.
  W->FItemMask = itVersion | itReset;
  W->FAwaiting = 1;
  SetClock(42);
  Reply(std::string("$PKVZ705,") + c.reply);

  EXPECT_TRUE(W->FResults.Version.Tested);
  // The cell holds the raw reply whether the verdict passes or fails.
  EXPECT_EQ(W->FResults.Version.Text, c.reply);
  EXPECT_EQ(W->FVersionLong, c.longForm);
  ASSERT_EQ(Window.Log.size(), 1u);
  if (c.pass) {
    EXPECT_EQ(Window.Log[0], std::string("     Pass!!   [") + c.expected + "]");
    EXPECT_EQ(W->FResult.load(), 1);
    EXPECT_EQ(W->FItemMask.load(), ItemMask{itReset});
    // A pass restamps FItemStart to the clock (42) for the next item.
    EXPECT_EQ(W->FItemStart, 42);
    EXPECT_EQ(W->FAwaiting, 0);
    EXPECT_EQ(Window.VersionLabel, c.reply);
    // A pass leaves the fail code at "Abort".
    EXPECT_EQ(W->FFailCode, "Abort");
  } else {
    EXPECT_EQ(Window.Log[0], std::string("     Fail(Ver)!!   Device[") + c.reply + "], Check[" +
                                 c.expected + "]");
    EXPECT_EQ(W->FResult.load(), 0);
    // A fail clears the whole mask, which ends the run.
    EXPECT_EQ(W->FItemMask.load(), 0u);
    EXPECT_EQ(W->FFailCode, "Ver");
    EXPECT_TRUE(Window.VersionLabel.empty());
  }
  // Station run makes one full purge on either verdict.
  EXPECT_EQ(Port->Purges, std::vector<unsigned>{PurgeAll});
}

// The comparison is exact: different letter case, a trailing blank, another customer, or empty
// text each fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionReply,
    ::testing::Values(
        VersionCase{"TwoFields", "M1", "S2", "Ostra_1.8,0000", true, "Ostra_1.8,0000", 0},
        VersionCase{"FourFields", "M1", "S2", "Ostra_1.8,0000,M1,S2", true,
                    "Ostra_1.8,0000,M1,S2", 1},
        VersionCase{"ThreeFieldsFailAgainstFour", "M1", "S2", "Ostra_1.8,0000,M1", false,
                    "Ostra_1.8,0000,M1,S2", 1},
        VersionCase{"LetterCaseFails", "", "", "ostra_1.8,0000", false, "Ostra_1.8,0000", 0},
        VersionCase{"TrailingBlankFails", "", "", "Ostra_1.8,0000 ", false, "Ostra_1.8,0000", 0},
        VersionCase{"WrongCustomerFails", "", "", "Ostra_1.8,0001", false, "Ostra_1.8,0000", 0},
        VersionCase{"EmptyTextFails", "", "", "", false, "Ostra_1.8,0000", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Items, OverlongVersionIsCutAndNeverPasses) {
  // The twenty extra characters appended to the reply below fall past this limit.
  const std::string expected = "Ostra_1.8," + std::string(39, 'x');  // exactly 49 characters
  ASSERT_EQ(expected.size(), kVersionTextMax);
  Configure([&](TestSettings& s) {
    s.Version_KVZ = "Ostra_1.8";
    s.Version_Customer = std::string(39, 'x');
  });
  StationRun();
  W->FItemMask = itVersion;
  // The reply is cut to kVersionTextMax, which leaves text equal to the expected string, yet the
  // verdict is a fail.
  Reply("$PKVZ705," + expected + "yyyyyyyyyyyyyyyyyyyy");
  EXPECT_EQ(W->FResults.Version.Text, expected);
  EXPECT_EQ(W->FResult.load(), 0);
  ASSERT_EQ(Window.Log.size(), 1u);
  // No fail code is configured in this test, and the line carries "Version".
  EXPECT_EQ(Window.Log[0],
            "     Fail(Version)!!   Device[" + expected + "], Check[" + expected + "]");
}

// In module run the verdict still passes, but nothing is purged.
TEST_F(Items, VersionVerdictInModuleRunLeavesThePortAlone) {
  ModuleRun();
  W->FItemMask = itVersion;
  Reply("$PKVZ705,Ostra_1.8,0000");
  EXPECT_EQ(W->FResult.load(), 1);
  EXPECT_TRUE(Port->Purges.empty());
}

// Station run prints the header and sends both bodies each time it starts sending.
TEST_F(Items, VersionInStationRunSendsHeaderAndBothCommands) {
  StationRun();
  W->FItemMask = itVersion;
  SetClock(10);
  W->FItemStart = 10;
  TestVersion(*W);
  EXPECT_EQ(Window.Log, std::vector<std::string>{"[Firmware Version]"});
  EXPECT_EQ(TakeWritten(), Sent("PKVZ220,1000") + Sent("PKVZ605"));
  EXPECT_EQ(W->FAwaiting, 1);
  EXPECT_EQ(W->FResendable, 1);
  EXPECT_EQ(W->FSentAt, 10);

  SetClock(12);
  TestVersion(*W);  // still awaiting: nothing again
  EXPECT_EQ(TakeWritten(), "");
  EXPECT_EQ(Window.Log.size(), 1u);

  W->FAwaiting = 0;  // what the re-send rule does
  TestVersion(*W);
  EXPECT_EQ(TakeWritten(), Sent("PKVZ220,1000") + Sent("PKVZ605"));
  // The header prints again with each send, so the log grows to two lines, and FSentAt moves to
  // 12.
  EXPECT_EQ(Window.Log.size(), 2u);
  EXPECT_EQ(W->FSentAt, 12);
}

// --- module-run: the suite items only watch their clocks -------------------

struct ProcCase {
  // proc is the item's procedure, and item is the mask bit it owns.
  const char* name;
  ItemProcedure proc;
  ItemMask item;
};

class SuiteInModuleRun : public Items, public ::testing::WithParamInterface<ProcCase> {};

TEST_P(SuiteInModuleRun, SendsNothingAndPrintsNoHeader) {
  // Any nonzero mode, -1 and 7 included, counts as module run for these three items.
  for (std::int32_t mode : {-1, 1, 7}) {
    Station.ModuleRunMode = mode;
    W->FItemMask = GetParam().item;
    W->FAwaiting = 0;
    W->FStep = 0;
    // FResendable is preset and FAwaiting and FStep are cleared, so the test can show the
    // procedures neither send nor advance.
    W->FResendable = 1;
    W->FItemStart = 0;
    SetClock(1);
    GetParam().proc(*W);
    EXPECT_EQ(TakeWritten(), "") << "mode " << mode;
    EXPECT_TRUE(Window.Log.empty());
    EXPECT_EQ(W->FAwaiting, 0);
    EXPECT_EQ(W->FStep, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Items, SuiteInModuleRun,
                         ::testing::Values(ProcCase{"Version", TestVersion, itVersion},
                                           ProcCase{"UpdateHz", TestUpdateHz, itUpdateHz},
                                           ProcCase{"Nmea", TestNmea, itNMEA}),
                         [](const auto& info) { return std::string(info.param.name); });

// In module run, Version and NMEA clear FResendable, while UpdateHz leaves it set.
TEST_F(Items, VersionAndNmeaAreNotResendableInModuleRun) {
  ModuleRun();
  W->FResendable = 1;
  TestVersion(*W);
  EXPECT_EQ(W->FResendable, 0);
  W->FResendable = 1;
  TestNmea(*W);
  EXPECT_EQ(W->FResendable, 0);
  W->FResendable = 1;
  TestUpdateHz(*W);  // leaves the flag as it is
  EXPECT_EQ(W->FResendable, 1);
}

// The reset item sends in both modes, unlike the three suite items above.
TEST_F(Items, ResetSendsItsCommandInBothModes) {
  for (std::int32_t mode : {0, 1}) {
    Station.ModuleRunMode = mode;
    W->FItemMask = itReset;
    W->FAwaiting = 0;
    W->FResendable = 0;
    // Clock 5 + mode gives FSentAt 5 in station run and 6 in module run.
    SetClock(5 + mode);
    W->FItemStart = 5;
    Window.Log.clear();
    TestReset(*W);
    EXPECT_EQ(TakeWritten(), Sent("PKVZ104")) << "mode " << mode;
    EXPECT_EQ(Window.Log, std::vector<std::string>{"[Factory Reset]"});
    EXPECT_EQ(W->FAwaiting, 1);
    EXPECT_EQ(W->FResendable, 1);
    EXPECT_EQ(W->FSentAt, 5 + mode);
  }
}

// --- update rate -----------------------------------------------------------

struct RateCase {
  // configured is written to Update_Hz, and shown is the rate text expected in the line and from
  // FormatGeneral.
  const char* name;
  float configured;
  const char* field;  // first field of "$PKVZ500"
  bool pass;
  const char* shown;
};

class RateReply : public Items, public ::testing::WithParamInterface<RateCase> {};

// The rate is 1000 divided by the interval, as a float, compared exactly with Update_Hz: 200 gives
// 5, 400 gives 2.5, and 300 gives about 3.333, which matches no configured rate.
TEST_P(RateReply, RateFromIntervalComparedAsFloat) {
  const RateCase& c = GetParam();
  Configure([&](TestSettings& s) {
    s.Update_Hz = c.configured;
    s.UpdateHz_FailCode = "Hz";
  });
  StationRun();
  W->FItemMask = itUpdateHz | itReset;
  // FStep 2 is the query step reached after the start-up message; any reply verdict returns it to
  // 0.
  W->FStep = 2;
  W->FAwaiting = 1;
  SetClock(30);
  // A null field sends the sentence with no field at all.
  Reply(std::string("$PKVZ500") + (c.field ? std::string(",") + c.field : std::string()));

  EXPECT_TRUE(W->FResults.UpdateHz.Tested);
  EXPECT_EQ(W->FStep, 0);
  ASSERT_EQ(Window.Log.size(), 1u);
  if (c.pass) {
    EXPECT_EQ(Window.Log[0], std::string("     Pass!!   UpdateHz:") + c.shown + "Hz");
    EXPECT_EQ(W->FItemMask.load(), ItemMask{itReset});
    EXPECT_EQ(W->FItemStart, 30);
    EXPECT_EQ(W->FAwaiting, 0);
  } else {
    // The fail line has four leading blanks rather than five, names no fail code, and ends with
    // the configured rate.
    EXPECT_EQ(Window.Log[0], std::string("    Fail!!   UpdateHz:") + c.shown + "Hz,Check" +
                                 FormatGeneral(c.configured) + "Hz");
    EXPECT_EQ(W->FItemMask.load(), 0u);
    EXPECT_EQ(W->FFailCode, "Hz");
    EXPECT_EQ(W->FResult.load(), 0);
  }
  // The computed rate is stored on either verdict.
  EXPECT_EQ(FormatGeneral(W->FResults.UpdateHz.Rate), c.shown);
  EXPECT_EQ(Port->Purges, std::vector<unsigned>{PurgeAll});
}

// A zero, negative or non-numeric interval yields rate 0. A zero interval fails even against a
// configured 0 Hz.
INSTANTIATE_TEST_SUITE_P(
    Cases, RateReply,
    ::testing::Values(RateCase{"Interval200Is5Hz", 5.0f, "200", true, "5"},
                      RateCase{"Interval1000Is1Hz", 1.0f, "1000", true, "1"},
                      RateCase{"Interval400Is2point5Hz", 2.5f, "400", true, "2.5"},
                      RateCase{"Interval300MatchesNoWholeRate", 5.0f, "300", false,
                               "3.33333325386047"},
                      RateCase{"Interval1000Against5Fails", 5.0f, "1000", false, "1"},
                      RateCase{"ZeroIntervalFails", 5.0f, "0", false, "0"},
                      RateCase{"ZeroIntervalNeverMatchesZeroHz", 0.0f, "0", false, "0"},
                      RateCase{"NoNumberFails", 1.0f, "abc", false, "0"},
                      RateCase{"NoFieldFails", 0.0f, nullptr, false, "0"},
                      RateCase{"NegativeIntervalFails", -5.0f, "-200", false, "0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Items, UpdateHzStepsThroughRestartThenQuery) {
  StationRun();
  W->FItemMask = itUpdateHz;
  SetClock(3);
  W->FItemStart = 3;
  W->FSentAt = 0;
  W->FResendable = 0;
  TestUpdateHz(*W);
  EXPECT_EQ(Window.Log, std::vector<std::string>{"[UpdateHZ]"});
  // Step 0 sends the same body the reset item sends and moves to step 1.
  EXPECT_EQ(TakeWritten(), Sent("PKVZ104"));
  EXPECT_EQ(W->FStep, 1);
  EXPECT_EQ(W->FAwaiting, 1);
  EXPECT_EQ(W->FSentAt, 0);  // never re-sent

  W->FAwaiting = 0;  // a cleared flag alone sends nothing while restarting
  TestUpdateHz(*W);
  EXPECT_EQ(TakeWritten(), "");

  Reply("$PKVZ010,001");  // the start-up message
  // The start-up message moves the item to step 2.
  EXPECT_EQ(W->FStep, 2);
  TestUpdateHz(*W);
  // Step 2 sends the query without printing the header again.
  EXPECT_EQ(TakeWritten(), Sent("PKVZ400"));
  EXPECT_EQ(W->FAwaiting, 1);
  EXPECT_EQ(Window.Log.size(), 1u);
}

// --- NMEA output rates -------------------------------------------------------

const char* const kGoodRates = "1,1,1,1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0*";

// Nineteen fields: the first six settings, eleven fixed zeros, then ZDA and MCHN, ending in '*'.
TEST_F(Items, NmeaRateTextHasNineteenFieldsInModuleOrder) {
  Configure([](TestSettings& s) {
    s.NMEA_Freq_GLL = 1;
    s.NMEA_Freq_RMC = 2;
    s.NMEA_Freq_VTG = 3;
    s.NMEA_Freq_GGA = 4;
    s.NMEA_Freq_GSA = 5;
    s.NMEA_Freq_GSV = 6;
    s.NMEA_Freq_ZDA = 7;
    s.NMEA_Freq_MCHN = 8;
  });
  EXPECT_EQ(NmeaRateText(*W->Settings()), "1,2,3,4,5,6,0,0,0,0,0,0,0,0,0,0,0,7,8*");
}

TEST_F(Items, NmeaNineteenMatchingFieldsPass) {
  StationRun();
  W->FItemMask = itNMEA | itUpdateHz;
  W->FStep = 2;
  W->FAwaiting = 1;
  SetClock(9);
  // The first 37 characters are kGoodRates without its '*'; the cell stores the reply with '*'
  // appended.
  Reply(std::string("$PKVZ514,") + std::string(kGoodRates).substr(0, 37));
  EXPECT_EQ(W->FResults.NmeaType.Text, kGoodRates);
  // The pass line ends in a blank.
  EXPECT_EQ(Window.Log, std::vector<std::string>{"     Pass!!   NMEA "});
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itUpdateHz});
  EXPECT_EQ(W->FStep, 0);
  EXPECT_EQ(W->FItemStart, 9);
  EXPECT_EQ(W->FAwaiting, 0);
}

// The device text has twenty fields, and its GSV value is 5 against a configured 1.
TEST_F(Items, NmeaTwentiethFieldFailsWithNineteenComparisonLines) {
  Configure([](TestSettings& s) { s.NMEA_Freq_ZDA = 1; });
  StationRun();
  W->FItemMask = itNMEA;
  Reply("$PKVZ514,1,1,1,1,1,5,0,0,0,0,0,0,0,0,0,0,0,1,0,9");
  const std::string device = "1,1,1,1,1,5,0,0,0,0,0,0,0,0,0,0,0,1,0,9*";
  const std::string check = "1,1,1,1,1,1,0,0,0,0,0,0,0,0,0,0,0,1,0*";
  // After the fail line come a heading and one line per field in module order, showing device then
  // check values. The twentieth device field gets no line.
  const std::vector<std::string> want = {
      "     Fail(NMEA)!!   Device[" + device + "], Check[" + check + "]",
      "\t==== Device === Check ===",
      "\tGLL :\t1\t1",  "\tRMC :\t1\t1",  "\tVTG :\t1\t1",  "\tGGA :\t1\t1",
      "\tGSA :\t1\t1",  "\tGSV :\t5\t1",  "\tGRS :\t0\t0",  "\tGST :\t0\t0",
      "\tPLT :\t0\t0",  "\tPLP :\t0\t0",  "\tPLS :\t0\t0",  "\tPLI :\t0\t0",
      "\tPLH :\t0\t0",  "\tMALM :\t0\t0", "\tMEPH :\t0\t0", "\tMDGP :\t0\t0",
      "\tMDBG :\t0\t0", "\tZDA :\t1\t1",  "\tMCHN :\t0\t0",
  };
  EXPECT_EQ(Window.Log, want);
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_EQ(W->FFailCode, "NMEA");
  EXPECT_EQ(W->FStep, 0);
}

TEST_F(Items, NmeaShortReplyPrintsMissingFieldsAsNothing) {
  StationRun();
  W->FItemMask = itNMEA;
  Reply("$PKVZ514,1,,1");
  // One fail line, the heading, and nineteen field lines make 21.
  ASSERT_EQ(Window.Log.size(), 21u);
  EXPECT_EQ(Window.Log[2], "\tGLL :\t1\t1");
  EXPECT_EQ(Window.Log[3], "\tRMC :\t1\t1");  // empty piece skipped
  // The values run out after two, so VTG onward shows an empty device value.
  EXPECT_EQ(Window.Log[4], "\tVTG :\t\t1");
  EXPECT_EQ(Window.Log[20], "\tMCHN :\t\t0");
}

TEST_F(Items, OverlongNmeaReplyIsCutAndFails) {
  StationRun();
  W->FItemMask = itNMEA;
  std::string fields;
  // Nineteen fields of "1000" make 94 characters, longer than kRateTextMax.
  for (int i = 0; i < 19; ++i) fields += (i ? ",1000" : "1000");
  Reply("$PKVZ514," + fields);
  EXPECT_EQ(W->FResults.NmeaType.Text, fields.substr(0, kRateTextMax));
  EXPECT_EQ(W->FResult.load(), 0);
  // A cut reply still prints the fail line, the heading and all nineteen field lines.
  EXPECT_EQ(Window.Log.size(), 21u);
}

TEST_F(Items, NmeaRestartsThenQueriesAndIsResendable) {
  StationRun();
  W->FItemMask = itNMEA;
  SetClock(20);
  W->FItemStart = 20;
  TestNmea(*W);
  EXPECT_EQ(Window.Log, std::vector<std::string>{"[NMEA Type]"});
  // Like UpdateHz, step 0 sends the restart body; unlike UpdateHz, NMEA is resendable.
  EXPECT_EQ(TakeWritten(), Sent("PKVZ104"));
  EXPECT_EQ(W->FResendable, 1);
  Reply("$PKVZ010,001");
  SetClock(21);
  TestNmea(*W);
  EXPECT_EQ(TakeWritten(), Sent("PKVZ414"));
  // After the start-up message, the query goes out at clock 21 and stamps FSentAt.
  EXPECT_EQ(W->FSentAt, 21);
  EXPECT_EQ(W->FAwaiting, 1);
}

// --- timeouts ----------------------------------------------------------------

struct TimeoutCase {
  const char* name;
  ItemProcedure proc;
  ItemMask item;
  // The same value goes into all four timeout settings.
  int setting;
  int firesAt;  // seconds after FItemStart
  const char* code;
  // The code text the fail line must show; it can differ from the configured code.
  const char* expectCodeInLine;
};

class Timeout : public Items, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(Timeout, FiresAtItsSecondWithTheCellTextAndCode) {
  const TimeoutCase& c = GetParam();
  Configure([&](TestSettings& s) {
    s.Version_Timeout = s.Hz_Timeout = s.NMEA_Timeout = s.Reset_Timeout = c.setting;
    s.Version_FailCode = s.NMEA_FailCode = s.Reset_FailCode = c.code;
    s.UpdateHz_FailCode = c.code;
  });
  ModuleRun();
  // itSerialNo is added so the test shows a timeout clears the whole mask, not only the item's
  // bit.
  W->FItemMask = c.item | itSerialNo;
  W->FItemStart = 100;
  W->FStep = 1;
  // Nonzero FStep and FNameStep let the test show that the timeout resets both.
  W->FNameStep = 2;
  W->FAwaiting = 1;  // the reset item does not send again
  // One second before firesAt, nothing happens and the mask stays set.
  SetClock(100 + c.firesAt - 1);
  c.proc(*W);
  EXPECT_TRUE(Window.Log.empty());
  EXPECT_NE(W->FItemMask.load(), 0u);

  SetClock(100 + c.firesAt);
  c.proc(*W);
  ASSERT_EQ(Window.Log.size(), 1u);
  // The bracket shows the elapsed seconds (firesAt), while the cell checked below shows the
  // setting.
  EXPECT_EQ(Window.Log[0], std::string("     Fail(") + c.expectCodeInLine + ")!!   TimeOut!! [" +
                               std::to_string(c.firesAt) + "]");
  EXPECT_EQ(W->FItemMask.load(), 0u);
  EXPECT_EQ(W->FResult.load(), 0);
  EXPECT_EQ(W->FStep, 0);
  EXPECT_EQ(W->FNameStep, 0);
  EXPECT_EQ(W->FFailCode, c.code);
  const TestResults& r = W->FResults;
  // Picks the cell that belongs to the case's item.
  const bool tested = c.item == itVersion    ? r.Version.Tested
                      : c.item == itUpdateHz ? r.UpdateHz.Tested
                      : c.item == itNMEA     ? r.NmeaType.Tested
                                             : r.Reset.Tested;
  const std::string text = c.item == itVersion    ? r.Version.Text
                           : c.item == itUpdateHz ? r.UpdateHz.Text
                           : c.item == itNMEA     ? r.NmeaType.Text
                                                  : r.Reset.Text;
  EXPECT_TRUE(tested);
  EXPECT_EQ(text, "Timeout(" + std::to_string(c.setting) + ")");
}

// NMEA fires at 6 with a setting of 5, one second later than the others. An empty code gives
// "Fail()" in the line.
INSTANTIATE_TEST_SUITE_P(
    Items, Timeout,
    ::testing::Values(TimeoutCase{"Version", TestVersion, itVersion, 5, 5, "Version", "Version"},
                      TimeoutCase{"UpdateHzEmptyCode", TestUpdateHz, itUpdateHz, 5, 5, "", ""},
                      TimeoutCase{"NmeaOneSecondLater", TestNmea, itNMEA, 5, 6, "NMEA", "NMEA"},
                      TimeoutCase{"Reset", TestReset, itReset, 7, 7, "Reset", "Reset"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- factory reset verdict -----------------------------------------------------

TEST_F(Items, ReportResetPassesWithTheSecondsItTook) {
  // 43 - 40 = 3 seconds goes in the cell. Only the reset bit is cleared, FItemStart is restamped
  // to 43, and the result is set to 1.
  ModuleRun();
  W->FItemMask = itReset | itNMEA;
  W->FItemStart = 40;
  W->FAwaiting = 1;
  W->FResult = 0;
  SetClock(43);
  ReportReset(*W);
  EXPECT_EQ(Window.Log, std::vector<std::string>{"     Pass!!   Already Reset!!"});
  EXPECT_TRUE(W->FResults.Reset.Tested);
  EXPECT_EQ(W->FResults.Reset.Text, "3");
  EXPECT_EQ(W->FItemMask.load(), ItemMask{itNMEA});
  EXPECT_EQ(W->FItemStart, 43);
  EXPECT_EQ(W->FAwaiting, 0);
  EXPECT_EQ(W->FResult.load(), 1);
  // The run loop purges on the worker after this callback, never the
  // window thread.
  EXPECT_TRUE(Port->Purges.empty());
}

// Shortest general form up to fifteen significant digits. 0.1f widened to double shows the float's
// error at that precision.
TEST(FormatGeneral, ShortestFormUpToFifteenDigits) {
  EXPECT_EQ(FormatGeneral(5), "5");
  EXPECT_EQ(FormatGeneral(2.5), "2.5");
  EXPECT_EQ(FormatGeneral(0.1f), "0.100000001490116");
  EXPECT_EQ(FormatGeneral(10), "10");
  EXPECT_EQ(FormatGeneral(0), "0");
}

}  // namespace
}  // namespace veltora::testing
