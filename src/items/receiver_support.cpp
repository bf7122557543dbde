/*
 * Lets every receiver item run its verdict in the window thread only while the item is still
 * pending there, then purge the port from the worker side. RunItemTimeout adds a fill step and the
 * common timeout report on top of RunItemVerdict. Pause and StopRequested give items one stop
 * check after each fixed sleep. IntField and FloatField find a comma-separated field through
 * FieldSpan, which ends the last field at the "*" so the checksum is never read as a value.
 */
#include "items/receiver_support.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "station/station_record.h"
#include "link/codec.h"
#include "items/item_procedures.h"
#include "platform/number_text.h"

namespace veltora {
namespace {

// Start and end of field `index` (1-based after the sentence name): from
// after its comma to the next comma or "*" or the end of the line.
bool FieldSpan(const char* line, std::size_t len, int index, const char*& from, const char*& to) {
  // With index 0 the loop does not run and the span is the sentence name itself, up to the first
  // comma.
  const char* end = line + len;
  const char* star = static_cast<const char*>(std::memchr(line, '*', len));
  if (star) end = star;
  const char* p = line;
  for (int i = 0; i < index; ++i) {
    p = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
    if (!p) return false;
    ++p;
  }
  const char* next = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
  from = p;
  to = next ? next : end;
  return true;
}

}  // namespace

bool RunVerdict(TStationRecord& w, const std::function<void()>& fn) { return w.SyncVerdict(fn); }

// Ties the header's literal purge masks to the port's purge flag names, so a change on either side
// fails the build.
static_assert(kVerdictPurge == PurgeAll && kModuleReportPurge == (PurgeTxAbort | PurgeTxClear));

bool RunItemVerdict(TStationRecord& w, std::uint32_t item, const std::function<void()>& report,
                    unsigned purge) {
  bool done = false;
  RunVerdict(w, [&] {
    // Checked inside the window thread, where Stop runs, so a Stop or an earlier failure that
    // cleared the item's bit wins over this report.
    if (!w.Pending(item)) return;
    report();
    done = true;
  });
  // The purge runs back on the worker, only after a report that ran, and only when the record has
  // a port.
  if (done && w.FPort) w.FPort->Purge(purge);
  return done;
}

bool RunItemTimeout(TStationRecord& w, std::uint32_t item, const std::function<void()>& fill) {
  return RunItemVerdict(w, item, [&] {
    fill();
    ReportTimeout(w);
  });
}

bool StopRequested(const TStationRecord& w) { return w.StopRequested() || w.TerminateRequested(); }

bool Pause(TStationRecord& w, int ms) {
  w.SleepMs(ms);
  return !StopRequested(w);
}

bool IntField(const char* line, std::size_t len, int index, std::int32_t& out) {
  const char* from = nullptr;
  const char* to = nullptr;
  if (!FieldSpan(line, len, index, from, to)) return false;
  // FieldToInt stops at the first non-digit, so the field's own end is safe.
  char text[32] = {};
  // A longer field is cut to 31 characters; the zeroed buffer keeps the copy terminated.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(to - from), sizeof text - 1);
  std::memcpy(text, from, n);
  out = FieldToInt(text);
  return true;
}

TFieldNumber FloatField(const char* line, std::size_t len, int index, float& out, std::string* text) {
  const char* from = nullptr;
  const char* to = nullptr;
  if (!FieldSpan(line, len, index, from, to)) return TFieldNumber::Absent;
  const std::string_view field(from, static_cast<std::size_t>(to - from));
  float v = 0;
  switch (ReadNumber(field, v)) {
    case TNumberRead::Finite: out = v; break;
    // A field without a number reads 0 and still counts as Read, not Absent.
    case TNumberRead::NoNumber: out = 0.0f; break;
    case TNumberRead::NotFinite:
      if (text) *text = field.substr(0, kRefusedTextMax);
      return TFieldNumber::Refused;
  }
  return TFieldNumber::Read;
}

}  // namespace veltora
