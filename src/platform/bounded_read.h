// Reading a whole file into memory with a bound that fits its format: a
// path that names a device (/dev/zero) or a file far beyond anything the
// format holds ends with a message, never with the memory exhausted.
#pragma once

#include <cstddef>
#include <string>

namespace veltora {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// True with the whole file in out. False with a message naming the path:
// it cannot be opened or read, or it holds more than maxBytes.
bool ReadFileBounded(const std::string& path, std::size_t maxBytes, std::string& out, std::string& error);

}  // namespace veltora
