/*
 * Gives one simulated module a pseudo-terminal pair, reached through a symlink at FLinkPath. Open
 * creates the pair, puts the slave in raw mode, keeps both descriptors and re-points the symlink.
 * Write appends to a pending buffer that Flush drains into the non-blocking master, and Flush is
 * called again when the master can take more. Read pulls whatever the station has sent. Close
 * drops the descriptors but leaves the symlink, which only RemoveLink removes, and only while it
 * still points at this device.
 */
#include "sim/pty_link.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace veltora::sim {

TPtyLink::~TPtyLink() { Close(); }

bool TPtyLink::Open(std::string& error) {
  Close();
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return error = std::string("posix_openpt: ") + std::strerror(errno), false;
  char name[128];
  // grantpt and unlockpt must succeed before the slave device can be opened. ptsname_r returns its
  // path.
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    error = std::string("pseudo-terminal set-up: ") + std::strerror(errno);
    ::close(master);
    return false;
  }
  const int flags = fcntl(master, F_GETFL);
  // Non-blocking reads and writes keep one quiet or full line from stalling the caller.
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (slave < 0) {
    error = std::string("open ") + name + ": " + std::strerror(errno);
    ::close(master);
    return false;
  }
  termios tio{};
  if (tcgetattr(slave, &tio) == 0) {
    // Raw mode passes bytes unchanged, with no echo, line editing or CR/LF translation. CLOCAL and
    // CREAD make the line ignore modem control and accept input.
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tcsetattr(slave, TCSANOW, &tio);
  }
  // Re-point the link atomically: a station opening it sees the old or the
  // new device, never no link at all.
  const std::string tmp = FLinkPath + ".new";
  ::unlink(tmp.c_str());
  if (::symlink(name, tmp.c_str()) != 0 || ::rename(tmp.c_str(), FLinkPath.c_str()) != 0) {
    error = "link " + FLinkPath + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    ::close(slave);
    ::close(master);
    return false;
  }
  // Members are set only after every step has succeeded, so a failed Open leaves the link closed.
  FMaster = master;
  FSlave = slave;
  FDevice = name;
  FPending.clear();
  FPendingOff = 0;
  return true;
}

void TPtyLink::Close() {
  if (FSlave >= 0) ::close(FSlave);
  if (FMaster >= 0) ::close(FMaster);
  FSlave = FMaster = -1;
  FPending.clear();
  FPendingOff = 0;
}

void TPtyLink::RemoveLink() {
  // Only our own link: a link re-pointed by someone else stays.
  char target[256];
  // readlink does not add a terminating NUL, so one byte is kept free and filled in below.
  const ssize_t n = ::readlink(FLinkPath.c_str(), target, sizeof target - 1);
  if (n < 0 || FDevice.empty()) return;
  target[n] = '\0';
  if (FDevice == target) ::unlink(FLinkPath.c_str());
}

bool TPtyLink::Write(const std::string& bytes) {
  if (FMaster < 0) return false;
  if (HasPending()) {
    // FLastTaken is the last time the master accepted bytes. If nothing has been taken for more
    // than kStallMs, or the backlog is over kPendingMax, new output is refused instead of growing
    // the buffer.
    const auto stalled = std::chrono::steady_clock::now() - FLastTaken;
    if (stalled > std::chrono::milliseconds(kStallMs) || FPending.size() - FPendingOff > kPendingMax) return false;
  } else {
    FLastTaken = std::chrono::steady_clock::now();
  }
  // A fully drained buffer starts over at offset 0 before the new bytes are appended.
  if (FPendingOff > 0 && FPendingOff == FPending.size()) {
    FPending.clear();
    FPendingOff = 0;
  }
  FPending += bytes;
  Flush();
  return true;
}

void TPtyLink::Flush() {
  while (FMaster >= 0 && FPendingOff < FPending.size()) {
    const ssize_t n = ::write(FMaster, FPending.data() + FPendingOff, FPending.size() - FPendingOff);
    if (n > 0) {
      FPendingOff += static_cast<std::size_t>(n);
      FLastTaken = std::chrono::steady_clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EAGAIN: the line is full; POLLOUT brings us back
  }
  if (FPendingOff == FPending.size()) {
    FPending.clear();
    FPendingOff = 0;
  } else if (FPendingOff > 64 * 1024) {
    FPending.erase(0, FPendingOff);
    FPendingOff = 0;
  }
}

// Returns 0 both when nothing is waiting and on any error, so callers cannot tell these cases
// apart.
std::size_t TPtyLink::Read(char* buf, std::size_t cap) {
  if (FMaster < 0) return 0;
  while (true) {
    const ssize_t n = ::read(FMaster, buf, cap);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace veltora::sim
