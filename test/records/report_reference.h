// The report as it was computed before it moved to aggregates: every
// record in memory, values sorted in a list. Frozen here so the aggregate
// report can be held to the same numbers, bit for bit.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/unit_report.h"

namespace veltora::testing {

struct TReferenceTally {
  int Units = 0, Passed = 0, Failed = 0, Stopped = 0;
  bool operator==(const TReferenceTally&) const = default;
};

struct TReferenceMeasure {
  std::size_t Count = 0;
  int NotNumeric = 0, OutOfLimit = 0;
  std::optional<double> Min, Max, Mean, Sigma, Median, P5, P95;
};

struct TReferenceReport {
  TReferenceTally Total;
  std::map<std::string, TReferenceTally> Hosts, Slots, Days;  // slots by "COM<n>" over all stations
  std::map<std::string, int> Codes;
  std::vector<TReferenceMeasure> Measures;  // in the report's order
};

TReferenceReport ReferenceReport(const std::vector<TUnitRecord>& records, const TReportLimits& limits);

}  // namespace veltora::testing
