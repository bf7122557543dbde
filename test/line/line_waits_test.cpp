// The line's waits against a real PostgreSQL (a throw-away cluster of this
// program): a commit that waits for a synchronous standby that never comes,
// a commit answered with a warning, and a server that is stopped (SIGSTOP,
// not dead). No number whose commit the line did not confirm goes out, and
// every wait ends at its bound or at a stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "line/line_database.h"
#include "line/pg_cluster.h"

namespace veltora::line {
namespace {

using veltora::testing::TPgCluster;

// The processes of a cluster: its postmaster and every child of it.
std::vector<pid_t> ClusterProcesses(const std::string& dir) {
  std::ifstream pidFile(dir + "/data/postmaster.pid");
  pid_t postmaster = 0;
  pidFile >> postmaster;
  std::vector<pid_t> pids;
  if (postmaster <= 0) return pids;
  pids.push_back(postmaster);
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == postmaster) pids.push_back(pid);
  }
  ::closedir(proc);
  return pids;
}

// Stops every process of the cluster (SIGSTOP) while it lives: the server
// keeps its sockets, its kernel still answers, but nothing reads them.
class TFrozenServer {
 public:
  explicit TFrozenServer(const std::string& dir) : FPids(ClusterProcesses(dir)) {
    for (pid_t p : FPids) ::kill(p, SIGSTOP);
  }
  ~TFrozenServer() {
    for (pid_t p : FPids) ::kill(p, SIGCONT);
  }
  bool Frozen() const { return !FPids.empty(); }

 private:
  std::vector<pid_t> FPids;
};

class LineWaitsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FCluster = new TPgCluster;
    std::string error;
    FStarted = FCluster->Start(&error);
    FStartError = error;
    if (FStarted) FCluster->Sql("ALTER DATABASE veltora SET synchronous_commit = on");
  }
  static void TearDownTestSuite() {
    FCluster->Stop();
    delete FCluster;
  }
  void SetUp() override {
    ASSERT_TRUE(FStarted) << FStartError;
    ASSERT_EQ(Cluster().Sql("DROP TABLE IF EXISTS veltora_line_schema, veltora_ranges, veltora_allocations,"
                            " veltora_gaps, veltora_unit_measures, veltora_unit_values, veltora_unit_items,"
                            " veltora_units CASCADE"),
              "");
    TLineDatabase admin(Conn(), "admin");
    std::string error;
    ASSERT_TRUE(admin.InitSchema(&error)) << error;
    for (TKind kind : {TKind::Mac, TKind::Serial}) {
      TRangeSpec r;
      r.Kind = kind;
      r.First = 1000;
      r.Last = 2000;
      r.DigitCount = 6;
      ASSERT_TRUE(admin.InitRange(r, &error)) << error;
    }
  }
  void TearDown() override { NoStandby(); }

  // Every commit waits for a standby named "ghost", which never connects
  // (the scratch cluster turns synchronous_commit off; its sessions here
  // have it on, as a line's have).
  static void GhostStandby() {
    ASSERT_EQ(Cluster().Sql("ALTER SYSTEM SET synchronous_standby_names = 'ghost'"), "");
    ASSERT_EQ(Cluster().Value("SELECT pg_reload_conf()"), "t");
    // The backends read the new setting in their own time.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  static void NoStandby() {
    Cluster().Sql("ALTER SYSTEM RESET synchronous_standby_names");
    Cluster().Value("SELECT pg_reload_conf()");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Until a station's statement waits on the server for `event` (at most
  // 10 s); false when it never did.
  static bool WaitsFor(const std::string& event) {
    for (int i = 0; i < 1000; ++i) {
      if (Cluster().Value("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'veltora'"
                          " AND wait_event = '" + event + "'") != "0")
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static std::string Count(const std::string& where) {
    return Cluster().Value("SELECT count(*) FROM " + where);
  }

  static TPgCluster& Cluster() { return *FCluster; }
  static const std::string& Conn() { return FCluster->ConnInfo(); }
  static TPgCluster* FCluster;
  static bool FStarted;
  static std::string FStartError;
};

TPgCluster* LineWaitsTest::FCluster = nullptr;
bool LineWaitsTest::FStarted = false;
std::string LineWaitsTest::FStartError;

// The case that put one MAC on two modules: the standby link is stuck, the
// commit waits, and its wait is cancelled (here by the administrator). The
// server answers COMMIT with "committed locally, but might not have been
// replicated". That is no confirmation: nothing goes out, and once the line
// answers again the number is recorded as a gap with its cause.
TEST_F(LineWaitsTest, ACommitAnsweredWithAWarningHandsNothingOutAndBecomesAGap) {
  for (TKind kind : {TKind::Mac, TKind::Serial}) {
    SCOPED_TRACE(KindName(kind));
    TLineDatabase db(Conn(), "st1");
    ASSERT_EQ(db.Take(kind, 1).Status, TTakeStatus::Ok);  // connected, schema checked
    GhostStandby();
    TTake held;
    std::thread worker([&] { held = db.Take(kind, 2); });
    EXPECT_TRUE(WaitsFor("SyncRep"));
    EXPECT_EQ(Cluster().Value("SELECT bool_and(pg_cancel_backend(pid)) FROM pg_stat_activity"
                              " WHERE application_name = 'veltora' AND wait_event = 'SyncRep'"),
              "t");
    worker.join();
    EXPECT_EQ(held.Status, TTakeStatus::Unreachable);
    EXPECT_TRUE(held.Text.empty() || held.Value == 0);
    EXPECT_NE(held.Error.find("not confirm"), std::string::npos) << held.Error;
    EXPECT_NE(held.Error.find("might not have been replicated"), std::string::npos) << held.Error;
    // The allocation did commit here: the next call records it as a gap.
    NoStandby();
    const TTake next = db.Take(kind, 3);
    ASSERT_EQ(next.Status, TTakeStatus::Ok) << next.Error;
    EXPECT_EQ(Count("veltora_gaps WHERE kind = '" + std::string(KindName(kind)) + "' AND cause = '" +
                    kCommitNotConfirmedCause + "'"),
              "1");
  }
}

// One synchronous standby down (named, never connected): the commit waits
// for it without end on the server. The station gives up at its own bound,
// the number is not taken, and every later call in the bound's hold fails
// at once instead of waiting its own bound.
TEST_F(LineWaitsTest, ACommitWaitingForAStandbyThatNeverComesEndsAtTheBoundAndIsNotTaken) {
  TLineDatabase db(Conn(), "st1");
  ASSERT_EQ(db.Take(TKind::Mac, 1).Status, TTakeStatus::Ok);
  GhostStandby();
  const TTake held = db.Take(TKind::Mac, 2);
  EXPECT_EQ(held.Status, TTakeStatus::Unreachable);
  EXPECT_EQ(held.Value, 0);
  EXPECT_NE(held.Error.find("did not answer within"), std::string::npos) << held.Error;
  const TTake next = db.Take(TKind::Serial, 2);  // the line is down for the hold: no new wait
  EXPECT_EQ(next.Status, TTakeStatus::Unreachable);
  EXPECT_NE(next.Error.find("did not answer within"), std::string::npos) << next.Error;
  NoStandby();
}

// The station stops while a commit waits for the standby: the Take ends
// with the stop, and so does every later call.
TEST_F(LineWaitsTest, AStopEndsACommitWaitingForAStandby) {
  TLineDatabase db(Conn(), "st1");
  ASSERT_EQ(db.Take(TKind::Serial, 1).Status, TTakeStatus::Ok);
  GhostStandby();
  TTake held;
  std::thread worker([&] { held = db.Take(TKind::Serial, 2); });
  EXPECT_TRUE(WaitsFor("SyncRep"));
  db.Cancel();
  worker.join();
  EXPECT_EQ(held.Status, TTakeStatus::Unreachable);
  EXPECT_EQ(held.Value, 0);
  EXPECT_EQ(db.Take(TKind::Serial, 3).Status, TTakeStatus::Unreachable);
}

// A hung server: postmaster and backends stopped, their sockets open. A
// Stop ends the statement in flight and the Cancel itself never waits on
// the server (a cancel request to a stopped postmaster would hang for
// good); a connection attempt ends with the stop too.
TEST_F(LineWaitsTest, AStoppedServerHoldsNoCallPastAStop) {
  TLineDatabase connected(Conn(), "st1");
  ASSERT_EQ(connected.Take(TKind::Mac, 1).Status, TTakeStatus::Ok);
  TLineDatabase fresh(Conn(), "st2");
  TFrozenServer frozen(Cluster().Dir());
  ASSERT_TRUE(frozen.Frozen());
  TTake a, b;
  std::thread inStatement([&] { a = connected.Take(TKind::Mac, 2); });
  std::thread inConnect([&] { b = fresh.Take(TKind::Mac, 2); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  connected.Cancel();
  fresh.Cancel();
  inStatement.join();
  inConnect.join();
  EXPECT_EQ(a.Status, TTakeStatus::Unreachable);
  EXPECT_EQ(b.Status, TTakeStatus::Unreachable);
  EXPECT_EQ(a.Error, "the station is stopping");
  EXPECT_EQ(b.Error, "the station is stopping");
}

// Without a stop, a hung server ends each wait at its bound: a statement,
// and a connection attempt; nothing is handed out.
TEST_F(LineWaitsTest, AStoppedServerEndsEveryWaitAtItsBound) {
  TLineDatabase connected(Conn(), "st1");
  ASSERT_EQ(connected.Take(TKind::Mac, 1).Status, TTakeStatus::Ok);
  TLineDatabase fresh(Conn(), "st2");
  TFrozenServer frozen(Cluster().Dir());
  ASSERT_TRUE(frozen.Frozen());
  TTake a, b;
  std::thread inStatement([&] { a = connected.Take(TKind::Mac, 2); });
  std::thread inConnect([&] { b = fresh.Take(TKind::Mac, 2); });
  inStatement.join();
  inConnect.join();
  EXPECT_EQ(a.Status, TTakeStatus::Unreachable);
  EXPECT_EQ(a.Value, 0);
  EXPECT_NE(a.Error.find("did not answer within"), std::string::npos) << a.Error;
  EXPECT_EQ(b.Status, TTakeStatus::Unreachable);
  EXPECT_NE(b.Error.find("did not answer within"), std::string::npos) << b.Error;
}

// A link that swallows everything, and all ports of a station want a
// number: one waits out the bound, and every port queued behind it fails at
// once on the "line down" mark instead of waiting its own bound in turn
// (before, 16 ports failed one after another, 5 s apart).
TEST_F(LineWaitsTest, ALineThatDoesNotAnswerFailsEveryPortWithinOneBound) {
  TLineDatabase db(Conn(), "st1");
  ASSERT_EQ(db.Take(TKind::Mac, 1).Status, TTakeStatus::Ok);
  TFrozenServer frozen(Cluster().Dir());
  ASSERT_TRUE(frozen.Frozen());
  constexpr int kPorts = 6;
  std::vector<TTake> takes(kPorts);
  std::vector<std::thread> ports;
  for (int i = 0; i < kPorts; ++i) ports.emplace_back([&, i] { takes[i] = db.Take(TKind::Mac, 2 + i); });
  for (auto& t : ports) t.join();
  for (const TTake& t : takes) {
    EXPECT_EQ(t.Status, TTakeStatus::Unreachable);
    // None of them made a wait of its own after the first one ran out.
    EXPECT_NE(t.Error.find("did not answer within 9 s; not tried again yet"), std::string::npos) << t.Error;
  }
}

}  // namespace
}  // namespace veltora::line
