// The line database against a real PostgreSQL (a throw-away cluster per
// test program): numbers from the ranges, never twice, their gaps, the
// database going away, unit records sent once, and the allocation seam of
// the product-data items.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "app/report_main.h"
#include "config/temp_dir.h"
#include "station/station_context.h"
#include "items/product_data.h"
#include "line/line_aggregates.h"
#include "line/line_conninfo.h"
#include "line/line_database.h"
#include "line/line_forwarder.h"
#include "line/line_tls.h"
#include "line/pg_cluster.h"
#include "line/read_only_role.h"
#include "product/unit_numbers.h"
#include "records/memory_aggregates.h"
#include "records/record_store.h"

namespace veltora::line {
namespace {

using veltora::testing::TPgCluster;
using veltora::testing::TTempDir;

struct TToolRun {
  int Status = -1;
  std::string Out, Err;
};

// `veltora line <args>` as the program runs it.
TToolRun LineTool(std::vector<std::string> args) {
  args.insert(args.begin(), {"veltora", "line"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  TToolRun run;
  run.Status = LineToolMain(static_cast<int>(argv.size()), argv.data(), 2);
  std::fflush(stdout);
  std::fflush(stderr);
  run.Out = ::testing::internal::GetCapturedStdout();
  run.Err = ::testing::internal::GetCapturedStderr();
  return run;
}

// --- the connection string is never shown with its password -------------------

struct TMaskCase {
  std::string name;
  std::string conninfo;
  std::string masked;  // what is shown
  std::string secret;  // what never is
};

// Every host is a socket folder that does not exist: `veltora line check`
// fails at once and shows the string as masked.
const TMaskCase kMaskCases[] = {
    {"KeyValuesWithoutPassword", "user=st dbname=line host=/nowhere", "host=/nowhere dbname=line user=st", ""},
    {"KeyValuePassword", "host=/nowhere password=s3cret dbname=line", "host=/nowhere dbname=line password=*****",
     "s3cret"},
    // libpq refuses it (and its complaint quotes "horse"): no part is shown.
    {"UnquotedPasswordWithBlanks", "password=correct horse battery host=/nowhere", kConnInfoUnparsable, "horse"},
    {"QuotedPasswordWithBlanks", "password='correct horse battery' host=/nowhere",
     "host=/nowhere password=*****", "horse"},
    {"QuotedPasswordWithEscapes", "password = 'it\\'s s3cret' user='a b' host=/nowhere",
     "host=/nowhere user='a b' password=*****", "s3cret"},
    {"UriUserPassword", "postgresql://st:s3cret@%2Fnowhere:5432/line",
     "host=/nowhere port=5432 dbname=line user=st password=*****", "s3cret"},
    {"UriQuestionMarkInPassword", "postgresql://st:pa?s3cret@%2Fnowhere/line",
     "host=/nowhere dbname=line user=st password=*****", "s3cret"},
    {"UriQueryPassword", "postgres://%2Fnowhere/line?user=st&password=s3cret&sslmode=require",
     "host=/nowhere dbname=line user=st sslmode=require password=*****", "s3cret"},
    {"UriPercentEncodedKey", "postgresql://%2Fnowhere/line?pass%77ord=s3cret",
     "host=/nowhere dbname=line password=*****", "s3cret"},
    {"UriPercentEncodedPassword", "postgresql://st:s%33cret@%2Fnowhere/line",
     "host=/nowhere dbname=line user=st password=*****", "s3cret"},
    {"UriWithoutPassword", "postgresql://st@%2Fnowhere/line", "host=/nowhere dbname=line user=st", ""},
    {"UnterminatedQuote", "host='/nowhere password=s3cret", kConnInfoUnparsable, "s3cret"},
    {"LastPasswordWins", "password=f1rst password=s3cret host=/nowhere", "host=/nowhere password=*****", "s3cret"},
    {"KeyPassword", "sslpassword=s3cret sslkey=/k host=/nowhere", "host=/nowhere sslkey=/k sslpassword=*****",
     "s3cret"},
    {"DbnameThatIsAConnectionString", "dbname='postgresql://u:s3cret@h/x' host=/nowhere",
     "host=/nowhere dbname='host=h dbname=x user=u password=*****'", "s3cret"},
    {"ControlBytes", "host=/nowhere application_name='a\x1b]2;x\x07" "b'", "host=/nowhere application_name=a?]2;x?b",
     "\x1b"},
};

class MaskedConnInfoTest : public ::testing::TestWithParam<TMaskCase> {};

TEST_P(MaskedConnInfoTest, ShowsWhatLibpqParsedWithoutThePassword) {
  const TMaskCase& c = GetParam();
  const std::string shown = MaskedConnInfo(c.conninfo);
  EXPECT_EQ(shown, c.masked);
  if (!c.secret.empty()) {
    EXPECT_EQ(shown.find(c.secret), std::string::npos) << shown;
  }
}

// The checked-by path: what `veltora line check --db` prints when the
// database cannot be reached.
TEST_P(MaskedConnInfoTest, LineCheckShowsTheMaskedString) {
  const TMaskCase& c = GetParam();
  const TToolRun check = LineTool({"check", "--db", c.conninfo});
  const std::string out = check.Out + check.Err;
  EXPECT_EQ(check.Status, 1) << out;
  EXPECT_EQ(out.rfind("veltora line: line database " + c.masked + ": ", 0), 0u) << out;
  if (!c.secret.empty()) {
    EXPECT_EQ(out.find(c.secret), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, MaskedConnInfoTest, ::testing::ValuesIn(kMaskCases),
                         [](const auto& info) { return info.param.name; });

TEST(MaskedConnInfo, AnEmptyStringIsLibpqsDefaults) {
  EXPECT_EQ(MaskedConnInfo(""), "(no options: libpq's defaults)");
}

// --- against the cluster ----------------------------------------------------------

class LineDatabaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FCluster = new TPgCluster;
    std::string error;
    FStarted = FCluster->Start(&error);
    FStartError = error;
  }
  static void TearDownTestSuite() {
    FCluster->Stop();
    delete FCluster;
  }
  void SetUp() override {
    ASSERT_TRUE(FStarted) << FStartError;
    // Every test starts from an empty database with the schema.
    ASSERT_EQ(Cluster().Sql("DROP TABLE IF EXISTS veltora_line_schema, veltora_ranges, veltora_allocations,"
                            " veltora_gaps, veltora_unit_measures, veltora_unit_values, veltora_unit_items, veltora_units,"
                            " veltora_numbers CASCADE"),
              "");
    TLineDatabase admin(Conn(), "admin");
    std::string error;
    ASSERT_TRUE(admin.InitSchema(&error)) << error;
  }
  static TPgCluster& Cluster() { return *FCluster; }
  static const std::string& Conn() { return FCluster->ConnInfo(); }

  static void InitMac(std::int64_t first, std::int64_t last) {
    TRangeSpec r;
    r.Kind = TKind::Mac;
    r.First = first;
    r.Last = last;
    TLineDatabase admin(Conn(), "admin");
    std::string error;
    ASSERT_TRUE(admin.InitRange(r, &error)) << error;
  }
  static void InitSerial(const std::string& prefix, int digits, bool hex, std::int64_t first,
                         std::int64_t last, const std::string& postfix = "") {
    TRangeSpec r;
    r.Kind = TKind::Serial;
    r.Prefix = prefix;
    r.Postfix = postfix;
    r.DigitCount = digits;
    r.Hex = hex;
    r.First = first;
    r.Last = last;
    TLineDatabase admin(Conn(), "admin");
    std::string error;
    ASSERT_TRUE(admin.InitRange(r, &error)) << error;
  }
  static TKindReport Report(TKind kind) {
    TLineDatabase admin(Conn(), "admin");
    TKindReport r;
    std::string error;
    EXPECT_TRUE(admin.Report(kind, r, &error)) << error;
    return r;
  }

  static TPgCluster* FCluster;
  static bool FStarted;
  static std::string FStartError;
};

TPgCluster* LineDatabaseTest::FCluster = nullptr;
bool LineDatabaseTest::FStarted = false;
std::string LineDatabaseTest::FStartError;

// The throw-away cluster is its owner's alone: another local user can
// neither reach its socket nor log in as any role (before, any user became
// superuser and could run shell commands as the server).
TEST_F(LineDatabaseTest, AnotherLocalUserCannotConnectToTheScratchCluster) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(std::system("runuser -u nobody -- psql --version >/dev/null 2>&1"), 0) << "no psql for user nobody";
  for (const std::string role : {"veltora", "postgres", "nobody"}) {
    const std::string cmd = "runuser -u nobody -- psql 'host=" + Cluster().Dir() + " user=" + role +
                            " dbname=veltora' -qAtX -c 'SELECT 1' >/dev/null 2>&1";
    EXPECT_NE(std::system(cmd.c_str()), 0) << role;
  }
  // The owner still can, with the connection string it was given.
  EXPECT_EQ(Cluster().Value("SELECT 1"), "1");
}

TEST_F(LineDatabaseTest, MacsFollowTheRangeAndStopAtItsEnd) {
  InitMac(0x00025B00FFFE, 0x00025B010000);  // the lower 24 bits carry into the upper ones
  TLineDatabase db(Conn(), "st1");
  std::vector<std::string> texts;
  for (int i = 0; i < 3; ++i) {
    const TTake t = db.Take(TKind::Mac, 1);
    ASSERT_EQ(t.Status, TTakeStatus::Ok) << t.Error;
    texts.push_back(t.Text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"00:02:5B:00:FF:FE", "00:02:5B:00:FF:FF", "00:02:5B:01:00:00"}));
  const TTake over = db.Take(TKind::Mac, 1);
  EXPECT_EQ(over.Status, TTakeStatus::Exhausted);
  EXPECT_NE(over.Error.find("used up"), std::string::npos) << over.Error;
}

TEST_F(LineDatabaseTest, SerialNumbersAreRenderedFromTheRange) {
  InitSerial("SN", 4, true, 0xFFE, 0xFFFF, "-A");
  TLineDatabase db(Conn(), "st1");
  const TTake a = db.Take(TKind::Serial, 2);
  const TTake b = db.Take(TKind::Serial, 3);
  ASSERT_EQ(a.Status, TTakeStatus::Ok) << a.Error;
  ASSERT_EQ(b.Status, TTakeStatus::Ok) << b.Error;
  EXPECT_EQ(a.Text, "SN0ffe-A");
  EXPECT_EQ(a.Digits, "0ffe");
  EXPECT_EQ(b.Text, "SN0fff-A");
}

TEST_F(LineDatabaseTest, NoRangeSaysHowToSetOneUp) {
  TLineDatabase db(Conn(), "st1");
  const TTake t = db.Take(TKind::Serial, 1);
  EXPECT_EQ(t.Status, TTakeStatus::NoRange);
  EXPECT_NE(t.Error.find("veltora line init"), std::string::npos) << t.Error;
}

TEST_F(LineDatabaseTest, ReInitNeverMovesTheNextValueBack) {
  InitMac(100, 1000);
  TLineDatabase db(Conn(), "st1");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(db.Take(TKind::Mac, 1).Status, TTakeStatus::Ok);
  InitMac(100, 2000);  // a wider range, same start
  const TTake t = db.Take(TKind::Mac, 1);
  ASSERT_EQ(t.Status, TTakeStatus::Ok) << t.Error;
  EXPECT_EQ(t.Value, 105);
  EXPECT_EQ(Report(TKind::Mac).Last, 2000);
}

TEST_F(LineDatabaseTest, TwoStationsOfManyWorkersNeverShareANumber) {
  InitMac(0x00025B000000, 0x00025BFFFFFF);
  InitSerial("LN", 6, false, 0, 999999);
  constexpr int kWorkers = 8, kTakes = 25;
  // Two stations: two connections, as two station processes have.
  TLineDatabase a(Conn(), "stA"), b(Conn(), "stB");
  std::vector<std::vector<std::int64_t>> macs(2 * kWorkers), serials(2 * kWorkers);
  std::vector<std::thread> workers;
  for (int w = 0; w < 2 * kWorkers; ++w) {
    workers.emplace_back([&, w] {
      TLineDatabase& db = w < kWorkers ? a : b;
      for (int i = 0; i < kTakes; ++i) {
        const TTake m = db.Take(TKind::Mac, w + 1);
        const TTake s = db.Take(TKind::Serial, w + 1);
        if (m.Status == TTakeStatus::Ok) macs[w].push_back(m.Value);
        if (s.Status == TTakeStatus::Ok) serials[w].push_back(s.Value);
        // Every other number is written; the rest stay pending and become
        // gaps at the slot's next take.
        if (i % 2 == 0) {
          db.Confirm(TKind::Mac, w + 1, m.Text, nullptr);
          db.Confirm(TKind::Serial, w + 1, s.Text, nullptr);
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  for (const auto* all : {&macs, &serials}) {
    std::set<std::int64_t> distinct;
    std::size_t count = 0;
    for (const auto& v : *all) {
      count += v.size();
      distinct.insert(v.begin(), v.end());
    }
    EXPECT_EQ(count, static_cast<std::size_t>(2 * kWorkers * kTakes));
    EXPECT_EQ(distinct.size(), count);
  }
  a.GiveUpPending("not written");
  b.GiveUpPending("not written");
  for (TKind kind : {TKind::Mac, TKind::Serial}) {
    TKindReport r = Report(kind);
    EXPECT_EQ(r.Taken, 2 * kWorkers * kTakes);
    EXPECT_EQ(r.Missing, 0);
    EXPECT_EQ(r.Unconfirmed, 0);
    EXPECT_EQ(r.ConfirmedGaps, 0);
    EXPECT_EQ(r.Confirmed, 2 * kWorkers * ((kTakes + 1) / 2));
    EXPECT_EQ(r.Confirmed + r.Gaps["not written"], r.Taken);
  }
}

TEST_F(LineDatabaseTest, ANumberTheSlotWentOnWithoutIsAGap) {
  InitSerial("SN", 4, false, 0, 9999);
  TLineDatabase db(Conn(), "st1");
  const TTake first = db.Take(TKind::Serial, 4);
  const TTake second = db.Take(TKind::Serial, 4);  // a re-send takes the next
  std::string error;
  EXPECT_FALSE(db.Confirm(TKind::Serial, 4, first.Text, &error)) << "the first one is no longer pending";
  EXPECT_FALSE(db.Confirm(TKind::Serial, 5, second.Text, &error)) << "another slot's number";
  EXPECT_TRUE(db.Confirm(TKind::Serial, 4, second.Text, &error)) << error;
  const TTake third = db.Take(TKind::Serial, 4);
  EXPECT_TRUE(db.GiveUp(TKind::Serial, 4, third.Text, "not written", &error)) << error;
  TKindReport r = Report(TKind::Serial);
  EXPECT_EQ(r.Taken, 3);
  EXPECT_EQ(r.Confirmed, 1);
  EXPECT_EQ(r.Gaps["not written"], 2);
  EXPECT_EQ(r.Unconfirmed, 0);
}

// A number put on record as written went to its module: when the unit then
// fails and the slot goes on, its gap says so.
TEST_F(LineDatabaseTest, AGapOfANumberTheModuleReceivedSaysWrittenUnitFailed) {
  InitMac(100, 200);
  TLineDatabase db(Conn(), "st1");
  const TTake sent = db.Take(TKind::Mac, 3);
  ASSERT_EQ(sent.Status, TTakeStatus::Ok) << sent.Error;
  TNumberUse use;
  use.Kind = TNumberKind::Mac;
  use.Text = sent.Text;
  use.Port = 3;
  use.Unit = "unit-1";
  ASSERT_EQ(db.RecordNumber(use, false).Verdict, TLedgerVerdict::Recorded);
  ASSERT_EQ(db.Take(TKind::Mac, 3).Status, TTakeStatus::Ok);  // never sent
  ASSERT_EQ(db.Take(TKind::Mac, 3).Status, TTakeStatus::Ok);
  TKindReport r = Report(TKind::Mac);
  EXPECT_EQ(r.Gaps[kWrittenUnitFailed], 1);
  EXPECT_EQ(r.Gaps["not written"], 1);
}

TEST_F(LineDatabaseTest, AStationClosedWithPendingNumbersRecordsThemAsGaps) {
  InitMac(1000, 2000);
  {
    auto db = LineDatabaseFor(Conn(), "st1");
    ASSERT_EQ(db->Take(TKind::Mac, 1).Status, TTakeStatus::Ok);
    ASSERT_EQ(db->Take(TKind::Mac, 2).Status, TTakeStatus::Ok);
  }
  CloseLineDatabases();
  TKindReport r = Report(TKind::Mac);
  EXPECT_EQ(r.Gaps["station closed before the module confirmed it"], 2);
  EXPECT_EQ(r.Unconfirmed, 0);
}

TEST_F(LineDatabaseTest, UnconfirmedNumbersAreListedAndCanBeSettledAsGaps) {
  InitMac(1000, 2000);
  TLineDatabase db(Conn(), "st1");
  ASSERT_EQ(db.Take(TKind::Mac, 1).Status, TTakeStatus::Ok);
  // A station that died never says what became of its number.
  ASSERT_EQ(Cluster().Sql("UPDATE veltora_allocations SET station = 'dead'"), "");
  EXPECT_EQ(Report(TKind::Mac).Unconfirmed, 1);
  TLineDatabase admin(Conn(), "admin");
  std::int64_t settled = 0;
  std::string error;
  ASSERT_TRUE(admin.SettleUnconfirmed(TKind::Mac, &settled, &error)) << error;
  EXPECT_EQ(settled, 1);
  TKindReport r = Report(TKind::Mac);
  EXPECT_EQ(r.Unconfirmed, 0);
  EXPECT_EQ(r.Gaps["unconfirmed"], 1);
}

TEST_F(LineDatabaseTest, ADatabaseAwayRefusesAndNothingIsReusedWhenItIsBack) {
  InitMac(5000, 6000);
  TLineDatabase db(Conn(), "st1");
  const TTake before = db.Take(TKind::Mac, 1);
  ASSERT_EQ(before.Status, TTakeStatus::Ok) << before.Error;
  ASSERT_TRUE(Cluster().Down());
  // The module took the number while the database was away: told later.
  EXPECT_FALSE(db.Confirm(TKind::Mac, 1, before.Text, nullptr));
  const TTake away = db.Take(TKind::Mac, 1);
  EXPECT_EQ(away.Status, TTakeStatus::Unreachable);
  EXPECT_FALSE(away.Error.empty());
  ASSERT_TRUE(Cluster().Up());
  const TTake after = db.Take(TKind::Mac, 1);
  ASSERT_EQ(after.Status, TTakeStatus::Ok) << after.Error;
  EXPECT_EQ(after.Value, before.Value + 1);
  TKindReport r = Report(TKind::Mac);
  EXPECT_EQ(r.Confirmed, 1);
  EXPECT_EQ(r.Taken, 2);
}

// --- unit records ------------------------------------------------------------------

TUnitRecord Unit(const std::string& serial, int items) {
  TUnitRecord u;
  u.Station = "st1";
  u.StationId = "/line/st1";
  u.Port = 3;
  u.SerialNo = serial;
  u.Mac = "00:02:5B:00:00:01";
  u.StartEpoch = 1765590000;
  u.EndEpoch = 1765590042;
  u.Day = "2025-12-13";
  u.TotalSeconds = 42;
  u.Passed = items > 0;
  for (int i = 0; i < items; ++i) {
    TItemRecord item;
    item.Item = "Item" + std::to_string(i);
    item.Result = TItemOutcome::Pass;
    item.ElapsedSeconds = 1.5 * i;
    item.Values.push_back({"cnr_mean", 41.25, "41.25"});
    item.Values.push_back({"text", std::nullopt, "Timeout(30)"});
    u.Items.push_back(item);
  }
  return u;
}

TEST_F(LineDatabaseTest, UnitRecordsSentAgainAreKeptOnce) {
  TLineDatabase db(Conn(), "st1");
  std::vector<TUnitRecord> batch;
  for (int i = 0; i < 3; ++i) {
    batch.push_back(Unit("SN" + std::to_string(i), i));
    batch.back().RecordId = NewRecordId();
  }
  std::size_t added = 0;
  std::string error;
  ASSERT_TRUE(db.SendUnits(batch, &added, &error)) << error;
  EXPECT_EQ(added, 3u);
  ASSERT_TRUE(db.SendUnits(batch, &added, &error)) << error;  // as after a crash before the "sent" mark
  EXPECT_EQ(added, 0u);
  EXPECT_EQ(Cluster().Value("SELECT count(*) FROM veltora_units"), "3");
  EXPECT_EQ(Cluster().Value("SELECT count(*) FROM veltora_unit_items"), "3");
  EXPECT_EQ(Cluster().Value("SELECT count(*) FROM veltora_unit_values WHERE number IS NULL"), "3");
  EXPECT_EQ(Cluster().Value("SELECT extract(epoch FROM end_at)::bigint FROM veltora_units LIMIT 1"), "1765590042");
}

// --- the line's report reads every station's records --------------------------

TEST_F(LineDatabaseTest, RecordsReadBackAsTheyWereSentOldestFirst) {
  TUnitRecord pass = Unit("SN1", 2), fail = Unit("SN2", 1), stopped = Unit("SN3", 0);
  pass.EndEpoch = 1765590100;
  fail.EndEpoch = 1765590050;  // ended first: read first
  fail.Passed = false;
  fail.FailCode = "CNR";
  fail.Items[0].Result = TItemOutcome::Fail;
  stopped.Station = "st2";
  stopped.StartEpoch = 0;  // never began: no start time
  stopped.EndEpoch = 1765590200;
  stopped.FailCode = "Abort";
  stopped.Stopped = true;
  std::vector<TUnitRecord> sent = {pass, fail, stopped};
  for (TUnitRecord& u : sent) u.RecordId = NewRecordId();
  TLineDatabase st1(Conn(), "st1"), st2(Conn(), "st2");
  std::string error;
  ASSERT_TRUE(st1.SendUnits({sent[0], sent[1]}, nullptr, &error)) << error;
  ASSERT_TRUE(st2.SendUnits({sent[2]}, nullptr, &error)) << error;

  std::vector<TUnitRecord> read;
  TLineDatabase reader(Conn(), "report");
  ASSERT_TRUE(reader.ForEachUnit(0, 0, [&](const TUnitRecord& u) { read.push_back(u); }, &error)) << error;
  ASSERT_EQ(read.size(), 3u);
  const TUnitRecord* expected[] = {&sent[1], &sent[0], &sent[2]};
  for (std::size_t i = 0; i < read.size(); ++i) {
    const TUnitRecord& a = read[i];
    const TUnitRecord& b = *expected[i];
    SCOPED_TRACE(b.SerialNo);
    EXPECT_EQ(a.RecordId, b.RecordId);
    EXPECT_EQ(a.Station, b.Station);
    EXPECT_EQ(a.StationId, b.StationId);
    EXPECT_EQ(a.Port, b.Port);
    EXPECT_EQ(a.SerialNo, b.SerialNo);
    EXPECT_EQ(a.Mac, b.Mac);
    EXPECT_EQ(a.StartEpoch, b.StartEpoch);
    EXPECT_EQ(a.EndEpoch, b.EndEpoch);
    EXPECT_EQ(a.Day, b.Day);
    EXPECT_EQ(a.TotalSeconds, b.TotalSeconds);
    EXPECT_EQ(a.Passed, b.Passed);
    EXPECT_EQ(a.FailCode, b.FailCode);
    EXPECT_EQ(a.Stopped, b.Stopped);
    ASSERT_EQ(a.Items.size(), b.Items.size());
    for (std::size_t k = 0; k < a.Items.size(); ++k) {
      EXPECT_EQ(a.Items[k].Item, b.Items[k].Item);
      EXPECT_EQ(a.Items[k].Result, b.Items[k].Result);
      EXPECT_EQ(a.Items[k].ElapsedSeconds, b.Items[k].ElapsedSeconds);
      ASSERT_EQ(a.Items[k].Values.size(), b.Items[k].Values.size());
      for (std::size_t v = 0; v < a.Items[k].Values.size(); ++v) {
        EXPECT_EQ(a.Items[k].Values[v].Name, b.Items[k].Values[v].Name);
        EXPECT_EQ(a.Items[k].Values[v].Number, b.Items[k].Values[v].Number);
        EXPECT_EQ(a.Items[k].Values[v].Text, b.Items[k].Values[v].Text);
      }
    }
  }

  // [from, to) by the end time
  std::vector<std::string> serials;
  ASSERT_TRUE(reader.ForEachUnit(1765590050 + 1, 1765590200, [&](const TUnitRecord& u) { serials.push_back(u.SerialNo); },
                                 &error))
      << error;
  EXPECT_EQ(serials, std::vector<std::string>{"SN1"});
}

TEST_F(LineDatabaseTest, TheReportReadsTheLineNamedInTheSettings) {
  TUnitRecord a = Unit("SN1", 1), b = Unit("SN2", 1), c = Unit("SN3", 0);
  b.Station = "st2";
  b.Passed = false;
  b.FailCode = "CNR";
  c.Station = "st2";
  c.FailCode = "Abort";
  c.Stopped = true;
  std::vector<TUnitRecord> units = {a, b, c};
  for (TUnitRecord& u : units) u.RecordId = NewRecordId();
  std::string error;
  ASSERT_TRUE(TLineDatabase(Conn(), "st1").SendUnits(units, nullptr, &error)) << error;

  TTempDir dir;
  auto run = [&](const std::string& ini, std::string* errText) {
    std::ofstream(dir.Path("Veltora.ini")) << ini;
    std::vector<std::string> args = {"veltora", "report", "--dir", dir.Path(""), "--line"};
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int rc = veltora::ReportMain(static_cast<int>(argv.size()), argv.data(), 2, out, err);
    auto slurp = [](std::FILE* f) {
      std::string s;
      std::rewind(f);
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
      std::fclose(f);
      return s;
    };
    *errText = slurp(err);
    return std::make_pair(rc, slurp(out));
  };
  std::string err;
  const auto [rc, text] = run("[System]\nLine_Database=" + Conn() + "\n", &err);
  ASSERT_EQ(rc, 0) << err;
  EXPECT_NE(text.find("Units 3, passed 1, failed 1, stopped 1, yield 50.0%"), std::string::npos) << text;
  EXPECT_NE(text.find("st1"), std::string::npos) << text;
  EXPECT_NE(text.find("st2"), std::string::npos) << text;

  const auto [rcNone, textNone] = run("[System]\n", &err);
  EXPECT_EQ(rcNone, 1);
  EXPECT_NE(err.find("names no line database"), std::string::npos) << err;

  // Unreachable: the error never shows the password.
  const auto [rcAway, textAway] =
      run("[System]\nLine_Database=host=" + dir.Path("nowhere") + " password=s3cret-pw\n", &err);
  EXPECT_EQ(rcAway, 1);
  EXPECT_EQ(err.find("s3cret-pw"), std::string::npos) << err;
  EXPECT_EQ(textAway.find("s3cret-pw"), std::string::npos) << textAway;
}

TEST_F(LineDatabaseTest, StrayBytesFromAModuleDoNotHoldRecordsBack) {
  TLineDatabase db(Conn(), "st1");
  TUnitRecord u = Unit(std::string("SN\xff\x01") + '\0' + "\"{x}\\", 1);
  u.RecordId = NewRecordId();
  u.Items[0].Values[1].Text = "\xc3\xa9t\xe9";  // "\u00e9t" and a Latin-1 byte
  std::size_t added = 0;
  std::string error;
  ASSERT_TRUE(db.SendUnits({u}, &added, &error)) << error;
  EXPECT_EQ(added, 1u);
  EXPECT_EQ(Cluster().Value("SELECT serial_no FROM veltora_units"), "SN\xEF\xBF\xBD\x01\xEF\xBF\xBD\"{x}\\");
  EXPECT_EQ(Cluster().Value("SELECT text FROM veltora_unit_values WHERE vseq = 1"), "\xc3\xa9t\xEF\xBF\xBD");
  EXPECT_EQ(Cluster().Value("SELECT number FROM veltora_unit_values WHERE vseq = 0"), "41.25");
}

TEST_F(LineDatabaseTest, TheForwarderSendsEachRecordOnceAndEmptiesTheOutbox) {
  TTempDir dir;
  const std::string path = dir.Path("Veltora.db");
  std::string error;
  auto store = TSqliteRecordStore::Open(path, &error);
  ASSERT_TRUE(store) << error;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(store->Append(Unit("A" + std::to_string(i), 2), &error)) << error;

  TRecordForwarder forwarder(Conn(), path, "st1");
  std::size_t sent = 0;
  ASSERT_TRUE(forwarder.SendPending(&sent, &error)) << error;
  EXPECT_EQ(sent, 5u);

  // Two more; the first batch of them reaches the database but the station
  // dies before it marks them sent.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(store->Append(Unit("B" + std::to_string(i), 1), &error)) << error;
  std::vector<TUnitRecord> unsent;
  ASSERT_TRUE(store->Unsent(100, unsent, &error)) << error;
  ASSERT_EQ(unsent.size(), 2u);
  TLineDatabase db(Conn(), "st1");
  ASSERT_TRUE(db.SendUnits(unsent, nullptr, &error)) << error;

  ASSERT_TRUE(forwarder.SendPending(&sent, &error)) << error;
  EXPECT_EQ(sent, 0u);
  unsent.clear();
  ASSERT_TRUE(store->Unsent(100, unsent, &error)) << error;
  EXPECT_TRUE(unsent.empty());
  EXPECT_EQ(Cluster().Value("SELECT count(*) FROM veltora_units"), "7");
}

TEST_F(LineDatabaseTest, TheBackgroundSenderSendsWhileWorkersRecord) {
  TTempDir dir;
  const std::string path = dir.Path("Veltora.db");
  std::string error;
  auto store = TSqliteRecordStore::Open(path, &error);
  ASSERT_TRUE(store) << error;
  TRecordForwarder forwarder(Conn(), path, "st1");
  forwarder.Start(10);
  std::vector<std::thread> ports;
  for (int p = 0; p < 4; ++p)
    ports.emplace_back([&, p] {
      std::string why;
      for (int n = 0; n < 5; ++n) {
        store->Append(Unit("P" + std::to_string(p) + "-" + std::to_string(n), 1), &why);
        forwarder.Wake();
      }
    });
  for (auto& t : ports) t.join();
  forwarder.Stop();  // its last pass takes what is left
  EXPECT_EQ(Cluster().Value("SELECT count(*) FROM veltora_units"), "20");
  std::vector<TUnitRecord> unsent;
  ASSERT_TRUE(store->Unsent(100, unsent, &error)) << error;
  EXPECT_TRUE(unsent.empty());
}

// Veltora.db is deleted (or replaced) while the station runs; its writer
// starts a new one. Before the mend the forwarder kept reading the old,
// deleted file and sent nothing more for the rest of the session.
TEST_F(LineDatabaseTest, TheForwarderFollowsAReplacedStore) {
  TTempDir dir;
  const std::string path = dir.Path("Veltora.db");
  std::string error;
  auto store = TSqliteRecordStore::Open(path, &error);
  ASSERT_TRUE(store) << error;
  ASSERT_TRUE(store->Append(Unit("R0", 1), &error)) << error;
  TRecordForwarder forwarder(Conn(), path, "st1");
  ASSERT_TRUE(forwarder.SendPending(nullptr, &error)) << error;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  ASSERT_TRUE(store->Append(Unit("R1", 1), &error));
  EXPECT_NE(error.find("deleted"), std::string::npos) << error;
  std::size_t sent = 0;
  ASSERT_TRUE(forwarder.SendPending(&sent, &error)) << error;
  EXPECT_EQ(sent, 1u);
  EXPECT_EQ(Cluster().Value("SELECT count(*) FROM veltora_units WHERE serial_no = 'R1'"), "1");
}

TEST_F(LineDatabaseTest, RecordsWaitWhileTheDatabaseIsAway) {
  TTempDir dir;
  const std::string path = dir.Path("Veltora.db");
  std::string error;
  auto store = TSqliteRecordStore::Open(path, &error);
  ASSERT_TRUE(store) << error;
  TRecordForwarder forwarder(Conn(), path, "st1");
  ASSERT_TRUE(forwarder.SendPending(nullptr, &error)) << error;
  ASSERT_TRUE(Cluster().Down());
  ASSERT_TRUE(store->Append(Unit("W0", 1), &error)) << error;
  EXPECT_FALSE(forwarder.SendPending(nullptr, &error));
  std::vector<TUnitRecord> unsent;
  ASSERT_TRUE(store->Unsent(100, unsent, &error)) << error;
  EXPECT_EQ(unsent.size(), 1u);
  ASSERT_TRUE(Cluster().Up());
  std::size_t sent = 0;
  ASSERT_TRUE(forwarder.SendPending(&sent, &error)) << error;
  EXPECT_EQ(sent, 1u);
  EXPECT_EQ(Cluster().Value("SELECT count(*) FROM veltora_units WHERE serial_no = 'W0'"), "1");
}

// --- a database that holds a statement -------------------------------------------

// Another session (psql, a stuck station) holds a table locked.
class TTableLock {
 public:
  TTableLock(const std::string& conninfo, const std::string& table) {
    FConn = PQconnectdb(conninfo.c_str());
    PQclear(PQexec(FConn, "BEGIN"));
    PGresult* r = PQexec(FConn, ("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE").c_str());
    FHeld = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
  }
  ~TTableLock() { PQfinish(FConn); }  // the server rolls back and frees the table
  bool Held() const { return FHeld; }

 private:
  PGconn* FConn = nullptr;
  bool FHeld = false;
};

using Clock = std::chrono::steady_clock;
long SecondsSince(Clock::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t0).count());
}

// Before the mend a statement waited for the lock as long as it was held:
// 120 s of a psql session kept the station alive through SIGINT and SIGTERM.
TEST_F(LineDatabaseTest, AStatementWaitsForALockedTableOnlyUntilItsLockTimeout) {
  TTempDir dir;
  const std::string path = dir.Path("Veltora.db");
  std::string error;
  auto store = TSqliteRecordStore::Open(path, &error);
  ASSERT_TRUE(store) << error;
  ASSERT_TRUE(store->Append(Unit("L0", 1), &error)) << error;
  TRecordForwarder forwarder(Conn(), path, "st1");
  {
    TTableLock lock(Conn(), "veltora_units");
    ASSERT_TRUE(lock.Held());
    const auto t0 = Clock::now();
    EXPECT_FALSE(forwarder.SendPending(nullptr, &error));
    EXPECT_NE(error.find("lock timeout"), std::string::npos) << error;
    EXPECT_LT(SecondsSince(t0), 30);
  }
  std::size_t sent = 0;
  ASSERT_TRUE(forwarder.SendPending(&sent, &error)) << error;
  EXPECT_EQ(sent, 1u);
}

// The station stops while its sender waits for a locked table: the sender
// is cancelled and ends, and the record waits in the outbox.
TEST_F(LineDatabaseTest, StoppingCancelsTheSendersStatementAndKeepsTheRecord) {
  TTempDir dir;
  const std::string path = dir.Path("Veltora.db");
  std::string error;
  auto store = TSqliteRecordStore::Open(path, &error);
  ASSERT_TRUE(store) << error;
  {
    TRecordForwarder warmUp(Conn(), path, "st1");
    ASSERT_TRUE(warmUp.SendPending(nullptr, &error)) << error;  // the schema is checked before the lock
  }
  ASSERT_TRUE(store->Append(Unit("C0", 1), &error)) << error;
  TTableLock lock(Conn(), "veltora_units");
  ASSERT_TRUE(lock.Held());
  std::vector<std::string> said;
  TRecordForwarder forwarder(Conn(), path, "st1", [&said](const std::string& t) { said.push_back(t); });
  forwarder.Start(50);
  const auto t0 = Clock::now();
  EXPECT_TRUE(forwarder.Stop(200));
  EXPECT_LT(SecondsSince(t0), 4);  // the lock timeout alone would take 5 s
  EXPECT_EQ(forwarder.Waiting(), 1);
}

// A worker takes a number while another session holds the ranges; the
// station stops. The Take ends at once, and nothing more goes out.
TEST_F(LineDatabaseTest, CancelEndsATakeHeldByALockAndRefusesTheRest) {
  InitMac(1000, 2000);
  TLineDatabase db(Conn(), "st1");
  ASSERT_EQ(db.Take(TKind::Mac, 1).Status, TTakeStatus::Ok);  // connected
  TTableLock lock(Conn(), "veltora_ranges");
  ASSERT_TRUE(lock.Held());
  TTake held;
  std::thread worker([&] { held = db.Take(TKind::Mac, 2); });
  // Wait until the server shows the Take waiting for the lock.
  const auto waiting = [&] {
    return Cluster().Value("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'veltora'"
                           " AND wait_event_type = 'Lock'") == "1";
  };
  for (int i = 0; i < 400 && !waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(waiting());
  const auto t0 = Clock::now();
  db.Cancel();
  worker.join();
  EXPECT_LT(SecondsSince(t0), 3);
  EXPECT_EQ(held.Status, TTakeStatus::Unreachable);
  const auto t1 = Clock::now();
  EXPECT_EQ(db.Take(TKind::Mac, 3).Status, TTakeStatus::Unreachable);
  EXPECT_LT(SecondsSince(t1), 1);
}

// --- the allocation seam of the product-data items ---------------------------------

TEST_F(LineDatabaseTest, AStationOfALineTakesItsNumbersFromTheDatabaseOnly) {
  InitMac(0x00025B100000, 0x00025B1FFFFF);
  InitSerial("LN", 5, false, 7, 99999);
  TTempDir dir;
  TStationContext station;
  station.ProgramDir = dir.Dir();
  station.Settings.Update([](TestSettings& s) {
    s.Line_Database = Conn();
    s.MacCounter = 0x00025BFFFF00;
    s.MacRangeEnd = 0x00025CFFFFFF;
    s.SerialNo_Infix = "000";
    s.SerialNoCounter = 0;
  });
  const TMacAllocation mac = AllocateMac(station, 1);
  ASSERT_EQ(mac.Status, TAllocStatus::Ok) << mac.Error;
  EXPECT_EQ(mac.Mac, 0x00025B100000u);
  const TSerialAllocation serial = AllocateSerialNo(station, 1);
  ASSERT_EQ(serial.Status, TAllocStatus::Ok) << serial.Error;
  EXPECT_EQ(serial.Text, "LN00007");
  EXPECT_TRUE(serial.FromLine);
  // The INI counters are neither advanced nor written.
  EXPECT_EQ(station.Settings.Get()->MacCounter, 0x00025BFFFF00u);
  EXPECT_EQ(station.Settings.Get()->SerialNoCounter, 0u);
  EXPECT_FALSE(std::filesystem::exists(CounterIniPath(station)));

  LineNumberWritten(station, true, 1, MacWithColons(mac.Mac));
  LineNumberNotWritten(station, false, 1, serial.Text, "not written");
  EXPECT_EQ(Report(TKind::Mac).Confirmed, 1);
  EXPECT_EQ(Report(TKind::Serial).Gaps["not written"], 1);
}

// The line's ledger: a number one station wrote (typed, allocated, from a
// rewrite) is never written by another station of the line.
TEST_F(LineDatabaseTest, ANumberOneStationWroteIsNeverWrittenByAnother) {
  TTempDir dirA, dirB;
  TStationContext a, b;
  a.ProgramDir = dirA.Dir();
  b.ProgramDir = dirB.Dir();
  for (TStationContext* st : {&a, &b}) st->Settings.Update([](TestSettings& s) { s.Line_Database = Conn(); });
  const TLedgerAnswer first = RecordNumberWritten(a, TNumberKind::SerialNo, "G0005", 1, "unit-a", false);
  ASSERT_EQ(first.Verdict, TLedgerVerdict::Recorded) << first.Error;
  EXPECT_EQ(RecordNumberWritten(a, TNumberKind::SerialNo, "G0005", 1, "unit-a", false).Verdict,
            TLedgerVerdict::Own);  // the same unit again (a re-send)
  const TLedgerAnswer second = RecordNumberWritten(b, TNumberKind::SerialNo, "G0005", 2, "unit-b", false);
  EXPECT_EQ(second.Verdict, TLedgerVerdict::Held);
  EXPECT_EQ(second.Holder.Unit, "unit-a");
  EXPECT_EQ(second.Holder.Port, 1);
  EXPECT_NE(second.Holder.Station.find(dirA.Dir()), std::string::npos) << second.Holder.Station;
  // The module's own MAC written back is its own, also on another station.
  ASSERT_EQ(RecordNumberWritten(a, TNumberKind::Mac, "00:02:5B:00:00:01", 1, "unit-a", false).Verdict,
            TLedgerVerdict::Recorded);
  EXPECT_EQ(RecordNumberWritten(b, TNumberKind::Mac, "00:02:5B:00:00:01", 2, "unit-c", true).Verdict,
            TLedgerVerdict::Own);
  EXPECT_EQ(Cluster().Value("SELECT count(*) FROM veltora_numbers"), "2");
}

TEST_F(LineDatabaseTest, AnUnreachableLineFailsTheItemWithoutShowingThePassword) {
  TTempDir dir;
  TStationContext station;
  station.ProgramDir = dir.Dir();
  station.Settings.Update([&](TestSettings& s) {
    s.Line_Database = "host=" + dir.Dir() + " user=veltora password=s3cret dbname=veltora connect_timeout=2";
    s.MacCounter = 0x00025BFFFF00;
    s.MacRangeEnd = 0x00025CFFFFFF;
  });
  const TMacAllocation mac = AllocateMac(station, 2);
  EXPECT_EQ(mac.Status, TAllocStatus::LineFailed);
  EXPECT_EQ(mac.Error.rfind("Line database unreachable: ", 0), 0u) << mac.Error;
  EXPECT_NE(mac.Error.find("; no BT MAC was allocated"), std::string::npos) << mac.Error;
  EXPECT_EQ(mac.Error.find("s3cret"), std::string::npos) << mac.Error;
  const TSerialAllocation serial = AllocateSerialNo(station, 2);
  EXPECT_EQ(serial.Status, TAllocStatus::LineFailed);
  EXPECT_NE(serial.Error.find("; no serial number was allocated"), std::string::npos) << serial.Error;
  EXPECT_EQ(station.Settings.Get()->MacCounter, 0x00025BFFFF00u);
}

TEST_F(LineDatabaseTest, AConnectionStringThatCannotBeReadIsNotQuoted) {
  TLineDatabase db("host=/tmp password s3cret", "st1");
  const TTake t = db.Take(TKind::Mac, 1);
  EXPECT_EQ(t.Status, TTakeStatus::Unreachable);
  EXPECT_EQ(t.Error, "the connection string (Line_Database) cannot be read");
}

TEST_F(LineDatabaseTest, AStationWithoutTheKeyKeepsItsOwnCounters) {
  TTempDir dir;
  TStationContext station;
  station.ProgramDir = dir.Dir();
  station.Settings.Update([](TestSettings& s) {
    s.MacCounter = 0x00025BFFFF00;
    s.MacRangeEnd = 0x00025CFFFFFF;
  });
  const TMacAllocation mac = AllocateMac(station, 1);
  ASSERT_EQ(mac.Status, TAllocStatus::Ok) << mac.Error;
  EXPECT_EQ(mac.Mac, 0x00025BFFFF00u);
  EXPECT_EQ(station.Settings.Get()->MacCounter, 0x00025BFFFF01u);
  EXPECT_EQ(Report(TKind::Mac).Taken, 0);
}

// --- veltora line init / check -------------------------------------------------------

// `veltora line <args> --db <cluster>` as the program runs it.
TToolRun Line(std::vector<std::string> args, const std::string& conn) {
  args.insert(args.end(), {"--db", conn});
  return LineTool(args);
}

std::vector<std::string> TakeSerials(int n, const std::string& conn) {
  TLineDatabase db(conn, "st1");
  std::vector<std::string> texts;
  for (int i = 0; i < n; ++i) {
    const TTake t = db.Take(TKind::Serial, 1);
    EXPECT_EQ(t.Status, TTakeStatus::Ok) << t.Error;
    texts.push_back(t.Text);
  }
  return texts;
}

TEST_F(LineDatabaseTest, AHexSerialRangeBeyondThirtyTwoBitsNeverRepeatsAText) {
  const TToolRun init = Line({"init", "--sn-prefix", "VT", "--sn-digits", "9", "--sn-hex", "--sn-to", "FFFFFFFFF"},
                             Conn());
  ASSERT_EQ(init.Status, 0);
  EXPECT_EQ(init.Out, "serial range VT000000000 .. VTfffffffff, next VT000000000\n");
  EXPECT_EQ(TakeSerials(1, Conn()), std::vector<std::string>{"VT000000000"});
  // Only the start is told: prefix, digits and the hexadecimal stay.
  const TToolRun later = Line({"init", "--sn-from", "FFFFFFFF"}, Conn());
  ASSERT_EQ(later.Status, 0);
  EXPECT_EQ(later.Out, "serial range VT0ffffffff .. VTfffffffff, next VT0ffffffff\n");
  EXPECT_EQ(TakeSerials(2, Conn()), (std::vector<std::string>{"VT0ffffffff", "VT100000000"}));
  const TToolRun check = Line({"check"}, Conn());
  EXPECT_EQ(check.Status, 0) << check.Out;
}

TEST_F(LineDatabaseTest, APartialReInitKeepsTheFormatAndPrintsTheTrueNextValue) {
  ASSERT_EQ(Line({"init", "--sn-prefix", "VT", "--sn-digits", "6", "--sn-postfix", "-A"}, Conn()).Status, 0);
  TakeSerials(3, Conn());
  // The range's end (999999) cannot be shown with four digits: refused.
  EXPECT_EQ(Line({"init", "--sn-digits", "4"}, Conn()).Status, 2);
  const TToolRun init = Line({"init", "--sn-digits", "4", "--sn-to", "9999"}, Conn());
  ASSERT_EQ(init.Status, 0);
  EXPECT_EQ(init.Out, "serial range VT0000-A .. VT9999-A, next VT0003-A\n");
  EXPECT_EQ(TakeSerials(1, Conn()), std::vector<std::string>{"VT0003-A"});
  // A MAC range told only its end keeps its start.
  ASSERT_EQ(Line({"init", "--mac-from", "00:02:5B:00:00:10", "--mac-to", "00:02:5B:00:00:FF"}, Conn()).Status, 0);
  const TToolRun mac = Line({"init", "--mac-to", "00:02:5B:00:0F:FF"}, Conn());
  ASSERT_EQ(mac.Status, 0);
  EXPECT_EQ(mac.Out, "mac range 00:02:5B:00:00:10 .. 00:02:5B:00:0F:FF, next 00:02:5B:00:00:10\n");
}

// Before, `--sn-hex` over a decimal range in use went on at 0xc and handed
// HX0010 and HX0011 out a second time.
TEST_F(LineDatabaseTest, AFormatChangeGoesOnAboveEveryTextHandedOutOrIsRefused) {
  ASSERT_EQ(Line({"init", "--sn-prefix", "HX", "--sn-digits", "4"}, Conn()).Status, 0);
  const std::vector<std::string> decimal = TakeSerials(12, Conn());
  EXPECT_EQ(decimal.back(), "HX0011");
  const TToolRun hex = Line({"init", "--sn-hex"}, Conn());
  ASSERT_EQ(hex.Status, 0) << hex.Err;
  EXPECT_NE(hex.Out.find("next HX0012"), std::string::npos) << hex.Out;
  EXPECT_EQ(TakeSerials(1, Conn()), std::vector<std::string>{"HX0012"});
  EXPECT_EQ(Line({"check"}, Conn()).Status, 0);

  // Two decimal digits used up to 97: in hexadecimal the range would have to
  // go on at 0x98, beyond its end 99.
  ASSERT_EQ(Line({"init", "--sn-prefix", "HY", "--sn-digits", "2", "--sn-decimal", "--sn-from", "95", "--sn-to",
                  "99"},
                 Conn())
                .Status,
            0);
  const std::vector<std::string> few = TakeSerials(3, Conn());
  EXPECT_EQ(few.back(), "HY97");
  const TToolRun refused = Line({"init", "--sn-hex"}, Conn());
  EXPECT_EQ(refused.Status, 2);
  EXPECT_NE(refused.Err.find("up to HY97"), std::string::npos) << refused.Err;
}

TEST_F(LineDatabaseTest, InitRefusesRangesNoUnitCanCarry) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"init", "--mac-from", "00:00:00:00:00:00", "--mac-to", "00:00:00:00:00:FF"},
           {"init", "--mac-from", "00:02:5B:00:00:00", "--mac-to", "FF:FF:FF:FF:FF:FF"},
           {"init", "--sn-digits", "3", "--sn-to", "1000"},
           {"init", "--sn-prefix", "VT"}}) {  // no digits for a new range
    SCOPED_TRACE(args[1] + " " + args[2]);
    EXPECT_EQ(Line(args, Conn()).Status, 2);
  }
  EXPECT_FALSE(Report(TKind::Mac).HasRange);
  EXPECT_FALSE(Report(TKind::Serial).HasRange);
}

// A database written before the line checked its ranges: the same text
// twice, and a range its digits cannot show, fail the check.
TEST_F(LineDatabaseTest, CheckFailsOnATextTakenTwiceAndOnARangeBeyondItsDigits) {
  InitSerial("VT", 2, false, 0, 99);
  TakeSerials(1, Conn());
  ASSERT_EQ(Cluster().Sql("UPDATE veltora_ranges SET last_value = 100, next_value = 2 WHERE kind = 'serial';"
                          " INSERT INTO veltora_allocations (kind, value, text, station, slot)"
                          " VALUES ('serial', 1, 'VT00', 'old', 1)"),
            "");
  const TToolRun check = Line({"check"}, Conn());
  EXPECT_EQ(check.Status, 1);
  EXPECT_NE(check.Out.find(", SAME TEXT TWICE 1, RANGE BEYOND ITS DIGITS\n"), std::string::npos) << check.Out;
}

// The connection string need not be on the command line, where every
// local user sees it in ps.
TEST_F(LineDatabaseTest, TheToolTakesTheConnectionStringFromAFileOrTheEnvironment) {
  InitMac(1000, 2000);
  TTempDir dir;
  std::ofstream(dir.Path("line.conn")) << Conn() << "\n";
  std::ofstream(dir.Path("Veltora.ini")) << "[System]\nLine_Database=" << Conn() << "\n";
  const std::string expected =
      "mac range 00:00:00:00:03:E8 .. 00:00:00:00:07:D0, next 00:00:00:00:03:E8; used 0 of 1001 (0.0%), 1001 left\n"
      "mac: taken 0, confirmed 0\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"check", "--db-file", dir.Path("line.conn")}, {"check", "--dir", dir.Dir()}}) {
    SCOPED_TRACE(args[1]);
    const TToolRun check = LineTool(args);
    EXPECT_EQ(check.Status, 0) << check.Err;
    EXPECT_NE(check.Out.find(expected), std::string::npos) << check.Out;
  }
  ::setenv("VELTORA_LINE_DATABASE", Conn().c_str(), 1);
  const TToolRun fromEnv = LineTool({"check"});
  ::unsetenv("VELTORA_LINE_DATABASE");
  EXPECT_EQ(fromEnv.Status, 0) << fromEnv.Err;
  EXPECT_NE(fromEnv.Out.find(expected), std::string::npos) << fromEnv.Out;

  // A file that is none, both forms at once, or nothing at all: refused.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"check", "--db-file", dir.Path("missing")},
           {"check", "--db-file", "/dev/zero"},
           {"check", "--db", Conn(), "--db-file", dir.Path("line.conn")},
           {"check"}}) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(LineTool(args).Status, 2);
  }
}

// --- what `veltora line check` shows, and the one choice of connection -------------

TEST(LineTool, HelpPrintsTheUsageOnStandardOutputAndSucceeds) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}, {"check", "--help"}}) {
    SCOPED_TRACE(args.back());
    const TToolRun run = LineTool(args);
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out.rfind("usage: veltora line init", 0), 0u) << run.Out;
    EXPECT_EQ(run.Err, "");
  }
  EXPECT_EQ(LineTool({}).Status, 2);
  EXPECT_EQ(LineTool({"check", "--no-such-option"}).Status, 2);
}

// Before, ranges printed as decimal numbers ("first 2470879723520") and
// serial numbers without their prefix and postfix.
// scripts/pg-scratch runs the server with fsync, synchronous_commit and
// full_page_writes off: `line check` says what that risks.
TEST_F(LineDatabaseTest, CheckWarnsOfAServerThatDoesNotKeepCommitsDurable) {
  const TToolRun check = Line({"check"}, Conn());
  EXPECT_NE(check.Out.find("WARNING: the line database server runs with fsync = off, full_page_writes = off,"
                           " synchronous_commit = off"),
            std::string::npos)
      << check.Out;
}

TEST_F(LineDatabaseTest, CheckShowsMacsAndSerialNumbersAsTheirText) {
  InitMac(0x00025B000000, 0x00025B0000FF);
  InitSerial("VT", 6, false, 0, 999999, "-A");
  TLineDatabase db(Conn(), "st1");
  ASSERT_EQ(db.Take(TKind::Mac, 1).Status, TTakeStatus::Ok);
  ASSERT_EQ(db.Take(TKind::Serial, 1).Status, TTakeStatus::Ok);
  const TToolRun check = Line({"check"}, Conn());
  EXPECT_EQ(check.Status, 0) << check.Err;
  EXPECT_NE(check.Out.find("mac range 00:02:5B:00:00:00 .. 00:02:5B:00:00:FF, next 00:02:5B:00:00:01;"
                           " used 1 of 256 (0.3%), 255 left\n"),
            std::string::npos)
      << check.Out;
  EXPECT_NE(check.Out.find("serial range VT000000-A .. VT999999-A, next VT000001-A; used 1 of 1000000 (0.0%),"
                           " 999999 left\n"),
            std::string::npos)
      << check.Out;
  EXPECT_EQ(check.Out.find(std::to_string(0x00025B000000)), std::string::npos) << check.Out;
}

// The database was away when the modules confirmed, and the station then
// closed: its confirmations are lost, but the units' records (kept in the
// station's outbox and forwarded later) and the ledger say what happened.
// Settle never makes a gap of a passing unit's number.
TEST_F(LineDatabaseTest, SettleAfterAnOutageConfirmsWhatPassingUnitsCarry) {
  InitSerial("SN", 4, false, 0, 9999);
  std::vector<TTake> taken;
  {
    TLineDatabase st(Conn(), "st1");
    for (int slot = 1; slot <= 4; ++slot) taken.push_back(st.Take(TKind::Serial, slot));
    for (int slot = 1; slot <= 3; ++slot) {  // three went to modules
      TNumberUse use;
      use.Kind = TNumberKind::SerialNo;
      use.Text = taken[static_cast<std::size_t>(slot - 1)].Text;
      use.Port = slot;
      use.Unit = "unit-" + std::to_string(slot);
      ASSERT_EQ(st.RecordNumber(use, false).Verdict, TLedgerVerdict::Recorded);
    }
  }  // closed without a word: the numbers stay unconfirmed
  TLineDatabase fwd(Conn(), "st1");
  TUnitRecord pass = Unit(taken[0].Text, 1), fail = Unit(taken[1].Text, 2);
  pass.Passed = true;
  fail.Passed = false;
  pass.RecordId = "passing-unit";
  fail.RecordId = "failed-unit";
  std::size_t added = 0;
  std::string error;
  ASSERT_TRUE(fwd.SendUnits({pass, fail}, &added, &error)) << error;
  const TToolRun settle = Line({"settle"}, Conn());
  EXPECT_EQ(settle.Status, 0) << settle.Err;
  TKindReport r = Report(TKind::Serial);
  EXPECT_EQ(r.Confirmed, 1);                   // the passing unit's
  EXPECT_EQ(r.Gaps[kWrittenUnitFailed], 1);    // the failed unit's
  EXPECT_EQ(r.Gaps["unconfirmed"], 1);         // never sent
  EXPECT_EQ(r.Unconfirmed, 1);                 // written, its record not yet here
}

// Before, the check printed unconfirmed numbers as if they were gaps
// "unconfirmed" already: the same text before and after settle.
TEST_F(LineDatabaseTest, CheckSaysWhatSettleWouldChangeAndShowsTheGapsAfterIt) {
  InitMac(1000, 2000);
  auto db = std::make_unique<TLineDatabase>(Conn(), "st1");
  for (int slot = 1; slot <= 3; ++slot) ASSERT_EQ(db->Take(TKind::Mac, slot).Status, TTakeStatus::Ok);
  const TToolRun before = Line({"check"}, Conn());
  EXPECT_EQ(before.Status, 0) << before.Err;
  EXPECT_NE(before.Out.find("mac: taken 3, confirmed 0, unconfirmed 3 (veltora line settle records them as gaps"
                            " \"unconfirmed\")\n"),
            std::string::npos)
      << before.Out;
  EXPECT_EQ(before.Out.find("gap \"unconfirmed\""), std::string::npos) << before.Out;

  // The station still holds them open: it may yet confirm them.
  const TToolRun refused = Line({"settle"}, Conn());
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Err.find("holds numbers open"), std::string::npos) << refused.Err;
  EXPECT_EQ(Report(TKind::Mac).Gaps.size(), 0u);
  db.reset();  // the station is gone (its session with it)
  const TToolRun settle = Line({"settle"}, Conn());
  EXPECT_EQ(settle.Status, 0) << settle.Err;
  EXPECT_NE(settle.Out.find("mac: 3 unconfirmed recorded as gaps \"unconfirmed\"\n"), std::string::npos)
      << settle.Out;
  const TToolRun after = Line({"check"}, Conn());
  EXPECT_EQ(after.Status, 0) << after.Err;
  EXPECT_NE(after.Out.find("mac: taken 3, confirmed 0, gap \"unconfirmed\" 3\n"), std::string::npos) << after.Out;
  EXPECT_EQ(after.Out.find("unconfirmed 3 ("), std::string::npos) << after.Out;
}

// Before init, the check printed the server's "relation ... does not exist".
TEST_F(LineDatabaseTest, CheckAndSettleBeforeInitSayToRunInit) {
  const struct {
    const char* name;
    const char* sql;  // what the database lacks
  } cases[] = {
      {"no tables", "DROP TABLE veltora_line_schema, veltora_ranges, veltora_allocations, veltora_gaps CASCADE"},
      {"an older schema", "UPDATE veltora_line_schema SET version = 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TLineDatabase admin(Conn(), "admin");
    std::string error;
    ASSERT_TRUE(admin.InitSchema(&error)) << error;
    ASSERT_EQ(Cluster().Sql(c.sql), "");
    for (const char* command : {"check", "settle"}) {
      const TToolRun run = Line({command}, Conn());
      EXPECT_EQ(run.Status, 1);
      EXPECT_NE(run.Err.find("run \"veltora line init\""), std::string::npos) << run.Err;
      EXPECT_EQ(run.Err.find("does not exist"), std::string::npos) << run.Err;
      EXPECT_EQ(run.Out, "");
    }
  }
}

TEST_F(LineDatabaseTest, CheckWarnsWhenARangeIsNearlyUsedUp) {
  const struct {
    const char* name;
    TKind kind;
    int size;  // numbers in the range
    int taken;
    std::string warning;  // the line the check prints, or "" for none
  } cases[] = {
      {"mac nearly used up", TKind::Mac, 14184, 12950, "WARNING: mac range 91.3% used, 1234 left"},
      {"mac at 90 %", TKind::Mac, 10, 9, "WARNING: mac range 90.0% used, 1 left"},
      {"mac below 90 %", TKind::Mac, 11, 9, ""},
      {"serial nearly used up", TKind::Serial, 23, 21, "WARNING: serial range 91.3% used, 2 left"},
      {"serial used up", TKind::Serial, 9, 9, "WARNING: serial range 100.0% used, 0 left"},
      // 99.96 % shown as 100.0 % would hide the number left.
      {"never rounded up", TKind::Serial, 2500, 2499, "WARNING: serial range 99.9% used, 1 left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Cluster().Sql("DELETE FROM veltora_allocations; DELETE FROM veltora_ranges"), "");
    const std::int64_t first = c.kind == TKind::Mac ? 0x00025B000000 : 0;
    if (c.kind == TKind::Mac) InitMac(first, first + c.size - 1);
    else InitSerial("VT", 5, false, first, first + c.size - 1);
    // Thousands of numbers taken, each with its allocation row, as the
    // stations' takes leave them.
    const std::string kind = KindName(c.kind), n = std::to_string(c.taken);
    ASSERT_EQ(Cluster().Sql("INSERT INTO veltora_allocations (kind, value, text, station, slot) SELECT '" + kind +
                            "', " + std::to_string(first) + " + v, 'T' || v, 'st1', 1 FROM generate_series(0, " +
                            n + " - 1) v; UPDATE veltora_ranges SET next_value = first_value + " + n +
                            " WHERE kind = '" + kind + "'"),
              "");
    const TToolRun check = Line({"check"}, Conn());
    EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
    // (The server's own warning, of no synchronous standby, may come too.)
    if (c.warning.empty()) EXPECT_EQ(check.Out.find("WARNING: " + kind + " range"), std::string::npos) << check.Out;
    else EXPECT_NE(check.Out.find("\n" + c.warning + "\n"), std::string::npos) << check.Out;
  }
}

// `veltora report ARGS...` as the program runs it: its status, standard output and error.
struct TReportRun {
  int Status = -1;
  std::string Out, Err;
};
TReportRun RunReport(std::vector<std::string> args) {
  args.insert(args.begin(), {"veltora", "report"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  TReportRun run;
  run.Status = veltora::ReportMain(static_cast<int>(argv.size()), argv.data(), 2, out, err);
  auto slurp = [](std::FILE* f) {
    std::string s;
    std::rewind(f);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
  };
  run.Out = slurp(out);
  run.Err = slurp(err);
  return run;
}

// Before, `report --line` read only the settings' Line_Database and took
// --db for a SQLite file: it could not reach a line the settings do not name.
TEST_F(LineDatabaseTest, TheLineReportReadsTheLineItIsGivenAsTheLineToolDoes) {
  TUnitRecord u = Unit("SN1", 1);
  u.RecordId = NewRecordId();
  std::string error;
  ASSERT_TRUE(TLineDatabase(Conn(), "st1").SendUnits({u}, nullptr, &error)) << error;
  TTempDir dir;
  // The folder's settings name another line, which is away.
  std::ofstream(dir.Path("Veltora.ini")) << "[System]\nLine_Database=host=" << dir.Path("nowhere") << "\n";
  std::ofstream(dir.Path("line.conn")) << Conn() << "\n";
  for (const auto& given : std::vector<std::vector<std::string>>{{"--db", Conn()},
                                                                 {"--db-file", dir.Path("line.conn")}}) {
    SCOPED_TRACE(given[0]);
    std::vector<std::string> args = {"--dir", dir.Dir(), "--line"};
    args.insert(args.end(), given.begin(), given.end());
    const TReportRun run = RunReport(args);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("Units 1, passed 1"), std::string::npos) << run.Out;
  }
  // The settings' line when nothing else is given; without --line, --db is
  // the station's SQLite file and --db-file has no meaning.
  EXPECT_EQ(RunReport({"--dir", dir.Dir(), "--line"}).Status, 1);
  const TReportRun sqlite = RunReport({"--dir", dir.Dir(), "--db", Conn()});
  EXPECT_EQ(sqlite.Status, 1);
  EXPECT_EQ(sqlite.Out.find("Units 1"), std::string::npos) << sqlite.Out;
  EXPECT_EQ(RunReport({"--dir", dir.Dir(), "--db-file", dir.Path("line.conn")}).Status, 2);
}

// --- least privilege: the owner sets up, a station role only uses ------------------

class LineRolesTest : public LineDatabaseTest {
 protected:
  // A login role given a station's (or a reader's) rights by `veltora line
  // grant`, run as the tables' owner; its connection string.
  static std::string GrantedRole(const std::string& role, bool readOnly) {
    const std::string conninfo = Cluster().AddRole(role);
    EXPECT_FALSE(conninfo.empty()) << "cannot log in as " << role;
    std::vector<std::string> args = {"grant", role};
    if (readOnly) args.push_back("--read-only");
    const TToolRun grant = Line(args, Conn());
    EXPECT_EQ(grant.Status, 0) << grant.Out;
    return conninfo;
  }
};

TEST_F(LineRolesTest, AStationRoleWithOnlyItsRightsAllocatesAndForwards) {
  InitMac(1000, 2000);
  InitSerial("SN", 4, false, 0, 9999);
  const std::string station = GrantedRole("veltora_st1", false);
  TLineDatabase db(station, "st1");
  const TTake mac = db.Take(TKind::Mac, 1);
  ASSERT_EQ(mac.Status, TTakeStatus::Ok) << mac.Error;
  std::string error;
  EXPECT_TRUE(db.Confirm(TKind::Mac, 1, mac.Text, &error)) << error;
  const TTake first = db.Take(TKind::Serial, 1);
  ASSERT_EQ(first.Status, TTakeStatus::Ok) << first.Error;
  const TTake second = db.Take(TKind::Serial, 1);  // the first becomes a gap
  ASSERT_EQ(second.Status, TTakeStatus::Ok) << second.Error;
  EXPECT_TRUE(db.GiveUp(TKind::Serial, 1, second.Text, "not written", &error)) << error;
  EXPECT_EQ(Report(TKind::Mac).Confirmed, 1);
  EXPECT_EQ(Report(TKind::Serial).Gaps["not written"], 2);
  TNumberUse use;
  use.Kind = TNumberKind::Mac;
  use.Text = mac.Text;
  use.Port = 1;
  use.Unit = "unit-1";
  use.Time = 1700000000;
  const TLedgerAnswer onRecord = db.RecordNumber(use, false);
  EXPECT_EQ(onRecord.Verdict, TLedgerVerdict::Recorded) << onRecord.Error;
  use.Unit = "unit-2";
  EXPECT_EQ(db.RecordNumber(use, false).Verdict, TLedgerVerdict::Held);

  TTempDir dir;
  const std::string path = dir.Path("Veltora.db");
  auto store = TSqliteRecordStore::Open(path, &error);
  ASSERT_TRUE(store) << error;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store->Append(Unit("G" + std::to_string(i), 2), &error)) << error;
  TRecordForwarder forwarder(station, path, "st1");
  std::size_t sent = 0;
  ASSERT_TRUE(forwarder.SendPending(&sent, &error)) << error;
  EXPECT_EQ(sent, 3u);
  // Sent again after a crash before the "sent" mark: skipped, with these rights too.
  std::vector<TUnitRecord> all;
  ASSERT_TRUE(store->ForEach({}, [&](const TUnitRecord& u) { all.push_back(u); }, &error)) << error;
  std::size_t added = 9;
  ASSERT_TRUE(db.SendUnits(all, &added, &error)) << error;
  EXPECT_EQ(added, 0u);
  EXPECT_EQ(Cluster().Value("SELECT count(*) FROM veltora_unit_values"), "12");
}

// Before, a station needed to own the tables: it could set a range back
// (numbers handed out again) or drop the line's records.
TEST_F(LineRolesTest, AStationRoleCannotSetARangeBackNorChangeTheSchema) {
  InitMac(1000, 2000);
  const std::string station = GrantedRole("veltora_st1", false);
  TLineDatabase db(station, "st1");
  ASSERT_EQ(db.Take(TKind::Mac, 1).Status, TTakeStatus::Ok);
  for (const char* sql : {
           "UPDATE veltora_ranges SET next_value = next_value - 1",
           "UPDATE veltora_ranges SET next_value = 1000",
           "UPDATE veltora_ranges SET next_value = next_value + 500",  // skipping numbers: the owner's init only
           "UPDATE veltora_ranges SET last_value = last_value + 1000",
           "UPDATE veltora_ranges SET first_value = 0",
           "DELETE FROM veltora_ranges",
           "DELETE FROM veltora_allocations",
           "UPDATE veltora_allocations SET value = value + 1",
           "DELETE FROM veltora_gaps",
           "TRUNCATE veltora_units CASCADE",
           "SELECT serial_no FROM veltora_units",  // reading records is the reader role's
           "DROP TABLE veltora_ranges",
           "DROP TABLE veltora_units CASCADE",
           "ALTER TABLE veltora_ranges ADD COLUMN x integer",
           "ALTER TABLE veltora_ranges DISABLE TRIGGER veltora_ranges_forward",
           "DROP TRIGGER veltora_ranges_forward ON veltora_ranges",
           "CREATE TABLE veltora_extra (a integer)",
           "CREATE OR REPLACE FUNCTION veltora_ranges_forward() RETURNS trigger LANGUAGE plpgsql"
           " AS $$ BEGIN RETURN NEW; END $$",
       }) {
    SCOPED_TRACE(sql);
    EXPECT_NE(Cluster().Sql(sql, station), "");
  }
  EXPECT_EQ(Cluster().Value("SELECT next_value FROM veltora_ranges"), "1001");
  EXPECT_EQ(Cluster().Value("SELECT count(*) FROM pg_tables WHERE tablename LIKE 'veltora_%'"), "9");
  // Not even the owner sets it back; its init moves it on.
  EXPECT_NE(Cluster().Sql("UPDATE veltora_ranges SET next_value = 1000"), "");
  EXPECT_EQ(Cluster().Sql("UPDATE veltora_ranges SET next_value = 1500"), "");
  const TTake t = db.Take(TKind::Mac, 1);
  ASSERT_EQ(t.Status, TTakeStatus::Ok) << t.Error;
  EXPECT_EQ(t.Value, 1500);
}

TEST_F(LineRolesTest, AReaderRoleReadsTheLineAndWritesNothing) {
  InitMac(1000, 2000);
  TUnitRecord u = Unit("R1", 1);
  u.RecordId = NewRecordId();
  std::string error;
  ASSERT_TRUE(TLineDatabase(Conn(), "st1").SendUnits({u}, nullptr, &error)) << error;
  // A station role made a reader loses what it could write.
  const std::string station = GrantedRole("veltora_st2", false);
  ASSERT_EQ(TLineDatabase(station, "st2").Take(TKind::Mac, 1).Status, TTakeStatus::Ok);
  const std::string reader = GrantedRole("veltora_st2", true);

  std::vector<std::string> serials;
  TLineDatabase report(reader, "report");
  ASSERT_TRUE(report.ForEachUnit(0, 0, [&](const TUnitRecord& r) { serials.push_back(r.SerialNo); }, &error))
      << error;
  EXPECT_EQ(serials, std::vector<std::string>{"R1"});
  const TToolRun check = Line({"check"}, reader);
  EXPECT_EQ(check.Status, 0) << check.Out;
  EXPECT_NE(check.Out.find("next 00:00:00:00:03:E9; used 1 of 1001"), std::string::npos) << check.Out;

  const TTake t = TLineDatabase(reader, "st2").Take(TKind::Mac, 1);
  EXPECT_EQ(t.Status, TTakeStatus::NoRange);
  EXPECT_NE(t.Error.find("permission denied"), std::string::npos) << t.Error;
  EXPECT_NE(Cluster().Sql("INSERT INTO veltora_gaps (kind, value, cause, station) VALUES ('mac', 1, 'x', 'y')",
                          reader),
            "");
  EXPECT_EQ(Report(TKind::Mac).Taken, 1);
}

TEST_F(LineRolesTest, GrantRefusesTheOwnerAndAnUnknownRole) {
  for (const std::string role : {"veltora", "no_such_role"}) {
    SCOPED_TRACE(role);
    const TToolRun grant = Line({"grant", role}, Conn());
    EXPECT_EQ(grant.Status, 1);
    EXPECT_NE(grant.Err.find(role == "veltora" ? "superuser" : "no role"), std::string::npos) << grant.Err;
  }
  EXPECT_EQ(Line({"grant", "--read-only"}, Conn()).Status, 2);  // no role
  // The owner kept every right.
  InitMac(1000, 2000);
  EXPECT_EQ(TLineDatabase(Conn(), "st1").Take(TKind::Mac, 1).Status, TTakeStatus::Ok);
}

// The page's server reads with a role that can write nothing, whichever way
// the right came: a column grant, the measures table, or a writers' group
// it does not inherit from but may SET ROLE to.
TEST_F(LineRolesTest, ReadOnlyRefusalSeesEveryWayToWrite) {
  EXPECT_NE(ReadOnlyRefusal(Conn()).find("is a superuser"), std::string::npos);
  const std::string reader = GrantedRole("veltora_rd", true);
  EXPECT_EQ(ReadOnlyRefusal(reader + " options='-c default_transaction_read_only=on'"), "");
  EXPECT_NE(ReadOnlyRefusal(reader).find("read-only sessions off"), std::string::npos);
  ASSERT_EQ(Cluster().Sql("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'veltora_writers')"
                          " THEN CREATE ROLE veltora_writers NOLOGIN; END IF; END $$;"
                          " GRANT INSERT ON veltora_units TO veltora_writers"),
            "");
  const struct {
    const char* Role;
    const char* Grant;
    const char* Says;
  } cases[] = {
      {"veltora_rd_col", "GRANT UPDATE (next_value) ON veltora_ranges TO veltora_rd_col",
       "(UPDATE on veltora_ranges)"},
      {"veltora_rd_meas", "GRANT INSERT, DELETE ON veltora_unit_measures TO veltora_rd_meas",
       "on veltora_unit_measures)"},
      {"veltora_rd_ni", "ALTER ROLE veltora_rd_ni NOINHERIT; GRANT veltora_writers TO veltora_rd_ni",
       "(INSERT on veltora_units) through role \"veltora_writers\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Role);
    const std::string conninfo = GrantedRole(c.Role, true) + " options='-c default_transaction_read_only=on'";
    ASSERT_EQ(ReadOnlyRefusal(conninfo), "");
    ASSERT_EQ(Cluster().Sql(c.Grant), "");
    const std::string why = ReadOnlyRefusal(conninfo);
    EXPECT_NE(why.find("may write to the line's tables"), std::string::npos) << why;
    EXPECT_NE(why.find(c.Says), std::string::npos) << why;
  }
  // A string libpq cannot parse is quoted in no part.
  const std::string broken = ReadOnlyRefusal("host=/tmp password=s3cret s3cretTail");
  EXPECT_NE(broken.find("cannot be read"), std::string::npos) << broken;
  EXPECT_EQ(broken.find("s3cret"), std::string::npos) << broken;
}

// Reaching the line over TCP without verify-full is warned about; a unix
// socket or verify-full is not.
TEST(TlsWarning, TcpWithoutVerifyFull) {
  ::unsetenv("PGHOST");
  ::unsetenv("PGHOSTADDR");
  ::unsetenv("PGSSLMODE");
  const std::pair<const char*, bool> cases[] = {
      {"host=/run/postgresql dbname=veltora", false},
      {"dbname=veltora", false},
      {"host=line.factory dbname=veltora", true},
      {"host=line.factory sslmode=require", true},
      {"host=line.factory sslmode=verify-ca", true},
      {"host=line.factory sslmode=verify-full", false},
      {"hostaddr=10.0.0.5", true},
      {"host=/run/postgresql,line.factory", true},
      {"postgresql://u@line.factory/veltora", true},
      {"postgresql://u@line.factory/veltora?sslmode=verify-full", false},
      {"host=x password=s3cret tail", false},  // unparsable: the connect says so
  };
  for (const auto& [conninfo, warned] : cases) {
    SCOPED_TRACE(conninfo);
    EXPECT_EQ(!TlsWarning(conninfo).empty(), warned) << TlsWarning(conninfo);
  }
  ::setenv("PGSSLMODE", "verify-full", 1);
  EXPECT_EQ(TlsWarning("host=line.factory"), "");
  ::unsetenv("PGSSLMODE");
}

// Before, every station ran CREATE TABLE IF NOT EXISTS, which PostgreSQL 15
// refuses a role without CREATE on the schema: its records never left.
TEST_F(LineRolesTest, AStationNeverCreatesNorMigratesTheSchemaAndSaysWhatToRun) {
  ASSERT_EQ(Cluster().Sql("DROP TABLE veltora_line_schema, veltora_ranges, veltora_allocations, veltora_gaps,"
                          " veltora_unit_measures, veltora_unit_values, veltora_unit_items, veltora_units"),
            "");
  TTempDir dir;
  const std::string path = dir.Path("Veltora.db");
  std::string error;
  auto store = TSqliteRecordStore::Open(path, &error);
  ASSERT_TRUE(store) << error;
  ASSERT_TRUE(store->Append(Unit("S0", 1), &error)) << error;
  {
    const TTake t = TLineDatabase(Conn(), "st1").Take(TKind::Mac, 1);
    EXPECT_EQ(t.Status, TTakeStatus::NoRange);
    EXPECT_NE(t.Error.find("run \"veltora line init\""), std::string::npos) << t.Error;
    TRecordForwarder forwarder(Conn(), path, "st1");
    EXPECT_FALSE(forwarder.SendPending(nullptr, &error));
    EXPECT_NE(error.find("run \"veltora line init\""), std::string::npos) << error;
    EXPECT_EQ(Cluster().Value("SELECT to_regclass('veltora_units') IS NULL"), "t");
  }

  // A database of version 1 (no guard on the ranges yet).
  ASSERT_EQ(Line({"init"}, Conn()).Status, 0);
  ASSERT_EQ(Cluster().Sql("DROP TRIGGER veltora_ranges_forward ON veltora_ranges;"
                          " UPDATE veltora_line_schema SET version = 1"),
            "");
  InitMac(1000, 2000);
  {
    const TTake t = TLineDatabase(Conn(), "st1").Take(TKind::Mac, 1);
    EXPECT_EQ(t.Status, TTakeStatus::NoRange);
    EXPECT_NE(t.Error.find("schema version 1, this station knows version 4 (run \"veltora line init\""),
              std::string::npos)
        << t.Error;
    TRecordForwarder forwarder(Conn(), path, "st1");
    EXPECT_FALSE(forwarder.SendPending(nullptr, &error));
    EXPECT_NE(error.find("schema version 1"), std::string::npos) << error;
  }
  ASSERT_EQ(Line({"init"}, Conn()).Status, 0);
  EXPECT_EQ(Cluster().Value("SELECT version FROM veltora_line_schema"), "4");
  EXPECT_EQ(Cluster().Value("SELECT count(*) FROM pg_trigger WHERE tgname = 'veltora_ranges_forward'"), "1");
  EXPECT_EQ(TLineDatabase(Conn(), "st1").Take(TKind::Mac, 1).Status, TTakeStatus::Ok);
  TRecordForwarder forwarder(Conn(), path, "st1");
  std::size_t sent = 0;
  ASSERT_TRUE(forwarder.SendPending(&sent, &error)) << error;
  EXPECT_EQ(sent, 1u);

  // A newer schema: init leaves it alone.
  ASSERT_EQ(Cluster().Sql("UPDATE veltora_line_schema SET version = 5"), "");
  EXPECT_EQ(Line({"init"}, Conn()).Status, 1);
  EXPECT_EQ(Cluster().Value("SELECT version FROM veltora_line_schema"), "5");
}

// --- bad data never poisons ----------------------------------------------------------

// Before, one row with end_at 'infinity' stopped the whole report
// ("cannot convert infinity to bigint").
TEST_F(LineDatabaseTest, TimesAndNumbersNoEpochHoldsDoNotStopTheReport) {
  TUnitRecord odd = Unit("ODD", 1), plain = Unit("PLAIN", 1);
  odd.RecordId = NewRecordId();
  plain.RecordId = NewRecordId();
  std::string error;
  ASSERT_TRUE(TLineDatabase(Conn(), "st1").SendUnits({odd, plain}, nullptr, &error)) << error;
  ASSERT_EQ(Cluster().Sql("UPDATE veltora_units SET end_at = 'infinity', start_at = '-infinity',"
                          " total_seconds = 'Infinity' WHERE serial_no = 'ODD';"
                          " UPDATE veltora_unit_values SET number = 'NaN' WHERE record_id = '" + odd.RecordId + "';"
                          " UPDATE veltora_unit_items SET elapsed_seconds = '-Infinity' WHERE record_id = '" +
                          odd.RecordId + "'"),
            "");
  std::vector<TUnitRecord> read;
  TLineDatabase reader(Conn(), "report");
  ASSERT_TRUE(reader.ForEachUnit(0, 0, [&](const TUnitRecord& u) { read.push_back(u); }, &error)) << error;
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].SerialNo, "PLAIN");
  EXPECT_EQ(read[0].EndEpoch, plain.EndEpoch);
  EXPECT_EQ(read[1].SerialNo, "ODD");  // 'infinity' ends last
  EXPECT_EQ(read[1].EndEpoch, 0);
  EXPECT_EQ(read[1].StartEpoch, 0);
  EXPECT_EQ(read[1].TotalSeconds, 0);
  ASSERT_EQ(read[1].Items.size(), 1u);
  EXPECT_FALSE(read[1].Items[0].ElapsedSeconds);
  EXPECT_FALSE(read[1].Items[0].Values[0].Number);
  EXPECT_EQ(read[1].Items[0].Values[0].Text, "41.25");
  // A bounded range leaves it out, an open end takes it.
  std::vector<std::string> bounded, open;
  ASSERT_TRUE(reader.ForEachUnit(1765590000, 1765600000, [&](const TUnitRecord& u) { bounded.push_back(u.SerialNo); },
                                 &error))
      << error;
  ASSERT_TRUE(reader.ForEachUnit(1765590000, 0, [&](const TUnitRecord& u) { open.push_back(u.SerialNo); }, &error))
      << error;
  EXPECT_EQ(bounded, std::vector<std::string>{"PLAIN"});
  EXPECT_EQ(open, (std::vector<std::string>{"PLAIN", "ODD"}));
}

// Before, a record the database refused held back every later one for
// good: each batch started with it.
TEST_F(LineDatabaseTest, ARecordTheDatabaseRefusesIsSetAsideAndTheRestGoOn) {
  TTempDir dir;
  const std::string path = dir.Path("Veltora.db");
  std::string error;
  auto store = TSqliteRecordStore::Open(path, &error);
  ASSERT_TRUE(store) << error;
  for (const char* serial : {"BAD", "G1", "G2"}) ASSERT_TRUE(store->Append(Unit(serial, 1), &error)) << error;
  // As a damaged or hostile Veltora.db holds it.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "UPDATE units SET end_epoch = 1000000000000000 WHERE serial_no = 'BAD'", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);

  std::vector<std::string> said;
  TRecordForwarder forwarder(Conn(), path, "st1", [&said](const std::string& t) { said.push_back(t); });
  std::size_t sent = 0;
  ASSERT_TRUE(forwarder.SendPending(&sent, &error)) << error;
  EXPECT_EQ(sent, 2u);
  std::vector<TSetAside> aside;
  ASSERT_TRUE(store->ForEachSetAside([&](const TSetAside& a) { aside.push_back(a); }, &error)) << error;
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].SerialNo, "BAD");
  EXPECT_NE(aside[0].Reason.find("out of range"), std::string::npos) << aside[0].Reason;
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "record " + aside[0].RecordId + " (serial BAD, COM3) set aside in " + path +
                         ": the line database refuses it: " + aside[0].Reason);
  EXPECT_EQ(store->UnsentCount(), 0);
  EXPECT_EQ(store->SetAsideCount(), 1);
  EXPECT_EQ(store->Count(), 3);  // kept
  EXPECT_EQ(Cluster().Value("SELECT string_agg(serial_no, ',' ORDER BY serial_no) FROM veltora_units"), "G1,G2");

  // Later records pass it; it is not said again.
  ASSERT_TRUE(store->Append(Unit("G3", 1), &error)) << error;
  ASSERT_TRUE(forwarder.SendPending(&sent, &error)) << error;
  EXPECT_EQ(sent, 1u);
  EXPECT_EQ(said.size(), 1u);

  // The next start says how many, and `veltora line check --dir` lists them.
  std::vector<std::string> atStart;
  TRecordForwarder next(Conn(), path, "st1", [&atStart](const std::string& t) { atStart.push_back(t); });
  next.Start(10);
  EXPECT_TRUE(next.Stop());
  ASSERT_FALSE(atStart.empty());
  EXPECT_EQ(atStart[0], "1 records set aside in " + path +
                            ": the line database refused them (veltora line check --dir lists them)");
  std::ofstream(dir.Path("Veltora.ini")) << "[System]\nLine_Database=" << Conn() << "\n";
  const TToolRun check = LineTool({"check", "--dir", dir.Dir()});
  EXPECT_EQ(check.Status, 0) << check.Err;
  EXPECT_NE(check.Out.find(path + ": 1 unit records set aside (the line database refused them):\n  " +
                           aside[0].RecordId + " serial BAD COM3 ended "),
            std::string::npos)
      << check.Out;
}

// --- reports computed in the line database -------------------------------------------

// A unit record as one line of text, for comparing whole records.
std::string RecordText(const TUnitRecord& u) {
  std::string t = u.RecordId + "|" + u.Station + "|" + u.StationId + "|" + std::to_string(u.Port) + "|" + u.Socket +
                  "|" + u.SerialNo + "|" + u.Mac + "|" + u.Firmware + "|" + std::to_string(u.StartEpoch) + "|" +
                  std::to_string(u.EndEpoch) + "|" + u.Day + "|" + std::to_string(u.TotalSeconds) + "|" +
                  (u.Passed ? "P" : "F") + "|" + u.FailCode + "|" + (u.Stopped ? "S" : "-") + "|" + u.StationFault;
  for (const TItemRecord& i : u.Items) {
    t += " [" + i.Item + " " + OutcomeText(i.Result) + " " +
         (i.ElapsedSeconds ? std::to_string(*i.ElapsedSeconds) : "-");
    for (const TMeasuredValue& v : i.Values)
      t += " " + v.Name + "=" + (v.Number ? std::to_string(*v.Number) : "none") + "/" + v.Text;
    t += "]";
  }
  return t;
}

// A line's records as stations make them, with the awkward cases a report
// meets: one folder typed with and without its trailing '/', two stations
// of one host, stopped runs (and a stop that is no "Abort"), station faults
// (on a failed and on a passed unit), units without a day or an end, a
// name twice in one unit, texts that are no number, -0.0 beside 0.0.
std::vector<TUnitRecord> LineRecords(unsigned seed, int count) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::pair<const char*, const char*> stations[] = {
      {"host1", "/st/a"}, {"host1", "/st/a/"}, {"host1", "/st/b"}, {"host2", "/st/a"}};
  const char* codes[] = {"TTFF", "CNR", "BT_Mac", "SerialNo"};
  const char* names[] = {"cnr_mean", "cnr_sigma", "cold_ttff", "hot_ttff", "tcxo_drift", "tcxo_offset", "acq_time"};
  std::vector<TUnitRecord> units;
  for (int n = 0; n < count; ++n) {
    TUnitRecord u;
    u.RecordId = NewRecordId();
    const auto& st = stations[pick(4)];
    u.Station = st.first;
    u.StationId = st.second;
    u.Port = 1 + pick(3);
    u.Socket = "S" + std::to_string(u.Port);
    u.SerialNo = "SN" + std::to_string(pick(count / 2));  // some units ran twice
    u.Mac = MacWithColons(0x00025B000000ull + static_cast<std::uint64_t>(pick(count / 2)));
    u.EndEpoch = pick(25) == 0 ? 0 : 1765500000 + pick(3 * 86400);
    u.StartEpoch = u.EndEpoch ? u.EndEpoch - 40 : 0;
    u.Day = pick(6) == 0 ? "" : "2025-12-" + std::to_string(12 + std::max<std::int64_t>(u.EndEpoch - 1765500000, 0) / 86400);
    u.TotalSeconds = 40;
    switch (pick(8)) {
      case 0: u.Stopped = true; u.FailCode = "Abort"; break;
      case 1: u.Stopped = true; u.FailCode = "TTFF"; break;  // stopped, yet failed before
      case 2: u.FailCode = "Abort"; break;                   // an "Abort" nobody asked for
      case 3: u.FailCode = "SerialNo"; u.StationFault = "line database"; break;
      case 4: u.Passed = true; u.StationFault = "test log"; break;
      case 5: u.FailCode = codes[pick(4)]; break;
      case 6: u.Stopped = true; u.FailCode = "Abort"; u.StationFault = "test log"; break;  // stopped all the same
      default: u.Passed = true;
    }
    const int items = pick(4);
    for (int i = 0; i < items; ++i) {
      TItemRecord item;
      item.Item = "Item" + std::to_string(i);
      item.Result = i + 1 < items || u.Passed ? TItemOutcome::Pass : TItemOutcome::Fail;
      item.ElapsedSeconds = pick(5) == 0 ? std::nullopt : std::optional<double>(0.5 * pick(9));
      for (int v = pick(4); v > 0; --v) {
        TMeasuredValue value;
        value.Name = names[pick(7)];
        switch (pick(8)) {
          case 0: value.Text = "inf"; break;
          case 1: value.Text = pick(2) ? "nan" : "Timeout(30)"; break;
          case 2: value.Number = -0.0; value.Text = "-0.0"; break;
          case 3: value.Number = 0.0; value.Text = "0"; break;
          default: value.Number = 0.25 * pick(12) - 1; value.Text = std::to_string(*value.Number);
        }
        item.Values.push_back(value);
      }
      u.Items.push_back(item);
    }
    units.push_back(u);
  }
  return units;
}

std::vector<std::string> TallyTexts(IUnitAggregates& a, const TRecordQuery& q) {
  std::vector<std::string> rows;
  std::string error;
  EXPECT_TRUE(a.Tallies(
      q,
      [&](const TTallyRow& r) {
        rows.push_back(r.Station + "|" + r.Folder + "|" + std::to_string(r.Port) + "|" + r.Day + "|" +
                       std::to_string(r.Quarter) + "|" + std::to_string(static_cast<int>(r.Outcome)) + "|" +
                       r.FailCode + "|" + std::to_string(r.Count) + "|" + std::to_string(r.LastEnd));
      },
      &error))
      << error;
  std::sort(rows.begin(), rows.end());
  return rows;
}

using TValueCounts = std::vector<std::pair<double, std::int64_t>>;

TValueCounts Values(IUnitAggregates& a, const std::string& name, const TRecordQuery& q, std::int64_t* notNumeric) {
  TValueCounts values;
  std::string error;
  EXPECT_TRUE(a.MeasureValues(
      name, q, [&](double v, std::int64_t n) { values.emplace_back(v, n); }, notNumeric, &error))
      << error;
  return values;
}

std::vector<std::string> History(IUnitAggregates& a, const std::string& key) {
  std::vector<std::string> runs;
  std::string error;
  EXPECT_TRUE(a.UnitHistory(key, [&](const TUnitRecord& u) { runs.push_back(RecordText(u)); }, &error)) << error;
  return runs;
}

std::vector<std::string> Exported(IUnitAggregates& a, const TRecordQuery& q) {
  std::vector<std::string> units;
  std::string error;
  EXPECT_TRUE(a.ForEachUnit(q, [&](const TUnitRecord& u) { units.push_back(RecordText(u)); }, &error)) << error;
  return units;
}

class LineAggregatesTest : public LineRolesTest {};

// The same records held in memory and sent to the line give the same
// answers, over open, closed, half-open and empty ranges; ends the database
// holds as NULL or infinite (put there by hand) count as epoch 0, as when a
// record is read.
TEST_F(LineAggregatesTest, AnswerAsTheRecordsInMemoryDo) {
  std::vector<TUnitRecord> units = LineRecords(20261213, 300);
  units[5].EndEpoch = -1000;  // before 1970, without a day: its quarter is -2
  units[5].Day.clear();
  std::string error;
  ASSERT_TRUE(TLineDatabase(Conn(), "st1").SendUnits(units, nullptr, &error)) << error;
  for (std::size_t i = 0; i < units.size(); i += 40) {
    if (units[i + 1].EndEpoch == 0 || units[i + 2].EndEpoch == 0) continue;
    ASSERT_EQ(Cluster().Sql("UPDATE veltora_units SET end_at = 'infinity' WHERE record_id = '" + units[i + 1].RecordId +
                            "'; UPDATE veltora_units SET end_at = '-infinity' WHERE record_id = '" +
                            units[i + 2].RecordId + "'"),
              "");
    units[i + 1].EndEpoch = units[i + 2].EndEpoch = 0;
  }
  // Ties of an end in record id order, as the database gives them.
  std::sort(units.begin(), units.end(), [](const TUnitRecord& a, const TUnitRecord& b) {
    return std::tie(a.EndEpoch, a.RecordId) < std::tie(b.EndEpoch, b.RecordId);
  });
  TMemoryAggregates memory(units);
  TLineAggregates line(Conn());
  const std::int64_t day = 1765500000 + 86400;
  for (const TRecordQuery& q : {TRecordQuery{}, TRecordQuery{day - 43200, day}, TRecordQuery{day, 0},
                                TRecordQuery{0, day}, TRecordQuery{-2000, 0}, TRecordQuery{-2000, day},
                                TRecordQuery{1700000000, 1700000900}}) {
    SCOPED_TRACE(std::to_string(q.FromEpoch) + ".." + std::to_string(q.ToEpoch));
    EXPECT_EQ(TallyTexts(line, q), TallyTexts(memory, q));
    std::vector<std::string> names(std::begin(kReportMeasureNames), std::end(kReportMeasureNames));
    names.insert(names.end(), {"acq_time", "no_such_value"});  // read from every value
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      std::int64_t notNumeric = -1, expected = -2;
      EXPECT_EQ(Values(line, name, q, &notNumeric), Values(memory, name, q, &expected));
      EXPECT_EQ(notNumeric, expected);
    }
    EXPECT_EQ(Exported(line, q), Exported(memory, q));
  }
  // Every run of a unit, by its serial number or its MAC however typed.
  const TUnitRecord& some = units[7];
  std::string bare = some.Mac;
  bare.erase(std::remove(bare.begin(), bare.end(), ':'), bare.end());
  std::string dashed = some.Mac;
  std::replace(dashed.begin(), dashed.end(), ':', '-');
  std::transform(dashed.begin(), dashed.end(), dashed.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  for (const std::string& key : {some.SerialNo, some.Mac, bare, dashed, std::string("SN-none"), std::string()}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(History(line, key), History(memory, key));
  }
  EXPECT_FALSE(History(line, some.SerialNo).empty());
  EXPECT_FALSE(History(line, bare).empty());
}

TEST_F(LineAggregatesTest, TheChangeMarkMovesWithEveryUnitAdded) {
  TLineAggregates line(Conn());
  std::string error, before, after, again;
  ASSERT_TRUE(line.ChangeMark(&before, &error)) << error;
  TUnitRecord u = Unit("M1", 1);
  u.RecordId = NewRecordId();
  ASSERT_TRUE(TLineDatabase(Conn(), "st1").SendUnits({u}, nullptr, &error)) << error;
  ASSERT_TRUE(line.ChangeMark(&after, &error)) << error;
  EXPECT_NE(after, before);
  // A batch whose transaction began earlier but committed later.
  TUnitRecord late = Unit("M2", 1);
  late.RecordId = NewRecordId();
  ASSERT_EQ(Cluster().Sql("INSERT INTO veltora_units (record_id, station, station_id, port, socket, serial_no, mac,"
                          " firmware, day, total_seconds, passed, fail_code, stopped, received_at)"
                          " SELECT '" + late.RecordId + "', station, station_id, port, socket, 'M2', mac, firmware, day,"
                          " total_seconds, passed, fail_code, stopped, received_at - interval '1 second'"
                          " FROM veltora_units"),
            "");
  ASSERT_TRUE(line.ChangeMark(&again, &error)) << error;
  EXPECT_NE(again, after);
}

// A database of version 2 holding units: init makes it version 3 with the
// measures of the units it holds; a station role still sends (the trigger
// fills the measures for it) and a reader reads every aggregate.
TEST_F(LineAggregatesTest, AVersionTwoDatabaseMigratesAndEveryRoleKeepsItsPart) {
  ASSERT_EQ(Cluster().Sql("DROP TABLE veltora_unit_measures; DROP FUNCTION veltora_unit_measures_fill() CASCADE;"
                          " DROP INDEX veltora_units_end_at, veltora_units_serial_no, veltora_units_mac,"
                          " veltora_units_received_at;"
                          " ALTER TABLE veltora_units DROP COLUMN station_fault;"
                          " UPDATE veltora_line_schema SET version = 2"),
            "");
  ASSERT_EQ(Cluster().Sql(
                "INSERT INTO veltora_units (record_id, station, station_id, port, socket, serial_no, mac, firmware,"
                " start_at, end_at, day, total_seconds, passed, fail_code, stopped) VALUES"
                " ('r1', 'h', '/st/a', 1, '', 'OLD1', '', '', to_timestamp(1765500000), to_timestamp(1765500040),"
                "  '2025-12-12', 40, true, '', false),"
                " ('r2', 'h', '/st/a', 2, '', 'OLD2', '', '', NULL, NULL, '', 0, false, 'CNR', false);"
                " INSERT INTO veltora_unit_items (record_id, seq, item, result) VALUES"
                " ('r1', 0, 'A', 'Pass'), ('r1', 1, 'B', 'Pass'), ('r2', 0, 'A', 'Fail');"
                " INSERT INTO veltora_unit_values (record_id, seq, vseq, name, number, text) VALUES"
                " ('r1', 1, 0, 'cnr_mean', 39.5, '39.5'), ('r1', 0, 1, 'cnr_mean', 41, '41'),"
                " ('r1', 0, 0, 'acq_time', 3, '3'), ('r2', 0, 0, 'cnr_mean', 'NaN', 'x'),"
                " ('r2', 0, 1, 'tcxo_drift', '-Infinity', 'y')"),
            "");
  TUnitRecord fresh = Unit("NEW1", 2);
  fresh.RecordId = NewRecordId();
  fresh.StationFault = "line database";
  std::string error;
  EXPECT_FALSE(TLineDatabase(Conn(), "st1").SendUnits({fresh}, nullptr, &error));
  EXPECT_NE(error.find("station_fault"), std::string::npos) << error;  // the v2 table has no such column

  const TToolRun init = Line({"init"}, Conn());
  ASSERT_EQ(init.Status, 0) << init.Out << init.Err;
  const std::string station = GrantedRole("veltora_st1", false);
  EXPECT_EQ(Cluster().Value("SELECT version FROM veltora_line_schema"), "4");
  EXPECT_EQ(Cluster().Value("SELECT string_agg(record_id || ':' || name || '=' || coalesce(number::text, 'null')"
                            " || '@' || coalesce(extract(epoch FROM end_at)::bigint::text, 'none'), ','"
                            " ORDER BY record_id, name) FROM veltora_unit_measures"),
            "r1:cnr_mean=41@1765500040,r2:cnr_mean=null@none,r2:tcxo_drift=null@none");
  // Existing units have no station fault.
  EXPECT_EQ(Cluster().Value("SELECT count(*) FROM veltora_units WHERE station_fault = ''"), "2");

  ASSERT_TRUE(TLineDatabase(station, "st1").SendUnits({fresh}, nullptr, &error)) << error;
  EXPECT_EQ(Cluster().Value("SELECT string_agg(name || '=' || number::text, ',') FROM veltora_unit_measures"
                            " WHERE record_id = '" + fresh.RecordId + "'"),
            "cnr_mean=41.25");
  EXPECT_NE(Cluster().Sql("SELECT * FROM veltora_unit_measures", station), "");  // a station reads no records
  EXPECT_NE(Cluster().Sql("INSERT INTO veltora_unit_measures VALUES ('r1', 'hot_ttff', NULL, 1)", station), "");

  const std::string reader = GrantedRole("veltora_rd", true);
  TLineAggregates line(reader);
  std::vector<std::string> tallies = TallyTexts(line, {});
  EXPECT_EQ(tallies.size(), 3u);
  std::int64_t notNumeric = 0;
  EXPECT_EQ(Values(line, "cnr_mean", {}, &notNumeric), (TValueCounts{{41, 1}, {41.25, 1}}));
  EXPECT_EQ(notNumeric, 1);
  EXPECT_EQ(Values(line, "acq_time", {}, &notNumeric), (TValueCounts{{3, 1}}));
  EXPECT_EQ(notNumeric, 0);
  const std::vector<std::string> history = History(line, "NEW1");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0], RecordText(fresh));
  std::string mark;
  EXPECT_TRUE(line.ChangeMark(&mark, &error)) << error;
  std::size_t all = 0;
  EXPECT_TRUE(line.ForEachUnit({}, [&](const TUnitRecord&) { ++all; }, &error)) << error;
  EXPECT_EQ(all, 3u);
  EXPECT_EQ(line.Describe(), MaskedConnInfo(reader));
  TKindReport range;
  EXPECT_TRUE(TLineDatabase(reader, "page").Report(TKind::Mac, range, &error)) << error;
  for (const char* sql : {"INSERT INTO veltora_unit_measures VALUES ('r1', 'hot_ttff', NULL, 1)",
                          "DELETE FROM veltora_unit_measures", "UPDATE veltora_units SET station_fault = 'x'"}) {
    SCOPED_TRACE(sql);
    EXPECT_NE(Cluster().Sql(sql, reader), "");
  }
}

// A page whose browser went away stops its query: Cancel from another
// thread ends a call held by a table another session locked.
TEST_F(LineAggregatesTest, CancelEndsACallInFlightAndTheNextCallRuns) {
  TAggregateBounds bounds;
  bounds.StatementTimeoutMs = 120000;  // only the cancel may end it
  TLineAggregates line(Conn(), bounds);
  std::string error, mark;
  ASSERT_TRUE(line.ChangeMark(&mark, &error)) << error;
  {
    TTableLock lock(Conn(), "veltora_units");
    ASSERT_TRUE(lock.Held());
    bool ended = true;
    std::string why;
    std::thread call([&] { ended = line.Tallies({}, [](const TTallyRow&) {}, &why); });
    // Until the call waits for the lock.
    for (int i = 0; i < 6000 && Cluster().Value("SELECT count(*) FROM pg_locks WHERE NOT granted") != "1"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    line.Cancel();
    call.join();
    EXPECT_FALSE(ended);
    EXPECT_NE(why.find("canceling statement due to user request"), std::string::npos) << why;
  }
  EXPECT_TRUE(line.ChangeMark(&mark, &error)) << error;
}

// A page runs for weeks: a server restart between two calls costs neither
// of them (the connection it dropped is made again).
TEST_F(LineAggregatesTest, ACallAfterAServerRestartReconnects) {
  TLineAggregates line(Conn());
  std::string error, mark;
  ASSERT_TRUE(line.ChangeMark(&mark, &error)) << error;
  ASSERT_TRUE(Cluster().Down());
  ASSERT_TRUE(Cluster().Up());
  EXPECT_TRUE(line.ChangeMark(&mark, &error)) << error;
}

}  // namespace
}  // namespace veltora::line
