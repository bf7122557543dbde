/*
 * Feeds a byte chunk into a worker record's line buffers and routes each complete line through
 * TLineRouter, whose callbacks pass it to the optional watcher or to the reply handler and
 * sentence parsers on the same record.
 */
#include "engine/line_router.h"

#include "station/station_record.h"
#include "items/reply_handler.h"
#include "items/sentence_gates.h"
#include "items/standard_sentences.h"

namespace veltora {

void TLineRouter::OnLine(const char* line, std::size_t len) {
  if (FWatch && *FWatch) (*FWatch)(line, len);
}
void TLineRouter::OnProprietary(const char* line, std::size_t len) { HandleReply(FW, line, len); }
void TLineRouter::OnGpsGsv(const char* line, std::size_t len) { ParseGpsGsv(FW, line, len); }
void TLineRouter::OnGlonassGsv(const char* line, std::size_t len) { ParseGlonassGsv(FW, line, len); }
void TLineRouter::OnGnssGsa(const char* line, std::size_t len) { ParseGnssGsa(FW, line, len); }
void TLineRouter::OnRmc(const char* line, std::size_t len) { ParseRmc(FW, line, len); }

void ProcessChunk(TStationRecord& w, const char* chunk, std::size_t len, const LineWatch& watch) {
  // An oversized chunk is cut to kChunkMax; its excess bytes are dropped, not carried.
  if (len > TLineBuffers::kChunkMax) len = TLineBuffers::kChunkMax;
  TakeChunk(w.FLines, chunk, len);
  // The gate state is taken once per chunk, so an item mask change mid-dispatch applies from the
  // next chunk.
  const TRouteState state = SentenceGates(w.FItemMask.load(), w.FStage);
  TLineRouter router(w, &watch);
  DispatchLines(w.FLines, state, router);
}

}  // namespace veltora
