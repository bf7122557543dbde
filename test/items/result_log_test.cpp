// The end-of-run report: CSV names, header and columns, the backup copy,
// the verdict display and the closing lines, across midnight too.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "item_fakes.h"
#include "items/result_log.h"

namespace veltora::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int Columns(const std::string& line) {
  int n = 1;
  for (char c : line) n += c == ',';
  return n;
}

// Seconds since the epoch of a UTC date and time (the tests run with TZ=UTC).
std::int64_t Utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<std::int64_t>(timegm(&t));
}

const char* const kHeader305F =
    "SerialNo,Pass/Fail,Hz ,Socket,ComPort,Date,Time,Flash,f/w version,SVid,Acq Time,Bit Sync,"
    "Phase Error,TCXO Offset,TCXO Drift,CNR Mean, CNR Sigma,CTTFF,Reset,NMEA,Total Time\r\n";

class ResultLog : public ItemFixture {
 protected:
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
  void TearDown() override { fs::remove_all(Dir); }

  fs::path Daily(const char* date = "2012.9.7") const {
    return Dir / (std::string("Test_Log_") + date + ".csv");
  }
  fs::path Backup(const char* date = "2012.9.7") const {
    return Dir / "backup" / (std::string("BTest_Log_") + date + ".csv");
  }
  // The unit's line as the last line of the daily log.
  std::string LastLine(const fs::path& p) {
    const std::string all = ReadFile(p);
    const auto end = all.rfind("\r\n");
    const auto start = all.rfind("\r\n", end - 1);
    return all.substr(start == std::string::npos ? 0 : start + 2, end + 2 - (start + 2));
  }

  fs::path Dir;
  std::int64_t Wall = 0;
};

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
}

TEST(CsvHeader, OfferedItemsOnlyGiveTwentyOneColumns) {
  EXPECT_EQ(CsvHeader(AvailableItems), kHeader305F);
  EXPECT_EQ(Columns(CsvHeader(0x305F)), 21);
}

TEST(CsvHeader, EveryOptionalColumnInItsPlace) {
  EXPECT_EQ(CsvHeader(0xFFFFFFFF),
            "SerialNo,Pass/Fail,Hz ,Socket,ComPort,Date,Time,Flash,f/w version,SVid,Acq Time,"
            "Bit Sync,Phase Error,TCXO Offset,TCXO Drift,CNR Mean, CNR Sigma,Channel,XTAL,RTC,"
            "CTTFF,HTTFF,SerialID,BT_Mac,Test Time in Flash,Reset,NMEA,Logger,SerialNo in Flash,"
            "DeviceName,Custom ROM,Total Time\r\n");
}

TEST(CsvField, OrdinaryTextsStayByteForByte) {
  for (const char* t : {"", "N/A", "Ostra 1.8", "12.5", "\xB5s \xE9t\xE9", "a;b", "'x'"})
    EXPECT_EQ(CsvField(t), t);
}

TEST(CsvField, CommaQuoteAndLineBreakAreQuoted) {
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
  EXPECT_EQ(ShortDate(t, std::locale::classic()), "09/07/12");
  EXPECT_EQ(LongTime(t, std::locale::classic()), "23:05:09");
}

TEST_F(ResultLog, UntestedRunLogsAbortAndNotApplicableCells) {
  EndOfRunReport(*W);
  EXPECT_EQ(ReadFile(Daily()),
            std::string(kHeader305F) +
                "SN0001,Fail(Abort),N/A,A1,COM3,09/07/12,10:11:12,N/A,N/A,29,N/A,N/A,N/A,N/A,N/A,"
                "N/A,N/A,N/A,N/A,N/A,37\r\n");
}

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

TEST_F(ResultLog, TimedOutUpdateRateLogsItsRateNotItsText) {
  W->FResults.UpdateHz.Tested = true;
  W->FResults.UpdateHz.Text = "Timeout(5)";
  EndOfRunReport(*W);
  EXPECT_EQ(LastLine(Daily()).substr(0, 21), "SN0001,Fail(Abort),0,");
}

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

TEST_F(ResultLog, ModuleTextsWithQuotesCommasOrBreaksKeepColumnsAndLines) {
  Window.SerialNo = "SN,7";
  W->FResults.Version = {true, "Ostra \"beta\""};
  W->FResults.NmeaType = {true, "1,\"2*"};
  W->FResults.Flash = {true, "line\r\nbreak \"q\""};
  W->FResults.Reset = {true, "3\n4"};
  EndOfRunReport(*W);
  const std::string all = ReadFile(Daily());
  const std::string line = all.substr(std::string(kHeader305F).size());
  EXPECT_EQ(line,
            "\"SN,7\",Fail(Abort),N/A,A1,COM3,09/07/12,10:11:12,\"line\r\nbreak \"\"q\"\"\","
            "\"Ostra \"\"beta\"\"\",29,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A,\"3\n4\",\"1,\"\"2*\",37\r\n");
}

TEST_F(ResultLog, PortNumberZeroLogsNotApplicable) {
  Window.Port = 0;
  Window.SerialNo.clear();
  EndOfRunReport(*W);
  EXPECT_EQ(LastLine(Daily()).substr(0, 25), ",Fail(Abort),N/A,A1,N/A,0");
}

TEST_F(ResultLog, TotalTimeEqualsTheTakeLineAndClosesTheLog) {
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
  for (int i = 0; i < 5; ++i) {
    W->FFailCode = "Unit" + std::to_string(i);
    Wall += 10;
    EndOfRunReport(*W);
    ASSERT_EQ(ReadFile(Backup()), ReadFile(Daily())) << "after line " << i;
  }
}

TEST_F(ResultLog, LostOrStaleBackupIsCopiedWholeAgain) {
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
  std::ofstream(Daily()).close();
  EndOfRunReport(*W);
  EXPECT_EQ(ReadFile(Daily()).substr(0, std::string(kHeader305F).size()), kHeader305F);
}

TEST_F(ResultLog, UnwritableDailyLogIsSkippedSilently) {
  fs::create_directories(Daily());  // cannot be opened as a file
  EXPECT_NO_THROW(EndOfRunReport(*W));
  EXPECT_EQ(Window.Picture, TVerdictPicture::Fail);
  ASSERT_EQ(Window.Log.size(), 3u);
  EXPECT_EQ(Window.Log[0], "[Finish]");
}

TEST_F(ResultLog, BackupFolderThatCannotBeMadeRaisesAfterTheLineIsSafe) {
  std::ofstream(Dir / "backup") << "not a folder";
  try {
    EndOfRunReport(*W);
    FAIL() << "no error raised";
  } catch (const TBackupDirError& e) {
    EXPECT_STREQ(e.what(), "Cannot create backup directory.");
  }
  EXPECT_EQ(Columns(LastLine(Daily())), 21);
  EXPECT_EQ(Window.Picture, TVerdictPicture::Fail);
  EXPECT_EQ(Window.Log.size(), 3u);
}

TEST_F(ResultLog, IncrementalAndFullCopyBackupsAgree) {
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

}  // namespace
}  // namespace veltora::testing
