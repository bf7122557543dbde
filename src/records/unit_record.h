// One unit's record: everything a run knew when it ended. The CSV line of
// the day's test log holds a part of it as text; this holds it as values,
// so reports can count and chart without parsing the log.
//
// Plain data: no locks, no I/O. Texts are stored as the station holds them
// (bytes, usually ASCII or UTF-8).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltora {

// What became of one test item in the run.
enum class TItemOutcome {
  Pass,    // the item passed
  Fail,    // the item failed (its fail code is the unit's, when it was the first)
  Abort,   // the run was stopped while the item was pending
  NotRun,  // selected but never reached (the run ended at an earlier failure)
};
const char* OutcomeText(TItemOutcome o);  // "Pass", "Fail", "Abort", "NotRun"
std::optional<TItemOutcome> OutcomeFromText(const std::string& text);

// A value an item measured: a number when the item's text reads as one,
// and the text as the log shows it ("Timeout(30)", "3.25", "V1.2 A").
struct TMeasuredValue {
  std::string Name;               // "acq_time", "cnr_mean", "tcxo_drift", ...
  std::optional<double> Number;   // empty when the text is not a finite number
  std::string Text;
};

struct TItemRecord {
  std::string Item;                   // item name: "Version", "Acquisition", ...
  TItemOutcome Result = TItemOutcome::NotRun;
  std::optional<double> ElapsedSeconds;  // empty when the item never started
  std::vector<TMeasuredValue> Values;
};

struct TUnitRecord {
  // Unique over every station and every database: a random 128-bit id as
  // text (8-4-4-4-12 hex). TSqliteRecordStore::Append fills it when empty;
  // a forwarder sends each record once by it.
  std::string RecordId;
  std::string Station;     // station name (the host name unless set)
  std::string StationId;   // the station's folder, telling apart two stations on one host
  int Port = 0;            // COM number; 0 when none
  std::string Socket;      // the port window's socket text
  std::string SerialNo;    // serial number shown for the unit
  std::string Mac;         // BT MAC of the unit, when known
  std::string Firmware;    // firmware version the module reported
  std::int64_t StartEpoch = 0;  // wall clock, seconds since 1970 (UTC)
  std::int64_t EndEpoch = 0;
  std::string Day;         // local date of the end, "YYYY-MM-DD" (the CSV file's day)
  double TotalSeconds = 0; // run time, as the CSV's Total Time
  bool Passed = false;
  std::string FailCode;    // empty when passed; "Abort" for a stopped run
  bool Stopped = false;    // the operator stopped the run
  // Empty when the verdict is the module's; else what of the station made
  // the unit fail ("line database", "number counter", "test log").
  std::string StationFault;
  std::vector<TItemRecord> Items;

  std::string Verdict() const { return Passed ? "Pass" : "Fail(" + FailCode + ")"; }
  // The first value of that name over all items, or nullptr.
  const TMeasuredValue* Value(const std::string& name) const;
};

// "2026-12-13T03:05:52Z"; epoch seconds from that text (nullopt when bad).
std::string UtcText(std::int64_t epoch);
std::optional<std::int64_t> EpochFromUtcText(const std::string& text);
// A number when the whole text (blanks aside) reads as a finite decimal
// number, else empty: "inf", "nan" and "1e999" are kept as text alone.
std::optional<double> NumberFromText(const std::string& text);
// A new random record id.
std::string NewRecordId();

}  // namespace veltora
