// The counter digits of the serial-number infix: the counter zero-padded,
// decimal or lower-case hexadecimal, of which the last `length` characters
// are kept (so counting never changes the number of digits).
#pragma once

#include <cstdint>
#include <string>

namespace veltora::ui {

std::string SerialDigits(std::uint32_t counter, std::size_t length, bool hex);

}  // namespace veltora::ui
