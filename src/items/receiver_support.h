// Small pieces the receiver measurement items share: the one way their
// verdicts and reports reach the window thread, the stop check after a
// fixed pause, fixed-decimal numbers for the log and the CSV (from
// decimal_text.h), and reading the numeric fields of a reply.
//
// Thread-safety: every function runs in the worker thread of its record;
// RunVerdict blocks it while the window thread runs fn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/decimal_text.h"

namespace veltora {

class TStationRecord;

// What a verdict discards: every pending byte both ways.
inline constexpr unsigned kVerdictPurge = 0xF;
// After a report the module sent unasked (module-run) only the output is
// discarded: its next report may already be on the line, and nothing would
// ask for it again.
inline constexpr unsigned kModuleReportPurge = 0x1 | 0x4;

// Runs a verdict, report or header callback of a receiver item in the
// window thread. Returns whether fn ran: a run that has been stopped
// changes nothing afterwards, and the caller then does no port work for it.
// Every window-thread callback of these items goes through here.
bool RunVerdict(TStationRecord& w, const std::function<void()>& fn);

// The verdict of one item: runs report in the window thread only while
// `item` is still pending there (a Stop or an earlier failure that emptied
// the mask keeps its outcome), then purges the port on the worker's side
// (by default its pending input and output). Returns whether the report ran.
bool RunItemVerdict(TStationRecord& w, std::uint32_t item, const std::function<void()>& report,
                    unsigned purge = kVerdictPurge);

// The timeout of one item: fill (its cells and fail code) and the common
// timeout report, in the window thread, while `item` is still pending; then
// the port is purged both ways, as after every other timeout, so that
// nothing the module said for this item reaches the next run. Returns
// whether the report ran.
bool RunItemTimeout(TStationRecord& w, std::uint32_t item, const std::function<void()>& fill);

// True once the worker has been asked to stop or close: a fixed pause that
// returns then was cut short, and the item sends nothing more.
bool StopRequested(const TStationRecord& w);

// Pauses ms through the record's sleep (cut short by a stop); false when
// the item must return instead of going on with its next command.
bool Pause(TStationRecord& w, int ms);

// Numeric field number `index` (1 = the first after the sentence name) of a
// checked sentence: a decimal integer, or a decimal number for the float
// form. False when the sentence has no such field; a field without leading
// digits reads 0, as FieldToInt reads it.
bool IntField(const char* line, std::size_t len, int index, std::int32_t& out);

enum class TFieldNumber {
  Absent,   // the sentence has no such field
  Read,     // out holds it (0 for a field without a number)
  Refused,  // "inf", "nan" or beyond a float's range: no measurement
};
// The float form. On Refused out is left alone and *text (when given) is
// the field as the module sent it, cut to kRefusedTextMax characters, for
// the log line that says why the item failed.
inline constexpr std::size_t kRefusedTextMax = 24;
// The result cells of a measurement whose value was refused.
inline constexpr const char* kInvalidValueText = "Invalid";
TFieldNumber FloatField(const char* line, std::size_t len, int index, float& out, std::string* text = nullptr);

}  // namespace veltora
