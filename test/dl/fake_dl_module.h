// A module's boot ROM and download agent inside the calling process, as a
// port: it takes the station's bytes from Write and queues what a good
// module answers (complements of the handshake, responses, the agent's
// hello), each answer passing a hook that may change, drop or add to it.
// A read that finds nothing queued asks a second hook for bytes, so a test
// can make the module talk on its own. For a session run in the same
// thread (dl::RunSession), in tests and in the fuzz target.
//
// Thread-safety: none; one session uses it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dl/dl_format.h"
#include "dl/dl_protocol.h"
#include "dl/dl_session.h"
#include "link/serial_port.h"

namespace veltora::dl::test {

class TFakeDlModule final : public IComPort {
 public:
  using TBytes = std::vector<std::uint8_t>;
  // One thing the station sent: a command packet, or (Cmd kHandshakeStep)
  // one handshake byte in Seq.
  struct TReceived {
    std::uint8_t Cmd = 0;
    std::uint8_t Seq = 0;
    TBytes Payload;
  };
  static constexpr std::uint8_t kHandshakeStep = 0;
  static constexpr std::uint32_t kJedec = 0xEF4015;  // a device the station knows

  explicit TFakeDlModule(std::size_t flashBytes = 64 * 1024) : Flash(flashBytes, 0xFF) {}

  // The bytes to send for what arrived; `good` is what a good module sends.
  std::function<TBytes(const TReceived& got, TBytes good)> OnAnswer;
  // Bytes the module sends on its own when a read finds nothing queued.
  std::function<TBytes()> OnIdle;

  // Commands received intact, by command; writes by flash address.
  std::map<std::uint8_t, int> Commands;
  std::map<std::uint32_t, int> WritesAt;
  TBytes Flash;
  int Baud = 0;  // the rate of the last Open

  bool Open(int, int baud) override {
    FOpen = true;
    Baud = baud;
    return true;
  }
  bool IsOpen() const override { return FOpen; }
  void Purge(unsigned) override {}
  void Close() override { FOpen = false; }

  std::size_t Read(char* buf, std::size_t cap) override {
    if (FOut.empty() && OnIdle) Queue(OnIdle());
    if (FOut.empty()) {
      // A real port waits for bytes; a short wait keeps the session's
      // deadline loops from spinning.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      return 0;
    }
    const std::size_t n = std::min(cap, FOut.size());
    std::copy_n(FOut.begin(), n, buf);
    FOut.erase(FOut.begin(), FOut.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  bool Write(const char* data, std::size_t len) override {
    for (std::size_t i = 0; i < len; ++i) Take(static_cast<std::uint8_t>(data[i]));
    return true;
  }

  // A response packet (for hooks that build their own answers).
  static TBytes Response(std::uint8_t cmd, std::uint8_t seq, std::uint8_t status, const TBytes& payload = {}) {
    return EncodeResponse(cmd, seq, status, payload.data(), payload.size());
  }

 private:
  void Queue(const TBytes& bytes) { FOut.insert(FOut.end(), bytes.begin(), bytes.end()); }
  void Answer(const TReceived& got, TBytes good) { Queue(OnAnswer ? OnAnswer(got, std::move(good)) : good); }

  void Take(std::uint8_t b) {
    if (FHandshakeAt < kHandshake.size()) {
      TBytes good;
      if (b == kHandshake[FHandshakeAt]) {
        ++FHandshakeAt;
        good.push_back(static_cast<std::uint8_t>(~b));
      } else {
        FHandshakeAt = b == kHandshake[0] ? 1 : 0;
        if (FHandshakeAt) good.push_back(static_cast<std::uint8_t>(~b));
      }
      Answer({kHandshakeStep, b, {}}, std::move(good));
      return;
    }
    if (FPacket.empty() && b != kCmdStart) return;
    FPacket.push_back(b);
    if (FPacket.size() < 5) return;
    const std::size_t len = GetLe16(FPacket.data() + 3);
    if (len > kMaxPayload) {
      FPacket.clear();
      return;
    }
    if (FPacket.size() < 5 + len + 2) return;
    const TBytes pkt = std::move(FPacket);
    FPacket.clear();
    TReceived got{pkt[1], pkt[2], TBytes(pkt.begin() + 5, pkt.begin() + 5 + static_cast<std::ptrdiff_t>(len))};
    if (Crc16(pkt.data() + 1, 4 + len) != GetLe16(pkt.data() + 5 + len)) {
      Answer(got, Response(got.Cmd, got.Seq, stBadChecksum));
      return;
    }
    ++Commands[got.Cmd];
    Answer(got, Handle(got));
  }

  // What a good boot ROM and agent answer.
  TBytes Handle(const TReceived& c) {
    const TBytes& p = c.Payload;
    auto ok = [&](std::initializer_list<std::uint32_t> words) {
      TBytes out;
      for (std::uint32_t w : words) PutLe32(out, w);
      return Response(c.Cmd, c.Seq, stOk, out);
    };
    auto range = [&](std::size_t& addr, std::size_t& len) {
      if (p.size() < 8) return false;
      addr = GetLe32(p.data());
      len = GetLe32(p.data() + 4);
      return addr <= Flash.size() && len <= Flash.size() - addr;
    };
    std::size_t addr = 0, len = 0;
    switch (c.Cmd) {
      case cmdDaSend:
        if (p.size() < 4) break;
        return ok({Crc32(p.data() + 4, p.size() - 4)});
      case cmdDaJump: {
        TBytes out = ok({});
        out.push_back(kDaSync);
        PutLe32(out, kDaVersion);
        return out;
      }
      case cmdFlashInfo:
        return ok({kJedec, static_cast<std::uint32_t>(Flash.size())});
      case cmdSetBaud:
      case cmdSync:
      case cmdFinish:
        return ok({});
      case cmdErase:
        if (!range(addr, len)) break;
        std::fill_n(Flash.begin() + static_cast<std::ptrdiff_t>(addr), len, 0xFF);
        return ok({});
      case cmdWrite:
        if (p.size() < 4 || GetLe32(p.data()) > Flash.size() || p.size() - 4 > Flash.size() - GetLe32(p.data()))
          break;
        addr = GetLe32(p.data());
        ++WritesAt[static_cast<std::uint32_t>(addr)];
        std::copy(p.begin() + 4, p.end(), Flash.begin() + static_cast<std::ptrdiff_t>(addr));
        return ok({Crc32(p.data() + 4, p.size() - 4)});
      case cmdChecksum:
        if (!range(addr, len)) break;
        return ok({Crc32(Flash.data() + addr, len)});
      default:
        return Response(c.Cmd, c.Seq, stUnknownCommand);
    }
    return Response(c.Cmd, c.Seq, stBadArgument);
  }

  bool FOpen = false;
  std::size_t FHandshakeAt = 0;
  TBytes FPacket;
  TBytes FOut;
};

// One download into `module` of an agent of daBytes and an image of
// romBytes (at address 0), with the session's timeouts and stop.
inline std::uint32_t RunFakeSession(TFakeDlModule& module, int baud, const TDlTimeouts& timeouts,
                                    std::function<bool()> stopped, std::size_t daBytes = 3000,
                                    std::size_t romBytes = 5000, TFlashInfo* info = nullptr) {
  std::vector<std::uint8_t> body(daBytes), payload(romBytes);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 13 + 1);
  TDaFile da;
  TRomImage rom;
  std::string error;
  if (!ParseDaFile(BuildDaFile(kDaVersion, kChipOption7110, body), da, error) ||
      !ParseRomImage(BuildRomImage(0, "Ostra_2.0,0001", payload), rom, error))
    return dlInvalidArguments;
  TDlDaRecord daRecord;
  TDlImageRecord imageRecord;
  TFlashInfo own{};
  TSessionArgs args;
  args.Port = &module;
  args.Com = 1;
  args.Baud = baud;
  args.Da = &da;
  args.Rom = &rom;
  args.DaRecord = &daRecord;
  args.ImageRecord = &imageRecord;
  args.Stopped = std::move(stopped);
  args.FlashInfo = info ? info : &own;
  args.Timeouts = timeouts;
  return RunSession(args);
}

}  // namespace veltora::dl::test
