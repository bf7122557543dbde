// A small field cursor walks the line between its commas up to the "*" that
// starts the checksum; every field is read in place.
#include "link/nmea_sentences.h"

#include <cstdint>
#include <cstring>

#include "link/codec.h"

namespace veltora {
namespace {

// Fields are the texts between commas; the last one ends at the "*". Field 0
// is the talker and type ("$GPGSV"). A field that is not there (no further
// comma before the "*") cannot be reached: Next() says so and the parser
// stops with what it has stored.
class TFieldCursor {
 public:
  // The line has passed ValidSentence, so it holds a "*".
  TFieldCursor(const char* line, std::size_t len) : FField(line) {
    const void* star = std::memchr(line, '*', len);
    FEnd = star ? static_cast<const char*>(star) : line + len;
    FFieldEnd = FindFieldEnd();
  }

  // Moves to the next field; false when there is none.
  bool Next() {
    if (FFieldEnd >= FEnd) return false;
    FField = FFieldEnd + 1;
    FFieldEnd = FindFieldEnd();
    return true;
  }

  bool Empty() const { return FField == FFieldEnd; }
  char First() const { return Empty() ? '\0' : *FField; }

  // The field's leading decimal digits; 0 when it begins with anything else
  // (a sign included: no field these parsers read is signed). Saturates
  // instead of overflowing on absurd digit runs.
  std::int32_t Int() const {
    std::int64_t v = 0;
    for (const char* p = FField; p < FFieldEnd && *p >= '0' && *p <= '9'; ++p) {
      v = v * 10 + (*p - '0');
      if (v > INT32_MAX) return INT32_MAX;
    }
    return static_cast<std::int32_t>(v);
  }

 private:
  const char* FindFieldEnd() const {
    const void* comma = std::memchr(FField, ',', static_cast<std::size_t>(FEnd - FField));
    return comma ? static_cast<const char*>(comma) : FEnd;
  }

  const char* FField;     // first character of the current field
  const char* FFieldEnd;  // the "," or "*" after it
  const char* FEnd;       // the "*" of the checksum
};

constexpr int kSatsPerSentence = 4;
constexpr int kUsedEntries = 12;

}  // namespace

bool ParseGsvSentence(const char* line, std::size_t len, TGsvSentence& out) {
  if (!ValidSentence(line, len)) return false;
  out = {};
  TFieldCursor f(line, len);
  if (!f.Next() || !f.Next() || f.Empty()) return true;
  out.HasNumber = true;
  out.Number = f.Int();
  if (!f.Next() || f.Empty()) return true;
  out.HasInView = true;
  out.InView = f.Int();
  for (int k = 0; k < kSatsPerSentence; ++k) {
    if (!f.Next()) return true;
    const std::int32_t id = f.Int();
    if (!f.Next() || !f.Next() || !f.Next()) return true;
    out.Sats[k] = {id, f.Int()};
    out.Count = k + 1;
  }
  return true;
}

bool ParseGsaSentence(const char* line, std::size_t len, TGsaSentence& out) {
  if (!ValidSentence(line, len)) return false;
  out = {};
  TFieldCursor f(line, len);
  if (!f.Next() || !f.Next()) return true;
  for (int i = 0; i < kUsedEntries; ++i) {
    if (!f.Next() || f.Empty()) return true;
    out.Used[i] = f.Int();
    out.Count = i + 1;
  }
  return true;
}

bool ParseRmcSentence(const char* line, std::size_t len, TRmcSentence& out) {
  if (!ValidSentence(line, len)) return false;
  out = {};
  TFieldCursor f(line, len);
  if (f.Next() && f.Next()) out.Status = f.First();
  return true;
}

}  // namespace veltora
