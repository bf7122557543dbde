// The boot ROM and download agent of one simulated module: speaks the
// download protocol (docs/download-protocol.md) on the module's line,
// programs its flash and reports when the session has ended so the module
// can start the new firmware.
//
// The line is modelled at its rate: a byte takes ten bit times, in each
// direction on its own (full duplex), so replies leave no earlier than the
// command that caused them has fully arrived, and a station that sends
// faster than the line only queues. Bytes the station sends at another rate
// than the module listens at are lost, as on a real UART.
//
// Thread-safety: none; owned by its TSimModule.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/module_log.h"
#include "sim/module_settings.h"

namespace veltora::sim {

using TMs = std::int64_t;

class TBootRom {
 public:
  // flash: the module's current firmware bytes (placed at address 0).
  TBootRom(const TModuleSettings& settings, TModuleLog* log, const std::vector<std::uint8_t>& firmware);

  // stationBaud: the rate the station's end of the line is set to (0: unknown,
  // taken as matching).
  void Receive(const std::uint8_t* data, std::size_t len, TMs now, int stationBaud);
  std::vector<std::string> TakeOutput(TMs now);
  TMs NextDue() const;  // kNever-like max when idle
  // The closing command has been answered: the module starts its firmware.
  bool Done() const { return FDone; }
  // Written firmware: the flash up to the end of the image it holds.
  std::vector<std::uint8_t> Firmware() const;
  int UartBaud() const { return FUartBaud; }

 private:
  enum class EState { Handshake, BootCommands, DaCommands, Silent };
  struct TOut {
    double DueUs;
    std::string Bytes;
    std::function<void()> Then;  // runs when the bytes have left
  };

  void Restart();  // back to the handshake at the boot rate
  void OnByte(std::uint8_t b, double atUs);
  void OnPacket(double atUs);
  void HandleBoot(std::uint8_t cmd, std::uint8_t seq, const std::vector<std::uint8_t>& p, double atUs);
  void HandleDa(std::uint8_t cmd, std::uint8_t seq, const std::vector<std::uint8_t>& p, double atUs);
  void Send(std::string bytes, double atUs, std::function<void()> then = {});
  void Respond(std::uint8_t cmd, std::uint8_t seq, std::uint8_t status, const std::vector<std::uint8_t>& payload,
               double atUs, std::function<void()> then = {});
  std::uint8_t ReadFlash(std::size_t address) const;
  double ByteUs() const { return 10e6 / FUartBaud; }
  void Log(const std::string& text);

  const TModuleSettings& FSettings;
  TModuleLog* FLog;
  std::vector<std::uint8_t> FFlash;
  std::vector<std::uint8_t> FDa;  // what the boot ROM received of the agent

  EState FState = EState::Handshake;
  std::size_t FHandshakeAt = 0;
  int FUartBaud;
  double FRxUs = 0;   // the receive line is busy until then
  double FTxUs = 0;   // the send line is busy until then
  std::vector<std::uint8_t> FPacket;
  std::size_t FPacketNeed = 0;
  std::deque<TOut> FOut;
  int FWrites = 0;
  bool FDone = false;
  bool FLoggedMismatch = false;
};

}  // namespace veltora::sim
