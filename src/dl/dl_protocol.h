// The wire protocol between the download library and the module's boot ROM
// and download agent (DA). docs/download-protocol.md is the full account;
// this header holds the numbers both sides share (the library and the
// simulator's boot ROM).
//
// Thread-safety: constants and pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltora::dl {

// The boot ROM listens at this rate after reset; the DA changes it on request.
inline constexpr int kBootBaud = 115200;

// Handshake: the station sends each byte of kHandshake, the boot ROM answers
// each with its complement.
inline constexpr std::array<std::uint8_t, 4> kHandshake = {0xA0, 0x0A, 0x50, 0x05};

// The DA's hello after it starts: kDaSync, then its version (LE32).
inline constexpr std::uint8_t kDaSync = 0xC0;

// Command packet (station -> module):
//   0xA5, command, sequence, length (LE16), payload, CRC-16 (LE) of command..payload
// Response packet (module -> station):
//   0x5A, command, sequence, status, length (LE16), payload, CRC-16 (LE) of command..payload
inline constexpr std::uint8_t kCmdStart = 0xA5;
inline constexpr std::uint8_t kRspStart = 0x5A;
inline constexpr std::size_t kCmdOverhead = 7;
inline constexpr std::size_t kRspHeader = 6;
inline constexpr std::size_t kRspOverhead = 8;
inline constexpr std::size_t kMaxPayload = 8192;

enum TCommand : std::uint8_t {
  // Boot ROM.
  cmdDaSend = 0x01,     // offset LE32, bytes: a piece of the DA
  cmdDaJump = 0x02,     // length LE32, CRC-32 LE32 of the whole DA: start it
  // Download agent.
  cmdFlashInfo = 0x10,  // -> JEDEC id LE32, size in bytes LE32
  cmdSetBaud = 0x11,    // rate LE32; answered at the old rate, then both switch
  cmdSync = 0x12,       // answered at the new rate
  cmdErase = 0x13,      // address LE32, length LE32
  cmdWrite = 0x14,      // address LE32, bytes -> CRC-32 LE32 of the bytes read back
  cmdChecksum = 0x15,   // address LE32, length LE32 -> CRC-32 LE32 of the flash
  cmdFinish = 0x16,     // ends the session: the module starts its firmware
};

enum TStatus : std::uint8_t {
  stOk = 0,
  stBadChecksum = 1,    // the packet arrived damaged: send it again
  stBadArgument = 2,
  stEraseFailed = 3,
  stWriteFailed = 4,
  stUnknownCommand = 5,
  stBadImage = 6,       // cmdDaJump: the DA received is not intact
};

std::vector<std::uint8_t> EncodeCommand(std::uint8_t command, std::uint8_t seq, const std::uint8_t* payload,
                                        std::size_t len);
std::vector<std::uint8_t> EncodeResponse(std::uint8_t command, std::uint8_t seq, std::uint8_t status,
                                         const std::uint8_t* payload, std::size_t len);

// The download baud-rate code (1..10) as a rate; 0 for an unknown code.
int BaudFromCode(std::uint32_t code);

}  // namespace veltora::dl
