/*
 * Loads a whole file into memory, refusing anything that is not a regular file or that grows
 * beyond a caller's limit. OpenRegularFile opens without blocking and checks the kind with fstat;
 * ReadFileBounded then reads 64 KiB chunks until end of file. Every failure returns false or -1
 * with a message naming the path, and an empty out.
 */
#include "platform/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltora {
namespace {

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

// Whole units, rounded down: 1572864 bytes gives "1 MiB", 1000 bytes "0 KiB".
std::string SizeText(std::size_t bytes) {
  if (bytes >= kMiB) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes / 1024) + " KiB";
}

}  // namespace

int OpenRegularFile(const std::string& path, std::string& error, int* errorNumber) {
  if (errorNumber) *errorNumber = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errorNumber) *errorNumber = errno;
    error = "cannot read " + path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  // When fstat fails, st stays zeroed, so KindOf gives "no regular file" and *errorNumber stays 0.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "cannot read " + path + ": it is " + KindOf(st.st_mode) + ", not a file";
    ::close(fd);
    return -1;
  }
  return fd;
}

bool ReadFileBounded(const std::string& path, std::size_t maxBytes, std::string& out, std::string& error,
                     int* errorNumber) {
  out.clear();
  const int fd = OpenRegularFile(path, error, errorNumber);
  if (fd < 0) return false;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errorNumber) *errorNumber = errno;
      error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      out.clear();
      return false;
    }
    if (n == 0) break;
    // Checked before appending, so out never passes maxBytes, and an endless source stops after at
    // most one chunk beyond it.
    if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
      error = path + " is larger than " + SizeText(maxBytes) + ": not a file of this kind";
      ::close(fd);
      out.clear();
      // Asks to give back the memory a nearly full buffer held.
      out.shrink_to_fit();
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace veltora
