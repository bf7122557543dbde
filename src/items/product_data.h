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
// Thread-safety: AllocateMac and AllocateSerialNo run in the workers; each
// holds SecMac / SecSerialNo of the station around its one short operation
// (read, count, persist) and never touches a window or a port. The
// formatting helpers are pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace veltora {

struct TStationContext;

// --- serial numbers ------------------------------------------------------

// The counter digits: the counter zero-padded to 99 characters (decimal, or
// lower-case hexadecimal), of which the last `length` remain. Counting never
// changes the number of digits: "9" is followed by "0".
std::string Digits(std::uint64_t counter, std::size_t length, bool hex);

// --- MAC addresses -------------------------------------------------------

inline constexpr std::uint64_t kMacMask = 0xFFFFFFFFFFFFull;

// The MAC after `mac`: the lower 24 bits count; from all ones they wrap to 0
// and carry into the upper 24 bits (which wrap after their maximum too).
std::uint64_t NextMac(std::uint64_t mac);

// Whether `candidate` may still be handed out under `rangeEnd` (inclusive),
// compared on the upper 24 bits first, then on the lower 24 bits.
bool MacInRange(std::uint64_t candidate, std::uint64_t rangeEnd);

// "00:02:5B:00:EE:FF": most significant byte first, upper-case.
std::string MacWithColons(std::uint64_t mac);
// The 12 digits of the flash record: least significant byte first
// (00:02:5B:00:EE:FF -> "FFEE005B0200").
std::string MacRecordDigits(std::uint64_t mac);
// The MAC whose record digits are `bytes` (record order, least significant
// first).
std::uint64_t MacFromRecordBytes(const std::array<std::uint8_t, 6>& bytes);
// All zeros and all ones are what an unset counter and an erased record
// hold: never a unit's MAC.
inline bool IsNoMac(std::uint64_t mac) { return (mac & kMacMask) == 0 || (mac & kMacMask) == kMacMask; }

// --- allocation ------------------------------------------------------------

enum class TAllocStatus {
  Ok,
  OutOfRange,     // MAC only: the counter is beyond BT_MacE
  NoMac,          // MAC only: the candidate is all zeros or all ones (no range configured)
  CounterUnread,  // the file's counter was not read (a failed load): refused
  NotSaved,       // the counter could not be written to Veltora.ini
  LineFailed,     // line database: unreachable, no range, or not committed (Error says)
};

struct TMacAllocation {
  TAllocStatus Status = TAllocStatus::Ok;
  std::uint64_t Mac = 0;   // the MAC to write (the candidate, also when refused)
  std::string IniPath;     // the file written (or that could not be)
  std::string Error;       // the system's reason when NotSaved, the whole message when LineFailed
  bool FromLine = false;   // taken from the line database
};

// Under SecMac: the candidate is the current MacCounter; when it is within
// the range, the counter advances (NextMac) and is written to the station's
// Veltora.ini before this returns Ok. On OutOfRange, NoMac and
// CounterUnread the counter is unchanged; on NotSaved it stays advanced in memory (this
// process never repeats it; after a restart the file's older value is the
// next one, and the candidate was never sent).
// A station of a line: the line database's next MAC for COM `slot`;
// OutOfRange when the line's range is used up.
TMacAllocation AllocateMac(TStationContext& station, int slot = 0);

struct TSerialAllocation {
  TAllocStatus Status = TAllocStatus::Ok;
  std::string Digits;      // the digits the module gets (counter before counting)
  std::string NextDigits;  // the digits of the advanced counter (new SerialNo_Infix); empty from a line
  std::string Text;        // SerialNo_Prefix + Digits + SerialNo_Postfix
  std::string IniPath;
  std::string Error;       // the whole message when LineFailed
  bool FromLine = false;   // taken from the line database
};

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

// Where the per-unit counters are written: the station's own Veltora.ini,
// also when the settings came from a profile.
std::string CounterIniPath(const TStationContext& station);

}  // namespace veltora
