/*
 * Renders and counts serial-number digits and 48-bit Bluetooth MACs. Serial digits come from a
 * counter padded to 99 places and cut to length. The end and floor functions bound a counter so
 * that its digits neither wrap nor repeat an earlier format's. MACs count in two 24-bit halves and
 * convert between colon text and the byte-reversed flash record.
 */
#include "product/unit_numbers.h"

#include <algorithm>
#include <cstdio>

namespace veltora {

std::string Digits(std::uint64_t counter, std::size_t length, bool hex) {
  char buf[128];
  // A 64-bit value needs far fewer than 99 places in either base, so the tail is fixed-width:
  // (1234, 2, decimal) gives "34".
  std::snprintf(buf, sizeof buf, hex ? "%099llx" : "%099llu", static_cast<unsigned long long>(counter));
  const std::string padded(buf);
  if (length >= padded.size()) return padded;
  return padded.substr(padded.size() - length);
}

std::string DigitsAtLeast(std::uint64_t counter, std::size_t length, bool hex) {
  std::string digits = Digits(counter, 20, hex);
  // Strips leading zeros but always keeps the last digit, so zero stays "0". A shorter result is
  // padded again by Digits.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  return digits.size() >= length ? digits : Digits(counter, length, hex);
}

std::uint64_t SerialCounterEnd(std::size_t length, bool hex, std::uint64_t limit) {
  const std::uint64_t base = hex ? 16 : 10;
  std::uint64_t end = 0;  // base^length - 1, capped at limit
  for (std::size_t i = 0; i < length; ++i) {
    // Stops before end*base+(base-1) could pass limit. Decimal length 2 steps 9, then 99.
    if (end > (limit - (base - 1)) / base) return limit;
    end = end * base + (base - 1);
  }
  return end < limit ? end : limit;
}

std::uint64_t SerialCounterFloor(const std::string& oldDigits, bool oldHex, std::uint64_t oldCounter, bool newHex) {
  if (!newHex || oldHex) return oldCounter;
  std::uint64_t asHex = 0;
  for (char c : oldDigits) {
    if (c < '0' || c > '9') return oldCounter;
    // Another hex digit would overflow 64 bits, so the floor saturates.
    if (asHex > (UINT64_MAX >> 4)) return UINT64_MAX;
    asHex = asHex * 16 + static_cast<std::uint64_t>(c - '0');
  }
  return asHex > oldCounter ? asHex : oldCounter;
}

std::uint64_t NextMac(std::uint64_t mac) {
  std::uint64_t upper = (mac >> 24) & 0xFFFFFF;
  std::uint64_t lower = mac & 0xFFFFFF;
  if (lower == 0xFFFFFF) {
    lower = 0;
    upper = (upper + 1) & 0xFFFFFF;
  } else {
    ++lower;
  }
  return (upper << 24) | lower;
}

bool MacInRange(std::uint64_t candidate, std::uint64_t rangeEnd) {
  const std::uint64_t cu = (candidate >> 24) & 0xFFFFFF, eu = (rangeEnd >> 24) & 0xFFFFFF;
  if (cu != eu) return cu < eu;
  return (candidate & 0xFFFFFF) <= (rangeEnd & 0xFFFFFF);
}

std::string MacWithColons(std::uint64_t mac) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", unsigned(mac >> 40 & 0xFF),
                unsigned(mac >> 32 & 0xFF), unsigned(mac >> 24 & 0xFF), unsigned(mac >> 16 & 0xFF),
                unsigned(mac >> 8 & 0xFF), unsigned(mac & 0xFF));
  return buf;
}

std::string MacRecordDigits(std::uint64_t mac) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", unsigned(mac & 0xFF),
                unsigned(mac >> 8 & 0xFF), unsigned(mac >> 16 & 0xFF), unsigned(mac >> 24 & 0xFF),
                unsigned(mac >> 32 & 0xFF), unsigned(mac >> 40 & 0xFF));
  return buf;
}

std::uint64_t MacFromRecordBytes(const std::array<std::uint8_t, 6>& bytes) {
  std::uint64_t mac = 0;
  // Reads from the last byte down, so bytes[5] becomes the most significant byte and bytes[0] the
  // least.
  for (std::size_t i = 6; i-- > 0;) mac = (mac << 8) | bytes[i];
  return mac;
}

}  // namespace veltora
