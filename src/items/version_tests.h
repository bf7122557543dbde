// Firmware version, update rate, NMEA output rates and factory reset: the
// four configuration items. Procedures and reply handlers run in the worker
// thread; the Report... operations run in the window thread (through Sync).
#pragma once

#include <cstddef>
#include <string>

namespace veltora {

class TStationRecord;
struct TestSettings;

// The version and rate texts are held to these lengths. A longer reply is
// cut to them and fails its item: a cut text must never pass by matching a
// configured text of exactly that length.
inline constexpr std::size_t kVersionTextMax = 49;
inline constexpr std::size_t kRateTextMax = 51;  // final "*" included

// Reply handlers (the reply table routes here; its guards already hold).
void OnVersionReply(TStationRecord& w, const char* line, std::size_t len);  // "$PKVZ705"
void OnRateReply(TStationRecord& w, const char* line, std::size_t len);     // "$PKVZ500"
void OnNmeaReply(TStationRecord& w, const char* line, std::size_t len);     // "$PKVZ514"

// The text a module must report for its 19 output rates, "*" included.
std::string NmeaRateText(const TestSettings& s);

// Shortest general decimal form, at most 15 significant digits, "." as the
// decimal point whatever the locale (the log and the CSV use commas).
std::string FormatGeneral(double value);

}  // namespace veltora
