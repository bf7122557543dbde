// One pseudo-terminal standing in for a module's serial line, linked as
// DIR/COM<k>. The simulator holds the master and also keeps the slave open
// itself, so the master never sees a hang-up when the station closes its
// end between runs; the slave is put in raw mode at once so nothing is
// echoed or translated before the station configures it.
//
// Closing (unplug) drops both ends: the station's descriptor then reports
// hang-up, as with a USB adapter pulled out. The link is left in place and
// points nowhere until Open() makes a new pseudo-terminal and re-points it.
//
// Thread-safety: owned by the simulator's loop thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace veltora::sim {

class TPtyLink {
 public:
  explicit TPtyLink(std::string linkPath) : FLinkPath(std::move(linkPath)) {}
  ~TPtyLink();
  TPtyLink(const TPtyLink&) = delete;
  TPtyLink& operator=(const TPtyLink&) = delete;

  // New pseudo-terminal, link (re)pointed at it. False with a reason.
  bool Open(std::string& error);
  void Close();
  void RemoveLink();

  bool IsOpen() const { return FMaster >= 0; }
  int MasterFd() const { return FMaster; }
  const std::string& Device() const { return FDevice; }
  const std::string& LinkPath() const { return FLinkPath; }

  // Queues bytes and writes what the terminal takes now. Returns false when
  // the bytes were dropped because nobody has read the line for a while
  // (output pending and the station has taken nothing for kStallMs), like a
  // UART sending into the void. A station that reads, however slowly (a
  // loaded machine, a burst of many reports), loses nothing; kPendingMax
  // only bounds memory.
  bool Write(const std::string& bytes);
  // Writes more of the queue (after POLLOUT).
  void Flush();
  bool HasPending() const { return FPendingOff < FPending.size(); }
  // Reads what the station wrote; 0 when nothing is there.
  std::size_t Read(char* buf, std::size_t cap);

  static constexpr std::size_t kPendingMax = 4 * 1024 * 1024;
  static constexpr long kStallMs = 2000;

 private:
  std::string FLinkPath;
  std::string FDevice;
  int FMaster = -1;
  int FSlave = -1;
  std::string FPending;
  std::size_t FPendingOff = 0;
  // When the station last took bytes, or the queue was last empty.
  std::chrono::steady_clock::time_point FLastTaken{};
};

}  // namespace veltora::sim
