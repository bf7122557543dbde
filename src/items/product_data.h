// Serial numbers and Bluetooth MAC addresses: how they are rendered, counted
// and handed out so that no number ever goes to two modules.
//
// One serial-number counter and one MAC counter serve every port. Both live
// in the station's settings store (config/settings_store.h); an allocation
// takes the next value and advances the counter in one Update(), then writes
// the new counter into the station's own Veltora.ini (atomic replace and
// flush) BEFORE the caller may send the value to a module. A crash can
// therefore skip a number, never hand the same one out twice. When the file
// cannot be written, or when the file's counter was never read (a failed
// load), nothing is handed out.
//
// A station of a line (the [System] key Line_Database set) takes both from
// the line's PostgreSQL database instead (line/line_database.h): the number
// is committed there as taken before it may be sent, and the INI counters
// are neither read nor advanced. When the database cannot be reached the
// item fails and nothing is sent.
//
// The two sources are INumberSource implementations below the items
// (config/counter_numbers.h, line/line_numbers.h); these calls choose one by
// the settings at each call.
//
// Thread-safety: AllocateMac and AllocateSerialNo run in the workers; each
// holds SecMac / SecSerialNo of the station around its one short operation
// (read, count, persist) and never touches a window or a port.
#pragma once

#include <string>

#include "product/number_ledger.h"
#include "product/unit_numbers.h"

namespace veltora {

struct TStationContext;

// --- allocation ------------------------------------------------------------

// Under SecMac: the candidate is the current MacCounter; when it is within
// the range, the counter advances (NextMac) and is written to the station's
// Veltora.ini before this returns Ok. On OutOfRange, NoMac and
// CounterUnread the counter is unchanged; on NotSaved it stays advanced in memory (this
// process never repeats it; after a restart the file's older value is the
// next one, and the candidate was never sent).
// A station of a line: the line database's next MAC for COM `slot`;
// OutOfRange when the line's range is used up.
TMacAllocation AllocateMac(TStationContext& station, int slot = 0);

// Under SecSerialNo: renders the current SerialNoCounter with the length of
// SerialNo_Infix, advances the counter, sets SerialNo_Infix to the advanced
// digits and writes it to the station's Veltora.ini before returning Ok.
// A station of a line: the line database's next serial number for COM
// `slot` (LineFailed also when the line's range is used up).
TSerialAllocation AllocateSerialNo(TStationContext& station, int slot = 0);

// A station of a line: the module of COM `slot` reported the allocated
// number `text` (MacWithColons, or the serial number) back as written, or
// did not take it (`cause`, recorded as a gap). Nothing on a station that is
// no part of a line, or for a number its slot did not take.
void LineNumberWritten(TStationContext& station, bool mac, int slot, const std::string& text);
void LineNumberNotWritten(TStationContext& station, bool mac, int slot, const std::string& text,
                          const std::string& cause);

// --- the ledger of numbers written ----------------------------------------------

// The one door every serial number, BT MAC and device name passes
// immediately before its write command: records `text` of `kind` for
// `unit` on COM `port` in the station's ledger (Veltora.db). Only
// Recorded and Own allow the write. ownNumber: read from this very module.
TLedgerAnswer RecordNumberWritten(TStationContext& station, TNumberKind kind, const std::string& text, int port,
                                  const std::string& unit, bool ownNumber);
// Who holds `text` (a typed number checked on entry).
TLedgerAnswer FindNumber(TStationContext& station, TNumberKind kind, const std::string& text);

// Where the per-unit counters are written: the station's own Veltora.ini,
// also when the settings came from a profile.
std::string CounterIniPath(const TStationContext& station);

}  // namespace veltora
