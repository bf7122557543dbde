#include "ui/child_layout.h"

#include <algorithm>

namespace veltora::ui {

std::optional<TChildLayout> ComputeChildLayout(const TChildLayoutInput& in) {
  const int a = in.H - in.GroupHeight - 70;
  const int b = std::min(in.W, a);
  if (b < 1) return std::nullopt;

  TChildLayout l;
  l.Group = QRect(0, 0, in.W, in.GroupHeight);

  // The row is placed first so the infix width is taken from its new left.
  const int x0 = in.SocketLeft + 50;
  const int infixLeft = x0 + in.SerialLabelWidth + in.PrefixWidth;
  int infixWidth = in.W - infixLeft - in.PrefixWidth - in.PostfixWidth;
  if (infixWidth < 1) infixWidth = 5;
  l.SerialLabel = QRect(x0, in.RowTop, in.SerialLabelWidth, in.RowHeight);
  l.Prefix = QRect(l.SerialLabel.left() + in.SerialLabelWidth, in.RowTop, in.PrefixWidth, in.RowHeight);
  l.Infix = QRect(l.Prefix.left() + in.PrefixWidth, in.RowTop, infixWidth, in.RowHeight);
  l.Postfix = QRect(l.Infix.left() + infixWidth, in.RowTop, in.PostfixWidth, in.RowHeight);

  const int top = in.GroupHeight;
  l.Image = QRect(0, top, b / 2, b / 2);
  l.Histogram = QRect(0, top, in.W / 2, a / 2);
  l.Memo = QRect(in.W / 2, top, in.W / 2, a / 2);
  l.Chart = QRect(0, top + a / 2, in.W, a / 2);
  return l;
}

}  // namespace veltora::ui
