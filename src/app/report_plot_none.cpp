// Charts need Qt Charts, which a build without the console (VELTORA_GUI=OFF)
// does not have.
#include "app/report_main.h"

namespace veltora {

bool WriteReportPlots(const TUnitReport&, const std::string&, std::vector<std::string>*, std::string* error) {
  if (error) *error = "--plot is not available: this build has no Qt Charts (built with VELTORA_GUI=OFF)";
  return false;
}

}  // namespace veltora
