// termios2 lives in the kernel's own header, which cannot share a file with
// <termios.h>: this file holds the one call that needs it.
#include "sim/line_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace veltora::sim {

int StationLineRate(int masterFd) {
  struct termios2 tio;
  if (masterFd < 0 || ioctl(masterFd, TCGETS2, &tio) != 0) return 0;
  return static_cast<int>(tio.c_ospeed);
}

}  // namespace veltora::sim
