// The report computed from aggregates gives the numbers the report gave
// when it held every record in memory, bit for bit, on many random sets;
// and the faults of that old report are mended: stations by folder, slots
// within their station, station faults apart, sigma 0 for equal values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdlib.h>
#include <random>

#include "records/memory_aggregates.h"
#include "records/record_store.h"
#include "records/unit_report.h"
#include "report_reference.h"

namespace veltora::testing {
namespace {

// Both empty counts as equal and one empty as different. Otherwise the values must match bit for
// bit, so a NaN matches a NaN with the same bits. The one exception is +0 against -0, which counts
// as equal.
bool Same(const std::optional<double>& a, const std::optional<double>& b) {
  if (!a || !b) return !a && !b;
  return std::memcmp(&*a, &*b, sizeof(double)) == 0 || (*a == 0 && *b == 0);
}

// A seeded random set: a few stations (one host with two folders, one
// folder typed with and without its '/'), slots 0..16, outcomes of every
// kind, and values on a resolution, off it, huge, not finite, texts and
// duplicated names.
std::vector<TUnitRecord> RandomRecords(unsigned seed) {
  // Seeding with the loop's seed makes each set the same on every run, so a failure names a seed
  // that reproduces it.
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Hosts and folders are picked with one index s, so st2 pairs with both /st/b and /st/c/.
  const char* hosts[] = {"st1", "st2", "st2", "st3"};
  const char* folders[] = {"/st/a", "/st/b", "/st/c/", "/st/a/"};
  const char* codes[] = {"CNR", "CTTFF", "Version", "Abort", "TCXO", ""};
  const char* days[] = {"2026-12-01", "2026-12-02", "2026-12-03", ""};
  // Between 1 and 300 records, never an empty set.
  std::vector<TUnitRecord> out(static_cast<std::size_t>(1 + pick(300)));
  for (TUnitRecord& r : out) {
    const int s = pick(4);
    r.Station = hosts[s];
    r.StationId = folders[s];
    r.Port = pick(17);
    r.Day = days[pick(4)];
    r.EndEpoch = 1796000000 + pick(400000);
    r.SerialNo = "SN" + std::to_string(pick(8));
    r.Mac = "00:02:5B:00:00:0" + std::to_string(pick(8));
    // k runs 0..9. Values 0-5 pass, 6 and 7 fail, 8 fails stopped with a random code, and 9 fails
    // stopped with "Abort". The codes include "", so a failed unit may carry an empty code.
    const int k = pick(10);
    r.Passed = k < 6;
    r.Stopped = k == 9 || k == 8;
    r.FailCode = r.Passed ? "" : k == 9 ? "Abort" : codes[pick(6)];
    auto value = [&](const char* name) -> TMeasuredValue {
      // Cases 0-4 are the awkward values and 5-11 the plain ones. Case 0 is text without a number,
      // case 1 is infinity or NaN, and case 2 is ±1.5e308, whose sums overflow. Case 3 is negative
      // zero, and case 4 is rng()/2^20, which is off the 0.1 resolution. The plain cases give
      // 30.0..49.9 in tenths.
      switch (pick(12)) {
        case 0: return {name, std::nullopt, "Timeout(90)"};
        case 1: return {name, pick(2) ? HUGE_VAL : std::nan(""), "inf"};
        case 2: return {name, pick(2) ? 1.5e308 : -1.5e308, "big"};
        case 3: return {name, -0.0, "-0.0"};
        case 4: return {name, std::ldexp(static_cast<double>(rng()), -20), "raw"};
        default: return {name, 30 + pick(200) * 0.1, "step"};
      }
    };
    TItemRecord sig{"Signal", TItemOutcome::Pass, 1.0, {}};
    // Each name is kept with chance 4 in 5, so some units lack some measures.
    for (const char* name : {"cnr_mean", "cnr_sigma", "tcxo_drift", "tcxo_offset", "cold_ttff", "hot_ttff"})
      if (pick(5)) sig.Values.push_back(value(name));
    if (pick(4) == 0) sig.Values.push_back(value("cnr_mean"));  // a second value: the first counts
    r.Items = {sig};
  }
  return out;
}

// CnrMean and CnrSigma are limited on one side, ColdTtff from above, and TcxoDrift and TcxoOffset
// on both sides. The other recorded names have no limit, so OutOfLimit is tested with and without
// limits.
TReportLimits SomeLimits() {
  TReportLimits l;
  l.CnrMean.Low = 40;
  l.CnrSigma.High = 1;
  l.ColdTtff.High = 90;
  l.TcxoDrift = {-7, 7};
  l.TcxoOffset = {-2.5, 2.5};
  return l;
}

TEST(ReportAggregates, SameNumbersAsTheReportOverRecordsInMemory) {
  const char* env = std::getenv("VELTORA_GOLDEN_SETS");
  // VELTORA_GOLDEN_SETS sets how many seeds run. A value atoi reads as 0 runs none.
  const unsigned sets = env ? static_cast<unsigned>(std::atoi(env)) : 50;
  for (unsigned seed = 1; seed <= sets; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<TUnitRecord> records = RandomRecords(seed);
    const TReferenceReport ref = ReferenceReport(records, SomeLimits());
    const TUnitReport rep = BuildUnitReport(records, SomeLimits());
    // Reduces a report row to the four counters the reference holds.
    auto tally = [](const TYieldRow& r) { return TReferenceTally{r.Units, r.Passed, r.Failed, r.Stopped}; };
    EXPECT_EQ(tally(rep.Total), ref.Total);
    std::map<std::string, TReferenceTally> hosts, slots, days;
    // The report keeps stations by folder and slots within their station, so several rows can
    // share one host or slot key. Summing them gives the reference's coarser tallies.
    auto add = [](TReferenceTally& t, const TYieldRow& r) {
      t.Units += r.Units, t.Passed += r.Passed, t.Failed += r.Failed, t.Stopped += r.Stopped;
    };
    for (const TYieldRow& r : rep.Stations) add(hosts[r.Station], r);
    for (const TYieldRow& r : rep.Slots) add(slots[r.Key], r);
    // Days are assigned rather than summed, because each day is expected to have a single row.
    for (const TYieldRow& r : rep.Days) days[r.Key] = tally(r);
    EXPECT_EQ(hosts, ref.Hosts);
    EXPECT_EQ(slots, ref.Slots);
    EXPECT_EQ(days, ref.Days);
    std::map<std::string, int> codes;
    for (const TParetoRow& p : rep.Pareto) codes[p.FailCode] = p.Count;
    EXPECT_EQ(codes, ref.Codes);
    // Measures are compared by position, so both reports must list them in the same order.
    ASSERT_EQ(rep.Distributions.size(), ref.Measures.size());
    for (std::size_t i = 0; i < ref.Measures.size(); ++i) {
      const TDistribution& d = rep.Distributions[i];
      const TReferenceMeasure& m = ref.Measures[i];
      SCOPED_TRACE(d.Name);
      EXPECT_EQ(static_cast<std::size_t>(d.Count), m.Count);
      EXPECT_EQ(d.NotNumeric, m.NotNumeric);
      EXPECT_EQ(d.OutOfLimit, m.OutOfLimit);
      for (auto [a, b] : {std::pair{d.Min, m.Min}, {d.Max, m.Max}, {d.Mean, m.Mean}, {d.Median, m.Median},
                          {d.P5, m.P5}, {d.P95, m.P95}})
        EXPECT_TRUE(Same(a, b)) << a.value_or(-1) << " vs " << b.value_or(-1);
      // With all values equal, sigma must be exactly 0 whatever the reference computed. Otherwise
      // sigma must match the reference bit for bit.
      if (d.Min && *d.Min == *d.Max)
        EXPECT_EQ(*d.Sigma, 0.0);
      else
        EXPECT_TRUE(Same(d.Sigma, m.Sigma)) << d.Sigma.value_or(-1) << " vs " << m.Sigma.value_or(-1);
      // The bin counts must add up to Count, so every counted value lands in some bin.
      int binned = 0;
      for (int n : d.Bins) binned += n;
      EXPECT_EQ(binned, static_cast<int>(m.Count));
    }
  }
}

// The station's file counts in SQL what memory counts from the records: the
// same report, byte for byte, also over a window of days.
TEST(ReportAggregates, TheStationFileGivesTheSameReportAsMemory) {
  // Seeds 101..108 give sets apart from the golden loop's.
  for (unsigned seed = 101; seed <= 108; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<TUnitRecord> records = RandomRecords(seed);
    // Records 0, 7, 14 and so on get a station fault, so the stored file holds some too.
    for (std::size_t i = 0; i < records.size(); i += 7) records[i].StationFault = "line database";
    // Every Append is made durable: on shared memory that costs nothing.
    std::string tmpl = std::filesystem::exists("/dev/shm") ? "/dev/shm/veltora-agg-XXXXXX" : "/tmp/veltora-agg-XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place and returns null on failure.
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    // Removes the folder when the scope ends, also when an ASSERT returns early.
    struct TGone {
      std::string Dir;
      ~TGone() { std::filesystem::remove_all(Dir); }
    } gone{tmpl};
    std::string error;
    auto store = TSqliteRecordStore::Open(tmpl + "/" + kRecordDbName, &error);
    ASSERT_TRUE(store) << error;
    for (const TUnitRecord& r : records) ASSERT_TRUE(store->Append(r, &error)) << error;
    TMemoryAggregates memory(records, store->Describe());
    // The empty query takes every record. The window 1796100000..1796300000 lies inside the
    // EndEpoch range 1796000000..1796400000, so it drops records at both ends.
    for (const TRecordQuery q : {TRecordQuery{}, TRecordQuery{1796100000, 1796300000}}) {
      TUnitReport fromFile, fromMemory;
      ASSERT_TRUE(BuildUnitReport(*store, q, SomeLimits(), fromFile, &error)) << error;
      ASSERT_TRUE(BuildUnitReport(memory, q, SomeLimits(), fromMemory, &error)) << error;
      EXPECT_EQ(FormatUnitReport(fromFile), FormatUnitReport(fromMemory));
      for (std::size_t i = 0; i < fromFile.Slots.size() && i < fromMemory.Slots.size(); ++i)
        EXPECT_EQ(fromFile.Slots[i].LastVerdict, fromMemory.Slots[i].LastVerdict);
    }
    // The serial is matched as stored. The MAC is written lowercase with dashes while records use
    // uppercase with colons. The empty key must find nothing, and the other two must find
    // something.
    for (const std::string& key : {std::string("SN3"), std::string("00-02-5b-00-00-05"), std::string()}) {
      std::vector<std::string> inFile, inMemory;
      // Serial plus MAC identifies each hit, and the lists must match in order.
      ASSERT_TRUE(store->UnitHistory(key, [&](const TUnitRecord& r) { inFile.push_back(r.SerialNo + r.Mac); }, &error));
      ASSERT_TRUE(memory.UnitHistory(key, [&](const TUnitRecord& r) { inMemory.push_back(r.SerialNo + r.Mac); },
                                     &error));
      EXPECT_EQ(inFile, inMemory) << key;
      EXPECT_EQ(inFile.empty(), key.empty()) << key;
    }
  }
}

// Day and EndEpoch are fixed, so units differ only in what each test sets.
TUnitRecord Unit(const std::string& host, const std::string& folder, int port, bool passed,
                 const std::string& code = "", const std::string& stationFault = "") {
  TUnitRecord r;
  r.Station = host;
  r.StationId = folder;
  r.Port = port;
  r.Day = "2026-12-13";
  r.EndEpoch = 1796000000;
  r.Passed = passed;
  r.FailCode = code;
  r.StationFault = stationFault;
  return r;
}

// Collapses each run of spaces to one, so column padding does not matter. For example, "vm   /st"
// becomes "vm /st".
std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

// One folder is one station however --dir was typed; two folders on one
// host are two; a slot belongs to its station.
TEST(ReportAggregates, StationsAreHostAndFolderAndSlotsStayWithin) {
  // /tmp/stA and /tmp/stA/ must merge into one station, and /tmp/stB is a second one on the same
  // host. Each station has its own COM3 slot.
  const std::vector<TUnitRecord> records = {
      Unit("vm", "/tmp/stA", 3, false, "CNR"), Unit("vm", "/tmp/stA/", 3, false, "CNR"),
      Unit("vm", "/tmp/stB", 3, true),         Unit("vm", "/tmp/stB/", 3, true),
  };
  const TUnitReport rep = BuildUnitReport(records, {});
  ASSERT_EQ(rep.Stations.size(), 2u);
  ASSERT_EQ(rep.Slots.size(), 2u);
  const std::string text = Squeezed(FormatUnitReport(rep));
  // The slot row reads host, folder, port, then units, passed, failed, stopped and yield. Here 2
  // units failed, giving 0.0%.
  EXPECT_NE(text.find("vm /tmp/stA COM3 2 0 2 0 0.0%"), std::string::npos) << text;
  EXPECT_NE(text.find("vm /tmp/stB COM3 2 2 0 0 100.0%"), std::string::npos) << text;
  // The station row has the same counts without a port.
  EXPECT_NE(text.find("vm /tmp/stA 2 0 2 0 0.0%"), std::string::npos) << text;
}

// A unit failed because the line database was away says nothing of the
// module: out of the yield, in its own Pareto.
TEST(ReportAggregates, StationFaultsAreKeptApartFromModuleFaults) {
  const std::vector<TUnitRecord> records = {
      Unit("st", "/st", 1, true), Unit("st", "/st", 1, false, "CNR"),
      Unit("st", "/st", 2, false, "BT_Mac", "line database"), Unit("st", "/st", 2, false, "SerialNo", "line database"),
  };
  // The two port-2 units are station faults, so the yield counts only 1 passed against 1 failed,
  // giving 50%.
  const TUnitReport rep = BuildUnitReport(records, {});
  EXPECT_EQ(rep.Total.StationFaults, 2);
  EXPECT_EQ(rep.Total.Failed, 1);
  EXPECT_DOUBLE_EQ(*rep.Total.Yield(), 50.0);
  ASSERT_EQ(rep.Pareto.size(), 1u);
  EXPECT_EQ(rep.Pareto[0].FailCode, "CNR");
  ASSERT_EQ(rep.StationPareto.size(), 2u);
  const std::string text = Squeezed(FormatUnitReport(rep));
  EXPECT_NE(text.find("Units 4, passed 1, failed 1, stopped 0, station faults 2, yield 50.0%"), std::string::npos)
      << text;
  // COM2 has 2 units, both station faults, so no module unit is left for a yield and it prints
  // "-".
  EXPECT_NE(text.find("st /st COM2 2 0 0 0 2 -"), std::string::npos) << text;
  EXPECT_NE(text.find("Station faults"), std::string::npos) << text;
  // Without any, the report reads as it always did.
  const std::string plain = FormatUnitReport(BuildUnitReport({records[0], records[1]}, {}));
  EXPECT_EQ(plain.find("station fault"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("Station faults"), std::string::npos) << plain;
}

TEST(ReportAggregates, EqualValuesHaveSigmaZeroAndUntestedItemsNoRow) {
  std::vector<TUnitRecord> records;
  for (int i = 0; i < 7; ++i) {
    TUnitRecord r = Unit("st", "/st", 1, true);
    // Seven equal values of 40.1 on the 0.1 resolution.
    r.Items = {{"Signal", TItemOutcome::Pass, 1.0, {{"cnr_mean", 40.1, "40.1"}}}};
    records.push_back(r);
  }
  const TUnitReport rep = BuildUnitReport(records, {});
  EXPECT_EQ(*rep.Distributions[0].Sigma, 0.0);
  const std::string text = FormatUnitReport(rep);
  EXPECT_NE(text.find("cnr_mean"), std::string::npos) << text;
  EXPECT_EQ(text.find("hot_ttff"), std::string::npos) << text;
  // No "e-1" in the text, so no tiny nonzero sigma is printed in exponent form.
  EXPECT_EQ(text.find("e-1"), std::string::npos) << text;
}

TEST(ReportAggregates, SlotsShowTheirLatestUnit) {
  std::vector<TUnitRecord> records = {Unit("st", "/st", 1, true), Unit("st", "/st", 1, false, "CNR")};
  // The failed unit ends 60 s later, so it is the slot's latest unit.
  records[1].EndEpoch += 60;
  const TUnitReport rep = BuildUnitReport(records, {});
  ASSERT_EQ(rep.Slots.size(), 1u);
  EXPECT_EQ(rep.Slots[0].LastEnd, records[1].EndEpoch);
  EXPECT_EQ(rep.Slots[0].LastVerdict, "Fail(CNR)");
}

TEST(ReportAggregates, UnitHistoryFindsSerialOrMacInAnySpelling) {
  std::vector<TUnitRecord> records = {Unit("st", "/st", 1, false, "CNR"), Unit("st", "/st", 2, true),
                                      Unit("st", "/st", 3, true)};
  // Units 0 and 1 share serial and MAC. Unit 2 has another serial and the default MAC.
  records[0].SerialNo = records[1].SerialNo = "VT0042";
  records[0].Mac = records[1].Mac = "00:02:5B:00:EE:FF";
  records[1].EndEpoch += 60;
  records[2].SerialNo = "VT0043";
  TMemoryAggregates memory(records);
  // The same MAC in colon, bare-hex and dash spellings, mixing cases, must find the same two units
  // in the order 1, 2.
  for (const char* key : {"VT0042", "00:02:5B:00:EE:FF", "00025b00eeff", "00-02-5b-00-ee-ff"}) {
    std::vector<int> ports;
    std::string error;
    ASSERT_TRUE(memory.UnitHistory(key, [&](const TUnitRecord& r) { ports.push_back(r.Port); }, &error));
    EXPECT_EQ(ports, (std::vector<int>{1, 2})) << key;
  }
  // Mixed separators, spaces, a short last group and the empty string are not MACs, so MacKey
  // gives "".
  for (const char* notMac : {"00:02:5B00EEFF", "0002 5B00 EEFF", "00:02:5B:00:EE:F", ""}) EXPECT_EQ(MacKey(notMac), "");
}

}  // namespace
}  // namespace veltora::testing
