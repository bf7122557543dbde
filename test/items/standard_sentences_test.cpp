// Standard-sentence parsers: tables of received lines with the tables, hook
// calls and chart redraws expected after them.
#include "items/standard_sentences.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "product/item_mask.h"
#include "engine/line_router.h"
#include "items/cnr_chart.h"
#include "items/sentence_fakes.h"

namespace veltora {
namespace {

using testing::BarsText;
using testing::ParserFixture;
using testing::TableText;

// Lines are framed with their checksum unless they already hold a "*"; a
// leading "~" frames them with the checksum digits in lower case.
std::string Line(const std::string& row) {
  // Rows that already hold a "*" are used exactly as written, which is how the cases ending in
  // "*00" reach the parser with a wrong checksum.
  if (row.find('*') != std::string::npos) return row;
  // The "~" form frames the rest of the row and then lowers its last two characters, the checksum
  // digits, so a checksum that is right in value but written in lower case can be checked; the GSV
  // and RMC tables expect such a line to change nothing.
  if (!row.empty() && row[0] == '~') {
    std::string l = testing::Framed(row.substr(1));
    for (std::size_t i = l.size() - 2; i < l.size(); ++i) l[i] = static_cast<char>(std::tolower(l[i]));
    return l;
  }
  return testing::Framed(row);
}

// One satellites-in-view cycle of a talker: satellite numbers first..last,
// each with Cnr 30 + number, four to a sentence.
std::vector<std::string> Cycle(const std::string& talker, int first, int last) {
  // Worked example: first 1, last 6 gives n 6 and (6 + 3) / 4 = 2 sentences, the first carrying
  // 1..4 and the second 5..6.
  const int n = last - first + 1;
  const int sentences = (n + 3) / 4;
  std::vector<std::string> lines;
  for (int m = 1; m <= sentences; ++m) {
    // The counts are written without zero padding, and the rows carry no checksum; Line() frames
    // them when the test feeds them in.
    std::string l = "$" + talker + "GSV," + std::to_string(sentences) + "," + std::to_string(m) + "," +
                    std::to_string(n);
    for (int id = first + 4 * (m - 1); id <= last && id < first + 4 * m; ++id)
      l += "," + std::to_string(id) + ",10,100," + std::to_string(30 + id);
    lines.push_back(l);
  }
  return lines;
}

// a is taken by value so it can be appended to and returned, chaining two cycles into one list of
// rows.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One GPS cycle of ten satellites, 4 + 4 + 2; the third sentence lists four satellites although
// only two remain, and the expected table and hook log stop at 25, so 26 and 27 are never read.
const std::string kS1 = "$GPGSV,3,1,10,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45";
// Satellite 17 has an empty Cnr field, which the expected table and hook log show as 0.
const std::string kS2 = "$GPGSV,3,2,10,15,60,105,44,17,05,120,,21,10,070,33,22,44,185,40";
const std::string kS3 = "$GPGSV,3,3,10,24,30,210,38,25,60,300,42,26,10,010,40,27,20,020,41";

// The table a prefilled row starts from: six satellites of an earlier cycle.
constexpr const char* kPrefilled = "90:30 91:30 92:30 93:30 94:30 95:30";

// ------------------------------------------------------- satellites in view

struct GsvCase {
  // The case name, printed by PrintTo so that gtest reports a failing case by this name and not by
  // a dump of the struct.
  const char* name;
  friend void PrintTo(const GsvCase& c, std::ostream* os) { *os << c.name; }
  // Chooses both the parser (GLONASS or GPS) and the table that is checked.
  bool glonass;
  // Fills slots 0..5 with kPrefilled before parsing, to show which slots a sentence clears or
  // keeps.
  bool prefill;
  std::vector<std::string> lines;
  // Slots are written in order; "-" marks an empty slot before a filled one, as when a later
  // sentence writes from slot 4 on.
  std::string table;  // the talker's table afterwards (TableText)
  int redraws;
  std::string calls = "";  // hook calls (GPS only)
  // Satellite number at which the recording hooks report a stop; the cases show the satellite
  // stays unstored and the redraw is skipped.
  int stopAcquisitionAt = -1;
  int stopCnrSampleAt = -1;
};

class GsvParse : public ParserFixture, public ::testing::WithParamInterface<GsvCase> {};

TEST_P(GsvParse, FillsTheTalkersTable) {
  const GsvCase& c = GetParam();
  // The other talker's table must stay empty, showing that each parser writes only its own table.
  auto& table = c.glonass ? W->FGlonassSats : W->FGpsSats;
  auto& other = c.glonass ? W->FGpsSats : W->FGlonassSats;
  if (c.prefill)
    for (int i = 0; i < 6; ++i) table[static_cast<std::size_t>(i)] = {90 + i, 30};
  // The stop points must be in the hooks before the first row is parsed.
  Hooks.StopAcquisitionAt = c.stopAcquisitionAt;
  Hooks.StopCnrSampleAt = c.stopCnrSampleAt;

  for (const auto& row : c.lines) {
    const std::string l = Line(row);
    // The GLONASS parser takes no hooks, which is why GLONASS cases expect an empty call log.
    if (c.glonass)
      ParseGlonassGsv(*W, l.c_str(), l.size());
    else
      ParseGpsGsv(*W, l.c_str(), l.size(), testing::kRecordingHooks);
  }

  EXPECT_EQ(TableText(table), c.table);
  EXPECT_EQ(TableText(other), "");
  EXPECT_EQ(static_cast<int>(Window.Draws.size()), c.redraws);
  // Each redraw must also pass through the bridge, so the two counts are expected to be equal.
  EXPECT_EQ(Bridge.Calls, c.redraws) << "every redraw goes through the window thread";
  EXPECT_EQ(Hooks.Calls, c.calls);
}

// Expected hook log for a Cycle() of first..last: an "A" and a "C" entry per satellite, e.g.
// Calls(20, 21) is "A20:50 C20:50 A21:51 C21:51".
std::string Calls(int first, int last) {
  std::string s;
  for (int id = first; id <= last; ++id) {
    const std::string sat = std::to_string(id) + ":" + std::to_string(30 + id);
    s += (s.empty() ? "" : " ") + ("A" + sat) + " C" + sat;
  }
  return s;
}

// Hook log for kS1 alone, and for kS2, which logs the empty Cnr of 17 as 0.
const std::string kS1Calls = "A1:46 C1:46 A2:41 C2:41 A12:39 C12:39 A14:45 C14:45";
const std::string kS2Calls = "A15:44 C15:44 A17:0 C17:0 A21:33 C21:33 A22:40 C22:40";

// Slot = 4 * (sentence number - 1) + position in the sentence: "$GPGSV,2,2,05,08,..." writes
// satellite 8 into slot 4 and keeps prefilled slots 0..3 and 5, while sentence 1 clears the old
// cycle first. A redraw follows only when the cycle's last satellite has been stored, and a
// trailing signal-id field such as ",1" is never taken for a satellite.
INSTANTIATE_TEST_SUITE_P(
    Table, GsvParse,
    ::testing::Values(
        GsvCase{"ThreeSentencesTenSatellitesFillSlotsZeroToNine", false, false, {kS1, kS2, kS3},
                "1:46 2:41 12:39 14:45 15:44 17:0 21:33 22:40 24:38 25:42", 1,
                kS1Calls + " " + kS2Calls + " A24:38 C24:38 A25:42 C25:42"},
        GsvCase{"NoRedrawBeforeTheCycleIsComplete", false, false, {kS1, kS2},
                "1:46 2:41 12:39 14:45 15:44 17:0 21:33 22:40", 0, kS1Calls + " " + kS2Calls},
        GsvCase{"EmptyCnrStoredAsZero", false, false, {"$GPGSV,1,1,02,05,10,100,,06,20,200,41"}, "5:0 6:41", 1,
                "A5:0 C5:0 A6:41 C6:41"},
        GsvCase{"StarRightAfterAzimuthGivesCnrZero", true, false, {"$GLGSV,1,1,02,83,27,309,29,84,01,353,"},
                "83:29 84:0", 1},
        GsvCase{"MissingCnrFieldIsNoSatellite", false, false, {"$GPGSV,1,1,02,05,10,100,40,06,20,200"}, "5:40", 0,
                "A5:40 C5:40"},
        GsvCase{"EmptySatelliteNumberStoredAsZero", false, false, {"$GPGSV,1,1,02,,,,30,05,10,100,40"},
                "0:30 5:40", 1, "A0:30 C0:30 A5:40 C5:40"},
        GsvCase{"DecimalCnrReadsItsLeadingDigits", false, false, {"$GPGSV,1,1,01,07,10,100,35.7"}, "7:35", 1,
                "A7:35 C7:35"},
        GsvCase{"SignedNumbersReadZero", false, false, {"$GPGSV,1,1,02,-7,10,100,-5,+8,10,100,+30"}, "", 1,
                "A0:0 C0:0 A0:0 C0:0"},
        GsvCase{"FirstSentenceClearsTheOldCycle", false, true, {"$GPGSV,1,1,01,07,10,100,35"}, "7:35", 1,
                "A7:35 C7:35"},
        GsvCase{"LaterSentenceKeepsTheOtherSlots", false, true, {"$GPGSV,2,2,05,08,10,100,36"},
                "90:30 91:30 92:30 93:30 8:36 95:30", 1, "A8:36 C8:36"},
        GsvCase{"NewCycleReplacesALongerOne", false, false, Join(Cycle("GP", 1, 6), Cycle("GP", 20, 21)),
                "20:50 21:51", 2, Calls(1, 6) + " " + Calls(20, 21)},
        GsvCase{"WrongChecksumChangesNothing", false, true, {"$GPGSV,1,1,01,07,10,100,35*00"}, kPrefilled, 0},
        GsvCase{"LowerCaseChecksumChangesNothing", false, true, {"~$GPGSV,1,1,01,07,10,100,36"}, kPrefilled, 0},
        GsvCase{"EmptySentenceNumberChangesNothing", false, true, {"$GPGSV,1,,01,07,10,100,35"}, kPrefilled, 0},
        GsvCase{"MissingSentenceNumberChangesNothing", false, true, {"$GPGSV,1"}, kPrefilled, 0},
        GsvCase{"NoSatellitesInViewOnlyClears", false, true, {"$GPGSV,1,1,00"}, "", 0},
        GsvCase{"EmptySatellitesInViewOnlyClears", false, true, {"$GPGSV,1,1,,07,10,100,35"}, "", 0},
        GsvCase{"NoSatellitesInViewInALaterSentenceChangesNothing", false, true, {"$GPGSV,2,2,00"}, kPrefilled,
                0},
        GsvCase{"SentenceNumberZeroGivesNegativeSlotsNotStored", false, true,
                {"$GPGSV,1,0,04,01,10,100,40,02,10,100,41,03,10,100,42,04,10,100,43"}, kPrefilled, 0,
                "A1:40 C1:40 A2:41 C2:41 A3:42 C3:42 A4:43 C4:43"},
        GsvCase{"SignedSentenceNumberReadsZero", false, true, {"$GPGSV,1,-1,04,01,10,100,40"}, kPrefilled, 0,
                "A1:40 C1:40"},
        GsvCase{"SignedInViewCountStopsLikeZero", false, true, {"$GPGSV,1,1,-4,01,10,100,40"}, "", 0},
        GsvCase{"HugeSentenceNumberStoresNothing", false, true,
                {"$GPGSV,9,2147483647,04,01,10,100,40", "$GPGSV,9,99999999999999,04,02,10,100,41"}, kPrefilled,
                0, "A1:40 C1:40 A2:41 C2:41"},
        GsvCase{"SatellitesBeyondFourteenNotStoredButCycleCompletes", false, false, Cycle("GP", 1, 17),
                "1:31 2:32 3:33 4:34 5:35 6:36 7:37 8:38 9:39 10:40 11:41 12:42 13:43 14:44", 1, Calls(1, 17)},
        GsvCase{"GlonassBeyondFourteenNotStored", true, false, Cycle("GL", 65, 80),
                "65:95 66:96 67:97 68:98 69:99 70:100 71:101 72:102 73:103 74:104 75:105 76:106 77:107 78:108",
                1},
        GsvCase{"SignalIdFieldIsNoSatellite", false, false,
                {"$GPGSV,2,2,08,30,37,312,36,32,45,196,44,33,20,043,27,1"}, "- - - - 30:36 32:44 33:27", 0,
                "A30:36 C30:36 A32:44 C32:44 A33:27 C33:27"},
        GsvCase{"SignalIdAfterACompleteCycle", false, false, {"$GPGSV,1,1,02,10,73,012,41,18,16,127,16,1"},
                "10:41 18:16", 1, "A10:41 C10:41 A18:16 C18:16"},
        GsvCase{"SignalIdAfterALoneLastSatellite", false, false, {"$GPGSV,4,4,13,51,37,160,,1"},
                "- - - - - - - - - - - - 51:0", 1, "A51:0 C51:0"},
        GsvCase{"GlonassSignalIdIsNoSatellite", true, false, {"$GLGSV,3,3,10,83,52,346,29,1"},
                "- - - - - - - - 83:29", 0},
        GsvCase{"GlonassCallsNoHooks", true, false, {"$GLGSV,1,1,02,70,10,100,35,71,10,100,61"}, "70:35 71:61", 1},
        GsvCase{"AcquisitionStopLeavesTheSatelliteUnstored", false, false, {kS1}, "1:46 2:41", 0,
                "A1:46 C1:46 A2:41 C2:41 A12:39", 12},
        GsvCase{"CnrSampleStopLeavesTheSatelliteUnstored", false, false, {kS1}, "1:46 2:41", 0,
                "A1:46 C1:46 A2:41 C2:41 A12:39 C12:39", -1, 12},
        GsvCase{"StopOnTheLastSatelliteSkipsTheRedraw", false, true, {"$GPGSV,1,1,01,07,10,100,35"}, "", 0,
                "A7:35", 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParserFixture, RedrawShowsTheCompletedCycleWithTheGlonassTableBeside) {
  // A lone GLONASS cycle still redraws, but the chart is empty because GLONASS bars are drawn only
  // beside a GPS satellite in the same slot.
  const std::string gl = Line("$GLGSV,1,1,03,70,10,100,31,71,10,100,32,72,10,100,33");
  ParseGlonassGsv(*W, gl.c_str(), gl.size());
  ASSERT_EQ(Window.Draws.size(), 1u);
  EXPECT_EQ(BarsText(Window.Draws[0]), "") << "no GPS satellite yet: nothing is drawn";

  for (const auto& row : {kS1, kS2, kS3}) {
    const std::string l = Line(row);
    ParseGpsGsv(*W, l.c_str(), l.size(), testing::kRecordingHooks);
  }
  ASSERT_EQ(Window.Draws.size(), 2u);
  // After the GPS cycle completes, each GPS bar (b) is followed by the GLONASS bar (y) of its
  // slot; only slots 0..2 hold GLONASS satellites, so bars after 6 are GPS alone.
  EXPECT_EQ(BarsText(Window.Draws[1]),
            "1=1:46b 2=70:31y 3=2:41b 4=71:32y 5=12:39b 6=72:33y 7=14:45b 8=15:44b 9=21:33b 10=22:40b "
            "11=24:38b 12=25:42b");
}

TEST_F(ParserFixture, ChannelItemCurrentLeavesTheGpsTableAlone) {
  const std::string stream = Line("$GPGSV,1,1,01,07,10,100,35") + "\r\n$GPGGA,1*00\r\n";
  // Without itSignal in the mask the GSV line reaches no parser, so the GPS table stays empty.
  W->FItemMask = itChannel | itColdStart;
  ProcessChunk(*W, stream.data(), stream.size());
  EXPECT_EQ(TableText(W->FGpsSats), "");

  W->FItemMask = itSignal | itChannel;
  // The line buffers are cleared so the second run starts from the same state as the first.
  W->FLines.Clear();
  ProcessChunk(*W, stream.data(), stream.size());
  EXPECT_EQ(TableText(W->FGpsSats), "7:35");
}

// ------------------------------------------------------- active satellites

struct GsaCase {
  const char* name;
  friend void PrintTo(const GsaCase& c, std::ostream* os) { *os << c.name; }
  std::string line;
  // All twelve entries are compared; the test prefills them with 77, so any entry the parser does
  // not rewrite would show up.
  std::string used;  // the twelve entries afterwards
};

class GsaParse : public ParserFixture, public ::testing::WithParamInterface<GsaCase> {};

// Joins the twelve entries with spaces, e.g. "70 0 0 ...".
std::string UsedText(const std::array<std::int32_t, 12>& used) {
  std::string s;
  for (auto v : used) s += (s.empty() ? "" : " ") + std::to_string(v);
  return s;
}

TEST_P(GsaParse, ReplacesTheGlonassUsedList) {
  const GsaCase& c = GetParam();
  W->FGlonassUsed.fill(77);  // the list of an earlier sentence
  const std::string l = Line(c.line);
  ParseGnssGsa(*W, l.c_str(), l.size());
  EXPECT_EQ(UsedText(W->FGlonassUsed), c.used);
}

// Only GLONASS numbers 65..99 are kept, each at its own field position, with 0 elsewhere; an empty
// first field, a missing fix type or a wrong checksum still replaces all twelve entries with 0.
INSTANTIATE_TEST_SUITE_P(
    Table, GsaParse,
    ::testing::Values(
        GsaCase{"GlonassKeptAtTheirFieldPositions", "$GNGSA,A,3,01,12,70,81,,,,,,,,,1.9,1.0,1.6",
                "0 0 70 81 0 0 0 0 0 0 0 0"},
        GsaCase{"TwelveGlonassSatellites", "$GNGSA,A,3,65,66,67,68,69,70,71,72,73,74,75,99,1.9,1.0,1.6",
                "65 66 67 68 69 70 71 72 73 74 75 99"},
        GsaCase{"NumbersJustOutsideGlonassAreZero", "$GNGSA,A,3,64,65,99,100,,,,,,,,,1.9,1.0,1.6",
                "0 65 99 0 0 0 0 0 0 0 0 0"},
        GsaCase{"EmptyFirstFieldEndsTheList", "$GNGSA,A,1,,70,71,,,,,,,,,,,,", "0 0 0 0 0 0 0 0 0 0 0 0"},
        GsaCase{"DilutionFieldsAfterTwelveAreNotRead", "$GNGSA,A,3,70,70,70,70,70,70,70,70,70,70,70,70,80,90",
                "70 70 70 70 70 70 70 70 70 70 70 70"},
        GsaCase{"SystemIdFieldOfNewerReceivers", "$GNGSA,A,3,85,68,69,84,83,,,,,,,,1.05,0.69,0.79,2",
                "85 68 69 84 83 0 0 0 0 0 0 0"},
        GsaCase{"GpsOnlySentenceEmptiesTheList", "$GNGSA,A,3,03,19,27,13,,,,,,,,,2.75,2.56,1.00",
                "0 0 0 0 0 0 0 0 0 0 0 0"},
        GsaCase{"SignedNumberReadsZero", "$GNGSA,A,3,-70,+71,72", "0 0 72 0 0 0 0 0 0 0 0 0"},
        GsaCase{"LastFieldBeforeTheStar", "$GNGSA,A,3,70", "70 0 0 0 0 0 0 0 0 0 0 0"},
        GsaCase{"MissingFixTypeEmptiesTheList", "$GNGSA,A", "0 0 0 0 0 0 0 0 0 0 0 0"},
        GsaCase{"WrongChecksumEmptiesTheList", "$GNGSA,A,3,70,81,,,,,,,,,,,1.9,1.0,1.6*00",
                "0 0 0 0 0 0 0 0 0 0 0 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// -------------------------------------------------------------------- fix

struct RmcCase {
  const char* name;
  friend void PrintTo(const RmcCase& c, std::ostream* os) { *os << c.name; }
  std::string line;
  // Number of OnFix calls the recording hooks must count after the one line.
  int fixes;
};

class RmcParse : public ParserFixture, public ::testing::WithParamInterface<RmcCase> {};

TEST_P(RmcParse, ValidFixCallsOnFix) {
  const RmcCase& c = GetParam();
  const std::string l = Line(c.line);
  ParseRmc(*W, l.c_str(), l.size(), testing::kRecordingHooks);
  EXPECT_EQ(Hooks.Fixes, c.fixes);
}

// Only an upper-case "A" in the status field gives a fix, even when it is the last field; "V",
// empty, lower case, a missing field or a wrong checksum give none.
INSTANTIATE_TEST_SUITE_P(
    Table, RmcParse,
    ::testing::Values(RmcCase{"StatusA", "$GNRMC,081411.000,A,5541.1955,N,03737.2872,E,0.60,301.29,260514,,,A", 1},
                      RmcCase{"GpsTalkerStatusA", "$GPRMC,225308,A,4527.458,S,16709.165,E,000.0,094.5,060601", 1},
                      RmcCase{"StatusV", "$GPRMC,012519.563,V,4131.7353,N,09336.8150,W,0.00,,050405,,", 0},
                      RmcCase{"EmptyStatus", "$GNRMC,012519.563,,4131.7353,N", 0},
                      RmcCase{"LowerCaseStatus", "$GNRMC,012519.563,a,4131.7353,N", 0},
                      RmcCase{"StatusIsTheLastField", "$GNRMC,012519.563,A", 1},
                      RmcCase{"MissingStatus", "$GNRMC,012519.563", 0},
                      RmcCase{"WrongChecksum", "$GNRMC,081411.000,A,5541.1955,N*00", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --------------------------------------------------------------- the chart

struct ChartCase {
  const char* name;
  friend void PrintTo(const ChartCase& c, std::ostream* os) { *os << c.name; }
  // At most 14 entries are used; Table() pads the rest with zeroed entries.
  std::vector<SatEntry> gps;
  std::vector<SatEntry> glonass;
  std::string bars;
};

// No parser fixture: CnrBars is called directly on two tables and its bars are compared as text.
class ChartBars : public ::testing::TestWithParam<ChartCase> {};

// Copies up to 14 entries into a zeroed table; extra entries are dropped.
std::array<SatEntry, 14> Table(const std::vector<SatEntry>& slots) {
  std::array<SatEntry, 14> t{};
  for (std::size_t i = 0; i < slots.size() && i < t.size(); ++i) t[i] = slots[i];
  return t;
}

TEST_P(ChartBars, BlueGpsYellowGlonassInSlotOrder) {
  const ChartCase& c = GetParam();
  EXPECT_EQ(BarsText(CnrBars(Table(c.gps), Table(c.glonass))), c.bars);
}

// Fourteen consecutive numbers from firstId, all with the same Cnr, filling a table.
std::vector<SatEntry> Full(int firstId, int cnr) {
  std::vector<SatEntry> v;
  for (int i = 0; i < 14; ++i) v.push_back({firstId + i, cnr});
  return v;
}

// A GPS bar needs a number above zero and a nonzero Cnr; GLONASS slot i is drawn only when GPS
// slot i has a number above zero (its Cnr may be 0), the GLONASS number is 65..99 and the Cnr is
// 1..60. Bars are numbered 1 upward in drawing order.
INSTANTIATE_TEST_SUITE_P(
    Table, ChartBars,
    ::testing::Values(
        ChartCase{"EmptyTablesNoBars", {}, {}, ""},
        ChartCase{"GpsWithCnrOnly", {{5, 40}, {7, 0}, {9, 35}}, {}, "1=5:40b 2=9:35b"},
        ChartCase{"GlonassRightAfterTheGpsOfItsSlot", {{5, 40}, {9, 35}}, {{70, 30}, {71, 31}},
                  "1=5:40b 2=70:30y 3=9:35b 4=71:31y"},
        ChartCase{"GlonassWithoutGpsAtItsSlotNotDrawn", {{5, 40}, {0, 0}, {9, 35}}, {{}, {72, 33}, {73, 34}},
                  "1=5:40b 2=9:35b 3=73:34y"},
        ChartCase{"NegativeGpsNumberSkipsTheSlot", {{-3, 40}, {9, 35}}, {{70, 30}, {71, 31}}, "1=9:35b 2=71:31y"},
        ChartCase{"GpsWithoutCnrStillCarriesGlonass", {{5, 0}}, {{70, 30}}, "1=70:30y"},
        ChartCase{"GlonassCnr60Drawn61Not", {{1, 40}, {2, 40}}, {{70, 60}, {71, 61}}, "1=1:40b 2=70:60y 3=2:40b"},
        ChartCase{"GlonassCnr1Drawn0Not", {{1, 40}, {2, 40}}, {{70, 1}, {71, 0}}, "1=1:40b 2=70:1y 3=2:40b"},
        ChartCase{"GlonassNumbers64And100NotDrawn", {{1, 40}, {2, 40}, {3, 40}}, {{64, 30}, {100, 30}, {99, 30}},
                  "1=1:40b 2=2:40b 3=3:40b 4=99:30y"},
        ChartCase{"FullTablesTwentyEightBars", Full(1, 40), Full(65, 30),
                  "1=1:40b 2=65:30y 3=2:40b 4=66:30y 5=3:40b 6=67:30y 7=4:40b 8=68:30y 9=5:40b 10=69:30y "
                  "11=6:40b 12=70:30y 13=7:40b 14=71:30y 15=8:40b 16=72:30y 17=9:40b 18=73:30y 19=10:40b "
                  "20=74:30y 21=11:40b 22=75:30y 23=12:40b 24=76:30y 25=13:40b 26=77:30y 27=14:40b 28=78:30y"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParserFixture, DrawCnrChartReplacesTheWindowsBars) {
  // Each DrawCnrChart call reads the station's tables and appends one draw, so the second draw
  // shows the emptied table and not the first one's bars.
  W->FGpsSats[0] = {5, 40};
  DrawCnrChart(*W);
  W->FGpsSats.fill({});
  DrawCnrChart(*W);
  ASSERT_EQ(Window.Draws.size(), 2u);
  EXPECT_EQ(BarsText(Window.Draws[0]), "1=5:40b");
  EXPECT_EQ(BarsText(Window.Draws[1]), "") << "an empty table clears the chart";
}

}  // namespace
}  // namespace veltora
