// The SQLite record store: schema, migration, durability settings, faults
// that must be reported but never stop the station, concurrent appends and
// texts that must reach the file as they are.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <set>
#include <thread>

#include "config/temp_dir.h"
#include "records/record_store.h"

namespace veltora::testing {
namespace {

// Builds one unit with three items, and passed picks the failing shape. With passed false,
// FailCode becomes "E07", Signal fails and Reset is NotRun with no elapsed time, which is what
// RecordReadsBackAsWritten reads back as the verdict "Fail(E07)". The tcxo_drift value has no
// number, only its text, so both kinds of value go through the store.
TUnitRecord SampleRecord(const std::string& serial, bool passed = true) {
  TUnitRecord r;
  r.Station = "line1-st3";
  r.StationId = "/opt/veltora";
  r.Port = 4;
  r.Socket = "A4";
  r.SerialNo = serial;
  r.Mac = "00:11:22:33:44:55";
  r.Firmware = "AXN_5.1.7";
  r.StartEpoch = 1765600000;
  r.EndEpoch = 1765600042;
  r.Day = "2025-12-13";
  r.TotalSeconds = 42;
  r.Passed = passed;
  r.FailCode = passed ? "" : "E07";
  // An item is its name, outcome, elapsed seconds and values. Each value is its name, an optional
  // number and the text it was read from.
  TItemRecord acq{"Acquisition", TItemOutcome::Pass, 3.0, {{"acq_time", 2.5, "2.5"}}};
  TItemRecord sig{"Signal", passed ? TItemOutcome::Pass : TItemOutcome::Fail, 7.0,
                  {{"cnr_mean", 41.25, "41.25"}, {"cnr_sigma", 0.5, "0.5"}, {"tcxo_drift", std::nullopt, "Timeout(30)"}}};
  TItemRecord rst{"Reset", passed ? TItemOutcome::Pass : TItemOutcome::NotRun, std::nullopt, {}};
  r.Items = {acq, sig, rst};
  return r;
}

// An empty range {} reads every record, while QueryRangeIsByEndTime passes real bounds. A failed
// ForEach counts as a non-fatal failure, and the records collected up to then are still returned.
std::vector<TUnitRecord> ReadAll(IRecordSource& s) {
  std::vector<TUnitRecord> out;
  std::string error;
  EXPECT_TRUE(s.ForEach({}, [&](const TUnitRecord& r) { out.push_back(r); }, &error)) << error;
  return out;
}

// Opens its own connection, so it sees only what the store has committed to the file. It returns
// the first column of the first row as text, or an empty string when the statement fails to
// prepare or yields no row.
std::string Pragma(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Each test gets a fresh temporary folder. Db is declared after Dir and built from it, so this
// member order must stay.
class RecordStore : public ::testing::Test {
 protected:
  TTempDir Dir;
  std::string Db = Dir.Path(kRecordDbName);
};

// Another program holds the file's write lock while it lives.
class TWriteLock {
 public:
  // BEGIN IMMEDIATE takes the file's write lock at once instead of at the first write. Held()
  // reports whether that worked, and tests assert it before relying on the lock.
  explicit TWriteLock(const std::string& path) {
    sqlite3_open(path.c_str(), &FDb);
    FHeld = sqlite3_exec(FDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // Rolling back releases the lock. Tests hold this object in a unique_ptr and reset it to free
  // the file at a chosen moment.
  ~TWriteLock() {
    sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(FDb);
  }
  bool Held() const { return FHeld; }

 private:
  sqlite3* FDb = nullptr;
  bool FHeld = false;
};

// A fresh path is created at the current schema version, and the file itself reports the WAL
// journal mode.
TEST_F(RecordStore, NewFileGetsSchemaAndWal) {
  std::string error;
  auto store = TSqliteRecordStore::Open(Db, &error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->SchemaVersion(), kRecordSchemaVersion);
  EXPECT_EQ(Pragma(Db, "PRAGMA journal_mode"), "wal");
}

// No RecordId is set on the input, so the 36-character id read back was assigned by the store.
TEST_F(RecordStore, RecordReadsBackAsWritten) {
  std::string error;
  auto store = TSqliteRecordStore::Open(Db, &error);
  ASSERT_TRUE(store) << error;
  const TUnitRecord in = SampleRecord("SN0001", false);
  ASSERT_TRUE(store->Append(in, &error)) << error;
  EXPECT_EQ(error, "");
  const auto all = ReadAll(*store);
  ASSERT_EQ(all.size(), 1u);
  const TUnitRecord& r = all[0];
  EXPECT_EQ(r.RecordId.size(), 36u);
  EXPECT_EQ(r.SerialNo, "SN0001");
  EXPECT_EQ(r.Verdict(), "Fail(E07)");
  EXPECT_EQ(r.Port, 4);
  EXPECT_EQ(r.Mac, in.Mac);
  EXPECT_EQ(r.Firmware, in.Firmware);
  EXPECT_EQ(r.StartEpoch, in.StartEpoch);
  EXPECT_EQ(r.EndEpoch, in.EndEpoch);
  ASSERT_EQ(r.Items.size(), 3u);
  EXPECT_EQ(r.Items[1].Result, TItemOutcome::Fail);
  EXPECT_EQ(r.Items[2].Result, TItemOutcome::NotRun);
  EXPECT_FALSE(r.Items[2].ElapsedSeconds.has_value());
  ASSERT_EQ(r.Items[1].Values.size(), 3u);
  EXPECT_EQ(r.Items[1].Values[0].Name, "cnr_mean");
  EXPECT_DOUBLE_EQ(*r.Items[1].Values[0].Number, 41.25);
  EXPECT_FALSE(r.Items[1].Values[2].Number.has_value());
  EXPECT_EQ(r.Items[1].Values[2].Text, "Timeout(30)");
  // The end time is also stored as UTC text, which is checked against UtcText through a separate
  // connection.
  EXPECT_EQ(Pragma(Db, "SELECT end_utc FROM units"), UtcText(in.EndEpoch));
}

struct OddText {
  std::string name;
  std::string serial;
};

// Each case appends an odd serial and then "next". This checks that the odd text comes back
// exactly and leaves the following record untouched.
class OddSerial : public RecordStore, public ::testing::WithParamInterface<OddText> {};

TEST_P(OddSerial, StoredByteForByte) {
  std::string error;
  auto store = TSqliteRecordStore::Open(Db, &error);
  ASSERT_TRUE(store) << error;
  ASSERT_TRUE(store->Append(SampleRecord(GetParam().serial), &error)) << error;
  ASSERT_TRUE(store->Append(SampleRecord("next"), &error)) << error;
  const auto all = ReadAll(*store);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].SerialNo, GetParam().serial);
  EXPECT_EQ(all[1].SerialNo, "next");
}

// EmbeddedNul is built with an explicit length of 3, so the NUL and the "B" after it are part of
// the serial. Reading back only "A" would fail the test.
INSTANTIATE_TEST_SUITE_P(
    Texts, OddSerial,
    ::testing::Values(OddText{"SingleQuote", "SN'0001"}, OddText{"DoubleQuote", "SN\"1\""},
                      OddText{"SqlInjection", "x'); DROP TABLE units; --"}, OddText{"Empty", ""},
                      OddText{"CommaAndNewline", "a,b\r\nc"}, OddText{"Utf8", "Seri\xC3\xA9-\xE2\x82\xAC"},
                      OddText{"EmbeddedNul", std::string("A\0B", 3)}, OddText{"Percent", "%s%n?1"}),
    [](const auto& info) { return info.param.name; });

// A version-1 file is created first. Reopening it with default options must migrate it to the
// current version and put its existing unit into the outbox.
TEST_F(RecordStore, OlderSchemaIsMigratedAndItsUnitsQueued) {
  std::string error;
  {
    TSqliteOptions v1;
    v1.SchemaVersion = 1;
    auto old = TSqliteRecordStore::Open(Db, &error, v1);
    ASSERT_TRUE(old) << error;
    EXPECT_EQ(old->SchemaVersion(), 1);
    // Version 1 has no outbox: write the unit by hand as that program did.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Db.c_str(), &db), SQLITE_OK);
    // The row lists 19 columns positionally, in the layout version 1 uses.
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO units VALUES (1,'11111111-1111-4111-8111-111111111111','st','d',1,'',"
                           "'OLD1','','v','2025-01-01T00:00:00Z','2025-01-01T00:01:00Z',1735689600,1735689660,"
                           "'2025-01-01',60,1,'Pass','',0)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  auto store = TSqliteRecordStore::Open(Db, &error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->SchemaVersion(), kRecordSchemaVersion);
  std::vector<TUnitRecord> unsent;
  ASSERT_TRUE(store->Unsent(10, unsent, &error)) << error;
  ASSERT_EQ(unsent.size(), 1u);
  EXPECT_EQ(unsent[0].SerialNo, "OLD1");
}

// Open first builds a current file, and then version 99 is added by hand. The refusal must say
// "newer" and name the path.
TEST_F(RecordStore, NewerSchemaIsRefused) {
  std::string error;
  ASSERT_TRUE(TSqliteRecordStore::Open(Db, &error)) << error;
  sqlite3* db = nullptr;
  sqlite3_open(Db.c_str(), &db);
  sqlite3_exec(db, "INSERT INTO schema_version VALUES (99)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_FALSE(TSqliteRecordStore::Open(Db, &error));
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
  EXPECT_NE(error.find(Db), std::string::npos) << error;
}

// A damaged or hostile file names any schema version: the store refuses it
// with a message and never runs a migration picked by it.
TEST_F(RecordStore, AVersionThatIsNoVersionIsRefused) {
  // Each value is spliced as SQL into the schema_version row, so it arrives as a negative, huge,
  // text, real or blob value.
  const struct {
    const char* value;
    const char* says;
  } cases[] = {
      {"-100000", "damaged"}, {"-100", "damaged"}, {"-1", "damaged"},
      {"4294967297", "newer"},  // not read as 1 after a cut to 32 bits
      {"'1; DROP TABLE units'", "damaged"}, {"1.5", "damaged"}, {"x'00'", "damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Every case starts from a file just created at the current version. Only the version row is
    // then altered.
    std::filesystem::remove(Db);
    std::string error;
    ASSERT_TRUE(TSqliteRecordStore::Open(Db, &error)) << error;
    sqlite3* db = nullptr;
    sqlite3_open(Db.c_str(), &db);
    const std::string sql = std::string("DELETE FROM schema_version; INSERT INTO schema_version VALUES (") + c.value + ")";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // Both the read-write open and the read-only open must refuse with the same kind of message.
    for (bool readOnly : {false, true}) {
      TSqliteOptions options;
      options.ReadOnly = readOnly;
      error.clear();
      EXPECT_FALSE(TSqliteRecordStore::Open(Db, &error, options));
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // The file is as it was: nothing ran against it.
    sqlite3_open(Db.c_str(), &db);
    // The count query succeeding shows the units table still exists, so no migration or injected
    // statement ran.
    EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM units", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
}

// Unsent returns the oldest unsent records in append order, up to the limit given.
TEST_F(RecordStore, OutboxListsUnsentUntilMarked) {
  std::string error;
  auto store = TSqliteRecordStore::Open(Db, &error);
  ASSERT_TRUE(store) << error;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(store->Append(SampleRecord("SN" + std::to_string(i)), &error));
  std::vector<TUnitRecord> unsent;
  ASSERT_TRUE(store->Unsent(3, unsent, &error)) << error;
  ASSERT_EQ(unsent.size(), 3u);
  EXPECT_EQ(unsent[0].SerialNo, "SN0");
  // The unknown id in the list does not make MarkSent fail.
  ASSERT_TRUE(store->MarkSent({unsent[0].RecordId, unsent[1].RecordId, "no-such-id"}, &error)) << error;
  // The vector is refilled, not appended to. Three unsent remain (SN2 to SN4) out of five, rather
  // than six entries.
  ASSERT_TRUE(store->Unsent(10, unsent, &error)) << error;
  ASSERT_EQ(unsent.size(), 3u);
  EXPECT_EQ(unsent[0].SerialNo, "SN2");
  // Count counts every stored record, sent or not.
  EXPECT_EQ(store->Count(), 5);
}

// A record the line database refused stays in the store and in the outbox
// with the reason, and no longer comes first in every batch.
TEST_F(RecordStore, ARecordSetAsideIsKeptButNoLongerUnsent) {
  // Records written by a version-2 store are carried through the migration when it is reopened at
  // the current version.
  std::string error;
  {
    TSqliteOptions v2;
    v2.SchemaVersion = 2;  // its outbox rows are kept through the migration
    auto old = TSqliteRecordStore::Open(Db, &error, v2);
    ASSERT_TRUE(old) << error;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(old->Append(SampleRecord("SN" + std::to_string(i)), &error)) << error;
  }
  auto store = TSqliteRecordStore::Open(Db, &error);
  ASSERT_TRUE(store) << error;
  std::vector<TUnitRecord> unsent;
  ASSERT_TRUE(store->Unsent(10, unsent, &error)) << error;
  ASSERT_EQ(unsent.size(), 3u);
  // Setting one record aside moves the tallies from 3 unsent to 2 unsent and 1 set aside. Count
  // and ForEach still see all 3.
  ASSERT_TRUE(store->SetAside(unsent[0].RecordId, "timestamp out of range", &error)) << error;
  EXPECT_EQ(store->UnsentCount(), 2);
  EXPECT_EQ(store->SetAsideCount(), 1);
  std::vector<TUnitRecord> after;
  ASSERT_TRUE(store->Unsent(10, after, &error)) << error;
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].SerialNo, "SN1");
  std::vector<TSetAside> aside;
  ASSERT_TRUE(store->ForEachSetAside([&](const TSetAside& a) { aside.push_back(a); }, &error)) << error;
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].RecordId, unsent[0].RecordId);
  EXPECT_EQ(aside[0].SerialNo, "SN0");
  EXPECT_EQ(aside[0].Port, 4);
  EXPECT_EQ(aside[0].Reason, "timestamp out of range");
  EXPECT_EQ(store->Count(), 3);
  std::int64_t read = 0;
  ASSERT_TRUE(store->ForEach({}, [&](const TUnitRecord&) { ++read; }, &error)) << error;
  EXPECT_EQ(read, 3);
}

// A second Append with the same RecordId returns true but adds no row.
TEST_F(RecordStore, SameRecordIdIsStoredOnce) {
  std::string error;
  auto store = TSqliteRecordStore::Open(Db, &error);
  ASSERT_TRUE(store) << error;
  TUnitRecord r = SampleRecord("SN1");
  r.RecordId = NewRecordId();
  ASSERT_TRUE(store->Append(r, &error));
  ASSERT_TRUE(store->Append(r, &error));
  EXPECT_EQ(store->Count(), 1);
}

// The missing folder is not created; the error names the full path.
TEST_F(RecordStore, FolderMissingFailsOpenWithReason) {
  std::string error;
  const std::string path = Dir.Path("gone/Veltora.db");
  EXPECT_FALSE(TSqliteRecordStore::Open(path, &error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
}

// 4096 'x' bytes fill exactly one page with no SQLite header.
TEST_F(RecordStore, FileThatIsNoDatabaseFailsOpen) {
  WriteText(Db, std::string(4096, 'x'));
  std::string error;
  EXPECT_FALSE(TSqliteRecordStore::Open(Db, &error));
  EXPECT_NE(error.find("not a database"), std::string::npos) << error;
}

// Root ignores file permission bits, so the test would not see a refusal. The first store is
// closed inside its own scope before the chmod.
TEST_F(RecordStore, ReadOnlyFileFailsOpen) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  { ASSERT_TRUE(TSqliteRecordStore::Open(Db, nullptr)); }
  ::chmod(Db.c_str(), 0444);
  std::string error;
  EXPECT_FALSE(TSqliteRecordStore::Open(Db, &error));
  EXPECT_NE(error.find("read-only"), std::string::npos) << error;
}

// A 50 ms busy timeout keeps the failing Append short.
TEST_F(RecordStore, LockedByAnotherProgramFailsAppendThenRecovers) {
  std::string error;
  TSqliteOptions quick;
  quick.BusyTimeoutMs = 50;
  auto store = TSqliteRecordStore::Open(Db, &error, quick);
  ASSERT_TRUE(store) << error;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(Db.c_str(), &other), SQLITE_OK);
  // The other connection holds the write lock until the ROLLBACK below.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(store->Append(SampleRecord("SN1"), &error));
  EXPECT_NE(error.find("locked"), std::string::npos) << error;
  EXPECT_NE(error.find(Db), std::string::npos) << error;
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // Nothing half written; the next unit goes in.
  ASSERT_TRUE(store->Append(SampleRecord("SN2"), &error)) << error;
  // Only SN2 is present, so the failed Append of SN1 left no row behind.
  const auto all = ReadAll(*store);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].SerialNo, "SN2");
}

// Another program holds the write lock. Workers ending together share one
// wait for it: each Append gives up within its bound. Before the mend a
// failed group commit was retried record by record, each retry waiting the
// whole busy timeout again (six records: seven waits).
TEST_F(RecordStore, LockedFileHoldsEachAppendNoLongerThanItsBound) {
  // Six workers each append while the lock is held, with a bound of 1000 ms. All must fail, and
  // each must fail in under 2500 ms.
  std::string error;
  TSqliteOptions options;
  options.BusyTimeoutMs = 1000;
  auto store = TSqliteRecordStore::Open(Db, &error, options);
  ASSERT_TRUE(store) << error;
  auto other = std::make_unique<TWriteLock>(Db);
  ASSERT_TRUE(other->Held());
  constexpr int kWorkers = 6;
  std::vector<std::thread> workers;
  std::vector<long> tookMs(kWorkers);
  std::atomic<int> failed{0};
  for (int i = 0; i < kWorkers; ++i)
    workers.emplace_back([&, i] {
      const auto t0 = std::chrono::steady_clock::now();
      std::string e;
      if (!store->Append(SampleRecord("SN" + std::to_string(i)), &e)) failed.fetch_add(1);
      tookMs[i] = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - t0).count());
    });
  for (auto& t : workers) t.join();
  // The lock is released before the final Append, which must then succeed.
  other.reset();
  EXPECT_EQ(failed.load(), kWorkers);
  // The bound plus a generous allowance for a loaded machine.
  for (int i = 0; i < kWorkers; ++i) EXPECT_LT(tookMs[i], options.BusyTimeoutMs + 1500) << "worker " << i;
  ASSERT_TRUE(store->Append(SampleRecord("SN-after"), &error)) << error;
}

// A stopped worker leaves a wait for a locked file at once, whether it
// writes the batch itself or waits behind it; no record is half written.
TEST_F(RecordStore, AStopCutsTheWaitForALockedFileShort) {
  // A 60-second busy timeout means only the stop predicate can end the waits within the 5-second
  // check below.
  std::string error;
  TSqliteOptions options;
  options.BusyTimeoutMs = 60000;
  auto store = TSqliteRecordStore::Open(Db, &error, options);
  ASSERT_TRUE(store) << error;
  auto other = std::make_unique<TWriteLock>(Db);
  ASSERT_TRUE(other->Held());
  std::atomic<bool> stopped{false};
  // Append takes this predicate and leaves its wait once it returns true. Setting stopped may
  // happen before or after the workers start waiting, and the test accepts either order.
  const auto givenUp = [&stopped] { return stopped.load(); };
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&, i] {
      std::string e;
      EXPECT_FALSE(store->Append(SampleRecord("SN" + std::to_string(i)), &e, givenUp));
    });
  const auto t0 = std::chrono::steady_clock::now();
  stopped = true;
  for (auto& t : workers) t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  other.reset();
  // Count 0 after the lock is gone shows none of the three stopped appends wrote anything.
  EXPECT_EQ(store->Count(), 0);
}

// The database and its -wal and -shm files are removed while the store is open.
TEST_F(RecordStore, DeletedFileIsStartedAnewAndSaid) {
  std::string error;
  auto store = TSqliteRecordStore::Open(Db, &error);
  ASSERT_TRUE(store) << error;
  ASSERT_TRUE(store->Append(SampleRecord("SN1"), &error));
  ::unlink(Db.c_str());
  ::unlink((Db + "-wal").c_str());
  ::unlink((Db + "-shm").c_str());
  // The Append succeeds and still reports, through error, that the file had been deleted.
  ASSERT_TRUE(store->Append(SampleRecord("SN2"), &error));
  EXPECT_NE(error.find("deleted"), std::string::npos) << error;
  // A new store sees only SN2, so the recreated file started empty.
  auto again = TSqliteRecordStore::Open(Db, &error);
  ASSERT_TRUE(again) << error;
  const auto all = ReadAll(*again);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].SerialNo, "SN2");
}

// End times are 1000, 1100, 1200 and 1300. The range {1100, 1300} yields SN1 and SN2, so the lower
// end is included and the upper end is not.
TEST_F(RecordStore, QueryRangeIsByEndTime) {
  std::string error;
  auto store = TSqliteRecordStore::Open(Db, &error);
  ASSERT_TRUE(store) << error;
  for (int i = 0; i < 4; ++i) {
    TUnitRecord r = SampleRecord("SN" + std::to_string(i));
    r.EndEpoch = 1000 + i * 100;
    ASSERT_TRUE(store->Append(r, &error));
  }
  std::vector<std::string> seen;
  ASSERT_TRUE(store->ForEach({1100, 1300}, [&](const TUnitRecord& r) { seen.push_back(r.SerialNo); }, &error));
  EXPECT_EQ(seen, (std::vector<std::string>{"SN1", "SN2"}));
}

// 16 threads append 8 records each, 128 in all, on one store.
TEST_F(RecordStore, SixteenThreadsAppendAtOnce) {
  std::string error;
  auto store = TSqliteRecordStore::Open(Db, &error);
  ASSERT_TRUE(store) << error;
  constexpr int kThreads = 16, kEach = 8;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string e;
        TUnitRecord r = SampleRecord("T" + std::to_string(t) + "-" + std::to_string(i));
        r.Port = t + 1;
        if (!store->Append(r, &e)) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const auto all = ReadAll(*store);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  // Distinct serials and ids, with three items on each record, show that concurrent appends
  // neither lost rows nor mixed their items.
  std::set<std::string> serials, ids;
  for (const auto& r : all) {
    serials.insert(r.SerialNo);
    ids.insert(r.RecordId);
    EXPECT_EQ(r.Items.size(), 3u);
  }
  EXPECT_EQ(serials.size(), all.size());
  EXPECT_EQ(ids.size(), all.size());
}

// Two stores open the same file. Store a's Count of 20 includes the ten rows written by b. A null
// error pointer is passed to Append here.
TEST_F(RecordStore, TwoStoresOnOneFileShareIt) {
  std::string error;
  auto a = TSqliteRecordStore::Open(Db, &error);
  auto b = TSqliteRecordStore::Open(Db, &error);
  ASSERT_TRUE(a && b) << error;
  std::thread ta([&] { for (int i = 0; i < 10; ++i) a->Append(SampleRecord("A" + std::to_string(i)), nullptr); });
  std::thread tb([&] { for (int i = 0; i < 10; ++i) b->Append(SampleRecord("B" + std::to_string(i)), nullptr); });
  ta.join();
  tb.join();
  EXPECT_EQ(a->Count(), 20);
}

// An infinity never goes into the file, and one an older file holds
// (written before the station refused them) reads back as text alone.
TEST_F(RecordStore, AnInfinityIsNeitherWrittenNorReadAsANumber) {
  std::string error;
  auto store = TSqliteRecordStore::Open(Db, &error);
  ASSERT_TRUE(store) << error;
  TUnitRecord r = SampleRecord("INF1");
  // HUGE_VAL, -HUGE_VAL and NaN stand beside one finite value.
  r.Items[1].Values = {{"tcxo_drift", HUGE_VAL, "inf"}, {"tcxo_offset", -HUGE_VAL, "-inf"},
                       {"cnr_mean", std::nan(""), "nan"}, {"cnr_sigma", 0.5, "0.5"}};
  ASSERT_TRUE(store->Append(r, &error)) << error;
  // Only acq_time 2.5 and cnr_sigma 0.5 keep a number in the file. The three non-finite values are
  // stored without one.
  EXPECT_EQ(Pragma(Db, "SELECT count(*) FROM item_values WHERE number IS NOT NULL"), "2");  // acq_time, cnr_sigma

  // As an older station left it: the infinity in the file itself.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Db.c_str(), &db), SQLITE_OK);
  // SQLite reads the literal 9e999 as an infinite real, which the next query returns as the text
  // "Inf".
  ASSERT_EQ(sqlite3_exec(db, "UPDATE item_values SET number = 9e999 WHERE name = 'cnr_sigma'", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(Pragma(Db, "SELECT number FROM item_values WHERE name = 'cnr_sigma'"), "Inf");

  // On reading, every non-finite number is dropped. cnr_sigma keeps its stored text "0.5", and
  // acq_time keeps its finite 2.5.
  const auto all = ReadAll(*store);
  ASSERT_EQ(all.size(), 1u);
  for (const char* name : {"tcxo_drift", "tcxo_offset", "cnr_mean", "cnr_sigma"}) {
    const TMeasuredValue* v = all[0].Value(name);
    ASSERT_NE(v, nullptr) << name;
    EXPECT_FALSE(v->Number) << name;
  }
  EXPECT_EQ(all[0].Value("cnr_sigma")->Text, "0.5");
  EXPECT_EQ(all[0].Value("acq_time")->Number, 2.5);
}

TEST(UnitRecordText, NumbersAndTimes) {
  // NumberFromText accepts surrounding blanks and a leading sign. It refuses trailing text such as
  // a unit, an empty string, any infinity or NaN spelling, and values beyond the double range.
  EXPECT_EQ(NumberFromText(" 3.25 "), 3.25);
  EXPECT_EQ(NumberFromText("-1.250"), -1.25);
  EXPECT_EQ(NumberFromText("+7"), 7);
  EXPECT_FALSE(NumberFromText("Timeout(30)"));
  EXPECT_FALSE(NumberFromText("3.25 s"));
  EXPECT_FALSE(NumberFromText(""));
  for (const char* text : {"nan", "inf", "-inf", "infinity", " Infinity ", "NAN", "1e999", "1e-999"})
    EXPECT_FALSE(NumberFromText(text)) << text;
  EXPECT_EQ(UtcText(0), "1970-01-01T00:00:00Z");
  // UtcText and EpochFromUtcText are checked as a round trip on the same second, 1797131152.
  EXPECT_EQ(EpochFromUtcText("2026-12-13T03:05:52Z"), 1797131152);
  EXPECT_EQ(UtcText(1797131152), "2026-12-13T03:05:52Z");
  // Two calls in a row give different ids.
  EXPECT_NE(NewRecordId(), NewRecordId());
}

}  // namespace
}  // namespace veltora::testing
