// Routes the lines of a worker's intake to the reply handler and the
// standard-sentence parsers. Worker thread only.
#pragma once

#include <cstddef>
#include <functional>

#include "link/codec.h"

namespace veltora {

class TStationRecord;

// Sees every whole line of a chunk before it is routed.
using LineWatch = std::function<void(const char* line, std::size_t len)>;

class TLineRouter final : public ILineSink {
 public:
  explicit TLineRouter(TStationRecord& w, const LineWatch* watch = nullptr) : FW(w), FWatch(watch) {}
  void OnLine(const char* line, std::size_t len) override;
  void OnProprietary(const char* line, std::size_t len) override;
  void OnGpsGsv(const char* line, std::size_t len) override;
  void OnGlonassGsv(const char* line, std::size_t len) override;
  void OnGnssGsa(const char* line, std::size_t len) override;
  void OnRmc(const char* line, std::size_t len) override;

 private:
  TStationRecord& FW;
  const LineWatch* FWatch;
};

// Intake of one chunk (len <= TLineBuffers::kChunkMax) into the record's
// carry and work areas, then routing of every complete line; `watch`, when
// set, sees each line first.
void ProcessChunk(TStationRecord& w, const char* chunk, std::size_t len, const LineWatch& watch = {});

}  // namespace veltora
