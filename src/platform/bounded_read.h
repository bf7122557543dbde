// Reading a whole file into memory with a bound that fits its format: a
// path that names a device (/dev/zero), a FIFO, a directory or a file far
// beyond anything the format holds ends with a message, never with the
// memory exhausted or a read that waits for a writer forever.
#pragma once

#include <cstddef>
#include <string>

namespace veltora {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// A descriptor (O_RDONLY, O_CLOEXEC, O_NOCTTY) for reading the regular file
// at path, or -1 with a message naming the path and, for anything but a
// regular file, what it is ("a FIFO", "a device", "a directory", "a
// socket"). Opened without blocking: a FIFO without a writer cannot hold
// the open. *errorNumber (when given) is the open's errno, 0 for a file of
// another kind.
int OpenRegularFile(const std::string& path, std::string& error, int* errorNumber = nullptr);

// True with the whole file in out. False with a message naming the path:
// it cannot be opened or read, it is no regular file, or it holds more
// than maxBytes.
bool ReadFileBounded(const std::string& path, std::size_t maxBytes, std::string& out, std::string& error,
                     int* errorNumber = nullptr);

}  // namespace veltora
