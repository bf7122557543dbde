// The four flash-record items: Bluetooth MAC (itBTMac, also the
// BT-MAC-only read of the "ReadBTMAC" button and the rewrite that follows
// it), serial number (itSerialNo), testing time (itTestingTime) and device
// name (itDeviceName). Each writes its record through the module's record
// command and proves it by reading it back.
//
// The procedures (TestBtMac, TestSerialNo, TestTestingTime, TestDeviceName,
// declared in item_procedures.h) and the reply handlers (OnBtMacReply,
// OnSerialNoReply, OnTestingTimeReply, OnDeviceNameReply, declared in
// reply_seams.h) run in the worker; their verdicts run in the window thread
// through one call (RunVerdict in flash_records.cpp). Numbers are allocated
// on the worker, persisted before they are sent (product_data.h).
//
// A handler acts only while its item is pending (the device-name MAC read
// while that item waits for it): a late or repeated reply never passes,
// fails or re-opens an item that has ended, nor a run that was stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace veltora {

// The reply buffer of an area record holds this many bytes.
inline constexpr std::size_t kAreaReplyMax = 63;

enum class TAreaStatus {
  Ok,
  BadCount,       // no hexadecimal byte count after the area
  TooLong,        // more bytes announced than the buffer holds
  FieldsMissing,  // fewer byte fields than announced
  BadByte,        // a byte field that is not one or two hexadecimal digits
};

struct TAreaReply {
  TAreaStatus Status = TAreaStatus::BadCount;
  std::size_t Announced = 0;  // the byte count the module gave
  std::size_t Received = 0;   // byte fields present (up to Announced)
  std::string Text;           // the bytes up to the first zero byte
};

// Parses "$PKVZ599,<area>,<n>,<b1>,...,<bn>*hh": the bytes after the count,
// at most kAreaReplyMax of them. A reply that announces more, or carries
// fewer fields than announced, or a field that is no byte, is not a record:
// its Status says why and its Text holds what was read before that.
TAreaReply ParseAreaReply(const char* line, std::size_t len);

// The reason a reply is no record, for the item's fail line.
std::string AreaProblem(const TAreaReply& reply);

// "PKVZ399,1C0,8,41,42,...,00": the record command of an area, with the
// length and a zero byte after the text.
std::string AreaWriteBody(const std::string& area, const std::string& text);

// "PKVZ391,0C0911,0E0509" for 2012-09-17 14:05:09 (local time).
std::string TestingTimeBody(std::int64_t epochSeconds);

// "2012/09/17   14:05:09" from the 12 digits of the record; empty when they
// are not six hexadecimal pairs.
std::string TestingTimeText(const std::string& digits);

}  // namespace veltora
