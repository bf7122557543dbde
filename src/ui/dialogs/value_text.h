// How the test settings dialogs show numbers and read them back. Plain C++
// (no Qt) so the rules can be tested by tables.
//
// The readers follow the station's number parser: an integer is decimal with
// an optional sign, or hexadecimal after "0x" / "$" (up to 32 bits, taken as
// a bit pattern); a float is decimal or scientific with "." as the separator,
// whatever the desktop's locale. Blanks around the text are ignored.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace veltora {

// Fixed-point form with `decimals` digits after the point and at most 7
// significant digits (0.85 with 2 shows "0.85", 2.5 with 3 "2.500", 7 with 4
// "7.0000", 12345.678 with 4 "12345.6800"). Values of 8 or more integer digits
// switch to the scientific form "1.000000E+008".
std::string FormatFixed(double value, int decimals);

// General form with up to 15 significant digits of the value (1 shows "1",
// 2.5 "2.5"; a single like 0.85f shows its widened value 0.850000023841858,
// which reads back as the same single).
std::string FormatGeneralFloat(double value);

// False for anything that is not a whole 32-bit number.
bool ParseDialogInt(const std::string& text, std::int32_t* out);
// False for anything that is not a finite number within single range.
bool ParseDialogFloat(const std::string& text, float* out);

// The conversion errors shown by the dialogs.
std::string IntegerValueError(const std::string& text);  // "'x' is not a valid integer value"
std::string FloatValueError(const std::string& text);    // "'x' is not a valid floating point value"

}  // namespace veltora
