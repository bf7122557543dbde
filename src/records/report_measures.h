// What the report knows of each measurement it charts.
#pragma once

#include <string>

namespace veltora {

// The step a measurement's values come in; 0 when unknown.
double MeasureResolution(const std::string& name);

}  // namespace veltora
