#include "ui/port_log.h"

#include <QScrollBar>
#include <QTextOption>

namespace veltora::ui {

TPortLog::TPortLog(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // A long token (a path, a hex dump) breaks anywhere rather than widening.
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QScrollBar* bar = verticalScrollBar();
  // Only the operator's own scrolling triggers actions; the position the
  // action leads to is already set when the signal comes.
  connect(bar, &QAbstractSlider::actionTriggered, this,
          [this, bar](int) { FFollow = bar->sliderPosition() >= bar->maximum(); });
  // New lines, wrapping after a resize and lines dropped at the top all move
  // the range: the end stays in view while following.
  connect(bar, &QAbstractSlider::rangeChanged, this, [this] { FollowEnd(); });
}

void TPortLog::AppendLine(const QString& line) {
  appendPlainText(line);
  FollowEnd();
}

void TPortLog::ClearLines() {
  clear();
  FFollow = true;
}

void TPortLog::FollowEnd() {
  if (!FFollow) return;
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
}

void TPortLog::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  FollowEnd();
}

void TPortLog::showEvent(QShowEvent* event) {
  QPlainTextEdit::showEvent(event);
  FollowEnd();
}

}  // namespace veltora::ui
