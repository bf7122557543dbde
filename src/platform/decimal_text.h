// Measured values as decimal text for the log and the CSV: fixed decimals
// whatever the locale, exact ties rounded away from zero (0.625 with two
// decimals is "0.63"), as an engineer's calculator and a spreadsheet show
// them. The plain conversions round exact ties to even ("0.62").
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace veltora {

// value in fixed notation with `decimals` digits after "." ("40.0",
// "-0.125", "1.00"); the exact binary value decides, so only values that
// are exactly half-way count as ties.
std::string FixedDecimals(double value, int decimals);

// A number written in fixed notation ("-1.2725", "3") rounded to `decimals`
// digits after ".", ties away from zero; the text is taken as exact.
std::string RoundDecimalText(std::string_view text, int decimals);

}  // namespace veltora
