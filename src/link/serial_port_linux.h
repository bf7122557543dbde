// The COM port on Linux: a tty device opened non-blocking and waited on with
// poll(), locked with flock() so a second open of the same device fails.
//
// Thread-safety: as IComPort. The descriptor is touched only by the owning
// worker (Open, Read, Write, Purge, ClearAbort, destructor); Close() and
// Abort() from another thread only raise an atomic flag and signal an
// eventfd that every wait also polls, so a blocked Read or Write returns at
// once and the owner closes the descriptor itself. No other thread ever
// closes a descriptor the owner may be polling.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "link/serial_port.h"

namespace veltora {

class TSerialPort final : public IComPort {
 public:
  // pattern: device path of COM n, see PortDevicePath.
  explicit TSerialPort(std::string pattern = kDefaultPortDevice);
  ~TSerialPort() override;
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;

  bool Open(int number, int baud) override;
  bool IsOpen() const override;
  std::size_t Read(char* buf, std::size_t cap) override;
  std::size_t ReadLines(char* buf, std::size_t cap) override;
  bool Write(const char* data, std::size_t len) override;
  void Purge(unsigned flags) override;
  void Close() override;
  void Abort() override;
  void ClearAbort() override;

  static constexpr int kReadMs = 300;
  static constexpr int kWriteMs = 1000;
  static constexpr std::size_t kReadMax = 4000;
  // Quiet after a line end that ends a ReadLines. Longer than the gaps a
  // module leaves inside a burst of sentences at any common rate; a USB
  // adapter's packet gap (up to 16 ms) at worst ends a read between two
  // sentences, never inside one.
  static constexpr int kQuietMs = 20;

 private:
  // Owner thread only.
  std::size_t ReadWindow(char* buf, std::size_t cap, int quietMs);
  bool TakeCloseRequest();
  void ReleaseDevice();
  void DrainWake();
  void SleepUntil(long long deadlineNs);
  void SignalWake();

  const std::string FPattern;
  int FFd = -1;          // owner thread only
  const int FWake;       // eventfd, lives as long as the object
  std::atomic<bool> FCloseRequested{false};
  std::atomic<bool> FAborted{false};     // set by Abort, cleared by ClearAbort
  std::atomic<bool> FOpen{false};
  std::atomic<std::thread::id> FOwner{};  // the thread that last opened
};

// Opens COM `number` at `baud` into handle, closing what it held first.
// False, with the handle closed, when the device is missing, held by anyone
// else, or refuses the line settings.
bool OpenPort(int number, int baud, IComPort& handle);

// COM numbers 1..255 whose device exists under pattern.
std::vector<int> ListPorts(const std::string& pattern = kDefaultPortDevice);

// Non-standard rates through termios2 (serial_baud.cpp): sets the rate and
// reads it back. False when the driver refuses it or keeps another rate.
bool SetCustomBaud(int fd, int baud);

}  // namespace veltora
