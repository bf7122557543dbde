// The unit's record written by the end-of-run report: what it holds, and
// that a database which cannot be written is shown, saying where the unit is
// held meanwhile, never fails the unit nor stops the station, and gets the
// record with the next unit.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "config/temp_dir.h"
#include "items/item_fakes.h"
#include "items/result_log.h"
#include "records/record_store.h"
#include "items/unit_records.h"
#include "records/station_records.h"

namespace veltora::testing {
namespace {

class StationRecords : public ItemFixture {
 protected:
  void SetUp() override {
    Station.ProgramDir = Dir.Dir();
    Station.StationName = "line2-st5";
    Station.WallClock = [] { return std::int64_t{1797131152}; };
    Station.ReportError = [this](int port, const std::string& text) { Errors.push_back(std::to_string(port) + ":" + text); };
    Window.SerialNo = "SN'0042";
    Window.Socket = "B7";
    W->FRunStart = 100;
    SetClock(137);
  }
  std::vector<TUnitRecord> Stored() {
    std::string error;
    TSqliteOptions ro;
    ro.ReadOnly = true;
    auto store = TSqliteRecordStore::Open(Dir.Path(kRecordDbName), &error, ro);
    std::vector<TUnitRecord> out;
    if (!store) return out;
    store->ForEach({}, [&](const TUnitRecord& r) { out.push_back(r); }, &error);
    return out;
  }
  void PassedSignalUnit() {
    W->FRunMask = itAcquisition | itSignal;
    W->FItemTimes.Enter(itAcquisition);
    W->FItemTimes.Enter(itSignal);
    W->FResults.AcqTime = {true, "3"};
    W->FResults.Cnr = {true, "42.2", "0.6"};
    W->FResults.Tcxo = {true, "1.031", "0.029"};
    W->FResults.PhaseError = {true, "0.94"};
    W->FResults.Version = {true, "Ostra_1.8"};
    W->FResults.BtMac = {true, "00:11:22:33:44:55"};
    W->FResult = 1;
  }
  bool LogHas(const std::string& text) const {
    for (const std::string& l : Window.Log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  TTempDir Dir;
  std::vector<std::string> Errors;
};

TEST_F(StationRecords, PassedUnitHoldsEverythingTheRunKnew) {
  PassedSignalUnit();
  EndOfRunReport(*W);
  EXPECT_EQ(W->FResult.load(), 1);
  const auto all = Stored();
  ASSERT_EQ(all.size(), 1u);
  const TUnitRecord& r = all[0];
  EXPECT_EQ(r.Station, "line2-st5");
  EXPECT_EQ(r.StationId, Dir.Dir());
  EXPECT_EQ(r.Port, 3);
  EXPECT_EQ(r.Socket, "B7");
  EXPECT_EQ(r.SerialNo, "SN'0042");
  EXPECT_EQ(r.Mac, "00:11:22:33:44:55");
  EXPECT_EQ(r.Firmware, "Ostra_1.8");
  EXPECT_EQ(r.EndEpoch, 1797131152);
  EXPECT_EQ(r.StartEpoch, 1797131152 - 37);
  EXPECT_EQ(r.TotalSeconds, 37);
  EXPECT_EQ(r.Verdict(), "Pass");
  ASSERT_EQ(r.Items.size(), 4u);  // the version and MAC cells hold values though not selected
  EXPECT_EQ(r.Items[0].Item, "Acquisition");
  EXPECT_EQ(r.Items[1].Item, "Signal");
  EXPECT_EQ(r.Items[0].Result, TItemOutcome::Pass);
  EXPECT_EQ(r.Items[1].Result, TItemOutcome::Pass);
  EXPECT_TRUE(r.Items[0].ElapsedSeconds.has_value());
  ASSERT_NE(r.Value("cnr_sigma"), nullptr);
  EXPECT_DOUBLE_EQ(*r.Value("cnr_sigma")->Number, 0.6);
  EXPECT_DOUBLE_EQ(*r.Value("tcxo_drift")->Number, 0.029);
  EXPECT_DOUBLE_EQ(*r.Value("acq_time")->Number, 3);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(StationRecords, FailedItemFoundByItsFailCode) {
  W->FRunMask = itAcquisition | itSignal | itReset;
  W->FItemTimes.Enter(itAcquisition);
  W->FItemTimes.Enter(itSignal);
  W->FResults.AcqTime = {true, "3"};
  W->FResults.Cnr = {true, "30.0", "0.0"};
  W->FResult = 0;
  W->FFailCode = "CNR";
  EndOfRunReport(*W);
  const auto all = Stored();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Verdict(), "Fail(CNR)");
  ASSERT_EQ(all[0].Items.size(), 3u);
  EXPECT_EQ(all[0].Items[0].Result, TItemOutcome::Pass);
  EXPECT_EQ(all[0].Items[1].Result, TItemOutcome::Fail);
  EXPECT_EQ(all[0].Items[2].Item, "Reset");
  EXPECT_EQ(all[0].Items[2].Result, TItemOutcome::NotRun);
  EXPECT_FALSE(all[0].Items[2].ElapsedSeconds.has_value());
}

TEST_F(StationRecords, StoppedRunMarksPendingItemsAbort) {
  W->FRunMask = itAcquisition | itBitSync;
  W->FItemTimes.Enter(itAcquisition);
  W->FResults.AcqTime = {true, "3"};
  W->FItemMask = itBitSync;
  W->FItemTimes.Enter(itBitSync);
  W->RequestRunStop(false);
  W->FResult = 0;  // the worker's part of a stop
  EndOfRunReport(*W);
  const auto all = Stored();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].Stopped);
  EXPECT_EQ(all[0].Verdict(), "Fail(Abort)");
  ASSERT_EQ(all[0].Items.size(), 2u);
  EXPECT_EQ(all[0].Items[0].Result, TItemOutcome::Pass);
  EXPECT_EQ(all[0].Items[1].Result, TItemOutcome::Abort);
}

TEST_F(StationRecords, DatabaseThatCannotBeOpenedIsShownAndTestingGoesOn) {
  Station.RecordsPath = Dir.Path("no-such-folder/Veltora.db");
  PassedSignalUnit();
  EndOfRunReport(*W);
  EXPECT_EQ(W->FResult.load(), 1) << "the CSV line holds the unit: it still passes";
  EXPECT_EQ(Window.Picture, TVerdictPicture::Pass);
  EXPECT_TRUE(LogHas("Cannot write unit record: " + Station.RecordsPath)) << ::testing::PrintToString(Window.Log);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_NE(Errors[0].find("3:Cannot write unit record: " + Station.RecordsPath), std::string::npos);
  EXPECT_EQ(Window.Log.back(), std::string(48, '*'));
  bool csv = false;
  for (const auto& e : std::filesystem::directory_iterator(Dir.Dir()))
    csv |= e.path().filename().string().rfind("Test_Log_", 0) == 0;
  EXPECT_TRUE(csv);
  // The folder appears: the next unit is recorded.
  std::filesystem::create_directory(Dir.Path("no-such-folder"));
  Window.Log.clear();
  W->FResult = 1;
  EndOfRunReport(*W);
  EXPECT_FALSE(LogHas("Cannot write unit record")) << ::testing::PrintToString(Window.Log);
  // ... and so is the one that found no store.
  EXPECT_TRUE(LogHas("1 unit record(s) written late")) << ::testing::PrintToString(Window.Log);
  EXPECT_TRUE(std::filesystem::exists(Station.RecordsPath));
}

TEST_F(StationRecords, DatabaseLockedByAnotherProgramIsShownAndTestingGoesOn) {
  std::string error;
  TSqliteOptions quick;
  quick.BusyTimeoutMs = 50;
  Station.Records = TSqliteRecordStore::Open(Dir.Path(kRecordDbName), &error, quick);
  ASSERT_TRUE(Station.Records) << error;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(Dir.Path(kRecordDbName).c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  PassedSignalUnit();
  EndOfRunReport(*W);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(W->FResult.load(), 1);
  EXPECT_TRUE(LogHas("Cannot write unit record: " + Dir.Path(kRecordDbName) + ": cannot write: database is locked"))
      << ::testing::PrintToString(Window.Log);
  EXPECT_EQ(Errors.size(), 1u);
  EXPECT_TRUE(LogHas("the CSV log " + Dir.Path("")))  // says where the unit is meanwhile
      << ::testing::PrintToString(Window.Log);
  EXPECT_EQ(UnstoredRecordCount(Station), 1u);
  W->FResult = 1;
  Window.Log.clear();
  EndOfRunReport(*W);
  // The record the lock kept out is written with the next one, once.
  EXPECT_EQ(Stored().size(), 2u);
  EXPECT_TRUE(LogHas("1 unit record(s) written late to ")) << ::testing::PrintToString(Window.Log);
  EXPECT_EQ(UnstoredRecordCount(Station), 0u);
  W->FResult = 1;
  EndOfRunReport(*W);
  EXPECT_EQ(Stored().size(), 3u);
}

// The day's CSV log cannot take the line either: the record's message must
// not claim that the CSV log holds the unit.
TEST_F(StationRecords, ARecordNotWrittenNamesOnlyTheFileThatHoldsTheUnit) {
  Station.RecordsPath = Dir.Path("no-such-folder/Veltora.db");
  PassedSignalUnit();
  // The daily log's name taken by a folder: no line can be appended to it.
  std::time_t wall = 1797131152;
  std::tm local{};
  localtime_r(&wall, &local);
  const TCsvLogNames names = CsvLogNames(Dir.Dir(), local);
  std::filesystem::create_directories(names.Daily);
  EndOfRunReport(*W);
  EXPECT_FALSE(LogHas("the CSV log")) << ::testing::PrintToString(Window.Log);
  EXPECT_TRUE(LogHas("Cannot write unit record: " + Station.RecordsPath)) << ::testing::PrintToString(Window.Log);
  EXPECT_TRUE(LogHas("only the backup log " + names.Backup + " holds the unit"))
      << ::testing::PrintToString(Window.Log);
  // At the close, one more try; the folder is still missing: still waiting.
  EXPECT_FALSE(WriteUnstoredRecords(Station).empty());
  EXPECT_EQ(UnstoredRecordCount(Station), 1u);
  std::filesystem::create_directory(Dir.Path("no-such-folder"));
  EXPECT_TRUE(WriteUnstoredRecords(Station).size() == 1u);  // "written late"
  EXPECT_EQ(UnstoredRecordCount(Station), 0u);
}

TEST_F(StationRecords, DeletedDatabaseIsStartedAnewAndSaid) {
  PassedSignalUnit();
  EndOfRunReport(*W);
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(Dir.Path(kRecordDbName) + suffix);
  W->FResult = 1;
  EndOfRunReport(*W);
  EXPECT_TRUE(LogHas("the database file was deleted or replaced")) << ::testing::PrintToString(Window.Log);
  EXPECT_EQ(Stored().size(), 1u);
}

std::vector<std::string> FilesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A Veltora.db that is no database (damaged, or another program's file):
// before the mend every unit of the day said "Cannot write unit record".
// It is set aside whole, named, and a new one takes the unit.
TEST_F(StationRecords, ADamagedDatabaseIsSetAsideWholeAndNamed) {
  const std::string path = Dir.Path(kRecordDbName);
  { std::ofstream(path, std::ios::binary) << std::string(8192, 'x'); }
  PassedSignalUnit();
  EndOfRunReport(*W);
  EXPECT_TRUE(LogHas(path + " is damaged")) << ::testing::PrintToString(Window.Log);
  EXPECT_TRUE(LogHas("set aside whole as " + path + ".damaged-")) << ::testing::PrintToString(Window.Log);
  EXPECT_FALSE(LogHas("Cannot write unit record")) << ::testing::PrintToString(Window.Log);
  const auto aside = FilesStartingWith(Dir.Dir(), std::string(kRecordDbName) + ".damaged-");
  ASSERT_EQ(aside.size(), 1u) << ::testing::PrintToString(FilesStartingWith(Dir.Dir(), ""));
  EXPECT_EQ(std::filesystem::file_size(aside[0]), 8192u);
  EXPECT_EQ(Stored().size(), 1u);
}

// Another file put in Veltora.db's place while the station runs: before the
// mend the records the station's file held were dropped with it. They are
// copied beside it, named, and the next unit goes into the file now there.
TEST_F(StationRecords, ARecordStoreReplacedWhileRunningKeepsTheRecordsItHeld) {
  const std::string path = Dir.Path(kRecordDbName);
  PassedSignalUnit();
  EndOfRunReport(*W);
  ASSERT_EQ(Stored().size(), 1u);
  {
    std::string error;
    auto other = TSqliteRecordStore::Open(Dir.Path("other.db"), &error);
    ASSERT_TRUE(other) << error;
  }
  std::filesystem::rename(Dir.Path("other.db"), path);
  W->FResult = 1;
  Window.Log.clear();
  EndOfRunReport(*W);
  EXPECT_TRUE(LogHas("the database file was deleted or replaced; the records it held are kept in " + path +
                     ".replaced-"))
      << ::testing::PrintToString(Window.Log);
  EXPECT_EQ(Stored().size(), 1u);  // the new unit, in the file now there
  // The copy, and beside it the log the old file left at the path.
  const auto kept = FilesStartingWith(Dir.Dir(), std::string(kRecordDbName) + ".replaced-");
  ASSERT_EQ(kept.size(), 3u) << ::testing::PrintToString(kept);
  EXPECT_EQ(kept[1], kept[0] + ".old-shm");
  EXPECT_EQ(kept[2], kept[0] + ".old-wal");
  std::string error;
  TSqliteOptions ro;
  ro.ReadOnly = true;
  auto old = TSqliteRecordStore::Open(kept[0], &error, ro);
  ASSERT_TRUE(old) << error;
  std::size_t count = 0;
  old->ForEach({}, [&](const TUnitRecord&) { ++count; }, &error);
  EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace veltora::testing
