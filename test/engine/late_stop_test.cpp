// A Stop that lands late: as the run ends (the worker held at the start of
// its end-of-run report, or inside it after the Stop was decided), or while
// an item's verdict is on its way to the window thread. The CSV line, the
// window, the unit's record and the run-end hook (what the headless station
// counts its exit status from) agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "product/item_mask.h"
#include "link/codec.h"
#include "records/record_store.h"
#include "station_fixture.h"

namespace veltora::testing {
namespace {

enum class TStopAt { ReportStart, AfterTheDecision };

struct RunEndCase {
  const char* name;
  TStopAt at;
  bool passes;  // what all four places say
};

inline void PrintTo(const RunEndCase& c, std::ostream* os) { *os << c.name; }

std::vector<TUnitRecord> UnitRecords(const std::string& dir) {
  std::string error;
  std::vector<TUnitRecord> records;
  auto store = TSqliteRecordStore::Open(dir + "/" + kRecordDbName, &error, {.ReadOnly = true});
  EXPECT_NE(store, nullptr) << error;
  if (store) {
    EXPECT_TRUE(store->ForEach({}, [&](const TUnitRecord& r) { records.push_back(r); }, &error)) << error;
  }
  return records;
}

// Starts a run on the selected port and lands a Stop while the worker is
// held at `held`, then lets it go and waits for it to end.
class LateStopFixture : public StationFixture {
 protected:
  ::testing::AssertionResult StopWhileHeld(TGate& held) {
    Do([this] { S->Connect(); });
    Do([this] { S->TestSkipDL(); });
    if (!held.WaitArrived()) return ::testing::AssertionFailure() << "the worker never arrived";
    Do([this] { S->Stop(); });
    held.Release();
    if (!AllEnded()) return ::testing::AssertionFailure() << "the worker did not end";
    return ::testing::AssertionSuccess();
  }
};

class StopAtRunEnd : public LateStopFixture, public ::testing::WithParamInterface<RunEndCase> {};

// Before the mend a Stop held at the report's start was logged "Pass" with
// exit status 0 and a record "passed=1, stopped=1".
TEST_P(StopAtRunEnd, CsvWindowRecordAndRunEndReadOneDecision) {
  const RunEndCase c = GetParam();
  // The one item passes on the module's reply.
  Select({1}, itVersion);
  S->Context().Settings.Update([](TestSettings& s) {
    s.Version_KVZ = "Ostra_1.8";
    s.Version_Customer = "0000";
    s.Version_Timeout = 1000;
  });
  S->Context().SecondsClock.Set(0);
  S->Context().ModuleRunMode = 1;
  std::atomic<bool> delivered{false};
  const auto idle = OnIdleRead([&](int index, int read) -> std::string {
    if (index != 1 || read < 2 || delivered.exchange(true)) return {};
    return FrameSentence("PKVZ705,Ostra_1.8,0000") + "$GPGGA,\r\n";
  });
  TGate reportStart;
  std::atomic<bool> inReport{false};
  std::atomic<int> reportCalls{0};
  // The report's first window call reads the labels and decides; its next
  // one shows the verdict: hold that one.
  const auto onCall = OnBridgeCall([&] {
    if (c.at == TStopAt::AfterTheDecision && inReport.load() && reportCalls.fetch_add(1) == 1) Bridge.Armed = true;
  });
  std::atomic<int> passed{0}, failed{0};
  TWorkerHooks hooks;
  hooks.ReportStarting = [&](TStationRecord&) {
    inReport = true;
    if (c.at == TStopAt::ReportStart) reportStart.Arrive();
  };
  hooks.RunEnded = [&](TStationRecord& w) { (w.FResult.load() == 1 ? passed : failed).fetch_add(1); };
  const auto lease = WorkerHooks(hooks);

  ASSERT_TRUE(StopWhileHeld(c.at == TStopAt::ReportStart ? reportStart : Bridge.Gate));

  EXPECT_EQ(passed.load(), c.passes ? 1 : 0);
  EXPECT_EQ(failed.load(), c.passes ? 0 : 1);
  const auto csv = CsvLines();
  ASSERT_EQ(csv.size(), 2u);  // header and the unit
  EXPECT_NE(csv[1].find(c.passes ? ",Pass," : ",Fail(Abort),"), std::string::npos) << csv[1];
  Do([&] {
    TFakePortWindow* w = Host.Window(1);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->HasCall(c.passes ? "verdict:pass" : "verdict:fail"));
    EXPECT_FALSE(w->HasCall(c.passes ? "verdict:fail" : "verdict:pass"));
  });

  const auto records = UnitRecords(Dir.Path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Passed, c.passes);
  EXPECT_EQ(records[0].Stopped, !c.passes);
  EXPECT_EQ(records[0].Verdict(), c.passes ? "Pass" : "Fail(Abort)");
}

INSTANTIATE_TEST_SUITE_P(
    Races, StopAtRunEnd,
    ::testing::Values(RunEndCase{"StopAtReportStartFailsTheRun", TStopAt::ReportStart, false},
                      RunEndCase{"StopAfterTheDecisionChangesNothing", TStopAt::AfterTheDecision, true}),
    [](const auto& info) { return std::string(info.param.name); });

using LateStop = LateStopFixture;

// The unbuilt EEPROM item hands its failing verdict to the window thread;
// Stop runs first. Before the mend the verdict still set its fail code and
// purged the worker's port from the window thread: a module failure, not a
// stopped run.
TEST_F(LateStop, EepromVerdictQueuedBeforeStopChangesNothingAndLeavesThePortAlone) {
  Select({1}, itEEPROM);
  std::atomic<int> purgesBefore{-1};
  // The first read of the main loop finds nothing; the unbuilt item's
  // verdict is the worker's next window call: hold it.
  const auto idle = OnIdleRead([&](int index, int read) -> std::string {
    if (index != 1 || read != 0) return {};
    const auto port = PortMade(1);
    {
      std::lock_guard<std::mutex> lock(port->Mutex);
      purgesBefore = static_cast<int>(port->Purges.size());
    }
    Bridge.Armed = true;
    return {};
  });
  ASSERT_TRUE(StopWhileHeld(Bridge.Gate));

  {
    const auto port = PortMade(1);
    std::lock_guard<std::mutex> lock(port->Mutex);
    EXPECT_EQ(static_cast<int>(port->Purges.size()), purgesBefore.load());
  }
  const auto csv = CsvLines();
  ASSERT_EQ(csv.size(), 2u);
  EXPECT_NE(csv[1].find(",Fail(Abort),"), std::string::npos) << csv[1];
  Do([&] { EXPECT_FALSE(Host.Window(1)->HasLog("     Fail(EEPROM)!!   Not available")); });
  const auto records = UnitRecords(Dir.Path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].Stopped);
  EXPECT_EQ(records[0].FailCode, "Abort");
}

}  // namespace
}  // namespace veltora::testing
