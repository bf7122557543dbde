// One standard sentence, as the dispatcher hands it over (NUL bytes inside
// it kept), through the parser its type selects (GPS or GLONASS satellites
// in view, combined active satellites, RMC fix), with the real receiver
// items behind them and the record in the state the first bytes name.
// Several sentences per input, so satellites-in-view cycles and samples
// build up across them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_record.h"
#include "link/codec.h"
#include "items/standard_sentences.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veltora;
  if (size < fuzz::kStateBytes) return 0;
  static fuzz::TFuzzStation station;
  TStationRecord& w = station.Fresh(data);
  data += fuzz::kStateBytes;
  size -= fuzz::kStateBytes;

  static const char* const kPrefixes[] = {"$GPGSV", "$GLGSV", "$GNGSA", "$GPRMC", "$GNRMC"};
  std::size_t at = 0;
  while (at < size) {
    // A selector byte, then the rest of the sentence up to a line end.
    const std::uint8_t pick = data[at++] % 5;
    char* line = w.FLines.FWork;
    std::size_t len = std::strlen(kPrefixes[pick]);
    std::memcpy(line, kPrefixes[pick], len);
    while (at < size && len < TLineBuffers::kAreaSize) {
      const char c = static_cast<char>(data[at++]);
      if (c == '\r' || c == '\n') break;  // a NUL is data, as the codec passes it
      line[len++] = c;
    }
    line[len] = 0;
    w.FLines.FWorkLen = len;
    if (len <= 10) continue;  // the dispatcher routes only longer lines
    switch (pick) {
      case 0: ParseGpsGsv(w, line, len); break;
      case 1: ParseGlonassGsv(w, line, len); break;
      case 2: ParseGnssGsa(w, line, len); break;
      default: ParseRmc(w, line, len); break;
    }
  }
  return 0;
}
