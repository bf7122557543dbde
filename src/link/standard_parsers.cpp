// Standard-sentence parsers. A small field cursor walks the line between
// its commas up to the "*" that starts the checksum; every field is read in
// place, so the parsers neither copy nor allocate.
#include "link/standard_parsers.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "station/station_record.h"
#include "items/cnr_chart.h"
#include "items/receiver_hooks.h"
#include "link/codec.h"

namespace veltora {
namespace {

constexpr std::int64_t kSatSlots = 14;
constexpr int kSatsPerSentence = 4;
constexpr int kUsedEntries = 12;
constexpr int kGlonassFirstId = 65;
constexpr int kGlonassLastId = 99;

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

// The satellites-in-view steps shared by both talkers; hooks only for GPS.
void ParseGsv(TStationRecord& w, const char* line, std::size_t len, std::array<SatEntry, 14>& table,
              const TParserHooks* hooks) {
  if (!ValidSentence(line, len)) return;
  TFieldCursor f(line, len);
  // Field 2, the sentence number m, places this sentence's satellites at
  // slots 4(m-1) onwards. 64-bit, so no sentence number can overflow it.
  if (!f.Next() || !f.Next() || f.Empty()) return;
  const std::int64_t base = kSatsPerSentence * (static_cast<std::int64_t>(f.Int()) - 1);
  // The first sentence of a cycle starts the talker's table afresh.
  if (base == 0) table.fill({});
  // Field 3: satellites in view; the cycle is complete at the n-th one.
  if (!f.Next() || f.Empty()) return;
  const std::int32_t inView = f.Int();
  if (inView == 0) return;

  for (int k = 0; k < kSatsPerSentence; ++k) {
    // Number, elevation, azimuth, carrier-to-noise: a group cut short (such
    // as the lone signal-id field of newer receivers) is no satellite.
    if (!f.Next()) return;
    const std::int32_t id = f.Int();
    if (!f.Next() || !f.Next() || !f.Next()) return;
    const std::int32_t cnr = f.Int();

    if (hooks) {
      if (hooks->CheckAcquisition(w, id, cnr)) return;
      if (hooks->AddCnrSample(w, id, cnr)) return;
    }
    const std::int64_t slot = base + k;
    if (slot >= 0 && slot < kSatSlots) table[static_cast<std::size_t>(slot)] = {id, cnr};
    if (slot + 1 == inView) {
      // Posted: the bars are copied here, as the worker goes on filling
      // the satellite tables.
      w.Post([&w, bars = CnrBars(w.FGpsSats, w.FGlonassSats)] {
        if (w.FPortWindow) w.FPortWindow->SetCnrBars(bars);
      });
      return;
    }
  }
}

const TParserHooks kReceiverHooks{&CheckAcquisition, &AddCnrSample, &OnFix};

}  // namespace

const TParserHooks& ReceiverHooks() { return kReceiverHooks; }

void ParseGpsGsv(TStationRecord& w, const char* line, std::size_t len, const TParserHooks& hooks) {
  ParseGsv(w, line, len, w.FGpsSats, &hooks);
}

void ParseGpsGsv(TStationRecord& w, const char* line, std::size_t len) {
  ParseGpsGsv(w, line, len, kReceiverHooks);
}

void ParseGlonassGsv(TStationRecord& w, const char* line, std::size_t len) {
  ParseGsv(w, line, len, w.FGlonassSats, nullptr);
}

void ParseGnssGsa(TStationRecord& w, const char* line, std::size_t len) {
  // Cleared first: a sentence that fails its checksum leaves no used list.
  w.FGlonassUsed.fill(0);
  if (!ValidSentence(line, len)) return;
  TFieldCursor f(line, len);
  // Fields 1 and 2 are the mode and the fix type; the used satellites follow,
  // each kept at the position of its field when it is a GLONASS number.
  if (!f.Next() || !f.Next()) return;
  for (int i = 0; i < kUsedEntries; ++i) {
    if (!f.Next() || f.Empty()) return;
    const std::int32_t id = f.Int();
    if (id >= kGlonassFirstId && id <= kGlonassLastId) w.FGlonassUsed[static_cast<std::size_t>(i)] = id;
  }
}

void ParseRmc(TStationRecord& w, const char* line, std::size_t len, const TParserHooks& hooks) {
  if (!ValidSentence(line, len)) return;
  TFieldCursor f(line, len);
  // Field 2 is the status: "A" is a valid fix.
  if (!f.Next() || !f.Next() || f.First() != 'A') return;
  hooks.OnFix(w);
}

void ParseRmc(TStationRecord& w, const char* line, std::size_t len) { ParseRmc(w, line, len, kReceiverHooks); }

}  // namespace veltora
