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

}  // namespace veltora::ui
