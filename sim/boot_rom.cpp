/*
 * Simulates a module's boot ROM and download agent on a timed serial line. Receive spaces incoming
 * bytes at the line rate and feeds them to OnByte, which runs the handshake and then assembles
 * framed packets. OnPacket checks each packet and passes it to HandleBoot (agent upload and jump)
 * or HandleDa (flash commands). Every reply goes through Respond and Send onto a queue stamped
 * with the time its last byte leaves. TakeOutput releases what is due and then runs any follow-up
 * action, such as a rate change or ending the session, so that action takes effect only after its
 * reply has been sent.
 */
#include "sim/boot_rom.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dl/dl_format.h"
#include "dl/dl_protocol.h"
#include "sim/text_util.h"

namespace veltora::sim {

using namespace veltora::dl;

// ---- faults -----------------------------------------------------------------

namespace {

// Pairs each fault kind with its INI word; ParseBootFault and BootFaultText both walk this table,
// so a kind's text parses back to the same kind.
struct TFaultName {
  BootFaultKind Kind;
  const char* Word;
};
constexpr TFaultName kBootFaults[] = {
    {BootFaultKind::None, "none"},         {BootFaultKind::Silent, "silent"}, {BootFaultKind::DaCrc, "dacrc"},
    {BootFaultKind::Jump, "jump"},         {BootFaultKind::DaSilent, "dasilent"},
    {BootFaultKind::DaSync, "dasync"},     {BootFaultKind::Baud, "baud"},     {BootFaultKind::Erase, "erase"},
    {BootFaultKind::Write, "write"},       {BootFaultKind::Cell, "cell"},     {BootFaultKind::Finish, "finish"},
};

}  // namespace

// Accepts one word, or a word plus a count. For example " Write 3 " gives Write with Arg 3, and
// "cell" gives Cell with Arg -1, meaning the kind's default. On false, out is left as it was.
bool ParseBootFault(std::string_view text, TBootFault& out) {
  const std::vector<std::string> words = SplitWords(Lower(Trim(text)));
  if (words.empty() || words.size() > 2) return false;
  for (const TFaultName& f : kBootFaults) {
    if (words[0] != f.Word) continue;
    TBootFault parsed{f.Kind, -1};
    if (words.size() == 2) {
      long n = 0;
      // Negative numbers are refused because a negative Arg means "use the default". The upper
      // bound keeps the cast to int lossless.
      if (!ParseLong(words[1], n) || n < 0 || n > 0x7FFFFFFF) return false;
      parsed.Arg = static_cast<int>(n);
    }
    out = parsed;
    return true;
  }
  return false;
}

// Reverses ParseBootFault: {Write, 3} gives "write 3", and {Cell, -1} gives "cell". A kind missing
// from the table gives "none".
std::string BootFaultText(const TBootFault& f) {
  for (const TFaultName& n : kBootFaults)
    if (n.Kind == f.Kind) return f.Arg >= 0 ? std::string(n.Word) + " " + std::to_string(f.Arg) : n.Word;
  return "none";
}

// ---- boot ROM ---------------------------------------------------------------

namespace {

// Appends each word as four little-endian bytes in the given order; used to build reply payloads.
std::vector<std::uint8_t> Le32s(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t w : words) PutLe32(out, w);
  return out;
}

}  // namespace

// Flash is FlashKb*1024 bytes, all erased (0xFF). The firmware is copied from address 0 and cut
// off if it is larger than the flash.
TBootRom::TBootRom(const TModuleSettings& settings, TModuleLog* log, const std::vector<std::uint8_t>& firmware)
    : FSettings(settings), FLog(log), FUartBaud(kBootBaud) {
  FFlash.assign(static_cast<std::size_t>(settings.FlashKb) * 1024, 0xFF);
  std::copy_n(firmware.begin(), std::min(firmware.size(), FFlash.size()), FFlash.begin());
  Restart();
}

void TBootRom::Log(const std::string& text) {
  if (FLog) FLog->Write("EV", text);
}

// Does not touch FOut, FDone, the line clocks or the flash. With the Silent fault the ROM ignores
// every byte from the start.
void TBootRom::Restart() {
  FState = FSettings.BootFault.Kind == BootFaultKind::Silent ? EState::Silent : EState::Handshake;
  FHandshakeAt = 0;
  FUartBaud = kBootBaud;
  FPacket.clear();
  FPacketNeed = 0;
  FDa.clear();
  FWrites = 0;
  FLoggedMismatch = false;
}

// For example, at 115200 baud ByteUs is 10e6/115200, about 86.8 µs. A chunk of three bytes
// arriving at an idle line at 5 ms is therefore placed at about 5086.8, 5173.6 and 5260.4 µs.
void TBootRom::Receive(const std::uint8_t* data, std::size_t len, TMs now, int stationBaud) {
  const double nowUs = static_cast<double>(now) * 1000.0;
  if (stationBaud != 0 && stationBaud != FUartBaud) {
    // The fixture resets the module when the station starts a handshake at
    // the boot rate: a fresh download after an abandoned one finds the boot
    // ROM again.
    const bool reset = stationBaud == kBootBaud && std::find(data, data + len, kHandshake[0]) != data + len;
    // At a mismatched rate the whole chunk is lost. The loss is logged once, until a rate change
    // clears the flag.
    if (!reset) {
      if (!FLoggedMismatch) Log("line at " + std::to_string(stationBaud) + " baud, module at " +
                                std::to_string(FUartBaud) + ": bytes lost");
      FLoggedMismatch = true;
      return;
    }
    Log("reset into the boot ROM");
    FOut.clear();
    Restart();
    // Drops pending replies and every byte before the first handshake byte, so the new handshake
    // starts clean.
    const auto at = std::find(data, data + len, kHandshake[0]);
    len -= static_cast<std::size_t>(at - data);
    data = at;
  }
  // A chunk that arrives while the previous one is still on the receive line queues behind it
  // instead of overlapping.
  double t = std::max(FRxUs, nowUs);
  const double byteUs = ByteUs();
  for (std::size_t i = 0; i < len; ++i) {
    t += byteUs;
    OnByte(data[i], t);
  }
  FRxUs = t;
}

// Each matching handshake byte is echoed as its complement. A wrong byte restarts matching; if
// that byte is the handshake's first byte, it counts as the start of a new attempt and is echoed.
void TBootRom::OnByte(std::uint8_t b, double atUs) {
  if (FDone) return;
  if (FState == EState::Silent) return;
  if (FState == EState::Handshake) {
    if (b == kHandshake[FHandshakeAt]) {
      Send(std::string(1, static_cast<char>(~b)), atUs);
      if (++FHandshakeAt == kHandshake.size()) {
        FState = EState::BootCommands;
        Log("boot ROM: handshake done");
      }
    } else {
      FHandshakeAt = b == kHandshake[0] ? 1 : 0;
      if (FHandshakeAt) Send(std::string(1, static_cast<char>(~b)), atUs);
    }
    return;
  }
  if (FPacket.empty()) {
    // A handshake byte between packets restarts the session from any command state, rate included.
    // The byte is then processed again as the first handshake byte.
    if (b == kHandshake[0]) {  // a new handshake between packets
      Restart();
      OnByte(b, atUs);
      return;
    }
    // Stray bytes before a start byte are dropped silently.
    if (b != kCmdStart) return;
    FPacket.push_back(b);
    FPacketNeed = 5;
    return;
  }
  FPacket.push_back(b);
  // The header is start, command, sequence and a 16-bit little-endian length at offsets 3 and 4.
  // The total size adds a 2-byte CRC: a length of 8 needs 5+8+2 = 15 bytes. An oversized length
  // drops the packet without any reply.
  if (FPacket.size() == 5) {
    const std::size_t len = GetLe16(FPacket.data() + 3);
    if (len > kMaxPayload) {
      FPacket.clear();
      return;
    }
    FPacketNeed = 5 + len + 2;
  }
  if (FPacket.size() == FPacketNeed) OnPacket(atUs);
}

// The moved-from buffer is cleared so the next packet starts empty.
void TBootRom::OnPacket(double atUs) {
  const std::vector<std::uint8_t> pkt = std::move(FPacket);
  FPacket.clear();
  const std::uint8_t cmd = pkt[1];
  const std::uint8_t seq = pkt[2];
  const std::size_t len = pkt.size() - 7;
  // The CRC16 covers command, sequence, length and payload, but not the start byte. A mismatch is
  // answered with the received command and sequence.
  if (Crc16(pkt.data() + 1, 4 + len) != GetLe16(pkt.data() + 5 + len)) {
    Respond(cmd, seq, stBadChecksum, {}, atUs);
    return;
  }
  const std::vector<std::uint8_t> payload(pkt.begin() + 5, pkt.begin() + 5 + static_cast<std::ptrdiff_t>(len));
  if (FState == EState::BootCommands)
    HandleBoot(cmd, seq, payload, atUs);
  else
    HandleDa(cmd, seq, payload, atUs);
}

void TBootRom::HandleBoot(std::uint8_t cmd, std::uint8_t seq, const std::vector<std::uint8_t>& p, double atUs) {
  const BootFaultKind fault = FSettings.BootFault.Kind;
  // The payload is a 4-byte offset followed by data. Pieces may arrive in any order and overlap;
  // FDa grows to fit, up to 1 MiB. The reply carries the CRC32 of this piece only.
  if (cmd == cmdDaSend) {
    if (p.size() < 4) return Respond(cmd, seq, stBadArgument, {}, atUs);
    if (fault == BootFaultKind::DaCrc) return Respond(cmd, seq, stBadChecksum, {}, atUs);
    const std::size_t offset = GetLe32(p.data());
    const std::size_t n = p.size() - 4;
    if (offset + n > (1u << 20)) return Respond(cmd, seq, stBadArgument, {}, atUs);
    if (FDa.size() < offset + n) FDa.resize(offset + n);
    std::copy(p.begin() + 4, p.end(), FDa.begin() + static_cast<std::ptrdiff_t>(offset));
    return Respond(cmd, seq, stOk, Le32s({Crc32(FDa.data() + offset, n)}), atUs);
  }
  if (cmd == cmdDaJump) {
    // No reply at all and no state change, so the station only sees silence.
    if (fault == BootFaultKind::Jump) return Log("boot ROM: jump not answered (fault)");
    if (p.size() < 8) return Respond(cmd, seq, stBadArgument, {}, atUs);
    const std::size_t len = GetLe32(p.data());
    TDaFile da;
    std::string error;
    // The jump names how much of the uploaded agent to use and its CRC32. Both must match, and
    // those bytes must parse as a DA file.
    if (len > FDa.size() || Crc32(FDa.data(), len) != GetLe32(p.data() + 4) ||
        !ParseDaFile(std::vector<std::uint8_t>(FDa.begin(), FDa.begin() + static_cast<std::ptrdiff_t>(len)), da,
                     error)) {
      Log("boot ROM: DA refused: " + (error.empty() ? std::string("checksum") : error));
      return Respond(cmd, seq, stBadImage, {}, atUs);
    }
    Respond(cmd, seq, stOk, {}, atUs);
    FState = EState::DaCommands;
    Log("boot ROM: DA version " + std::to_string(da.Version) + " started");
    // The OK reply is still sent, then everything after it is ignored.
    if (fault == BootFaultKind::DaSilent) {
      FState = EState::Silent;
      return;
    }
    // The greeting is the sync byte followed by the agent version, little-endian. The DaSync fault
    // swaps in a different first byte.
    std::string hello(1, static_cast<char>(fault == BootFaultKind::DaSync ? 0x3C : kDaSync));
    for (std::uint8_t b : Le32s({da.Version})) hello.push_back(static_cast<char>(b));
    Send(hello, atUs + 2000);  // the agent needs a moment to start
    return;
  }
  Respond(cmd, seq, stUnknownCommand, {}, atUs);
}

// The stored byte stays correct; only reads see the low bit flipped at address Arg (default 100).
// Write verification, checksums and Firmware therefore all show the stuck cell.
std::uint8_t TBootRom::ReadFlash(std::size_t address) const {
  std::uint8_t b = FFlash[address];
  if (FSettings.BootFault.Kind == BootFaultKind::Cell) {
    const std::size_t cell = FSettings.BootFault.Arg >= 0 ? static_cast<std::size_t>(FSettings.BootFault.Arg) : 100;
    if (address == cell) b ^= 0x01;
  }
  return b;
}

void TBootRom::HandleDa(std::uint8_t cmd, std::uint8_t seq, const std::vector<std::uint8_t>& p, double atUs) {
  const BootFaultKind fault = FSettings.BootFault.Kind;
  // Reads an address and a length, each four bytes. It accepts only ranges wholly inside the
  // flash, and the comparison is written so that addr+len cannot overflow.
  auto range = [&](std::size_t& addr, std::size_t& len) {
    if (p.size() < 8) return false;
    addr = GetLe32(p.data());
    len = GetLe32(p.data() + 4);
    return addr <= FFlash.size() && len <= FFlash.size() - addr;
  };
  switch (cmd) {
    case cmdFlashInfo: {
      std::uint32_t jedec = 0;
      ParseHex(FSettings.FlashId, jedec);
      // The reply is the parsed flash id followed by the flash size in bytes.
      return Respond(cmd, seq, stOk, Le32s({jedec, static_cast<std::uint32_t>(FFlash.size())}), atUs);
    }
    case cmdSetBaud: {
      if (p.size() < 4) return Respond(cmd, seq, stBadArgument, {}, atUs);
      const int rate = static_cast<int>(GetLe32(p.data()));
      if (rate < 1200 || rate > 4000000) return Respond(cmd, seq, stBadArgument, {}, atUs);
      const bool keep = fault == BootFaultKind::Baud;
      // The new rate is applied in the follow-up action, so the OK reply still leaves at the old
      // rate. Clearing FLoggedMismatch lets the next rate mismatch be logged again.
      Respond(cmd, seq, stOk, {}, atUs, [this, rate, keep] {
        Log(keep ? "DA: stays at " + std::to_string(FUartBaud) + " baud (fault)"
                 : "DA: now at " + std::to_string(rate) + " baud");
        if (!keep) FUartBaud = rate;
        FLoggedMismatch = false;
      });
      return;
    }
    case cmdSync:
      return Respond(cmd, seq, stOk, {}, atUs);
    case cmdErase: {
      std::size_t addr = 0, len = 0;
      if (!range(addr, len)) return Respond(cmd, seq, stBadArgument, {}, atUs);
      // The reply is delayed by EraseMs whether erasing succeeds or fails; a failed erase leaves
      // the flash unchanged.
      if (fault == BootFaultKind::Erase) return Respond(cmd, seq, stEraseFailed, {}, atUs + FSettings.EraseMs * 1000.0);
      std::fill_n(FFlash.begin() + static_cast<std::ptrdiff_t>(addr), len, 0xFF);
      return Respond(cmd, seq, stOk, {}, atUs + FSettings.EraseMs * 1000.0);
    }
    case cmdWrite: {
      if (p.size() < 4) return Respond(cmd, seq, stBadArgument, {}, atUs);
      const std::size_t addr = GetLe32(p.data());
      const std::size_t len = p.size() - 4;
      if (addr > FFlash.size() || len > FFlash.size() - addr) return Respond(cmd, seq, stBadArgument, {}, atUs);
      const int failAt = FSettings.BootFault.Arg >= 0 ? FSettings.BootFault.Arg : 0;
      // The counter advances only under the Write fault, and only that one command fails: "write
      // 2" fails the third write, and every other write succeeds. The failed block is not written.
      if (fault == BootFaultKind::Write && FWrites++ == failAt) {
        Log("DA: programming at " + std::to_string(addr) + " failed (fault)");
        return Respond(cmd, seq, stWriteFailed, {}, atUs);
      }
      std::copy(p.begin() + 4, p.end(), FFlash.begin() + static_cast<std::ptrdiff_t>(addr));
      std::vector<std::uint8_t> back(len);
      for (std::size_t i = 0; i < len; ++i) back[i] = ReadFlash(addr + i);
      // The CRC32 is of the bytes read back, so a stuck cell inside the block makes it differ from
      // the station's own CRC.
      return Respond(cmd, seq, stOk, Le32s({Crc32(back.data(), back.size())}), atUs);
    }
    case cmdChecksum: {
      std::size_t addr = 0, len = 0;
      // Computes the CRC32 of the range as read through ReadFlash.
      if (!range(addr, len)) return Respond(cmd, seq, stBadArgument, {}, atUs);
      std::vector<std::uint8_t> back(len);
      for (std::size_t i = 0; i < len; ++i) back[i] = ReadFlash(addr + i);
      return Respond(cmd, seq, stOk, Le32s({Crc32(back.data(), back.size())}), atUs);
    }
    case cmdFinish:
      // No reply at all, so the session never ends.
      if (fault == BootFaultKind::Finish) return Log("DA: finish not answered (fault)");
      // Done turns true only after TakeOutput has released this reply.
      Respond(cmd, seq, stOk, {}, atUs, [this] {
        Log("DA: session finished");
        FDone = true;
      });
      return;
    default:
      return Respond(cmd, seq, stUnknownCommand, {}, atUs);
  }
}

void TBootRom::Send(std::string bytes, double atUs, std::function<void()> then) {
  // A reply starts when the send line is free, never before atUs. DueUs is when its last byte
  // leaves: 10 bytes at 115200 baud starting at 1000 µs are due at about 1868 µs.
  const double start = std::max(atUs, FTxUs);
  FTxUs = start + static_cast<double>(bytes.size()) * ByteUs();
  FOut.push_back({FTxUs, std::move(bytes), std::move(then)});
}

void TBootRom::Respond(std::uint8_t cmd, std::uint8_t seq, std::uint8_t status, const std::vector<std::uint8_t>& payload,
                       double atUs, std::function<void()> then) {
  const std::vector<std::uint8_t> bytes = EncodeResponse(cmd, seq, status, payload.data(), payload.size());
  Send(std::string(bytes.begin(), bytes.end()), atUs, std::move(then));
}

// Releases every piece due within the current millisecond, in order. Consecutive pieces with no
// follow-up action are joined into one write. A piece with an action starts a new write, and its
// action runs before the next piece is looked at.
std::vector<std::string> TBootRom::TakeOutput(TMs now) {
  std::vector<std::string> writes;
  const double nowUs = static_cast<double>(now) * 1000.0;
  // Sent in order; each piece leaves once its last byte is on the line.
  while (!FOut.empty() && FOut.front().DueUs <= nowUs + 999.0) {
    TOut out = std::move(FOut.front());
    FOut.pop_front();
    if (writes.empty() || out.Then)
      writes.push_back(std::move(out.Bytes));
    else
      writes.back() += out.Bytes;
    if (out.Then) out.Then();
  }
  return writes;
}

TMs TBootRom::NextDue() const {
  // Returns 0 once the session is finished and drained. Otherwise it returns the millisecond of
  // the first due piece, rounded down to match TakeOutput's 999 µs window, or the largest value
  // when nothing is queued.
  if (FDone && FOut.empty()) return 0;
  if (FOut.empty()) return std::numeric_limits<TMs>::max();
  return static_cast<TMs>(std::floor(FOut.front().DueUs / 1000.0));
}

std::vector<std::uint8_t> TBootRom::Firmware() const {
  const std::size_t end = [&] {
    // Without the magic at the start of the flash, the result is empty. Otherwise the image size,
    // read at offset 12, is added to the header size, and the total is capped at the flash size.
    if (FFlash.size() < kRomHeaderSize || std::memcmp(FFlash.data(), kRomMagic, 8) != 0) return std::size_t{0};
    return std::min(FFlash.size(), kRomHeaderSize + GetLe32(FFlash.data() + 12));
  }();
  std::vector<std::uint8_t> out(end);
  for (std::size_t i = 0; i < end; ++i) out[i] = ReadFlash(i);
  return out;
}

}  // namespace veltora::sim
