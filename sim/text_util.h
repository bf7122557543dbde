// Small text helpers of the simulator: word and list splitting, numbers,
// hex. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::sim {

std::string Trim(std::string_view s);
std::string Lower(std::string_view s);
std::string Upper(std::string_view s);
// Words separated by blanks or tabs.
std::vector<std::string> SplitWords(std::string_view s);
// Pieces between `sep`, each trimmed; an empty text gives no pieces.
std::vector<std::string> SplitList(std::string_view s, char sep);
// Whole text a decimal integer (optional sign); false otherwise.
bool ParseLong(std::string_view s, long& out);
// Whole text hexadecimal digits (1..8); false otherwise.
bool ParseHex(std::string_view s, std::uint32_t& out);
bool IsHexText(std::string_view s);
// Two upper-case hex digits.
std::string Hex2(unsigned value);

}  // namespace veltora::sim
