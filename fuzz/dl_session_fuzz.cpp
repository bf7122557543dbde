// One download against a module whose every answer the input shapes: each
// handshake byte, response and hello the station gets is sent as a good
// module sends it, dropped, sent with another status, sequence or payload,
// damaged, or followed by arbitrary bytes, one choice per answer taken from
// the input. Once the input is used up the module answers well, so the
// session also runs on to its end after whatever came before. The result
// must be one of the library's categories; a success must have finished.
//
// First byte: the rate (bits 0-1), several blocks or one (bit 2), and how
// many answers go out well before the input takes over (bits 3-7), so that
// short inputs reach every step of the session.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dl/fake_dl_module.h"

namespace {

using namespace veltora;
using namespace veltora::dl;
using veltora::dl::test::TFakeDlModule;
using TBytes = TFakeDlModule::TBytes;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

struct TScript {
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t At = 0;
  std::uint8_t Next() { return At < Size ? Data[At++] : 0; }
  TBytes Take(std::size_t n) {
    TBytes out;
    while (n-- > 0 && At < Size) out.push_back(Data[At++]);
    return out;
  }
};

// The packet at the front of a good answer, changed; what follows it (the
// agent's hello) is kept.
TBytes Reencode(const TBytes& good, std::uint8_t status, std::uint8_t seqShift, const TBytes* payload) {
  if (good.size() < kRspOverhead) return good;
  const std::size_t len = GetLe16(good.data() + 4);
  const TBytes original(good.begin() + 6, good.begin() + 6 + static_cast<std::ptrdiff_t>(len));
  const TBytes& body = payload ? *payload : original;
  TBytes out = EncodeResponse(good[1], static_cast<std::uint8_t>(good[2] + seqShift), status, body.data(), body.size());
  out.insert(out.end(), good.begin() + static_cast<std::ptrdiff_t>(kRspOverhead + len), good.end());
  return out;
}

TBytes Shape(TScript& s, const TFakeDlModule::TReceived& got, TBytes good) {
  const bool handshake = got.Cmd == TFakeDlModule::kHandshakeStep;
  switch (s.Next() % 8) {
    case 4:
      return {};
    case 5:
      if (handshake) return {s.Next()};
      {
        const std::uint8_t status = s.Next() % 8;
        return Reencode(good, status, s.Next(), nullptr);
      }
    case 6: {
      if (handshake) return s.Take(2);
      const TBytes payload = s.Take(s.Next() % 24);
      return Reencode(good, stOk, 0, &payload);
    }
    case 7: {
      const std::uint8_t how = s.Next();
      if (how & 1 && !good.empty()) good[how % good.size()] ^= static_cast<std::uint8_t>(s.Next() | 1);
      const TBytes extra = s.Take(how >> 2);
      good.insert(how & 2 ? good.end() : good.begin(), extra.begin(), extra.end());
      return good;
    }
    default:
      return good;
  }
}

bool KnownResult(std::uint32_t r) {
  switch (r) {
    case dlOk: case dlError: case dlDaNoResponse: case dlDaBadSync: case dlDaVersionMismatch:
    case dlUnsupportedFlash: case dlBaudChangeFailed: case dlRegionFailed: case dlWriteFailed:
    case dlReadbackFailed: case dlFormatFailed: case dlShutdownFailed:
      return true;
    default:
      return r == DlBootRomResult(brDownloadDaFail) || r == DlBootRomResult(brCmdStartFail) ||
             r == DlBootRomResult(brCmdJumpFail);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr int kRates[] = {921600, 115200, 460800, 230400};
  const int baud = kRates[data[0] & 3];
  const bool large = data[0] & 4;
  int wellAnswered = data[0] >> 3;
  TScript script{data + 1, size - 1};

  TFakeDlModule module;
  module.OnAnswer = [&](const TFakeDlModule::TReceived& got, TBytes good) {
    if (wellAnswered > 0) {
      --wellAnswered;
      return good;
    }
    return Shape(script, got, good);
  };
  // Short waits: a dropped answer costs milliseconds. A session still going
  // after a few seconds is given up on, as a Stop would.
  constexpr TDlTimeouts kTimeouts{.HandshakeMs = 40, .ResponseMs = 4, .DaHelloMs = 4, .EraseMs = 4, .SyncAfterBaudMs = 20};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  bool stopped = false;
  TFlashInfo info{};
  const std::uint32_t result = test::RunFakeSession(
      module, baud, kTimeouts, [&] { return stopped = stopped || std::chrono::steady_clock::now() > end; },
      large ? 2100 : 200, large ? 9000 : 300, &info);
  Check(KnownResult(result));
  Check(result != dlError || stopped);
  if (result == dlOk) Check(module.Commands[cmdFinish] > 0 && FlashInfoWord(info, 16) == 1);
  return 0;
}
