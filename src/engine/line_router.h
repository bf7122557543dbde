// Routes the lines of a worker's intake to the reply handler and the
// standard-sentence parsers. Worker thread only.
#pragma once

#include <cstddef>

#include "link/codec.h"

namespace veltora {

class TStationRecord;

class TLineRouter final : public ILineSink {
 public:
  explicit TLineRouter(TStationRecord& w) : FW(w) {}
  void OnProprietary(const char* line, std::size_t len) override;
  void OnGpsGsv(const char* line, std::size_t len) override;
  void OnGlonassGsv(const char* line, std::size_t len) override;
  void OnGnssGsa(const char* line, std::size_t len) override;
  void OnRmc(const char* line, std::size_t len) override;

 private:
  TStationRecord& FW;
};

// Intake of one chunk (len <= TLineBuffers::kChunkMax) into the record's
// carry and work areas, then routing of every complete line.
void ProcessChunk(TStationRecord& w, const char* chunk, std::size_t len);

}  // namespace veltora
