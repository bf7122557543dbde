// A scripted day on simulated modules: the headless station against
// veltora-sim, passes, each kind of receiver failure and a stopped run. Every
// unit's record in Veltora.db must say what its CSV line says, wherever the
// two hold the same thing, and `veltora report` must count the day as the
// CSV log does.
#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "items/receiver_e2e.h"
#include "records/record_store.h"

namespace veltora::testing {
namespace {

// CSV column -> the record's value name for the cells that are measurements.
const std::map<std::string, std::string> kValueColumns = {
    {"Acq Time", "acq_time"},       {"Bit Sync", "bit_sync_time"}, {"Phase Error", "phase_error"},
    {"TCXO Offset", "tcxo_offset"}, {"TCXO Drift", "tcxo_drift"},  {"CNR Mean", "cnr_mean"},
    {" CNR Sigma", "cnr_sigma"},    {"CTTFF", "cold_ttff"},        {"Reset", "reset"},
    {"NMEA", "nmea_type"},          {"Flash", "flash"},
};

// All CSV lines of the station folder as column -> field, in file order.
std::vector<std::map<std::string, std::string>> CsvRows(const std::string& csv) {
  std::vector<std::map<std::string, std::string>> rows;
  std::vector<std::string> header;
  std::size_t start = 0;
  while (start < csv.size()) {
    std::size_t end = csv.find("\r\n", start);
    if (end == std::string::npos) end = csv.size();
    const auto fields = CsvFields(csv.substr(start, end - start));
    start = end + 2;
    if (!fields.empty() && fields[0] == "SerialNo") {
      header = fields;
      continue;
    }
    std::map<std::string, std::string> row;
    for (std::size_t i = 0; i < fields.size() && i < header.size(); ++i) row[header[i]] = fields[i];
    rows.push_back(row);
  }
  return rows;
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

using RecordsDay = ReceiverEndToEnd;

TEST_F(RecordsDay, EveryUnitsRecordMatchesItsCsvLine) {
  // Morning: eight modules, module-run; two pass, the others fail on
  // acquisition, bit sync, phase, TCXO, CNR and channel.
  Run(8,
      "AcqMs=500\nBitSyncMs=900\nModuleRun=1\n"
      "[COM2]\nAcqMs=-1\n"
      "[COM3]\nBitSyncMs=-1\n"
      "[COM4]\nPhase=40\n"
      "[COM5]\nOscSamples=96,400\n"
      "[COM6]\nCnrSeries=30\n"
      "[COM7]\nChannels=n,40,12,1500 n,45,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500 "
      "n,42,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500 n,42,12,1500 "
      "n,42,12,1500\n",
      itAcquisition | itBitSync | itSignal | itChannel,
      "AcqTime_Timeout=4\nAcqTime_FailCode=Acq\nBitSync_Timeout=4\nSignal_Timeout=6\n"
      "Signal_Phase_Ratio=0.85\nSignal_TCXO_Offset=2.5\nSignal_TCXO_Drift=7\n"
      "Signal_CNR_Threshold=40\nSignal_CNR_Dev=1\n",
      "Channel_Timeout=4\n");
  ASSERT_EQ(ExitCode, 1);

  // Afternoon: two runs the operator stops (the 820 acknowledgement never
  // comes, so they wait until stopped).
  {
    TSim sim(Dirs, 2);
    Dirs.WriteIni("ComSelect=1,2,\nEnable_Test=" + std::to_string(itAck820) + "\n");
    TChild station({StationBinary(), "--headless", "--dir", Dirs.Station, "--runs", "1", "--skip-download"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(station.Wait(0), -1);
    station.Signal(SIGINT);
    ASSERT_EQ(station.Wait(10000), 1);
    for (const std::string& line : station.Lines())
      EXPECT_EQ(line.find("unit record"), std::string::npos) << line;
  }

  const auto rows = CsvRows(Dirs.Csv());
  ASSERT_EQ(rows.size(), 10u);
  std::string error;
  TSqliteOptions readOnly;
  readOnly.ReadOnly = true;
  auto store = TSqliteRecordStore::Open(Dirs.Station + "/" + kRecordDbName, &error, readOnly);
  ASSERT_TRUE(store) << error;
  std::map<int, std::vector<TUnitRecord>> byPort;
  ASSERT_TRUE(store->ForEach({}, [&](const TUnitRecord& r) { byPort[r.Port].push_back(r); }, &error)) << error;

  std::map<int, std::size_t> seen;
  std::map<std::string, int> failKinds;
  int stopped = 0;
  for (const auto& row : rows) {
    const int port = std::stoi(row.at("ComPort").substr(3));
    const std::size_t k = seen[port]++;
    ASSERT_LT(k, byPort[port].size()) << "no record for line " << k << " of COM" << port;
    const TUnitRecord& r = byPort[port][k];
    SCOPED_TRACE("COM" + std::to_string(port) + " unit " + std::to_string(k));
    EXPECT_EQ(r.SerialNo, row.at("SerialNo"));
    EXPECT_EQ(r.Verdict(), row.at("Pass/Fail"));
    EXPECT_EQ(r.TotalSeconds, std::stod(row.at("Total Time")));
    EXPECT_EQ(r.EndEpoch - r.StartEpoch, std::stoll(row.at("Total Time")));
    EXPECT_EQ(r.Day, Today());
    EXPECT_EQ(r.Firmware, row.at("f/w version") == "N/A" ? "" : row.at("f/w version"));
    EXPECT_EQ(r.RecordId.size(), 36u);
    for (const auto& [column, name] : kValueColumns) {
      const TMeasuredValue* v = r.Value(name);
      if (row.at(column) == "N/A") {
        EXPECT_EQ(v, nullptr) << column;
        continue;
      }
      ASSERT_NE(v, nullptr) << column << " = " << row.at(column);
      EXPECT_EQ(v->Text, row.at(column)) << column;
      if (AllDigits(row.at(column))) {
        EXPECT_EQ(v->Number, std::stod(row.at(column))) << column;
      }
    }
    // The item that ended a failed run is marked so; a stop marks the item
    // it cut off, and no item of a passed unit failed.
    int failed = 0, aborted = 0;
    for (const TItemRecord& item : r.Items) {
      failed += item.Result == TItemOutcome::Fail;
      aborted += item.Result == TItemOutcome::Abort;
    }
    if (r.Passed) {
      EXPECT_EQ(failed + aborted, 0);
      EXPECT_FALSE(r.Items.empty());
    } else if (r.FailCode == "Abort") {
      EXPECT_TRUE(r.Stopped);
      EXPECT_EQ(failed, 0);
      EXPECT_EQ(aborted, 1);
      ++stopped;
    } else {
      EXPECT_EQ(failed, 1) << r.FailCode;
      ++failKinds[r.FailCode];
      const std::map<std::string, std::string> itemOf = {{"Acq", "Acquisition"}, {"BitSync", "BitSync"},
                                                         {"Phase", "Signal"},    {"TCXO", "Signal"},
                                                         {"CNR", "Signal"},      {"Channel", "Channel"}};
      for (const TItemRecord& item : r.Items) {
        if (item.Result == TItemOutcome::Fail) {
          EXPECT_EQ(item.Item, itemOf.at(r.FailCode));
        }
      }
    }
  }
  for (const auto& [port, records] : byPort) EXPECT_EQ(records.size(), seen[port]) << "COM" << port;
  EXPECT_EQ(stopped, 2);
  EXPECT_EQ(failKinds, (std::map<std::string, int>{
                           {"Acq", 1}, {"BitSync", 1}, {"Phase", 1}, {"TCXO", 1}, {"CNR", 1}, {"Channel", 1}}));
  // The signal item of a passed unit holds its numbers.
  const TUnitRecord& good = byPort[1][0];
  ASSERT_NE(good.Value("cnr_mean"), nullptr);
  EXPECT_DOUBLE_EQ(*good.Value("cnr_mean")->Number, 42.2);

  // The report counts the day as the log does.
  TChild report({StationBinary(), "report", "--dir", Dirs.Station});
  ASSERT_EQ(report.Wait(30000), 0);
  auto has = [&](const std::string& text) {
    for (const std::string& l : report.Lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("Units 10, passed 2, failed 6, stopped 2, yield 25.0%"));
  EXPECT_TRUE(has("Fail codes (Pareto)"));
}

}  // namespace
}  // namespace veltora::testing
