/*
 * Formats the counter, left-pads it with zeros and keeps the last length characters: 42 with
 * length 4 gives "0042", and 0x1a2b in hex with length 3 gives "a2b".
 */
#include "ui/serial_entry.h"

#include <cstdio>

namespace veltora::ui {

std::string SerialDigits(std::uint32_t counter, std::size_t length, bool hex) {
  char buf[16];
  std::snprintf(buf, sizeof buf, hex ? "%x" : "%u", static_cast<unsigned>(counter));
  std::string digits(buf);
  if (digits.size() < length) digits.insert(0, length - digits.size(), '0');
  return digits.substr(digits.size() - length);
}

}  // namespace veltora::ui
