// The ledger of numbers written: every serial number, BT MAC and device name
// is recorded here immediately before its write command goes to a module,
// whatever its source (a counter, a typed entry, a rewrite, a line). The
// ledger holds each (kind, text) once, for the unit it went to, so a number
// it holds for another unit is never written again.
//
// Thread-safety: each implementation serialises its own records; any worker
// may call it.
#pragma once

#include <cstdint>
#include <string>

namespace veltora {

enum class TNumberKind { SerialNo, Mac, DeviceName };
// "serial", "mac", "device_name": the kind as stored.
const char* NumberKindName(TNumberKind kind);

// One number as written: which unit (the run's record id) on which port of
// which station got it, and when (seconds since the epoch, UTC).
struct TNumberUse {
  TNumberKind Kind = TNumberKind::SerialNo;
  std::string Text;  // exactly as written (MacWithColons for a MAC)
  std::string Station;
  int Port = 0;
  std::string Unit;
  std::int64_t Time = 0;
};

enum class TLedgerVerdict {
  Recorded,  // new: now held for this unit
  Own,       // held already for this unit (or the module's own number written back)
  Held,      // held for another unit: never write it
  Failed,    // the ledger could not be read or written: write nothing
};

struct TLedgerAnswer {
  TLedgerVerdict Verdict = TLedgerVerdict::Failed;
  TNumberUse Holder;  // Held and Own: where the number went
  std::string Error;  // Failed: why
};

class INumberLedger {
 public:
  virtual ~INumberLedger() = default;
  // Records `use` durably before it returns Recorded. ownNumber: the text
  // was read from this very module (a unit's MAC written back), so a holder
  // already on record is that module: Own, not Held.
  virtual TLedgerAnswer Record(const TNumberUse& use, bool ownNumber) = 0;
  // Who holds `text`: Held with the holder, Recorded when nobody does (not
  // recorded by this call), Failed when it cannot be read.
  virtual TLedgerAnswer Find(TNumberKind kind, const std::string& text) = 0;
};

// "COM3 of station-7:/srv/st, unit 1b2c..., 2026-12-14 03:05:00 UTC": where
// a held number went, for the operator's fail line.
std::string WhereItWent(const TNumberUse& holder);

}  // namespace veltora
