#include "records/report_measures.h"

namespace veltora {

double MeasureResolution(const std::string&) { return 0; }

}  // namespace veltora
