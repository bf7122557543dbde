// The standard sentences' effects on the record: link/nmea_sentences.h
// reads the fields, these store them and feed the receiver items.
#include "items/standard_sentences.h"

#include <array>
#include <cstdint>

#include "station/station_record.h"
#include "items/cnr_chart.h"
#include "items/receiver_hooks.h"
#include "link/nmea_sentences.h"

namespace veltora {
namespace {

constexpr std::int64_t kSatSlots = 14;
constexpr int kSatsPerSentence = 4;
constexpr int kGlonassFirstId = 65;
constexpr int kGlonassLastId = 99;

// The satellites-in-view steps shared by both talkers; hooks only for GPS.
void ParseGsv(TStationRecord& w, const char* line, std::size_t len, std::array<SatEntry, 14>& table,
              const TParserHooks* hooks) {
  TGsvSentence g;
  if (!ParseGsvSentence(line, len, g) || !g.HasNumber) return;
  // The sentence number m places this sentence's satellites at slots
  // 4(m-1) onwards. 64-bit, so no sentence number can overflow it.
  const std::int64_t base = kSatsPerSentence * (static_cast<std::int64_t>(g.Number) - 1);
  // The first sentence of a cycle starts the talker's table afresh.
  if (base == 0) table.fill({});
  // The cycle is complete at the n-th satellite in view.
  if (!g.HasInView || g.InView == 0) return;
  const std::int32_t inView = g.InView;

  for (int k = 0; k < g.Count; ++k) {
    const std::int32_t id = g.Sats[k].Id;
    const std::int32_t cnr = g.Sats[k].Cnr;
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
  TGsaSentence g;
  if (!ParseGsaSentence(line, len, g)) return;
  // Each used satellite stays at the position of its field when it is a
  // GLONASS number.
  for (int i = 0; i < g.Count; ++i) {
    const std::int32_t id = g.Used[i];
    if (id >= kGlonassFirstId && id <= kGlonassLastId) w.FGlonassUsed[static_cast<std::size_t>(i)] = id;
  }
}

void ParseRmc(TStationRecord& w, const char* line, std::size_t len, const TParserHooks& hooks) {
  TRmcSentence r;
  if (!ParseRmcSentence(line, len, r) || r.Status != 'A') return;
  hooks.OnFix(w);
}

void ParseRmc(TStationRecord& w, const char* line, std::size_t len) { ParseRmc(w, line, len, kReceiverHooks); }

}  // namespace veltora
