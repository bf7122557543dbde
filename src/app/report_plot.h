// Helpers of the report's charts (Qt builds only).
#pragma once

#include <QString>
#include <string>

namespace veltora {

// text for a chart's title, axis title, label or legend, which Qt Charts
// reads as HTML: "limit <= 90" and a station folder named "<i>" show as
// those characters instead of cutting the title off or turning italic.
QString PlainTitle(const std::string& text);

}  // namespace veltora
