#include "link/serial_port_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

namespace veltora {
namespace {

long long NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

timespec Remaining(long long deadlineNs) {
  const long long left = std::max(0LL, deadlineNs - NowNs());
  return {static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
}

speed_t StandardSpeed(int baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return B0;
  }
}

// Pseudo-terminals and some adapters do not know an ioctl; that is no fault.
bool IoctlOrUnsupported(int fd, unsigned long request, const void* arg) {
  if (ioctl(fd, request, arg) == 0) return true;
  return errno == ENOTTY || errno == EINVAL;
}

constexpr tcflag_t kCflagMask = CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD;
constexpr tcflag_t kIflagMask = IXON | IXOFF | IXANY | INPCK | ISTRIP | ICRNL | INLCR | IGNCR | PARMRK | BRKINT;
constexpr tcflag_t kLflagMask = ICANON | ECHO | ISIG | IEXTEN;

// Raw 8N1 without any flow control, non-blocking reads (VMIN = VTIME = 0:
// every wait is a poll against our own deadline). tcsetattr reports success
// when any part was applied, so the result is read back and compared.
bool ConfigureLine(int fd, int baud) {
  termios tio;
  if (tcgetattr(fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  const speed_t speed = StandardSpeed(baud);
  const speed_t applied = speed != B0 ? speed : B38400;  // the exact rate follows below
  if (cfsetispeed(&tio, applied) != 0 || cfsetospeed(&tio, applied) != 0) return false;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return false;

  termios back;
  if (tcgetattr(fd, &back) != 0) return false;
  if ((back.c_cflag & kCflagMask) != (tio.c_cflag & kCflagMask)) return false;
  if ((back.c_iflag & kIflagMask) != (tio.c_iflag & kIflagMask)) return false;
  if ((back.c_lflag & kLflagMask) != (tio.c_lflag & kLflagMask)) return false;
  if ((back.c_oflag & OPOST) != 0) return false;
  if (back.c_cc[VMIN] != 0 || back.c_cc[VTIME] != 0) return false;
  if (speed != B0) return cfgetospeed(&back) == speed && cfgetispeed(&back) == speed;
  return SetCustomBaud(fd, baud);
}

bool SetModemLines(int fd) {
  const int dtr = TIOCM_DTR;
  const int rts = TIOCM_RTS;
  return IoctlOrUnsupported(fd, TIOCMBIS, &dtr) && IoctlOrUnsupported(fd, TIOCMBIC, &rts);
}

// The design retries the opening purge until it succeeds; a device that
// keeps refusing is given up instead of hanging the worker.
constexpr int kPurgeAttempts = 5;

bool PurgeWithRetry(int fd) {
  for (int i = 0; i < kPurgeAttempts; ++i) {
    if (tcflush(fd, TCIOFLUSH) == 0) return true;
    if (errno != EINTR && errno != EAGAIN && errno != EIO) return false;
    usleep(10000);
  }
  return false;
}

}  // namespace

TSerialPort::TSerialPort(std::string pattern)
    : FPattern(std::move(pattern)), FWake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TSerialPort::~TSerialPort() {
  ReleaseDevice();
  if (FWake >= 0) close(FWake);
}

bool TSerialPort::IsOpen() const { return FOpen.load(); }

void TSerialPort::Close() {
  FOpen.store(false);
  if (std::this_thread::get_id() == FOwner.load()) {
    // The owner closes at once, so the device is free for whoever opens it
    // next (the download library, the next probe).
    FCloseRequested.store(false);
    ReleaseDevice();
    DrainWake();
    return;
  }
  FCloseRequested.store(true);
  SignalWake();
}

void TSerialPort::Abort() {
  FAborted.store(true);
  SignalWake();
}

void TSerialPort::ClearAbort() {
  FAborted.store(false);
  DrainWake();
}

void TSerialPort::SignalWake() {
  if (FWake < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(FWake, &one, sizeof one);
}

bool TSerialPort::TakeCloseRequest() {
  if (!FCloseRequested.exchange(false)) return false;
  ReleaseDevice();
  DrainWake();
  return true;
}

void TSerialPort::ReleaseDevice() {
  FOpen.store(false);
  if (FFd < 0) return;
  tcflush(FFd, TCIOFLUSH);
  ioctl(FFd, TIOCNXCL);  // the flag outlives our descriptor on some ttys
  close(FFd);            // also drops the flock
  FFd = -1;
}

void TSerialPort::DrainWake() {
  if (FWake < 0) return;
  std::uint64_t count;
  while (read(FWake, &count, sizeof count) > 0) {
  }
}

void TSerialPort::SleepUntil(long long deadlineNs) {
  // A vanished device polls ready at once: wait out the read time on the
  // wake-up alone, so a dead port costs no CPU and Close() still cuts it short.
  pollfd wake{FWake, POLLIN, 0};
  while (NowNs() < deadlineNs) {
    const timespec left = Remaining(deadlineNs);
    const int r = ppoll(&wake, FWake >= 0 ? 1 : 0, &left, nullptr);
    if (r > 0 && (FCloseRequested.load() || FAborted.load())) return;
    if (r > 0) DrainWake();
  }
}

bool TSerialPort::Open(int number, int baud) {
  FOwner.store(std::this_thread::get_id());
  FCloseRequested.store(false);
  ReleaseDevice();
  DrainWake();
  if (number < 1 || baud <= 0) return false;

  const std::string path = PortDevicePath(FPattern, number);
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // flock first: TIOCEXCL does not stop root, the lock stops everyone who
  // plays by it (this station, the simulator, other serial tools).
  const bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0 && IoctlOrUnsupported(fd, TIOCEXCL, nullptr) &&
                  ConfigureLine(fd, baud) && SetModemLines(fd) && PurgeWithRetry(fd);
  if (!ok) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return false;
  }
  FFd = fd;
  FOpen.store(true);
  if (TakeCloseRequest()) return false;  // closed by another thread meanwhile
  return true;
}

std::size_t TSerialPort::Read(char* buf, std::size_t cap) { return ReadWindow(buf, cap, 0); }

std::size_t TSerialPort::ReadLines(char* buf, std::size_t cap) { return ReadWindow(buf, cap, kQuietMs); }

// quietMs 0: the whole window. Otherwise the read also ends quietMs after
// the last byte when that byte ends a line.
std::size_t TSerialPort::ReadWindow(char* buf, std::size_t cap, int quietMs) {
  if (TakeCloseRequest() || FFd < 0 || !buf || FAborted.load()) return 0;
  cap = std::min(cap, kReadMax);
  const long long deadline = NowNs() + kReadMs * 1000000LL;
  long long quietAt = 0;  // when the line counts as quiet; 0 while a line is open
  bool quiet = false;
  std::size_t got = 0;
  while (got < cap) {
    const long long now = NowNs();
    if (now >= deadline) return got;
    if (quietAt != 0 && now >= quietAt) {
      quiet = true;
      break;
    }
    pollfd fds[2] = {{FFd, POLLIN, 0}, {FWake, POLLIN, 0}};
    const timespec left = Remaining(quietAt != 0 ? std::min(deadline, quietAt) : deadline);
    const int r = ppoll(fds, FWake >= 0 ? 2 : 1, &left, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0) continue;
    if (fds[1].revents & POLLIN) {
      if (TakeCloseRequest()) return 0;
      if (FAborted.load()) return got;
      DrainWake();
    }
    if (fds[0].revents & POLLIN) {
      // With VMIN = VTIME = 0 a tty reads 0 when empty, so 0 means "gone"
      // only after poll said there was something.
      const ssize_t n = read(FFd, buf + got, cap - got);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        const char last = buf[got - 1];
        quietAt = quietMs > 0 && (last == '\n' || last == '\r') ? NowNs() + quietMs * 1000000LL : 0;
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;  // 0 after POLLIN, EIO: unplugged adapter or hung-up pty
    }
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;
  }
  if (got < cap && !quiet && !FAborted.load()) SleepUntil(deadline);
  if (FCloseRequested.load() && TakeCloseRequest()) return 0;
  return got;
}

bool TSerialPort::Write(const char* data, std::size_t len) {
  if (TakeCloseRequest() || FFd < 0 || FAborted.load()) return false;
  const long long deadline = NowNs() + kWriteMs * 1000000LL;
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = write(FFd, data + done, len - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n < 0 && errno == EINTR) continue;
    if (NowNs() >= deadline) return false;
    pollfd fds[2] = {{FFd, POLLOUT, 0}, {FWake, POLLIN, 0}};
    const timespec left = Remaining(deadline);
    const int r = ppoll(fds, FWake >= 0 ? 2 : 1, &left, nullptr);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    if (fds[1].revents & POLLIN) {
      if (TakeCloseRequest() || FAborted.load()) return false;
      DrainWake();
    }
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
  }
  return true;
}

void TSerialPort::Purge(unsigned flags) {
  if (TakeCloseRequest() || FFd < 0) return;
  const bool rx = flags & (PurgeRxAbort | PurgeRxClear);
  const bool tx = flags & (PurgeTxAbort | PurgeTxClear);
  if (rx && tx)
    tcflush(FFd, TCIOFLUSH);
  else if (rx)
    tcflush(FFd, TCIFLUSH);
  else if (tx)
    tcflush(FFd, TCOFLUSH);
}

bool OpenPort(int number, int baud, IComPort& handle) { return handle.Open(number, baud); }

std::vector<int> ListPorts(const std::string& pattern) {
  std::vector<int> found;
  for (int n = 1; n <= 255; ++n) {
    struct stat st;
    if (stat(PortDevicePath(pattern, n).c_str(), &st) == 0) found.push_back(n);
  }
  return found;
}

std::string PortDevicePath(const std::string& pattern, int number) {
  std::string out;
  out.reserve(pattern.size() + 4);
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern.compare(i, 5, "{n-1}") == 0) {
      out += std::to_string(number - 1);
      i += 5;
    } else if (pattern.compare(i, 3, "{n}") == 0) {
      out += std::to_string(number);
      i += 3;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

}  // namespace veltora
