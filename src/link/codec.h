// Sentence codec: checksum and framing of what the station sends, intake of
// raw reads into lines, line routing, and the field tools every handler uses.
//
// Thread-safety: the free functions are pure. A TLineBuffers belongs to one
// worker and is touched only from that worker's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltora {

// Two upper-case hex digits of the XOR of every character after the first.
// `text` begins with "$" and holds no "*". out receives 2 chars + NUL.
void SentenceChecksum(std::string_view text, char out[3]);
std::string SentenceChecksum(std::string_view text);

// "$" + body + "*" + checksum + CR LF, for a body given without the "$".
// Example: FrameSentence("PJRC101") == "$PJRC101*3B\r\n".
std::string FrameSentence(std::string_view body);

// True when the checksum after "*" matches (upper-case digits only).
bool ValidSentence(const char* text, std::size_t length);

// Copies the field at `text` up to the next "," (or "*" when no "," follows)
// into out (at most outSize-1 chars, always terminated). False, out empty,
// when the field is empty or unterminated; false, out untouched, when text
// is null.
bool NextField(const char* text, char* out, std::size_t outSize);

// Leading blanks, optional sign, decimal digits; 0 when there are none.
std::int32_t FieldToInt(const char* text);

// The carry and work areas of one worker (FCarry and FWork of its record).
struct TLineBuffers {
  static constexpr std::size_t kChunkMax = 4000;    // bytes of one read
  static constexpr std::size_t kCarryLimit = 3750;  // carry longer than this is dropped
  // Large enough for a full carry plus a full chunk plus the terminator, so
  // no input of any length or content can write past them.
  static constexpr std::size_t kAreaSize = kCarryLimit + kChunkMax + 1;
  char FCarry[kAreaSize + 1];
  char FWork[kAreaSize + 1];
  std::size_t FCarryLen;
  std::size_t FWorkLen;

  void Clear();
};

// Intake of one chunk (len <= kChunkMax): FWork = FCarry + chunk, cut at the
// last sentence start when that sentence has no line end after its checksum
// yet; the tail from there on becomes the new FCarry. A finished last
// sentence goes out with the rest, and the carry keeps only a tail that may
// still grow into a sentence start.
void TakeChunk(TLineBuffers& buf, const char* chunk, std::size_t len);

// Where DispatchLines sends each routed line (zero-terminated, in place).
class ILineSink {
 public:
  virtual ~ILineSink() = default;
  virtual void OnProprietary(const char* line, std::size_t len) = 0;  // "$PKVZ", not "$PKVZCHN"
  virtual void OnGpsGsv(const char* line, std::size_t len) = 0;
  virtual void OnGlonassGsv(const char* line, std::size_t len) = 0;
  virtual void OnGnssGsa(const char* line, std::size_t len) = 0;
  virtual void OnRmc(const char* line, std::size_t len) = 0;          // "$GPRMC" or "$GNRMC"
  // Every line, whole, before it is routed (routed or not): the run loop's
  // own sentences are seen there however the reads split them.
  virtual void OnLine(const char* /*line*/, std::size_t /*len*/) {}
};

// Which of the guarded sentences a worker wants routed now; the items decide
// (items/sentence_gates.h), the codec only obeys.
struct TRouteState {
  bool gpsGsv;  // "$GPGSV"
  bool rmc;     // "$GPRMC" and "$GNRMC"
};

// Splits FWork at CR and LF and routes each non-empty line by the first
// matching rule of the routing table.
void DispatchLines(TLineBuffers& buf, const TRouteState& state, ILineSink& sink);

}  // namespace veltora
