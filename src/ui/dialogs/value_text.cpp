/*
 * Turns numbers into the text the test settings dialogs show, and reads dialog text back into
 * 32-bit integers and singles. The two formatters print through snprintf and then reshape the
 * result, for example padding decimals or rewriting the exponent. Each parser trims blanks, checks
 * the whole text against its own grammar character by character, and only then converts, so text
 * that is only partly valid fails as a whole. The error helpers build the messages shown when a
 * parser returns false, and no function keeps state.
 */
#include "ui/dialogs/value_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace veltora {
namespace {

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool AllOf(const std::string& s, std::size_t from, int (*pred)(int)) {
  // False on an empty tail, so a lone sign or prefix such as "-", "$" or "0x" fails in both
  // parsers.
  if (from >= s.size()) return false;
  for (std::size_t i = from; i < s.size(); ++i)
    if (!pred(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

}  // namespace

std::string FormatFixed(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  // NaN is the only value unequal to itself, so this test picks it out before the sign is checked.
  if (!std::isfinite(value)) return value != value ? "NAN" : (value < 0 ? "-INF" : "INF");
  if (value == 0) value = 0;  // no "-0.00"
  // Round to 7 significant digits first to learn the integer digits.
  char sci[64];
  std::snprintf(sci, sizeof sci, "%.6e", value);
  const char* e = std::strchr(sci, 'e');
  // The exponent is taken after rounding to 7 significant digits, so 9999999.6 prints as
  // 1.000000e+07 and takes the scientific branch although its integer part has 7 digits.
  int exponent = e ? std::atoi(e + 1) : 0;
  char buf[96];
  if (exponent >= 7) {
    std::snprintf(buf, sizeof buf, "%.6E", value);
    // "1.000000E+08" -> "1.000000E+008"
    std::string s(buf);
    std::size_t p = s.find('E');
    std::string mant = s.substr(0, p + 2), digits = s.substr(p + 2);
    while (digits.size() < 3) digits = "0" + digits;
    return mant + digits;
  }
  // Caps the printed decimals so that integer and decimal digits together stay within 7. For
  // example, 12345.678 has exponent 4, so only 2 decimals are printed ("12345.68") and any further
  // places asked for are zeros.
  int d = decimals < 6 - exponent ? decimals : 6 - exponent;
  if (d < 0) d = 0;
  std::snprintf(buf, sizeof buf, "%.*f", d, value);
  std::string s(buf);
  if (decimals > d) {
    // With no printed decimals snprintf writes no point, so one is added before the padding:
    // 1234567 with 2 decimals becomes "1234567.00".
    if (d == 0) s += '.';
    s.append(static_cast<std::size_t>(decimals - d), '0');
  }
  // A small negative value that rounds to all zeros, such as -0.001 with 2 decimals printing
  // "-0.00", loses its minus sign.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string FormatGeneralFloat(double value) {
  if (!std::isfinite(value)) return value != value ? "NAN" : (value < 0 ? "-INF" : "INF");
  if (value == 0) return "0";
  char buf[64];
  // %.15g drops trailing zeros and switches to e-notation for exponents below -4 or of 15 and
  // above.
  std::snprintf(buf, sizeof buf, "%.15g", value);
  std::string s(buf);
  std::size_t p = s.find('e');
  if (p == std::string::npos) return s;
  // "1e-05" -> "1E-5", "1.5e+20" -> "1.5E20"
  std::string mant = s.substr(0, p);
  // atoi reads the sign and skips the padding zeros, so "e+20" gives 20 and "e-05" gives -5;
  // to_string then prints no plus sign.
  int exp = std::atoi(s.c_str() + p + 1);
  return mant + "E" + std::to_string(exp);
}

bool ParseDialogInt(const std::string& text, std::int32_t* out) {
  std::string s = Trim(text);
  bool negative = false;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::uint64_t v = 0;
  // compare reads only the characters that are left, so a short text such as "0" does not match
  // "0x" and goes to the decimal branch.
  if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0 || s.compare(i, 1, "$") == 0) {
    i += s[i] == '$' ? 1 : 2;
    if (!AllOf(s, i, std::isxdigit)) return false;
    for (; i < s.size(); ++i) {
      v = v * 16 + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(s[i]))
                                                  ? s[i] - '0'
                                                  : std::toupper(static_cast<unsigned char>(s[i])) - 'A' + 10);
      // Checked after every digit, so the 64-bit sum cannot overflow however many digits follow:
      // "FFFFFFFF" passes, "100000000" fails.
      if (v > 0xFFFFFFFFull) return false;
    }
    std::uint32_t pattern = static_cast<std::uint32_t>(v);
    // The hexadecimal value is a bit pattern, so "$FFFFFFFF" gives -1, and a minus negates it
    // modulo 2^32, so "-0x1" also gives -1.
    if (negative) pattern = 0u - pattern;
    *out = static_cast<std::int32_t>(pattern);
    return true;
  }
  if (!AllOf(s, i, std::isdigit)) return false;
  for (; i < s.size(); ++i) {
    v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    // 2147483648 is let through only so that "-2147483648" can be read; the next check refuses it
    // without a minus.
    if (v > 0x80000000ull) return false;
  }
  // Negating in 64 bits keeps -2147483648 from overflowing before the narrowing cast.
  if (!negative && v > 0x7FFFFFFFull) return false;
  *out = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(v)) : static_cast<std::int32_t>(v);
  return true;
}

bool ParseDialogFloat(const std::string& text, float* out) {
  std::string s = Trim(text);
  std::size_t i = 0;
  // Only the index skips the sign; s still holds it, and from_chars reads a leading minus itself.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // [digits][.digits][(e|E)[sign]digits], at least one mantissa digit
  std::size_t mantDigits = 0, j = i;
  while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j, ++mantDigits;
  if (j < s.size() && s[j] == '.') {
    ++j;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j, ++mantDigits;
  }
  // ".5" and "5." pass, but "." or "e5" alone fail for want of a mantissa digit.
  if (mantDigits == 0) return false;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    ++j;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t expDigits = 0;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j, ++expDigits;
    if (expDigits == 0) return false;
  }
  // Any trailing character, as in "1.5f" or "0x10", refuses the whole text.
  if (j != s.size()) return false;
  // from_chars takes no '+' and ignores the locale's decimal separator.
  std::string body = s[0] == '+' ? s.substr(1) : s;
  double d = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
  if (ec != std::errc() || ptr != body.data() + body.size()) return false;
  // A value beyond the float maximum, such as 1e39, is refused rather than becoming infinity. Text
  // beyond double range already fails in from_chars.
  if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) return false;
  *out = static_cast<float>(d);
  return true;
}

std::string IntegerValueError(const std::string& text) {
  // The text is quoted as the operator typed it, blanks included.
  return "'" + text + "' is not a valid integer value";
}

std::string FloatValueError(const std::string& text) {
  return "'" + text + "' is not a valid floating point value";
}

}  // namespace veltora
