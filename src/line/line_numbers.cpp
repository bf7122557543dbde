/*
 * Adapts the line database to the station's number source: each Take result becomes a MAC or
 * serial allocation marked as coming from the line, and Written and NotWritten pass the module's
 * outcome back to the database by kind and slot.
 */
#include "line/line_numbers.h"

#include <utility>

namespace veltora::line {
namespace {

// The operator's message for a number the line database did not hand out.
std::string LineRefusal(const TTake& t, const char* what) {
  // Only Unreachable gets the "unreachable" head; NoRange and a used-up serial range read, for
  // example, "Line database: <error>; no serial number was allocated".
  const std::string head = t.Status == TTakeStatus::Unreachable ? "Line database unreachable: " : "Line database: ";
  return head + t.Error + "; no " + what + " was allocated";
}

}  // namespace

TLineNumbers::TLineNumbers(std::shared_ptr<TLineDatabase> db) : FDb(std::move(db)) {}

TMacAllocation TLineNumbers::TakeMac(int slot) {
  TMacAllocation a;
  a.FromLine = true;
  const TTake t = FDb->Take(TKind::Mac, slot);
  if (t.Status == TTakeStatus::Ok) {
    // A value that IsNoMac rejects keeps its masked value but comes back with status NoMac.
    a.Mac = static_cast<std::uint64_t>(t.Value) & kMacMask;
    if (IsNoMac(a.Mac)) a.Status = TAllocStatus::NoMac;
  } else if (t.Status == TTakeStatus::Exhausted) {
    a.Status = TAllocStatus::OutOfRange;
  } else {
    a.Status = TAllocStatus::LineFailed;
    a.Error = LineRefusal(t, "BT MAC");
  }
  return a;
}

TSerialAllocation TLineNumbers::TakeSerialNo(int slot) {
  TSerialAllocation a;
  a.FromLine = true;
  const TTake t = FDb->Take(TKind::Serial, slot);
  if (t.Status == TTakeStatus::Ok) {
    a.Digits = t.Digits;
    a.Text = t.Text;
  } else if (t.Status == TTakeStatus::Exhausted) {
    a.Status = TAllocStatus::RangeUsedUp;
    a.Error = LineRefusal(t, "serial number");
  } else {
    a.Status = TAllocStatus::LineFailed;
    a.Error = LineRefusal(t, "serial number");
  }
  return a;
}

void TLineNumbers::Written(bool mac, int slot, const std::string& text) {
  // Confirm's result is not used: a text that was not pending, such as a unit's own MAC written
  // back, leaves nothing to record.
  FDb->Confirm(mac ? TKind::Mac : TKind::Serial, slot, text, nullptr);
}

void TLineNumbers::NotWritten(bool mac, int slot, const std::string& text, const std::string& cause) {
  FDb->GiveUp(mac ? TKind::Mac : TKind::Serial, slot, text, cause, nullptr);
}

}  // namespace veltora::line
