// The COM port on Linux: one serial device, opened exclusively, raw 8N1
// without flow control, DTR on, RTS off.
//
// Thread-safety: one worker owns a port object for its whole life and is
// the only caller of Open, Read, Write, Purge and ClearAbort. Close() and
// Abort() may be called from any thread at any time: they wake a blocked
// Read or Write at once. After Close() the descriptor is closed by the
// owning thread (never under its feet), reads return 0 bytes at once and
// writes fail silently until the next Open. After Abort() the device stays
// open but every Read and Write returns at once until the owner calls
// ClearAbort(): that is how a Stop reaches a worker without the window
// thread touching the worker's port.
#pragma once

#include <cstddef>
#include <string>

namespace veltora {

enum PurgeFlags : unsigned {
  PurgeTxAbort = 0x1,
  PurgeRxAbort = 0x2,
  PurgeTxClear = 0x4,
  PurgeRxClear = 0x8,
  PurgeAll = 0xF,
  PurgeRx = PurgeRxAbort | PurgeRxClear,
};

// What the station needs of a COM port; fakes implement it in tests.
class IComPort {
 public:
  virtual ~IComPort() = default;
  // Opens COM `number` at `baud` (closing any device held first).
  virtual bool Open(int number, int baud) = 0;
  virtual bool IsOpen() const = 0;
  // Returns what arrived once 300 ms have passed, or earlier at `cap`
  // (<= 4000) bytes; 0 on a closed, failed or vanished port.
  virtual std::size_t Read(char* buf, std::size_t cap) = 0;
  // As Read, and also returns once what arrived ends with a line end and
  // the module has then been quiet for a moment (it has finished speaking):
  // the run's main loop judges a reply without waiting out the window. A
  // read that ends early never cuts a line; silence still lasts 300 ms.
  virtual std::size_t ReadLines(char* buf, std::size_t cap) { return Read(buf, cap); }
  // Writes all of data within 1000 ms; false when it could not.
  virtual bool Write(const char* data, std::size_t len) = 0;
  virtual void Purge(unsigned flags) = 0;
  // Purge, close, handle null. Any thread.
  virtual void Close() = 0;
  // Any thread, never blocks: a Read or Write in progress returns at once
  // (Read with the bytes it has, Write false), and so does every later one,
  // until ClearAbort. A port that cannot be woken may leave it a no-op.
  virtual void Abort() {}
  // Owner thread: Read and Write wait again (the worker's next run, or the
  // one command a Stop still sends).
  virtual void ClearAbort() {}
};

// Device path of COM `number` from a pattern where "{n}" stands for the
// number and "{n-1}" for the number minus one. Default "/dev/ttyUSB{n-1}".
std::string PortDevicePath(const std::string& pattern, int number);
inline constexpr const char* kDefaultPortDevice = "/dev/ttyUSB{n-1}";

}  // namespace veltora
