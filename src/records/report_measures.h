// The step each charted value comes in, as the items print it: CNR to a
// tenth of a dB-Hz, TTFF in whole seconds, TCXO offset and drift to a
// thousandth of a ppm. The report's bins follow it.
#pragma once

#include <string>

namespace veltora {

// The resolution of a value named in unit records ("cnr_mean"); 0 when
// not known.
double MeasureResolution(const std::string& name);

}  // namespace veltora
