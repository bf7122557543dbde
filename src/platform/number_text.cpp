#include "platform/number_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace veltora {
namespace {

template <typename T>
TNumberRead Read(std::string_view text, T& out, std::size_t* used) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  const char* first = text.data() + i;
  T v{};
  const auto res = std::from_chars(first, text.data() + text.size(), v, std::chars_format::general);
  if (res.ec == std::errc::invalid_argument) return TNumberRead::NoNumber;
  if (used) *used = static_cast<std::size_t>(res.ptr - text.data());
  // from_chars takes "inf", "infinity" and "nan" in any case; out of range
  // leaves v alone and says so.
  if (res.ec != std::errc() || !std::isfinite(v)) return TNumberRead::NotFinite;
  out = v;
  return TNumberRead::Finite;
}

}  // namespace

TNumberRead ReadNumber(std::string_view text, float& out, std::size_t* used) { return Read(text, out, used); }
TNumberRead ReadNumber(std::string_view text, double& out, std::size_t* used) { return Read(text, out, used); }

}  // namespace veltora
