// Decimal numbers in text the station did not write itself: a module's
// reply, a record read back from a database. Such text may say "inf",
// "nan" or "1e999", which the standard conversions accept or saturate;
// a measurement is a finite number, so those are told apart from both a
// number and no number at all.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string_view>

namespace veltora {

enum class TNumberRead {
  Finite,     // a finite number within the type's range
  NoNumber,   // the text does not begin with a decimal number
  NotFinite,  // infinity or NaN in any spelling, or beyond the type's range either way ("1e999", "1e-999")
};

// Reads the decimal number at the start of text, after blanks (space, tab)
// and one "+". out changes only on Finite; *used (when given) is the count
// of characters up to the end of the number, on Finite and NotFinite.
TNumberRead ReadNumber(std::string_view text, float& out, std::size_t* used = nullptr);
TNumberRead ReadNumber(std::string_view text, double& out, std::size_t* used = nullptr);

}  // namespace veltora
