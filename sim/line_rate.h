// The rate the station set on its end of a pseudo-terminal, read through
// the master (the pair shares one set of line settings).
#pragma once

namespace veltora::sim {

// 0 when it cannot be read.
int StationLineRate(int masterFd);

}  // namespace veltora::sim
