/*
 * Computes equal-sized cascade rectangles, each offset diagonally by step, and restarts at the top
 * left once no further offset fits.
 */
#include "ui/window_arrange.h"

#include <algorithm>

namespace veltora::ui {

std::vector<QRect> CascadeRects(int count, const QRect& area, int step) {
  std::vector<QRect> out;
  if (count <= 0 || area.isEmpty()) return out;
  step = std::max(step, 1);
  const int spread = (count - 1) * step;
  const int w = std::max(area.width() - spread, std::min(kCascadeMinSize.width(), area.width()));
  const int h = std::max(area.height() - spread, std::min(kCascadeMinSize.height(), area.height()));
  // For 20 windows in 1000x800 with step 30: the size is 480x360 and fit is 15, so the 16th window
  // restarts at offset 0.
  const int fit = std::max(1, std::min((area.width() - w) / step, (area.height() - h) / step) + 1);
  out.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) {
    const int offset = (i % fit) * step;
    out.emplace_back(area.x() + offset, area.y() + offset, w, h);
  }
  return out;
}

}  // namespace veltora::ui
