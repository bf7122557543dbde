// The port window's resize rule, apart from the widgets so it can be tested
// with plain numbers. W is the width the controls may use, H the window's
// outer height; halves truncate toward zero.
#pragma once

#include <QRect>
#include <optional>

namespace veltora::ui {

struct TChildLayoutInput {
  int W = 0;
  int H = 0;
  int GroupHeight = 0;      // the top group box
  int SocketLeft = 0;       // LabeledEditSocket's left
  int SerialLabelWidth = 0; // Label_SerialNo ("Serial No. : ")
  int PrefixWidth = 0;      // Label_SerialNo_Prefix, fitted to its text
  int PostfixWidth = 0;     // Label_SerialNo_Postfix
  int RowTop = 0;           // top of the serial-number row in the group box
  int RowHeight = 0;
};

struct TChildLayout {
  QRect Group;
  QRect SerialLabel, Prefix, Infix, Postfix;
  QRect Image;      // ImgResult: B/2 square
  QRect Histogram;  // ChartHistogram: upper left quarter
  QRect Memo;       // MemoShow: upper right quarter
  QRect Chart;      // ChartCNR and ChartDoppler: lower half
};

// Nothing when the window is too small (B < 1): the old layout stays.
std::optional<TChildLayout> ComputeChildLayout(const TChildLayoutInput& in);

// The station's layout, which keeps the verdict readable from a small tile at
// sixteen ports up to a full screen. From the top: the verdict band across the
// whole width (the verdict picture at its left), the group box, then the log
// (beside the histogram when that is shown), the chart below them when it has
// something to show, and the gauge along the bottom edge. Below a usable
// height the log and chart are hidden rather than squeezed to a line.
inline constexpr int kBandMinHeight = 36;
inline constexpr int kBandMaxHeight = 84;
inline constexpr int kMinUsefulMemoHeight = 40;

struct TConsoleLayoutInput {
  TChildLayoutInput Row;  // Row.W is the client width; Row.H is unused
  int ClientH = 0;
  int GaugeHeight = 0;
  bool ChartWanted = false;      // the CNR chart has bars, or the curves are shown
  bool HistogramShown = false;
};

struct TConsoleLayout {
  TChildLayout Rows;    // group box and serial row; Image/Memo/Chart as below
  QRect Band;
  QRect Gauge;
  bool MemoVisible = false;
  bool ChartVisible = false;
  bool HistogramVisible = false;
};

// Band height for a client height: a quarter of it within the bounds above.
int BandHeightFor(int clientH);
// Pixel size of the band's verdict word for a band height.
int BandFontPixelsFor(int bandH);

TConsoleLayout ComputeConsoleLayout(const TConsoleLayoutInput& in);

}  // namespace veltora::ui
