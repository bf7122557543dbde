// Arbitrary bytes through intake, splitting and routing, in reads of
// arbitrary sizes, with every routed line checked and taken apart field by
// field as the handlers do. Traps when a line or an area breaks its bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "link/codec.h"

namespace {

using namespace veltora;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

struct FieldWalker : ILineSink {
  const char* areaBegin = nullptr;
  const char* areaEnd = nullptr;
  std::int64_t sum = 0;

  void Take(const char* line, std::size_t len) {
    Check(line >= areaBegin && line + len < areaEnd);
    Check(line[len] == '\0');
    sum += ValidSentence(line, len);
    char field[16];
    for (const char* p = std::strchr(line, ','); p; p = std::strchr(p + 1, ',')) {
      if (NextField(p + 1, field, sizeof field)) {
        Check(std::strlen(field) < sizeof field);
        sum += FieldToInt(field);
      }
    }
  }
  void OnProprietary(const char* l, std::size_t n) override { Take(l, n); }
  void OnGpsGsv(const char* l, std::size_t n) override { Take(l, n); }
  void OnGlonassGsv(const char* l, std::size_t n) override { Take(l, n); }
  void OnGnssGsa(const char* l, std::size_t n) override { Take(l, n); }
  void OnRmc(const char* l, std::size_t n) override { Take(l, n); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static auto buf = std::make_unique<TLineBuffers>();
  buf->Clear();
  const TRouteState state{(data[0] & 1) != 0, (data[1] & 1) != 0};
  std::uint32_t seed = data[2] * 2654435761u + 1;
  data += 3;
  size -= 3;

  FieldWalker sink;
  sink.areaBegin = buf->FWork;
  sink.areaEnd = buf->FWork + sizeof buf->FWork;
  const auto* text = reinterpret_cast<const char*>(data);
  std::size_t at = 0;
  while (at < size) {
    seed = seed * 1103515245u + 12345u;
    // Mostly short reads, now and then one beyond the read limit.
    std::size_t n = (seed >> 16) % 4 == 0 ? (seed >> 8) % (TLineBuffers::kChunkMax + 200) : (seed >> 16) % 64;
    n = n == 0 ? 1 : n;
    n = n > size - at ? size - at : n;
    TakeChunk(*buf, text + at, n);
    Check(buf->FWorkLen <= TLineBuffers::kAreaSize && buf->FCarryLen <= TLineBuffers::kAreaSize);
    Check(buf->FWork[buf->FWorkLen] == '\0' && buf->FCarry[buf->FCarryLen] == '\0');
    DispatchLines(*buf, state, sink);
    at += n;
  }
  // The carry, flushed as the last read.
  std::memcpy(buf->FWork, buf->FCarry, buf->FCarryLen);
  buf->FWorkLen = buf->FCarryLen;
  DispatchLines(*buf, state, sink);
  static std::int64_t observed;
  observed += sink.sum;  // keeps the work from being optimised away
  asm volatile("" : : "r"(observed));
  return 0;
}
