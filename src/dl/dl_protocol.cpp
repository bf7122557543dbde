/*
 * Builds the framed packets that the library and the simulated boot ROM exchange, and turns
 * baud-rate codes into rates. Commands and responses share one encoder; they differ only in the
 * start byte and the optional status byte.
 */
#include "dl/dl_protocol.h"

#include "dl/dl_format.h"

namespace veltora::dl {

namespace {

std::vector<std::uint8_t> Encode(std::uint8_t start, std::uint8_t command, std::uint8_t seq, const std::uint8_t* status,
                                 const std::uint8_t* payload, std::size_t len) {
  std::vector<std::uint8_t> out;
  out.reserve(len + kRspOverhead);
  out.push_back(start);
  out.push_back(command);
  out.push_back(seq);
  if (status) out.push_back(*status);
  PutLe16(out, static_cast<std::uint16_t>(len));
  if (len) out.insert(out.end(), payload, payload + len);
  // The CRC covers every byte after the start byte (command, sequence, any status, length and
  // payload) and is appended little-endian, which matches how ReadResponse checks it.
  PutLe16(out, Crc16(out.data() + 1, out.size() - 1));
  return out;
}

}  // namespace

std::vector<std::uint8_t> EncodeCommand(std::uint8_t command, std::uint8_t seq, const std::uint8_t* payload,
                                        std::size_t len) {
  return Encode(kCmdStart, command, seq, nullptr, payload, len);
}

std::vector<std::uint8_t> EncodeResponse(std::uint8_t command, std::uint8_t seq, std::uint8_t status,
                                         const std::uint8_t* payload, std::size_t len) {
  return Encode(kRspStart, command, seq, &status, payload, len);
}

int BaudFromCode(std::uint32_t code) {
  static constexpr int kRates[] = {921600, 460800, 230400, 115200, 57600, 38400, 19200, 14400, 9600, 4800};
  // Code 1 gives 921600 and code 10 gives 4800. Codes 0 and 11 give 0 instead of indexing outside
  // the table.
  return code >= 1 && code <= 10 ? kRates[code - 1] : 0;
}

}  // namespace veltora::dl
