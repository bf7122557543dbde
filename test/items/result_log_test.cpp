// The end-of-run report: CSV names, header and columns, the backup copy,
// the verdict display and the closing lines, across midnight too; files
// that cannot be written, and sixteen workers reporting at once.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "item_fakes.h"
#include "items/result_log.h"
#include "records/station_records.h"
#include "platform/dispatcher.h"

namespace veltora::testing {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so CR LF pairs are kept as written. A file that cannot be
// opened reads as an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts commas plus one, so "a,b,c" gives 3 and "" gives 1. Commas inside quoted cells count too,
// so it gives the true column count only for lines without quoted commas.
int Columns(const std::string& line) {
  int n = 1;
  for (char c : line) n += c == ',';
  return n;
}

// Seconds since the epoch of a UTC date and time (the tests run with TZ=UTC).
std::int64_t Utc(int y, int mo, int d, int h, int mi, int s) {
  // Zero-initialising the tm leaves tm_isdst at 0. timegm reads the fields as UTC regardless of
  // TZ, so the result does not depend on the host's zone.
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<std::int64_t>(timegm(&t));
}

// This is the exact header for the default offered set: 21 columns ending in CR LF. The space in
// "Hz " and the one before "CNR Sigma" are part of the expected text.
const char* const kHeader305F =
    "SerialNo,Pass/Fail,Hz ,Socket,ComPort,Date,Time,Flash,f/w version,SVid,Acq Time,Bit Sync,"
    "Phase Error,TCXO Offset,TCXO Drift,CNR Mean, CNR Sigma,CTTFF,Reset,NMEA,Total Time\r\n";

class ResultLog : public ItemFixture {
 protected:
  // TZ=UTC makes the wall time 10:11:12 print as 10:11:12. LC_ALL=C fixes the date as 09/07/12.
  // Each test gets its own fresh directory. The clock lambda reads Wall through this, so a test
  // moves time by changing Wall. A run start of 100 and a clock of 137 give the total time of 37
  // that ends every expected line.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("LC_ALL", "C", 1);
    char tmpl[] = "/tmp/veltora-log-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
    Station.ProgramDir = Dir.string();
    Wall = Utc(2012, 9, 7, 10, 11, 12);
    Station.WallClock = [this] { return Wall; };
    Window.SerialNo = "SN0001";
    Window.Socket = "A1";
    W->FRunStart = 100;
    SetClock(137);
  }
  // Removes the temporary directory with the logs, backups and record database written into it.
  void TearDown() override { fs::remove_all(Dir); }

  // The date is written without leading zeros, matching what CsvLogNames produces for 7 September
  // 2012.
  fs::path Daily(const char* date = "2012.9.7") const {
    return Dir / (std::string("Test_Log_") + date + ".csv");
  }
  fs::path Backup(const char* date = "2012.9.7") const {
    return Dir / "backup" / (std::string("BTest_Log_") + date + ".csv");
  }
  // The unit's line as the last line of the daily log.
  std::string LastLine(const fs::path& p) {
    // Finds the last CR LF and the one before it, and returns the text between them including its
    // own CR LF. For "H\r\nL\r\n" the two searches give 4 and 1, so the result is substr(3, 3) =
    // "L\r\n". It expects the file to hold a header line before the unit's line.
    const std::string all = ReadFile(p);
    const auto end = all.rfind("\r\n");
    const auto start = all.rfind("\r\n", end - 1);
    return all.substr(start == std::string::npos ? 0 : start + 2, end + 2 - (start + 2));
  }

  fs::path Dir;
  std::int64_t Wall = 0;
};

// tm_year counts from 1900 and tm_mon from 0, so 112 and 8 mean September 2012. A trailing slash
// on the directory is not doubled, and the root "/" yields "/Test_Log_...".
TEST(CsvNames, DateWithoutLeadingZeros) {
  std::tm t{};
  t.tm_year = 112;
  t.tm_mon = 8;
  t.tm_mday = 7;
  const auto n = CsvLogNames("/st", t);
  EXPECT_EQ(n.Daily, "/st/Test_Log_2012.9.7.csv");
  EXPECT_EQ(n.Backup, "/st/backup/BTest_Log_2012.9.7.csv");
  EXPECT_EQ(n.BackupDir, "/st/backup");
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 31;
  EXPECT_EQ(CsvLogNames("/st", t).Daily, "/st/Test_Log_2026.12.31.csv");
  EXPECT_EQ(CsvLogNames("/st/", t).Daily, "/st/Test_Log_2026.12.31.csv");
  EXPECT_EQ(CsvLogNames("/", t).Daily, "/Test_Log_2026.12.31.csv");
}

// The header for AvailableItems must equal the 21-column header built from the 0x305F mask.
TEST(CsvHeader, OfferedItemsOnlyGiveTwentyOneColumns) {
  EXPECT_EQ(CsvHeader(AvailableItems), kHeader305F);
  EXPECT_EQ(Columns(CsvHeader(0x305F)), 21);
}

TEST(CsvHeader, EveryOptionalColumnInItsPlace) {
  // With every bit set, each optional column appears: 32 in all. Channel, XTAL and RTC come before
  // CTTFF, and the flash and Bluetooth columns sit between CTTFF and Total Time, around Reset and
  // NMEA.
  EXPECT_EQ(CsvHeader(0xFFFFFFFF),
            "SerialNo,Pass/Fail,Hz ,Socket,ComPort,Date,Time,Flash,f/w version,SVid,Acq Time,"
            "Bit Sync,Phase Error,TCXO Offset,TCXO Drift,CNR Mean, CNR Sigma,Channel,XTAL,RTC,"
            "CTTFF,HTTFF,SerialID,BT_Mac,Test Time in Flash,Reset,NMEA,Logger,SerialNo in Flash,"
            "DeviceName,Custom ROM,Total Time\r\n");
}

TEST(CsvField, OrdinaryTextsStayByteForByte) {
  // Empty text, high bytes, semicolons and single quotes pass through unquoted. Quoting is
  // triggered only by comma, double quote, CR or LF.
  for (const char* t : {"", "N/A", "Ostra 1.8", "12.5", "\xB5s \xE9t\xE9", "a;b", "'x'"})
    EXPECT_EQ(CsvField(t), t);
}

TEST(CsvField, CommaQuoteAndLineBreakAreQuoted) {
  // Inner double quotes are doubled inside the surrounding quotes. CsvQuoted quotes its text the
  // same way.
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("two\r\nlines"), "\"two\r\nlines\"");
  EXPECT_EQ(CsvField("lf\nonly"), "\"lf\nonly\"");
  EXPECT_EQ(CsvQuoted("Ostra_1.8,0000"), "\"Ostra_1.8,0000\"");
  EXPECT_EQ(CsvQuoted("v\"2"), "\"v\"\"2\"");
}

TEST(CsvDates, CLocaleShortDateAndLongTime) {
  std::tm t{};
  t.tm_year = 112;
  t.tm_mon = 8;
  t.tm_mday = 7;
  t.tm_hour = 23;
  t.tm_min = 5;
  t.tm_sec = 9;
  // The classic locale gives a month/day/two-digit-year date and a 24-hour time with zero-padded
  // fields.
  EXPECT_EQ(ShortDate(t, std::locale::classic()), "09/07/12");
  EXPECT_EQ(LongTime(t, std::locale::classic()), "23:05:09");
}

TEST_F(ResultLog, UntestedRunLogsAbortAndNotApplicableCells) {
  // With no result set, the line reads Fail(Abort), and every untested cell, including Hz, holds
  // N/A. The Date and Time cells come from the fixture's wall clock.
  EndOfRunReport(*W);
  EXPECT_EQ(ReadFile(Daily()),
            std::string(kHeader305F) +
                "SN0001,Fail(Abort),N/A,A1,COM3,09/07/12,10:11:12,N/A,N/A,29,N/A,N/A,N/A,N/A,N/A,"
                "N/A,N/A,N/A,N/A,N/A,37\r\n");
}

// The header is written only when the file starts. The second report appends one CR LF-terminated
// line and leaves the first report's bytes unchanged.
TEST_F(ResultLog, FirstLineOfTheDayBringsTheHeaderSecondOnlyItsLine) {
  EndOfRunReport(*W);
  const std::string first = ReadFile(Daily());
  W->FResult = 1;
  Wall += 60;
  EndOfRunReport(*W);
  const std::string both = ReadFile(Daily());
  ASSERT_EQ(both.substr(0, first.size()), first);
  const std::string second = both.substr(first.size());
  EXPECT_EQ(second.find("SerialNo,"), std::string::npos);
  EXPECT_EQ(second.substr(0, 12), "SN0001,Pass,");
  EXPECT_EQ(second.substr(second.size() - 2), "\r\n");
}

TEST_F(ResultLog, PassingRunWithConfigurationItems) {
  TestResults& r = W->FResults;
  r.Version = {true, "Ostra_1.8,0000"};
  r.NmeaType = {true, "1,1,1,1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0*"};
  r.UpdateHz.Tested = true;
  r.UpdateHz.Rate = 2.5f;
  r.Reset = {true, "2"};
  r.Tcxo = {true, "0.52", "-1.3"};
  r.ColdTtff = {true, "31"};
  W->FResult = 1;
  EndOfRunReport(*W);
  const std::string line = LastLine(Daily());
  EXPECT_EQ(line,
            "SN0001,Pass,2.5,A1,COM3,09/07/12,10:11:12,N/A,\"Ostra_1.8,0000\",29,N/A,N/A,N/A,"
            "0.52,-1.3,N/A,N/A,31,2,\"1,1,1,1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0*\",37\r\n");
  EXPECT_EQ(Window.Picture, TVerdictPicture::Pass);
  EXPECT_EQ(Window.CaptionText, "COM 3 Ready");
}

// Each failed run appends five spaces and Fail(code) to the caption, and the line's Pass/Fail cell
// shows the same code.
TEST_F(ResultLog, FailingRunNamesItsCodeAndMarksTheCaption) {
  W->FResult = 0;
  W->FFailCode = "Version";
  W->FResults.Version = {true, "Ostra_1.7,0000"};
  EndOfRunReport(*W);
  EXPECT_EQ(LastLine(Daily()).substr(0, 22), "SN0001,Fail(Version),N");
  EXPECT_EQ(Window.Picture, TVerdictPicture::Fail);
  EXPECT_EQ(Window.CaptionText, "COM 3 Ready     Fail(Version)");
  W->FFailCode = "NMEA";
  EndOfRunReport(*W);  // a caption carries one mark per failed run
  EXPECT_EQ(Window.CaptionText, "COM 3 Ready     Fail(Version)     Fail(NMEA)");
}

// The Hz cell shows the numeric Rate, which is still 0, rather than the "Timeout(5)" text, and the
// unit fails as Abort because FResult was never set.
TEST_F(ResultLog, TimedOutUpdateRateLogsItsRateNotItsText) {
  W->FResults.UpdateHz.Tested = true;
  W->FResults.UpdateHz.Text = "Timeout(5)";
  EndOfRunReport(*W);
  EXPECT_EQ(LastLine(Daily()).substr(0, 21), "SN0001,Fail(Abort),0,");
}

// Commas in the Flash text become dashes instead of being quoted. A 600-character text is cut to
// 499, which keeps the line at 21 columns.
TEST_F(ResultLog, FlashCommasBecomeDashesAndLongTextIsCut) {
  W->FResults.Flash = {true, "MX25L,4Mbit,ok"};
  EndOfRunReport(*W);
  EXPECT_NE(LastLine(Daily()).find(",10:11:12,MX25L-4Mbit-ok,N/A,29,"), std::string::npos);

  W->FResults.Flash = {true, std::string(600, 'f')};
  EndOfRunReport(*W);
  const std::string line = LastLine(Daily());
  EXPECT_NE(line.find("," + std::string(499, 'f') + ",N/A,"), std::string::npos);
  EXPECT_EQ(line.find(std::string(500, 'f')), std::string::npos);
  EXPECT_EQ(Columns(line), 21);
}

// The serial number with a comma is quoted. Flash and Version are quoted and their quotes are
// doubled. The Reset text "3\n4" becomes 3\x0A4 without quotes, because after the escape no
// character is left that needs quoting.
TEST_F(ResultLog, ModuleTextsWithQuotesCommasOrBreaksKeepColumnsAndLines) {
  Window.SerialNo = "SN,7";
  W->FResults.Version = {true, "Ostra \"beta\""};
  W->FResults.NmeaType = {true, "1,\"2*"};
  W->FResults.Flash = {true, "line\r\nbreak \"q\""};
  W->FResults.Reset = {true, "3\n4"};
  EndOfRunReport(*W);
  const std::string all = ReadFile(Daily());
  const std::string line = all.substr(std::string(kHeader305F).size());
  // Line breaks inside a cell are shown as text: the file's lines are its
  // units, for every reader that splits at CR LF.
  EXPECT_EQ(line,
            "\"SN,7\",Fail(Abort),N/A,A1,COM3,09/07/12,10:11:12,\"line\\x0D\\x0Abreak \"\"q\"\"\","
            "\"Ostra \"\"beta\"\"\",29,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A,3\\x0A4,\"1,\"\"2*\",37\r\n");
}

// Text from outside the station in a cell: control bytes shown as text, and
// a formula a spreadsheet would run made inert by a leading quote, while
// ordinary text and the station's own negative numbers stay byte for byte.
TEST(CsvOutsideText, ControlsShownAndFormulasInert) {
  using namespace std::string_literals;
  // Each case gives a name for the trace, the text from the module or window, and the exact cell
  // text expected. Only a leading =, +, -, @ or tab gets the quote prefix, and leading blanks are
  // looked through to find it. A CR is escaped first, so "\r=1" starts with a backslash and gets
  // no prefix. Multi-byte direction and separator characters are escaped byte by byte.
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"ordinary version", "Ostra_1.8,0000", "Ostra_1.8,0000"},
      {"empty", "", ""},
      {"serial number", "SN0001", "SN0001"},
      {"quote inside", "SN'0042", "SN'0042"},
      {"equals later", "a=b", "a=b"},
      {"formula", "=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")"},
      {"plus", "+1+cmd|' /C calc'!A0", "'+1+cmd|' /C calc'!A0"},
      {"minus", "-2+3", "'-2+3"},
      {"at", "@SUM(A1)", "'@SUM(A1)"},
      {"tab", "\t=1", "'\t=1"},
      {"CR shown, not quoted", "\r=1", "\\x0D=1"},
      {"escape sequences", "V\x1B]2;x\x07\x1B[2J", "V\\x1B]2;x\\x07\\x1B[2J"},
      {"NUL", "a\0b"s, "a\\x00b"},
      {"blank before a formula", " =1+1", "' =1+1"},
      {"blanks before an at", "   @SUM(A1)", "'   @SUM(A1)"},
      {"blanks only", "  ", "  "},
      {"blank then text", " SN1", " SN1"},
      {"direction override", "SN\u202E1234", "SN\\xE2\\x80\\xAE1234"},
      {"line separator", "a\u2028b", "a\\xE2\\x80\\xA8b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CsvOutsideText(c.in), c.out);
  }
}

// Whole lines: an ordinary unit's line byte for byte as before, the same
// unit with hostile texts in every outside column, and the station's own
// negative measurements untouched in both.
TEST_F(ResultLog, HostileTextsAreInertAndAnOrdinaryLineIsUnchanged) {
  // The line is built directly from the labels, an all-bits offered set, fixed date and time
  // strings, and a total of 37, so the file layer plays no part in these checks.
  const ItemMask offered = 0xFFFFFFFF;
  TestResults& r = W->FResults;
  r.Version = {true, "Ostra_1.8,0000"};
  r.NmeaType = {true, "1,1,1,1,1,1,0*"};
  r.Flash = {true, "MX25L4006E"};
  r.Tcxo = {true, "-1.250", "0.029"};
  r.Cnr = {true, "43.0", "0.4"};
  r.Xtal = {true, "-3"};
  r.SerialId = {true, "C22013"};
  r.BtMac = {true, "00:1B:DC:00:00:01"};
  r.TestTimeInFlash = {true, "20121207"};
  r.SerialNoInFlash = {true, "SN0001"};
  r.DeviceNameInFlash = {true, "Ostra GPS"};
  r.CusRom = {true, "/rom/custom.bin"};
  W->FResult = 1;
  const std::string ordinary =
      "SN0001,Pass,N/A,A1,COM3,09/07/12,10:11:12,MX25L4006E,\"Ostra_1.8,0000\",29,N/A,N/A,N/A,-1.250,0.029,"
      "43.0,0.4,N/A,-3,N/A,N/A,N/A,C22013,00:1B:DC:00:00:01,20121207,N/A,\"1,1,1,1,1,1,0*\",N/A,SN0001,"
      "Ostra GPS,/rom/custom.bin,37\r\n";
  EXPECT_EQ(CsvLine(*W, ReadUnitLabels(Window), offered, "09/07/12", "10:11:12", 37), ordinary);

  Window.SerialNo = "=1+2";
  Window.Socket = "@A1";
  r.Version = {true, "\x1B]2;pwned\x07\x1B[2J"};
  r.NmeaType = {true, "-1,1*"};
  r.Flash = {true, "+MX25"};
  r.SerialId = {true, "=C220"};
  r.BtMac = {true, "-00:1B"};
  r.TestTimeInFlash = {true, "\t2012"};
  r.SerialNoInFlash = {true, "=cmd|' /C calc'!A0"};
  r.DeviceNameInFlash = {true, "Ostra\r\nGPS"};
  r.CusRom = {true, "@rom"};
  // Formula-like outside texts gain a leading quote, and NMEA gets it inside its quotes. Version
  // stays quoted with its escape bytes written as text. The CR LF in the device name becomes text
  // without quotes. The tab after the prefix is kept as a raw byte. The station's own Tcxo and
  // Xtal values such as -1.250 and -3 stay unprefixed.
  EXPECT_EQ(CsvLine(*W, ReadUnitLabels(Window), offered, "09/07/12", "10:11:12", 37),
            "'=1+2,Pass,N/A,'@A1,COM3,09/07/12,10:11:12,'+MX25,\"\\x1B]2;pwned\\x07\\x1B[2J\",29,N/A,N/A,N/A,"
            "-1.250,0.029,43.0,0.4,N/A,-3,N/A,N/A,N/A,'=C220,'-00:1B,'\t2012,N/A,\"'-1,1*\",N/A,"
            "'=cmd|' /C calc'!A0,Ostra\\x0D\\x0AGPS,'@rom,37\r\n");
}

TEST_F(ResultLog, PortNumberZeroLogsNotApplicable) {
  // Port 0 writes N/A in the ComPort cell, and an empty serial number leaves the first cell empty.
  Window.Port = 0;
  Window.SerialNo.clear();
  EndOfRunReport(*W);
  EXPECT_EQ(LastLine(Daily()).substr(0, 25), ",Fail(Abort),N/A,A1,N/A,0");
}

TEST_F(ResultLog, TotalTimeEqualsTheTakeLineAndClosesTheLog) {
  // The total is 1234 - 1000 = 234. It appears both as the line's last cell and in the Take line.
  // Afterwards FItemStart moves from 5 to the clock value 1234.
  W->FRunStart = 1000;
  SetClock(1234);
  W->FItemStart = 5;
  EndOfRunReport(*W);
  const std::string line = LastLine(Daily());
  EXPECT_EQ(line.substr(line.size() - 6), ",234\r\n");
  ASSERT_EQ(Window.Log.size(), 3u);
  EXPECT_EQ(Window.Log[0], "[Finish]");
  EXPECT_EQ(Window.Log[1], "     Take(234) secs to test.");
  EXPECT_EQ(Window.Log[2], std::string(48, '*'));
  EXPECT_EQ(W->FItemStart, 1234);
}

TEST_F(ResultLog, BackupEqualsTheDailyLogAfterEveryLine) {
  // Each of five reports must leave the backup byte-equal to the daily log. The wall clock is
  // moved each time, but all five still fall on the same day.
  for (int i = 0; i < 5; ++i) {
    W->FFailCode = "Unit" + std::to_string(i);
    Wall += 10;
    EndOfRunReport(*W);
    ASSERT_EQ(ReadFile(Backup()), ReadFile(Daily())) << "after line " << i;
  }
}

TEST_F(ResultLog, LostOrStaleBackupIsCopiedWholeAgain) {
  // A removed backup is copied whole again. A backup with a torn tail appended is replaced so that
  // it equals the daily log again, and no ".tmp" file may be left beside it.
  EndOfRunReport(*W);
  fs::remove(Backup());
  EndOfRunReport(*W);
  EXPECT_EQ(ReadFile(Backup()), ReadFile(Daily()));

  std::ofstream(Backup(), std::ios::binary | std::ios::app) << "torn,li";  // a crash mid-copy
  EndOfRunReport(*W);
  EXPECT_EQ(ReadFile(Backup()), ReadFile(Daily()));
  EXPECT_FALSE(fs::exists(Backup().string() + ".tmp"));
}

TEST_F(ResultLog, RunEndingAfterMidnightGoesIntoTheNewDaysFile) {
  // The file is chosen by the wall-clock date at the moment of the report. Each day's file
  // therefore starts with its own header and holds two lines. Each day also gets its own backup.
  Wall = Utc(2012, 9, 7, 23, 59, 59);
  EndOfRunReport(*W);
  Wall = Utc(2012, 9, 8, 0, 0, 1);
  EndOfRunReport(*W);
  const std::string before = ReadFile(Daily("2012.9.7"));
  const std::string after = ReadFile(Daily("2012.9.8"));
  EXPECT_EQ(before.substr(0, std::string(kHeader305F).size()), kHeader305F);
  EXPECT_EQ(after.substr(0, std::string(kHeader305F).size()), kHeader305F);
  EXPECT_NE(before.find(",09/07/12,23:59:59,"), std::string::npos);
  EXPECT_NE(after.find(",09/08/12,00:00:01,"), std::string::npos);
  EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 2);
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 2);
  EXPECT_EQ(ReadFile(Backup("2012.9.8")), after);
  EXPECT_EQ(ReadFile(Backup("2012.9.7")), before);
}

TEST_F(ResultLog, EmptyDailyLogLeftByACrashGetsItsHeader) {
  // A zero-length daily log is treated as new, so the report writes the header before the unit's
  // line.
  std::ofstream(Daily()).close();
  EndOfRunReport(*W);
  EXPECT_EQ(ReadFile(Daily()).substr(0, std::string(kHeader305F).size()), kHeader305F);
}

// A file that cannot be written: what reaches each file, what the port log
// and the station's error report say, and whether a passing unit still
// counts as passed. {daily} and {backup} stand for the two paths.
struct TBlockedCase {
  // The case name is used as the test's label. The error texts are in the order they reach the
  // port log, and they may hold the {daily} and {backup} placeholders.
  const char* name;
  bool blockDaily;      // a folder where the day's log should be
  bool blockBackup;     // a folder where the backup log should be
  bool blockBackupDir;  // a file where backup/ should be
  bool lineInDaily;
  bool lineInBackup;
  std::vector<std::string> errors;
  bool countsPassed;
};

// gtest prints the parameter by its name instead of dumping the struct's bytes.
void PrintTo(const TBlockedCase& c, std::ostream* os) { *os << c.name; }

class ResultLogBlocked : public ResultLog, public ::testing::WithParamInterface<TBlockedCase> {};

// Only the first occurrence of each placeholder is replaced. For example, "Cannot write test log
// {daily}: Is a directory" gets the fixture's daily path.
std::string Expand(std::string text, const std::string& daily, const std::string& backup) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{daily}", daily},
                                   {"{backup}", backup}}) {
    const auto at = text.find(key);
    if (at != std::string::npos) text.replace(at, key.size(), value);
  }
  return text;
}

TEST_P(ResultLogBlocked, NothingIsLostSilently) {
  const TBlockedCase& c = GetParam();
  // A directory at a file's path makes the write fail with the "Is a directory" text. A regular
  // file named backup makes creating the backup directory fail.
  if (c.blockDaily) fs::create_directories(Daily());
  if (c.blockBackupDir) std::ofstream(Dir / "backup") << "not a folder";
  if (c.blockBackup) fs::create_directories(Backup());
  std::vector<std::string> reported;
  Station.ReportError = [&reported](int port, const std::string& text) {
    reported.push_back("COM" + std::to_string(port) + ": " + text);
  };
  W->FResult = 1;
  EndOfRunReport(*W);

  const std::string unitLine =
      "SN0001,Pass,N/A,A1,COM3,09/07/12,10:11:12,N/A,N/A,29,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A,"
      "N/A,37\r\n";
  const std::string whole = std::string(kHeader305F) + unitLine;
  EXPECT_EQ(fs::is_regular_file(Daily()) ? ReadFile(Daily()) : "", c.lineInDaily ? whole : "");
  EXPECT_EQ(fs::is_regular_file(Backup()) ? ReadFile(Backup()) : "", c.lineInBackup ? whole : "");

  std::vector<std::string> expected, expectedReported;
  for (const std::string& e : c.errors) {
    expected.push_back(Expand(e, Daily().string(), Backup().string()));
    expectedReported.push_back("COM3: " + expected.back());
  }
  // The error lines must come before the three closing lines. Each error must also go to
  // ReportError, prefixed with the port, e.g. "COM3: ".
  expected.insert(expected.end(),
                  {"[Finish]", "     Take(37) secs to test.", std::string(48, '*')});
  EXPECT_EQ(Window.Log, expected);
  EXPECT_EQ(reported, expectedReported);

  // A passing unit still counts as passed only when its daily log took the line. A blocked backup
  // alone keeps the pass, while a blocked daily log turns it into Fail(Log).
  EXPECT_EQ(W->FResult.load(), c.countsPassed ? 1 : 0);
  EXPECT_EQ(Window.Picture, c.countsPassed ? TVerdictPicture::Pass : TVerdictPicture::Fail);
  EXPECT_EQ(Window.CaptionText, c.countsPassed ? "COM 3 Ready" : "COM 3 Ready     Fail(Log)");
  EXPECT_FALSE(fs::exists(Backup().string() + ".tmp"));
}

// When the daily log is blocked but the backup takes the line, the log names the backup as its
// only copy. When neither file takes it, the last error says the line is lost.
INSTANTIATE_TEST_SUITE_P(
    Files, ResultLogBlocked,
    ::testing::Values(
        TBlockedCase{"BothWritable", false, false, false, true, true, {}, true},
        TBlockedCase{"DailyUnwritable",
                     true, false, false, false, true,
                     {"Cannot write test log {daily}: Is a directory",
                      "The unit's line is in {backup} only."},
                     false},
        TBlockedCase{"BackupUnwritable",
                     false, true, false, true, false,
                     {"Cannot write backup log {backup}: Is a directory"},
                     true},
        TBlockedCase{"BackupDirUncreatable",
                     false, false, true, true, false,
                     {"Cannot create backup directory."},
                     true},
        TBlockedCase{"BothUnwritable",
                     true, true, false, false, false,
                     {"Cannot write test log {daily}: Is a directory",
                      "Cannot write backup log {backup}: Is a directory",
                      "The unit's line is lost."},
                     false},
        TBlockedCase{"DailyUnwritableAndBackupDirUncreatable",
                     true, false, true, false, false,
                     {"Cannot write test log {daily}: Is a directory",
                      "Cannot create backup directory.", "The unit's line is lost."},
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// The console counts a unit whose line could not be written as Fail(Log);
// its record says the same, as the station's fault, so a report neither
// passes it nor blames the module.
TEST_F(ResultLog, UnitWithoutItsLineIsRecordedAsFailedByTheStation) {
  fs::create_directories(Daily());
  fs::create_directories(Backup());
  W->FResult = 1;
  EndOfRunReport(*W);
  std::string error;
  // The store is opened read-only, so checking the record cannot alter it.
  TSqliteOptions readOnly;
  readOnly.ReadOnly = true;
  auto store = TSqliteRecordStore::Open(StationRecordsPath(Station), &error, readOnly);
  ASSERT_TRUE(store) << error;
  std::vector<TUnitRecord> recs;
  ASSERT_TRUE(store->ForEach({}, [&](const TUnitRecord& r) { recs.push_back(r); }, &error)) << error;
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_FALSE(recs[0].Passed);
  EXPECT_EQ(recs[0].FailCode, "Log");
  EXPECT_EQ(recs[0].StationFault, "test log");
}

TEST_F(ResultLog, FailedUnitWithoutItsLineKeepsItsOwnFailCode) {
  // A unit that had already failed keeps its own code, Version, instead of Log. Its line still
  // reaches the backup.
  fs::create_directories(Daily());
  W->FFailCode = "Version";
  EndOfRunReport(*W);
  EXPECT_EQ(W->FFailCode, "Version");
  EXPECT_EQ(Window.CaptionText, "COM 3 Ready     Fail(Version)");
  EXPECT_EQ(LastLine(Backup()).substr(0, 22), "SN0001,Fail(Version),N");
}

TEST_F(ResultLog, DailyLogWritableAgainTakesTheLinesOnlyTheBackupHeld) {
  // While the daily log is blocked, SN-A and SN-B go only to the backup. Once it is removed, the
  // report for SN-C restores the missing lines first and then appends its own. That gives four
  // newlines in order A, B, C, and FResult stays 1 because the daily log took SN-C's line.
  fs::create_directories(Daily());
  for (const char* sn : {"SN-A", "SN-B"}) {
    Window.SerialNo = sn;
    EndOfRunReport(*W);
  }
  fs::remove(Daily());
  Window.SerialNo = "SN-C";
  W->FResult = 1;
  EndOfRunReport(*W);
  EXPECT_EQ(W->FResult.load(), 1);
  const std::string daily = ReadFile(Daily());
  EXPECT_EQ(daily.substr(0, std::string(kHeader305F).size()), kHeader305F);
  EXPECT_EQ(std::count(daily.begin(), daily.end(), '\n'), 4);
  const auto a = daily.find("\r\nSN-A,Fail(Abort),");
  const auto b = daily.find("\r\nSN-B,Fail(Abort),");
  const auto c = daily.find("\r\nSN-C,Pass,");
  EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos &&
              a < b && b < c)
      << daily;
  EXPECT_EQ(ReadFile(Backup()), daily);
}

TEST_F(ResultLog, BackupWritableAgainIsCopiedWhole) {
  // The first report reaches only the daily log. After the block is removed, the next report
  // copies the whole daily log, header plus two lines, into the backup.
  fs::create_directories(Backup());
  EndOfRunReport(*W);
  fs::remove(Backup());
  EndOfRunReport(*W);
  const std::string daily = ReadFile(Daily());
  EXPECT_EQ(std::count(daily.begin(), daily.end(), '\n'), 3);
  EXPECT_EQ(ReadFile(Backup()), daily);
}

TEST_F(ResultLog, BackupHoldingLinesTheDailyLogLacksIsKeptAside) {
  // Each file gets a line the other lacks. The backup is then no copy of the daily log, so it is
  // moved to ".1" unchanged, and a fresh copy of the daily log takes its place.
  EndOfRunReport(*W);
  // The two files went separate ways (each missed a line the other took).
  std::ofstream(Backup(), std::ios::binary | std::ios::app) << "only,in,backup\r\n";
  std::ofstream(Daily(), std::ios::binary | std::ios::app) << "only,in,daily,longer\r\n";
  const std::string oldBackup = ReadFile(Backup());
  EndOfRunReport(*W);
  EXPECT_EQ(ReadFile(Backup()), ReadFile(Daily()));
  EXPECT_EQ(ReadFile(Backup().string() + ".1"), oldBackup);
  EXPECT_NE(std::find(Window.Log.begin(), Window.Log.end(),
                      "Backup log held lines the test log lacks; kept as " + Backup().string() +
                          ".1"),
            Window.Log.end());
}

// A bridge that runs each window call inline and checks that neither file
// changes while the window thread is busy with it.
class TFileWatchingBridge final : public IWindowBridge {
 public:
  // Synchronize runs each window call inline and compares the two file sizes before and after it.
  // A missing file reports the error value of file_size, so creating a file inside a call also
  // counts as a change. InWindowThread always reports false.
  TFileWatchingBridge(fs::path daily, fs::path backup)
      : FDaily(std::move(daily)), FBackup(std::move(backup)) {}
  void Synchronize(const std::function<void()>& fn) override {
    const auto before = Sizes();
    fn();
    ++Calls;
    if (Sizes() != before) ++CallsThatWroteFiles;
  }
  bool InWindowThread() const override { return false; }
  int Calls = 0;
  int CallsThatWroteFiles = 0;

 private:
  std::pair<std::uintmax_t, std::uintmax_t> Sizes() const {
    std::error_code ec1, ec2;
    return {fs::file_size(FDaily, ec1), fs::file_size(FBackup, ec2)};
  }
  fs::path FDaily, FBackup;
};

TEST_F(ResultLog, WindowThreadDoesNoFileWork) {
  TFileWatchingBridge bridge(Daily(), Backup());
  Station.Bridge = &bridge;
  // Two reports must make at least four window calls, and none of them may change either file. The
  // file writes therefore happen outside Synchronize, while both lines (three newlines in all)
  // still land in the daily log.
  EndOfRunReport(*W);
  EndOfRunReport(*W);
  Station.Bridge = nullptr;
  EXPECT_GE(bridge.Calls, 4);
  EXPECT_EQ(bridge.CallsThatWroteFiles, 0);
  const std::string daily = ReadFile(Daily());
  EXPECT_EQ(std::count(daily.begin(), daily.end(), '\n'), 3);
}

// Sixteen workers ending at once through a real window thread: every line
// whole, none lost, the backup a full copy, each window its closing lines.
TEST(ResultLogWorkers, SixteenUnitsEndingTogether) {
  setenv("LC_ALL", "C", 1);
  char tmpl[] = "/tmp/veltora-log-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  // The clock is fixed, so every line goes into one day's file. Each window has its own port and
  // serial number, so each unit's lines can be counted.
  constexpr int kWorkers = 16, kUnits = 4;
  TStationContext station;
  station.ProgramDir = dir.string();
  station.WallClock = [] { return Utc(2012, 9, 7, 10, 11, 12); };
  std::vector<std::unique_ptr<FakeWindow>> windows;
  std::vector<std::unique_ptr<TStationRecord>> records;
  for (int i = 0; i < kWorkers; ++i) {
    windows.push_back(std::make_unique<FakeWindow>());
    windows.back()->Port = i + 1;
    windows.back()->SerialNo = "SN" + std::to_string(i + 1);
    records.push_back(std::make_unique<TStationRecord>(station, *windows.back()));
  }
  {
    TDispatcher dispatcher;
    station.Bridge = &dispatcher;
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i)
      workers.emplace_back([&, i] {
        for (int u = 0; u < kUnits; ++u) {
          records[i]->FResult = 1;
          EndOfRunReport(*records[i]);
        }
      });
    for (auto& t : workers) t.join();
    // Stop runs only after every worker has joined, and the bridge is cleared before the
    // dispatcher goes out of scope.
    dispatcher.Stop();
    station.Bridge = nullptr;
  }
  const std::string daily = ReadFile(dir / "Test_Log_2012.9.7.csv");
  EXPECT_EQ(ReadFile(dir / "backup" / "BTest_Log_2012.9.7.csv"), daily);
  std::istringstream in(daily);
  std::string line;
  std::map<std::string, int> perUnit;
  int lines = 0;
  // getline splits at LF, so each line must still end in CR. The first line is the header. Every
  // other line must have 21 columns and is counted under its serial number.
  while (std::getline(in, line)) {
    ASSERT_EQ(line.back(), '\r');
    if (lines++ == 0) continue;
    EXPECT_EQ(Columns(line), 21) << line;
    ++perUnit[line.substr(0, line.find(','))];
  }
  // One header plus 16 × 4 = 64 unit lines. No line may be lost or split by concurrent appends.
  EXPECT_EQ(lines, 1 + kWorkers * kUnits);
  for (int i = 0; i < kWorkers; ++i) {
    EXPECT_EQ(perUnit["SN" + std::to_string(i + 1)], kUnits);
    EXPECT_EQ(std::count(windows[i]->Log.begin(), windows[i]->Log.end(), "[Finish]"), kUnits);
    EXPECT_EQ(records[i]->FResult.load(), 1);
  }
  fs::remove_all(dir);
}

TEST_F(ResultLog, IncrementalAndFullCopyBackupsAgree) {
  // AppendCsvLine returns the text it added, which must be non-empty on success. The header is
  // written only into an empty file. The incremental and full-copy backups must each equal the log
  // after every one of the 20 appends.
  const std::string d = (Dir / "d.csv").string();
  const std::string b1 = (Dir / "b1.csv").string();
  const std::string b2 = (Dir / "b2.csv").string();
  std::string header = "H\r\n";
  for (int i = 0; i < 20; ++i) {
    const std::string added = AppendCsvLine(d, header, "line" + std::to_string(i) + "\r\n");
    ASSERT_FALSE(added.empty());
    EXPECT_TRUE(UpdateBackup(d, b1, added, TBackupMode::Incremental, false));
    EXPECT_TRUE(UpdateBackup(d, b2, added, TBackupMode::FullCopy, false));
    ASSERT_EQ(ReadFile(b1), ReadFile(d));
    ASSERT_EQ(ReadFile(b2), ReadFile(d));
  }
  EXPECT_EQ(ReadFile(d).substr(0, 9), "H\r\nline0\r");
}

// --- the station's offered items decide the columns ---------------------

constexpr ItemMask kBluetoothLine = AvailableItems | itBTMac | itSerialNo | itTestingTime | itDeviceName;

// Every line of a file, CR LF cut off.
std::vector<std::string> Lines(const fs::path& p) {
  // Splits at LF and strips one trailing CR. The file's final CR LF ends the last line and adds no
  // empty element.
  std::vector<std::string> out;
  std::istringstream in(ReadFile(p));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

struct TOfferedColumnsCase {
  // Columns is the total count, including the fixed ones. Tail covers CTTFF through Total Time,
  // with N/A for every untested offered column and 37 for the total.
  std::string name;
  ItemMask Offered;
  std::string Optional;  // the header's labels between "CNR Sigma," and "Total Time"
  int Columns;
  std::string Tail;      // the end of an untested unit's line, from the CTTFF column on
};

void PrintTo(const TOfferedColumnsCase& c, std::ostream* os) { *os << c.name; }

class OfferedColumns : public ResultLog, public ::testing::WithParamInterface<TOfferedColumnsCase> {};

TEST_P(OfferedColumns, HeaderAndEveryLineFollowTheOfferedItems) {
  const TOfferedColumnsCase& c = GetParam();
  const std::string header =
      "SerialNo,Pass/Fail,Hz ,Socket,ComPort,Date,Time,Flash,f/w version,SVid,Acq Time,Bit Sync,"
      "Phase Error,TCXO Offset,TCXO Drift,CNR Mean, CNR Sigma," + c.Optional + "Total Time\r\n";
  // The header is the fixed prefix, the set's optional labels, and Total Time. Two reports follow,
  // so the file holds the header and two lines. The first of these is the untested unit whose tail
  // is compared.
  EXPECT_EQ(CsvHeader(c.Offered), header);
  EXPECT_EQ(Columns(header), c.Columns);

  Configure([&](TestSettings& s) { s.Offered_Items = c.Offered; });
  EndOfRunReport(*W);
  W->FResults.ColdTtff = {true, "31"};
  EndOfRunReport(*W);
  const std::string all = ReadFile(Daily());
  ASSERT_EQ(all.substr(0, header.size()), header);
  const std::vector<std::string> lines = Lines(Daily());
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) EXPECT_EQ(Columns(line), c.Columns) << line;
  // Offered items that were not tested show N/A in their columns.
  const std::string first = lines[1];
  EXPECT_EQ(first.substr(first.size() - c.Tail.size()), c.Tail) << first;
  EXPECT_EQ(ReadFile(Backup()), all);
}

// Some offered items add no column, and DeviceName can appear without BT_Mac. Columns are added
// per item, not per group.
INSTANTIATE_TEST_SUITE_P(
    Sets, OfferedColumns,
    ::testing::Values(
        TOfferedColumnsCase{"TodaysSet", 0x305F, "CTTFF,Reset,NMEA,", 21, ",N/A,N/A,N/A,37"},
        TOfferedColumnsCase{"BluetoothLine", kBluetoothLine,
                            "CTTFF,BT_Mac,Test Time in Flash,Reset,NMEA,SerialNo in Flash,DeviceName,", 25,
                            ",N/A,N/A,N/A,N/A,N/A,N/A,N/A,37"},
        TOfferedColumnsCase{"DeviceNameWithoutBtMac", AvailableItems | itDeviceName,
                            "CTTFF,Reset,NMEA,DeviceName,", 22, ",N/A,N/A,N/A,N/A,37"},
        TOfferedColumnsCase{"ReceiverChecks", AvailableItems | itChannel | itXTAL | itRTC | itHotStart,
                            "Channel,XTAL,RTC,CTTFF,HTTFF,Reset,NMEA,", 25, ",N/A,N/A,N/A,N/A,N/A,N/A,N/A,37"},
        TOfferedColumnsCase{"FlashChecksAndCustomRom",
                            AvailableItems | itSerialFlash | itLogger | itGIO | itCusROM,
                            "CTTFF,SerialID,Reset,NMEA,Logger,Custom ROM,", 24, ",N/A,N/A,N/A,N/A,N/A,N/A,37"},
        TOfferedColumnsCase{"ItemsWithoutAColumn", AvailableItems | itGIO | itSignalCurves | itEEPROM | itUpdateHz,
                            "CTTFF,Reset,NMEA,", 21, ",N/A,N/A,N/A,37"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ResultLog, OfferedItemResultsReachTheirColumns) {
  // In the Bluetooth set, after the fixed columns come CTTFF, BT_Mac, Test Time in Flash, Reset,
  // NMEA, SerialNo in Flash and DeviceName. NMEA was not tested and shows N/A. "2012/09/07 10:11"
  // starts with a digit and passes through unchanged.
  Configure([](TestSettings& s) { s.Offered_Items = kBluetoothLine; });
  TestResults& r = W->FResults;
  r.ColdTtff = {true, "31"};
  r.BtMac = {true, "0011223344AA"};
  r.TestTimeInFlash = {true, "2012/09/07 10:11"};
  r.Reset = {true, "2"};
  r.SerialNoInFlash = {true, "KV0007"};
  r.DeviceNameInFlash = {true, "KVZ-BT"};
  W->FResult = 1;
  EndOfRunReport(*W);
  const std::string line = LastLine(Daily());
  EXPECT_EQ(line.substr(line.find(",29,")),
            ",29,N/A,N/A,N/A,N/A,N/A,N/A,N/A,31,0011223344AA,2012/09/07 10:11,2,N/A,KV0007,KVZ-BT,37\r\n");
}

TEST(CsvNames, LaterPartsOfADayKeepTheDateAndGetANumber) {
  std::tm t{};
  t.tm_year = 112;
  t.tm_mon = 8;
  t.tm_mday = 7;
  // Part 1 has no suffix. Later parts of the same day append "-N" to both the daily and backup
  // names.
  EXPECT_EQ(CsvLogNames("/st", t, 1).Daily, "/st/Test_Log_2012.9.7.csv");
  EXPECT_EQ(CsvLogNames("/st", t, 2).Daily, "/st/Test_Log_2012.9.7-2.csv");
  EXPECT_EQ(CsvLogNames("/st", t, 2).Backup, "/st/backup/BTest_Log_2012.9.7-2.csv");
  EXPECT_EQ(CsvLogNames("/st", t, 12).Daily, "/st/Test_Log_2012.9.7-12.csv");
}

// The station restarted with other offered sets on one day: one entry per
// unit, each the set it ran with. Every file keeps one column count.
struct TRestartCase {
  // Units lists the offered set used for each report in order. Files lists, for each part, the set
  // whose header it must carry and how many unit lines it holds.
  std::string name;
  std::vector<ItemMask> Units;
  // Per file part (1 = Test_Log_2012.9.7.csv): its set and its unit lines.
  std::vector<std::pair<ItemMask, int>> Files;
};

void PrintTo(const TRestartCase& c, std::ostream* os) { *os << c.name; }

class SameDayRestart : public ResultLog, public ::testing::WithParamInterface<TRestartCase> {};

TEST_P(SameDayRestart, NoFileMixesColumnCounts) {
  const TRestartCase& c = GetParam();
  // Each unit is untested, so the code must be Abort. A Log code would mean its line failed to be
  // written.
  for (ItemMask set : c.Units) {
    Configure([set](TestSettings& s) { s.Offered_Items = set; });
    Wall += 60;
    EndOfRunReport(*W);
    ASSERT_EQ(W->FResult.load(), 0) << "every unit's line was written (Abort, not Log)";
    ASSERT_EQ(W->FFailCode, "Abort");
  }
  std::tm day{};
  day.tm_year = 112;
  day.tm_mon = 8;
  day.tm_mday = 7;
  int part = 0;
  // For each part, the header must be its set's header, every line must have the same column
  // count, and the backup must be byte-equal to the daily log.
  for (const auto& [set, units] : c.Files) {
    const TCsvLogNames n = CsvLogNames(Dir.string(), day, ++part);
    const std::vector<std::string> lines = Lines(n.Daily);
    ASSERT_EQ(lines.size(), 1u + units) << n.Daily;
    EXPECT_EQ(lines[0] + "\r\n", CsvHeader(set)) << n.Daily;
    for (const std::string& line : lines) EXPECT_EQ(Columns(line), Columns(CsvHeader(set))) << n.Daily;
    EXPECT_EQ(ReadFile(n.Backup), ReadFile(n.Daily)) << n.Backup;
  }
  EXPECT_FALSE(fs::exists(CsvLogNames(Dir.string(), day, part + 1).Daily));
  EXPECT_FALSE(fs::exists(CsvLogNames(Dir.string(), day, part + 1).Backup));
  // Nothing else was written: no kept-aside backups, no other files (the
  // unit-record database aside).
  int files = 0;
  // rfind with position 0 is a starts-with test, so files whose names begin "Veltora.db" are
  // skipped. Each part must account for exactly two files.
  for (const auto& e : fs::recursive_directory_iterator(Dir))
    files += e.is_regular_file() && e.path().filename().string().rfind("Veltora.db", 0) != 0;
  EXPECT_EQ(files, 2 * part);
}

// Returning to an earlier set reuses that set's part. A set whose header equals the current one
// shares its file rather than opening a new part.
INSTANTIATE_TEST_SUITE_P(
    Sets, SameDayRestart,
    ::testing::Values(
        TRestartCase{"SameSetAllDay", {0x305F, 0x305F}, {{0x305F, 2}}},
        TRestartCase{"BluetoothAfterToday", {0x305F, 0x305F, kBluetoothLine}, {{0x305F, 2}, {kBluetoothLine, 1}}},
        TRestartCase{"BackToTheFirstSetUsesItsFile",
                     {kBluetoothLine, 0x305F, kBluetoothLine, 0x305F},
                     {{kBluetoothLine, 2}, {0x305F, 2}}},
        TRestartCase{"ThreeSets",
                     {0x305F, kBluetoothLine, AvailableItems | itDeviceName, kBluetoothLine},
                     {{0x305F, 1}, {kBluetoothLine, 2}, {AvailableItems | itDeviceName, 1}}},
        TRestartCase{"SetWithoutNewColumnsSharesTheFile",
                     {0x305F, AvailableItems | itGIO | itSignalCurves},
                     {{0x305F, 2}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ResultLog, RemovedDailyLogIsRestoredOnlyIntoItsOwnSet) {
  // The first report writes the 21-column log and its backup. Removing the daily log leaves that
  // backup as the only copy.
  EndOfRunReport(*W);  // 21 columns
  fs::remove(Daily());
  Configure([](TestSettings& s) { s.Offered_Items = kBluetoothLine; });
  EndOfRunReport(*W);
  // The backup of the removed file has the other header: it stays as it was,
  // and the new set starts its own part.
  EXPECT_FALSE(fs::exists(Daily()));
  const std::vector<std::string> kept = Lines(Backup());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0] + "\r\n", kHeader305F);
  const std::vector<std::string> second = Lines(Daily("2012.9.7-2"));
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0] + "\r\n", CsvHeader(kBluetoothLine));
  // Back to the first set: its day's log is restored from its backup first.
  Configure([](TestSettings& s) { s.Offered_Items = AvailableItems; });
  // Back on the first set, the daily log is restored from its backup before this unit's line is
  // appended, giving a header plus two lines, with the backup equal to the log again.
  EndOfRunReport(*W);
  EXPECT_EQ(Lines(Daily()).size(), 3u);
  EXPECT_EQ(ReadFile(Backup()), ReadFile(Daily()));
}

TEST_F(ResultLog, ForeignFileUnderTheDaysNameIsLeftAlone) {
  // A file under the day's name without the expected header is not appended to or overwritten. The
  // unit's line starts part 2 with the 21-column header instead.
  std::ofstream(Daily(), std::ios::binary) << "notes of the night shift\r\n";
  EndOfRunReport(*W);
  EXPECT_EQ(ReadFile(Daily()), "notes of the night shift\r\n");
  const std::vector<std::string> second = Lines(Daily("2012.9.7-2"));
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0] + "\r\n", kHeader305F);
}

}  // namespace
}  // namespace veltora::testing
