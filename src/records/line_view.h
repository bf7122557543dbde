// What the line page shows, as JSON: the report of a day range (stations
// and their slots, the fail Pareto, the distributions) with the number
// ranges, and the runs of one unit. Plain data in, text out; no I/O.
//
// Every text of a record came from a station of the line or a module's
// reply, so it stays text on the page: JsonString escapes the characters a
// browser could read as markup (< > & ') and every control as \uXXXX, and
// bytes that are not UTF-8 become U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/unit_record.h"
#include "records/unit_report.h"

namespace veltora {

// A JSON string literal, quotes included.
std::string JsonString(std::string_view text);
// A JSON number, or null when not finite.
std::string JsonNumber(double v);

// Process capability against the limits: Cp needs both limits, Cpk one;
// both empty without a spread (sigma 0 or fewer than two values).
struct TCapability {
  std::optional<double> Cp, Cpk;
};
TCapability CapabilityOf(const TDistribution& d);

// A slot judged often enough whose yield lies well below its station's (a
// worn socket or fixture): at least kSlotFlagMinJudged units and a binomial
// z of more than kSlotFlagZ.
inline constexpr int kSlotFlagMinJudged = 20;
inline constexpr double kSlotFlagZ = 3.0;
bool SlotWellBelow(const TYieldRow& slot, const TYieldRow& station);

// A number range as the page shows it (texts rendered by the line).
struct TRangeView {
  std::string Kind;  // "mac", "serial"
  bool HasRange = false;
  std::string First, Last, Next;  // Next empty when used up
  std::int64_t Size = 0, Used = 0, Left = 0;
  double Percent = 0;
  bool NearlyUsedUp = false;
};

struct TLineView {
  std::string From, To;  // the days shown, "YYYY-MM-DD"
  std::int64_t Now = 0;  // epoch seconds: units per hour run up to here
  std::string Mark;      // the change mark the numbers belong to
  TUnitReport Report;
  // Units per hour: while the days shown include now, the judged units of
  // the last hour (this report); else the judged units over the days.
  std::optional<TUnitReport> LastHour;
  std::vector<TRangeView> Ranges;
};

std::string LineJson(const TLineView& view);
// Every run of one unit, oldest first.
std::string UnitHistoryJson(const std::string& key, const std::vector<TUnitRecord>& runs);

}  // namespace veltora
