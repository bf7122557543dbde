/*
 * Text helpers for the simulator: trimming, case mapping, splitting on blanks or on a separator,
 * strict decimal and hex parsing, and two-digit hex formatting. The parsers write their output
 * only on success.
 */
#include "sim/text_util.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace veltora::sim {

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> SplitWords(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // Runs of blanks or tabs count as one break, so " a\t\tb " gives {"a","b"}.
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::vector<std::string> SplitList(std::string_view s, char sep) {
  std::vector<std::string> out;
  // A blank text gives no pieces, but empty pieces between separators are kept: "a,,b" gives
  // {"a","","b"}.
  if (Trim(s).empty()) return out;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = s.find(sep, from);
    out.push_back(Trim(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from)));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return out;
}

bool ParseLong(std::string_view s, long& out) {
  std::string t = Trim(s);
  if (t.empty()) return false;
  const char* b = t.data();
  // from_chars rejects a leading '+', so it is skipped here; the end-pointer check rejects
  // trailing text such as "12x".
  if (*b == '+') ++b;
  long v = 0;
  const auto r = std::from_chars(b, t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
  out = v;
  return true;
}

bool IsHexText(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool ParseHex(std::string_view s, std::uint32_t& out) {
  if (!IsHexText(s) || s.size() > 8) return false;
  std::uint32_t v = 0;
  // The result is not checked because eight hex digits always fit in 32 bits, e.g. "FFFFFFFF"
  // gives 4294967295.
  std::from_chars(s.data(), s.data() + s.size(), v, 16);
  out = v;
  return true;
}

std::string Hex2(unsigned value) {
  char buf[3];
  // Only the low byte is printed, so 0x1A5 gives "A5".
  std::snprintf(buf, sizeof buf, "%02X", value & 0xFFu);
  return buf;
}

}  // namespace veltora::sim
