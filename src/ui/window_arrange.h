// Where Window > Cascade puts the port windows: each keeps a usable size
// (its log, band and gauge readable) and is offset by one title bar from
// the one before, so every title can be clicked; the stack starts again at
// the top left when it would run out of the area.
#pragma once

#include <QRect>
#include <QSize>

#include <vector>

namespace veltora::ui {

// The smallest cascaded window, as far as the area allows.
inline constexpr QSize kCascadeMinSize{480, 360};

// count windows in area, each offset by step pixels (a title bar's height).
std::vector<QRect> CascadeRects(int count, const QRect& area, int step);

}  // namespace veltora::ui
