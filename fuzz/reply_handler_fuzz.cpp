// One "$PKVZ" line, as the dispatcher hands it over (no line end, zero
// terminated, within the work area, NUL bytes inside it kept), through the proprietary reply handler
// with the record in the state the first bytes name: acknowledgements,
// start-up message, every item's reply and its verdict.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_record.h"
#include "link/codec.h"
#include "items/reply_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veltora;
  if (size < fuzz::kStateBytes) return 0;
  static fuzz::TFuzzStation station;
  TStationRecord& w = station.Fresh(data);
  data += fuzz::kStateBytes;
  size -= fuzz::kStateBytes;

  // The line lives where the dispatcher keeps it: in the record's work area.
  char* line = w.FLines.FWork;
  std::size_t len = 0;
  std::memcpy(line, "$PKVZ", 5);
  len = 5;
  for (std::size_t i = 0; i < size && len < TLineBuffers::kAreaSize; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\r' || c == '\n') break;  // a line ends there; a NUL is data, as the codec passes it
    line[len++] = c;
  }
  line[len] = 0;
  w.FLines.FWorkLen = len;
  if (len >= 8 && std::memcmp(line, "$PKVZCHN", 8) == 0) return 0;  // never routed
  HandleReply(w, line, len);
  return 0;
}
