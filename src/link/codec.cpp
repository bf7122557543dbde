// Sentence codec. Everything here runs on fixed areas and the caller's
// buffers: nothing allocates per sentence. Received bytes are handled by
// length, so a NUL byte inside a read is data like any other and cannot
// make the result depend on where the reads happened to split.
#include "link/codec.h"

#include <algorithm>
#include <climits>
#include <cstring>


namespace veltora {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Eight-bytes-at-a-time helpers: a byte of w equal to c shows up as a set
// high bit in the result; the lowest flagged byte is always a true match.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

inline std::uint64_t Load64(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline std::uint64_t ZeroBytes(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }

inline std::uint64_t BytesEqual(std::uint64_t w, unsigned char c) { return ZeroBytes(w ^ (kOnes * c)); }

inline unsigned FoldXor(std::uint64_t w) {
  w ^= w >> 32;
  w ^= w >> 16;
  w ^= w >> 8;
  return static_cast<unsigned>(w & 0xFF);
}

unsigned XorRange(const char* p, std::size_t n) {
  std::uint64_t acc = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) acc ^= Load64(p + i);
  unsigned x = FoldXor(acc);
  for (; i < n; ++i) x ^= static_cast<unsigned char>(p[i]);
  return x;
}

// Length of the sentence start at p (end bounds the text), or 0.
inline std::size_t StartAt(const char* p, const char* end) {
  const std::size_t room = static_cast<std::size_t>(end - p);
  if (room < 3 || p[0] != '$') return 0;
  if (p[1] == 'G') return (p[2] == 'P' || p[2] == 'L' || p[2] == 'N') ? 3 : 0;
  if (room >= 5 && p[1] == 'P' && p[2] == 'K' && p[3] == 'V' && p[4] == 'Z') return 5;
  return 0;
}

// Position of the last sentence start in text[0, n), or n when there is none.
// Equals the result of searching forward for "$GP"/"$GL"/"$GN" and then
// "$PKVZ" from past the last hit; from the end it usually ends in one line.
std::size_t LastSentenceStart(const char* text, std::size_t n) {
  const char* end = text + n;
  std::size_t limit = n;
  while (limit > 0) {
    const void* hit = memrchr(text, '$', limit);
    if (!hit) break;
    const char* p = static_cast<const char*>(hit);
    if (StartAt(p, end)) return static_cast<std::size_t>(p - text);
    limit = static_cast<std::size_t>(p - text);
  }
  return n;
}

// Length of a tail of text[0, n) that could still grow into a sentence start
// with the next read ("$", "$G", "$P", "$PK", "$PKV"), or 0.
std::size_t PartialStartTail(const char* text, std::size_t n) {
  static constexpr const char* kPartials[] = {"$PKV", "$PK", "$G", "$P", "$"};
  for (const char* partial : kPartials) {
    const std::size_t k = std::strlen(partial);
    if (n >= k && std::memcmp(text + n - k, partial, k) == 0) return k;
  }
  return 0;
}

// Whether the sentence at p has been finished: a line end has arrived after
// its "*" and the two checksum characters. Nothing that comes later can
// belong to it, so it need not wait for the next read.
bool SentenceEnded(const char* p, const char* end) {
  const char* star = nullptr;
  for (; p < end; ++p) {
    if (*p == '\r' || *p == '\n') return star && p - star > 2;
    if (!star && *p == '*') star = p;
  }
  return false;
}

// First CR, LF or "$" in [p, end), or end.
inline const char* NextBreak(const char* p, const char* end) {
  while (end - p >= 8) {
    const std::uint64_t w = Load64(p);
    const std::uint64_t m = BytesEqual(w, '\r') | BytesEqual(w, '\n') | BytesEqual(w, '$');
    if (m) return p + (__builtin_ctzll(m) >> 3);
    p += 8;
  }
  while (p < end && *p != '\r' && *p != '\n' && *p != '$') ++p;
  return p;
}

inline bool IsType(const char* line, char a, char b, char c) {
  return line[3] == a && line[4] == b && line[5] == c;
}

void Route(const char* line, std::size_t len, const TRouteState& s, ILineSink& sink) {
  if (len < 3 || line[0] != '$') return;
  if (line[1] == 'P') {
    if (len >= 5 && line[2] == 'K' && line[3] == 'V' && line[4] == 'Z') {
      if (len >= 8 && line[5] == 'C' && line[6] == 'H' && line[7] == 'N') return;
      sink.OnProprietary(line, len);
    }
    return;
  }
  if (line[1] != 'G' || len <= 10) return;
  switch (line[2]) {
    case 'L':
      if (IsType(line, 'G', 'S', 'V')) sink.OnGlonassGsv(line, len);
      return;
    case 'N':
      if (IsType(line, 'G', 'S', 'A'))
        sink.OnGnssGsa(line, len);
      else if (IsType(line, 'R', 'M', 'C') && s.rmc)
        sink.OnRmc(line, len);
      return;
    case 'P':
      if (IsType(line, 'G', 'S', 'V')) {
        if (s.gpsGsv) sink.OnGpsGsv(line, len);
      } else if (IsType(line, 'R', 'M', 'C') && s.rmc) {
        sink.OnRmc(line, len);
      }
      return;
    default:
      return;
  }
}

}  // namespace

void SentenceChecksum(std::string_view text, char out[3]) {
  const unsigned x = text.size() > 1 ? XorRange(text.data() + 1, text.size() - 1) : 0;
  out[0] = kHex[x >> 4];
  out[1] = kHex[x & 0xF];
  out[2] = '\0';
}

std::string SentenceChecksum(std::string_view text) {
  char out[3];
  SentenceChecksum(text, out);
  return std::string(out, 2);
}

std::string FrameSentence(std::string_view body) {
  const unsigned x = XorRange(body.data(), body.size());
  std::string s;
  s.reserve(body.size() + 6);
  s += '$';
  s.append(body);
  s += '*';
  s += kHex[x >> 4];
  s += kHex[x & 0xF];
  s += "\r\n";
  return s;
}

bool ValidSentence(const char* text, std::size_t length) {
  if (!text || length < 5) return false;
  // The checksum covers text[1] up to the "*", which must leave room for two
  // digits before the end.
  const std::size_t stop = length - 2;
  std::size_t i = 2;
  std::uint64_t acc = 0;
  for (; i + 8 <= stop; i += 8) {
    const std::uint64_t w = Load64(text + i);
    if (BytesEqual(w, '*')) break;
    acc ^= w;
  }
  unsigned running = static_cast<unsigned char>(text[1]) ^ FoldXor(acc);
  for (; i < stop; ++i) {
    if (text[i] == '*') break;
    running ^= static_cast<unsigned char>(text[i]);
  }
  if (i >= stop) return false;
  // Only upper-case hex digits count: the plain "code minus 55" conversion
  // would let "a0".."f9" and other non-digits pass for a right checksum.
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const int hi = digit(text[i + 1]);
  const int lo = digit(text[i + 2]);
  if (hi < 0 || lo < 0) return false;
  return running == static_cast<unsigned>(hi * 16 + lo);
}

bool NextField(const char* text, char* out, std::size_t outSize) {
  if (!text) return false;
  if (!out || outSize == 0) return false;
  out[0] = '\0';
  if (*text == ',' || *text == '*') return false;
  const char* end = std::strchr(text, ',');
  if (!end) end = std::strchr(text, '*');
  if (!end) return false;
  const std::size_t n = std::min(static_cast<std::size_t>(end - text), outSize - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
  return n > 0;
}

std::int32_t FieldToInt(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Saturates instead of overflowing on absurdly long digit runs.
  std::int64_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + (*text - '0');
    if (v > static_cast<std::int64_t>(INT32_MAX) + 1) v = static_cast<std::int64_t>(INT32_MAX) + 1;
  }
  if (negative) return static_cast<std::int32_t>(-v);
  return static_cast<std::int32_t>(std::min<std::int64_t>(v, INT32_MAX));
}

void TLineBuffers::Clear() {
  std::memset(FCarry, 0, sizeof FCarry);
  std::memset(FWork, 0, sizeof FWork);
  FCarryLen = 0;
  FWorkLen = 0;
}

void TakeChunk(TLineBuffers& buf, const char* chunk, std::size_t len) {
  // A caller handing in more than one read's worth loses the excess rather
  // than anything being written past the areas.
  if (!chunk) len = 0;
  len = std::min(len, TLineBuffers::kChunkMax);
  if (buf.FCarryLen > TLineBuffers::kCarryLimit) {
    std::memset(buf.FCarry, 0, sizeof buf.FCarry);
    buf.FCarryLen = 0;
  }
  const std::size_t carry = buf.FCarryLen;
  std::memcpy(buf.FWork, buf.FCarry, carry);
  if (len) std::memcpy(buf.FWork + carry, chunk, len);
  const std::size_t n = carry + len;
  buf.FWork[n] = '\0';

  std::size_t cut = LastSentenceStart(buf.FWork, n);
  // Only a sentence still missing its line end waits for the next read: a
  // finished one held back would wait for the module's next burst, or for
  // good when the module falls silent.
  if (cut < n && SentenceEnded(buf.FWork + cut, buf.FWork + n)) cut = n;
  if (cut == n) {
    // No unfinished sentence: the text goes out whole, except a tail that
    // may become a start with the next read; dropping it would lose that
    // sentence.
    cut = n - PartialStartTail(buf.FWork, n);
  }
  buf.FCarryLen = n - cut;
  std::memcpy(buf.FCarry, buf.FWork + cut, buf.FCarryLen);
  buf.FCarry[buf.FCarryLen] = '\0';
  buf.FWork[cut] = '\0';
  buf.FWorkLen = cut;
}

void DispatchLines(TLineBuffers& buf, const TRouteState& state, ILineSink& sink) {
  const std::size_t n = std::min(buf.FWorkLen, TLineBuffers::kAreaSize);
  char* const text = buf.FWork;
  char* const end = text + n;
  *end = '\0';
  // Lines end at CR, at LF, and where the next sentence starts: a sentence
  // run into the one before it then reaches its handler no matter how the
  // reads split the stream (the intake cuts at sentence starts too).
  char* p = text;
  while (p < end) {
    if (*p == '\r' || *p == '\n') {
      ++p;
      continue;
    }
    char* q = p + 1;
    for (;;) {
      q = const_cast<char*>(NextBreak(q, end));
      if (q == end || *q != '$' || StartAt(q, end)) break;
      ++q;
    }
    const char saved = *q;
    *q = '\0';
    sink.OnLine(p, static_cast<std::size_t>(q - p));
    Route(p, static_cast<std::size_t>(q - p), state, sink);
    if (saved == '$') {
      *q = '$';
      p = q;
    } else {
      p = q + 1;
    }
  }
  buf.FWorkLen = 0;
  text[0] = '\0';
}

}  // namespace veltora
