#include "records/report_measures.h"

namespace veltora {

double MeasureResolution(const std::string& name) {
  // Kept with the items' formats: signal_tests prints CNR mean and sigma
  // with one decimal and TCXO with three; ttff_tests counts whole seconds.
  struct TMeasure {
    const char* Name;
    double Resolution;
  };
  static constexpr TMeasure kMeasures[] = {
      {"cnr_mean", 0.1},    {"cnr_sigma", 0.1},    {"cold_ttff", 1},
      {"hot_ttff", 1},      {"tcxo_drift", 0.001}, {"tcxo_offset", 0.001},
  };
  for (const TMeasure& m : kMeasures)
    if (name == m.Name) return m.Resolution;
  return 0;
}

}  // namespace veltora
