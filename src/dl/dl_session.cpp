#include "dl/dl_session.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>

#include "dl/dl_protocol.h"

namespace veltora::dl {

TBlockPlan PlanBlocks(int baud) {
  // A block carries about a tenth of a second of line time (at most 4 KiB),
  // and the blocks in flight cover about 0.4 s: enough to keep the line busy
  // while the DA programs and answers, little enough that a write into a
  // full serial driver never waits longer than the port's write deadline.
  const std::size_t bytesPerSecond = static_cast<std::size_t>(std::max(baud, 1200) / 10);
  std::size_t block = std::clamp<std::size_t>(bytesPerSecond / 10, 256, 4096);
  block -= block % 256;
  const std::size_t window = std::clamp<std::size_t>(bytesPerSecond * 4 / 10 / block, 1, 8);
  return {block, window};
}

namespace {

using Clock = std::chrono::steady_clock;

struct TAbort {};
struct TFail {
  std::uint32_t Code;
};

struct TResponse {
  std::uint8_t Cmd = 0;
  std::uint8_t Seq = 0;
  std::uint8_t Status = 0;
  std::vector<std::uint8_t> Payload;
};

std::vector<std::uint8_t> Words(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t w : words) PutLe32(out, w);
  return out;
}

class TSession {
 public:
  explicit TSession(const TSessionArgs& a) : A(a), FPort(*a.Port) {}

  std::uint32_t Run() {
    std::uint32_t result = dlOk;
    try {
      CheckStop();
      if (!FPort.Open(A.Com, kBootBaud)) throw TFail{dlPortOpenFailed};
      Handshake();
      UploadDa();
      DetectFlash();
      ChangeBaud();
      WriteImage();
      Finish();
    } catch (const TAbort&) {
      result = dlError;
    } catch (const TFail& f) {
      result = f.Code;
    }
    FPort.Purge(PurgeAll);
    FPort.Close();
    return result;
  }

 private:
  void CheckStop() {
    if (A.Stopped && A.Stopped()) throw TAbort{};
  }

  Clock::time_point After(int ms) const { return Clock::now() + std::chrono::milliseconds(ms); }
  int LineMs(std::size_t bytes) const {
    return static_cast<int>(static_cast<long long>(bytes) * 10 * 1000 / FLineBaud) + 1;
  }

  bool ReadExact(std::uint8_t* buf, std::size_t n, Clock::time_point deadline) {
    std::size_t got = 0;
    while (got < n) {
      CheckStop();
      if (Clock::now() >= deadline) return false;
      got += FPort.Read(reinterpret_cast<char*>(buf) + got, n - got);
    }
    return true;
  }

  void Send(const std::vector<std::uint8_t>& bytes) {
    CheckStop();
    if (!FPort.Write(reinterpret_cast<const char*>(bytes.data()), bytes.size())) throw TFail{FPhaseFail};
  }

  std::optional<TResponse> ReadResponse(Clock::time_point deadline) {
    while (true) {
      std::uint8_t start = 0;
      if (!ReadExact(&start, 1, deadline)) return std::nullopt;
      if (start != kRspStart) continue;
      std::uint8_t head[kRspHeader - 1];
      if (!ReadExact(head, sizeof head, deadline)) return std::nullopt;
      const std::size_t len = GetLe16(head + 3);
      if (len > kMaxPayload) continue;
      std::vector<std::uint8_t> rest(len + 2);
      if (!ReadExact(rest.data(), rest.size(), deadline)) return std::nullopt;
      const std::uint16_t crc = Crc16(rest.data(), len, Crc16(head, sizeof head));
      if (crc != GetLe16(rest.data() + len)) continue;  // damaged: look for the next start
      rest.resize(len);
      return TResponse{head[0], head[1], head[2], std::move(rest)};
    }
  }

  // One command and its response; a response saying the command arrived
  // damaged sends it again (twice at most).
  std::optional<TResponse> Exchange(std::uint8_t cmd, const std::vector<std::uint8_t>& payload, int timeoutMs) {
    std::optional<TResponse> r;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::uint8_t seq = FSeq++;
      Send(EncodeCommand(cmd, seq, payload.data(), payload.size()));
      const auto deadline = After(timeoutMs + LineMs(payload.size() + kCmdOverhead + kRspOverhead + 16));
      do {
        r = ReadResponse(deadline);
      } while (r && (r->Cmd != cmd || r->Seq != seq));
      if (!r || r->Status != stBadChecksum) return r;
    }
    return r;
  }

  // The boot ROM answers each handshake byte with its complement. Until it
  // does, the module may still be streaming sentences: skip them and send
  // the first byte again every 300 ms.
  void Handshake() {
    FPhaseFail = DlBootRomResult(brCmdStartFail);
    const auto end = After(A.Timeouts.HandshakeMs);
    std::size_t i = 0;
    while (i < kHandshake.size()) {
      CheckStop();
      if (Clock::now() >= end) throw TFail{FPhaseFail};
      Send({kHandshake[i]});
      const std::uint8_t expected = static_cast<std::uint8_t>(~kHandshake[i]);
      const auto wait = std::min(end, After(300));
      bool answered = false;
      std::uint8_t b = 0;
      while (ReadExact(&b, 1, wait)) {
        if (b == expected) {
          answered = true;
          break;
        }
        if (i > 0) break;  // once the boot ROM talks, a wrong byte restarts the handshake
      }
      i = answered ? i + 1 : 0;
    }
  }

  template <typename Progress>
  void SendBlocks(std::uint8_t cmd, std::uint32_t base, const std::vector<std::uint8_t>& data, std::uint32_t writeFail,
                  std::uint32_t readbackFail, Progress progress) {
    struct TInFlight {
      std::size_t Index;
      std::uint8_t Seq;
      int Tries;
    };
    const TBlockPlan plan = PlanBlocks(FLineBaud);
    const std::size_t blocks = (data.size() + plan.Block - 1) / plan.Block;
    std::deque<TInFlight> inFlight;
    std::size_t next = 0;
    std::size_t done = 0;
    auto blockLen = [&](std::size_t index) { return std::min(plan.Block, data.size() - index * plan.Block); };
    auto send = [&](std::size_t index, int tries) {
      if (tries > 3) throw TFail{writeFail};
      std::vector<std::uint8_t> payload;
      payload.reserve(blockLen(index) + 4);
      PutLe32(payload, base + static_cast<std::uint32_t>(index * plan.Block));
      const auto from = data.begin() + static_cast<std::ptrdiff_t>(index * plan.Block);
      payload.insert(payload.end(), from, from + static_cast<std::ptrdiff_t>(blockLen(index)));
      const std::uint8_t seq = FSeq++;
      Send(EncodeCommand(cmd, seq, payload.data(), payload.size()));
      inFlight.push_back({index, seq, tries});
    };
    progress(0, blocks);
    // The wait for the next answer. An answer to none of the blocks in
    // flight (to a block already sent again, or to another command) does
    // not start a new wait: a module repeating such answers runs into the
    // deadline, and the resends it causes use up the blocks' tries.
    std::optional<Clock::time_point> wait;
    while (done < blocks) {
      CheckStop();
      while (next < blocks && inFlight.size() < plan.Window) send(next++, 0);
      if (!wait) {
        std::size_t bytes = 0;
        for (const TInFlight& f : inFlight) bytes += blockLen(f.Index) + kCmdOverhead + 4 + kRspOverhead + 4;
        wait = After(A.Timeouts.ResponseMs + LineMs(bytes));
      }
      const std::optional<TResponse> r = ReadResponse(*wait);
      if (!r) {
        // Nothing came back: the blocks may have been lost on the line.
        // Writes are addressed, so sending them again is harmless.
        std::deque<TInFlight> again;
        again.swap(inFlight);
        for (const TInFlight& f : again) send(f.Index, f.Tries + 1);
        wait.reset();
        continue;
      }
      auto it = std::find_if(inFlight.begin(), inFlight.end(),
                             [&](const TInFlight& f) { return r->Cmd == cmd && f.Seq == r->Seq; });
      if (it == inFlight.end()) continue;  // stale: the wait goes on to its deadline
      wait.reset();
      const TInFlight f = *it;
      inFlight.erase(it);
      if (r->Status == stBadChecksum) {
        send(f.Index, f.Tries + 1);
        continue;
      }
      if (r->Status != stOk) throw TFail{writeFail};
      const auto from = data.data() + f.Index * plan.Block;
      if (r->Payload.size() < 4 || GetLe32(r->Payload.data()) != Crc32(from, blockLen(f.Index)))
        throw TFail{readbackFail};
      progress(++done, blocks);
    }
  }

  void UploadDa() {
    const TDlDaRecord& rec = *A.DaRecord;
    if (rec.OnStart) rec.OnStart(rec.StartArg);
    FPhaseFail = DlBootRomResult(brDownloadDaFail);
    const std::vector<std::uint8_t>& da = A.Da->Bytes;
    int shown = -1;
    SendBlocks(cmdDaSend, 0, da, FPhaseFail, FPhaseFail, [&](std::size_t done, std::size_t total) {
      const int percent = total ? static_cast<int>(done * 100 / total) : 100;
      if (percent == shown || !rec.OnProgress) return;
      shown = percent;
      rec.OnProgress(static_cast<std::uint8_t>(percent), static_cast<std::uint32_t>(done),
                     static_cast<std::uint32_t>(total), rec.ProgressArg);
    });
    FPhaseFail = DlBootRomResult(brCmdJumpFail);
    const auto r = Exchange(cmdDaJump, Words({static_cast<std::uint32_t>(da.size()), Crc32(da.data(), da.size())}),
                            A.Timeouts.ResponseMs);
    if (!r) throw TFail{DlBootRomResult(brCmdJumpFail)};
    if (r->Status == stBadImage) throw TFail{DlBootRomResult(brDownloadDaFail)};
    if (r->Status != stOk) throw TFail{DlBootRomResult(brCmdJumpFail)};

    // The DA greets with its sync character and its version.
    FPhaseFail = dlDaNoResponse;
    std::uint8_t sync = 0;
    if (!ReadExact(&sync, 1, After(A.Timeouts.DaHelloMs))) throw TFail{dlDaNoResponse};
    if (sync != kDaSync) throw TFail{dlDaBadSync};
    std::uint8_t version[4];
    if (!ReadExact(version, 4, After(A.Timeouts.ResponseMs))) throw TFail{dlDaBadSync};
    if (GetLe32(version) != kDaVersion) throw TFail{dlDaVersionMismatch};
  }

  void DetectFlash() {
    FPhaseFail = dlDaNoResponse;
    const auto r = Exchange(cmdFlashInfo, {}, A.Timeouts.ResponseMs);
    if (!r || r->Status != stOk || r->Payload.size() < 8) throw TFail{dlDaNoResponse};
    const std::uint32_t jedec = GetLe32(r->Payload.data());
    FFlashSize = GetLe32(r->Payload.data() + 4);
    TFlashInfo& info = *A.FlashInfo;
    SetFlashInfoWord(info, 0, jedec);
    SetFlashInfoWord(info, 8, FFlashSize);
    const TFlashType* type = FindFlashType(jedec);
    if (!type) throw TFail{dlUnsupportedFlash};
    SetFlashInfoWord(info, 4, type->Type);
    SetFlashInfoWord(info, 16, 1);
    const std::uint64_t end = static_cast<std::uint64_t>(A.Rom->LoadAddress) + A.Rom->Bytes.size();
    if (end > FFlashSize) throw TFail{dlRegionFailed};
  }

  // The DA answers at the old rate and then switches; the port is opened
  // again at the new rate and a sync proves that both ends agree.
  void ChangeBaud() {
    if (A.Baud == FLineBaud) return;
    FPhaseFail = dlBaudChangeFailed;
    const auto r = Exchange(cmdSetBaud, Words({static_cast<std::uint32_t>(A.Baud)}), A.Timeouts.ResponseMs);
    if (!r || r->Status != stOk) throw TFail{dlBaudChangeFailed};
    CheckStop();
    if (!FPort.Open(A.Com, A.Baud)) throw TFail{dlBaudChangeFailed};
    FLineBaud = A.Baud;
    const auto end = After(A.Timeouts.SyncAfterBaudMs);
    while (Clock::now() < end) {
      const auto s = Exchange(cmdSync, {}, 200);
      if (s && s->Status == stOk) return;
    }
    throw TFail{dlBaudChangeFailed};
  }

  void WriteImage() {
    const std::vector<std::uint8_t>& image = A.Rom->Bytes;
    const std::uint32_t base = A.Rom->LoadAddress;
    const std::uint32_t len = static_cast<std::uint32_t>(image.size());
    FPhaseFail = dlFormatFailed;
    const auto erased = Exchange(cmdErase, Words({base, len}), A.Timeouts.EraseMs);
    if (!erased || erased->Status != stOk) throw TFail{dlFormatFailed};

    const TDlImageRecord& rec = *A.ImageRecord;
    if (rec.OnStart) rec.OnStart(rec.StartArg);
    FPhaseFail = dlWriteFailed;
    int shown = -1;
    SendBlocks(cmdWrite, base, image, dlWriteFailed, dlReadbackFailed, [&](std::size_t done, std::size_t total) {
      const int percent = total ? static_cast<int>(done * 100 / total) : 100;
      if (percent == shown || !rec.OnProgress) return;
      shown = percent;
      rec.OnProgress(static_cast<std::uint8_t>(percent), static_cast<std::uint32_t>(done),
                     static_cast<std::uint32_t>(total), rec.ProgressArg);
    });

    // Read-back of the whole region: the DA reads the flash and sums it.
    FPhaseFail = dlReadbackFailed;
    const auto sum = Exchange(cmdChecksum, Words({base, len}), A.Timeouts.ResponseMs);
    if (!sum || sum->Status != stOk || sum->Payload.size() < 4 ||
        GetLe32(sum->Payload.data()) != Crc32(image.data(), image.size()))
      throw TFail{dlReadbackFailed};
  }

  void Finish() {
    FPhaseFail = dlShutdownFailed;
    const auto r = Exchange(cmdFinish, {}, A.Timeouts.ResponseMs);
    if (!r || r->Status != stOk) throw TFail{dlShutdownFailed};
  }

  const TSessionArgs& A;
  IComPort& FPort;
  int FLineBaud = kBootBaud;
  std::uint8_t FSeq = 0;
  std::uint32_t FFlashSize = 0;
  std::uint32_t FPhaseFail = dlError;
};

}  // namespace

std::uint32_t RunSession(const TSessionArgs& args) { return TSession(args).Run(); }

}  // namespace veltora::dl
