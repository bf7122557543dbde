/*
 * Takes an exclusive, non-blocking flock on the lock file in a station folder and keeps its
 * descriptor open in FFd until destruction. On success the file holds this process's pid; on
 * failure Take reads that pid back to name the holder in the error.
 */
#include "platform/folder_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

namespace veltora {

TFolderLock::~TFolderLock() {
  if (FFd >= 0) ::close(FFd);
}

bool TFolderLock::Take(const std::string& folder, std::string* error) {
  std::string path = folder.empty() ? "." : folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  path += std::string("/") + kFolderLockName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot make the lock file " + path + ": " + std::strerror(errno);
    return false;
  }
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved before pread and close can overwrite errno.
    const int why = errno;
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    std::string holder = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
    if (why != EWOULDBLOCK) {
      *error = "cannot lock " + path + ": " + std::strerror(why);
    } else {
      *error = "station folder " + folder + " is in use by " +
               (holder.empty() ? std::string("another process") : "process " + holder) + " (" + path + ")";
    }
    return false;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Truncated first so that a longer pid left by an earlier holder leaves no trailing digits.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // An earlier lock is let go only after the new one is held.
  if (FFd >= 0) ::close(FFd);
  FFd = fd;
  return true;
}

}  // namespace veltora
