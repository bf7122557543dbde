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

int BandHeightFor(int clientH) {
  return std::clamp(clientH / 4, kBandMinHeight, kBandMaxHeight);
}

int BandFontPixelsFor(int bandH) { return bandH * 11 / 20; }

TConsoleLayout ComputeConsoleLayout(const TConsoleLayoutInput& in) {
  TConsoleLayout out;
  const int w = std::max(in.Row.W, 0);
  const int bandH = BandHeightFor(in.ClientH);
  out.Band = QRect(0, 0, w, bandH);
  out.Gauge = QRect(0, std::max(in.ClientH - in.GaugeHeight, 0), w, in.GaugeHeight);

  // The serial row as the classic rule places it, inside the group box.
  TChildLayoutInput row = in.Row;
  row.H = row.GroupHeight + 72;  // always large enough for the row itself
  if (const auto rows = ComputeChildLayout(row)) out.Rows = *rows;
  out.Rows.Group = QRect(0, bandH, w, in.Row.GroupHeight);
  out.Rows.Image = QRect(0, 0, bandH, bandH);  // the picture leads the band

  const int top = bandH + in.Row.GroupHeight;
  const int rest = in.ClientH - top - in.GaugeHeight;
  if (rest < kMinUsefulMemoHeight) return out;

  int upper = rest;
  if (in.ChartWanted && rest >= 3 * kMinUsefulMemoHeight) {
    upper = rest * 2 / 5;  // the bars need the height more than the log
    out.ChartVisible = true;
    out.Rows.Chart = QRect(0, top + upper, w, rest - upper);
  }
  out.MemoVisible = true;
  if (in.HistogramShown) {
    out.HistogramVisible = true;
    out.Rows.Histogram = QRect(0, top, w / 2, upper);
    out.Rows.Memo = QRect(w / 2, top, w - w / 2, upper);
  } else {
    out.Rows.Memo = QRect(0, top, w, upper);
  }
  return out;
}

}  // namespace veltora::ui
