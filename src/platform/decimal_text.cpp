#include "platform/decimal_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace veltora {

std::string RoundDecimalText(std::string_view text, int decimals) {
  decimals = std::max(decimals, 0);
  std::string sign;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    if (text[0] == '-') sign = "-";
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view frac = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const std::size_t kept = static_cast<std::size_t>(decimals);

  // The digits kept, the integer part and the decimals as one run, so a
  // carry can run from the last decimal into the integer part.
  std::string digits(whole.empty() ? "0" : whole);
  std::size_t intLen = digits.size();
  digits.append(frac.substr(0, std::min(kept, frac.size())));
  digits.append(kept - std::min(kept, frac.size()), '0');
  // Half-way or beyond in magnitude: the first dropped digit decides.
  if (frac.size() > kept && frac[kept] >= '5') {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) {
      digits.insert(digits.begin(), '1');
      ++intLen;
    } else {
      ++digits[i - 1];
    }
  }
  std::string out = sign + digits.substr(0, intLen);
  if (kept > 0) out += "." + digits.substr(intLen);
  return out;
}

std::string FixedDecimals(double value, int decimals) {
  decimals = std::max(decimals, 0);
  // Enough room for any double written out exactly: 309 integer digits,
  // up to 1130 decimals, sign and point.
  char buf[1500];
  if (!std::isfinite(value)) {
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return res.ec == std::errc() ? std::string(buf, res.ptr) : "0";
  }
  // value has at most 53 significant bits, so at most 53 - exp of them
  // below the point, and each takes one decimal digit: with that many
  // decimals the text is the exact value, and a tie shows as a 5 followed
  // by zeros only.
  int exp = 0;
  std::frexp(value, &exp);
  const int exact = std::clamp(53 - exp, decimals + 1, 1130);
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, exact);
  if (res.ec != std::errc()) return "0";
  return RoundDecimalText(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)), decimals);
}

}  // namespace veltora
