// Serial numbers and Bluetooth MAC addresses: how they are rendered and
// counted, what handing one out can end in, and the interface a station
// takes them through (its own INI counters or the line's database).
//
// Thread-safety: the functions are pure; an INumberSource says its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace veltora {

// --- serial numbers ------------------------------------------------------

// The counter digits: the counter zero-padded to 99 characters (decimal, or
// lower-case hexadecimal), of which the last `length` remain. Counting never
// changes the number of digits: "9" is followed by "0".
std::string Digits(std::uint64_t counter, std::size_t length, bool hex);

// The counter in at least `length` digits, never cut: "100" for (100, 2).
std::string DigitsAtLeast(std::uint64_t counter, std::size_t length, bool hex);

// The last counter `length` digits hold, at most `limit` (the widest the
// counter can count to). That last value is never handed out: a counter at
// it has used its range up, so the counter written after each number is
// always one the digits can show (no wrap to "0", after a restart neither).
std::uint64_t SerialCounterEnd(std::size_t length, bool hex, std::uint64_t limit);

// The least counter a serial number format may go on from, so that no
// number it renders equals one rendered before: every number below
// oldCounter in the old format (oldDigits, oldHex) counts as issued. The
// same format: oldCounter. Decimal to hexadecimal: also the old digits read
// as hexadecimal ("0012" went out, so 0x12 is the least). Hexadecimal to
// decimal: oldCounter (a hexadecimal text of decimal digits reads as less).
std::uint64_t SerialCounterFloor(const std::string& oldDigits, bool oldHex, std::uint64_t oldCounter, bool newHex);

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
  RangeUsedUp,    // serial numbers only: the counter reached the end of its digits
  LineFailed,     // line database: unreachable, no range, or not committed (Error says)
};

struct TMacAllocation {
  TAllocStatus Status = TAllocStatus::Ok;
  std::uint64_t Mac = 0;   // the MAC to write (the candidate, also when refused)
  std::string IniPath;     // the file written (or that could not be)
  std::string Error;       // the system's reason when NotSaved, the whole message when LineFailed
  bool FromLine = false;   // taken from the line database
};

struct TSerialAllocation {
  TAllocStatus Status = TAllocStatus::Ok;
  std::string Digits;      // the digits the module gets (counter before counting)
  std::string NextDigits;  // the digits of the advanced counter (new SerialNo_Infix); empty from a line
  std::string Text;        // SerialNo_Prefix + Digits + SerialNo_Postfix
  std::string IniPath;
  std::string Error;       // the whole message when LineFailed
  bool FromLine = false;   // taken from the line database
};

// Where a station's numbers come from. A number is on record as taken
// before Take* returns Ok, so a crash can skip one, never hand it out twice.
// Thread-safety: every worker calls the same source; each implementation
// serialises its own counting.
class INumberSource {
 public:
  virtual ~INumberSource() = default;
  virtual TMacAllocation TakeMac(int slot) = 0;
  virtual TSerialAllocation TakeSerialNo(int slot) = 0;
  // The module of COM `slot` reported `text` (MacWithColons, or the serial
  // number) back as written, or did not take it (`cause`).
  virtual void Written(bool mac, int slot, const std::string& text) = 0;
  virtual void NotWritten(bool mac, int slot, const std::string& text, const std::string& cause) = 0;
};

}  // namespace veltora
