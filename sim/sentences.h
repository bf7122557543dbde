// The standard sentences of one fix, built from what the module sees at
// that moment. Bodies are returned without "$" and checksum; the module
// frames them.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "sim/module_settings.h"

namespace veltora::sim {

// A satellite as reported in this fix; Cnr < 0 leaves the field empty.
struct TSatView {
  int Id = 0;
  int Elevation = 0;
  int Azimuth = 0;
  int Cnr = -1;
};

struct TFixView {
  bool Fixed = false;
  bool Glonass = false;        // GPS+GLONASS talkers
  bool GlonassInFix = true;
  std::vector<TSatView> Gps;
  std::vector<TSatView> GlonassSats;
  std::array<int, kRateCount> Rates{};
  std::uint64_t FixCount = 0;  // rate r emits on every r-th fix
  std::time_t Utc = 0;
  int UtcMs = 0;
};

std::vector<std::string> BuildFixSentences(const TFixView& fix);

// The GSV cycle of one talker ("GP" or "GL"): four satellites a sentence.
std::vector<std::string> BuildGsv(const char* talker, const std::vector<TSatView>& sats);

}  // namespace veltora::sim
