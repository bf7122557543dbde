// termios2 lives in the kernel's own header, which cannot share a file with
// <termios.h>: this file holds the one call that needs it.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdlib>

namespace veltora {

bool SetCustomBaud(int fd, int baud) {
  if (baud <= 0) return false;
  struct termios2 tio;
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  tio.c_cflag &= ~CBAUD;
  tio.c_cflag |= BOTHER;
  tio.c_cflag &= ~(CBAUD << IBSHIFT);
  tio.c_cflag |= BOTHER << IBSHIFT;
  tio.c_ispeed = static_cast<speed_t>(baud);
  tio.c_ospeed = static_cast<speed_t>(baud);
  if (ioctl(fd, TCSETS2, &tio) != 0) return false;
  struct termios2 back;
  if (ioctl(fd, TCGETS2, &back) != 0) return false;
  // Drivers report the rate their divisor really gives; within 3 % the
  // module still understands us.
  const long diff = std::labs(static_cast<long>(back.c_ospeed) - baud);
  return diff * 100 <= 3L * baud;
}

}  // namespace veltora
