// TPortLog: a port window's run log. It follows the newest line unless the
// operator has scrolled up to read, whatever happens to its size meanwhile
// (wide lines, maximise, tiling, other windows closing, being hidden), and
// wraps long lines so none is ever hidden behind a horizontal scroll bar.
//
// Following ends only by the operator's own scrolling (wheel, scroll bar,
// page keys) away from the end, and comes back when the operator scrolls to
// the end again or the log is cleared.
//
// Thread-safety: a widget: window thread only.
#pragma once

#include <QPlainTextEdit>

namespace veltora::ui {

class TPortLog : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TPortLog(QWidget* parent = nullptr);

  void AppendLine(const QString& line);
  void ClearLines();
  bool Following() const { return FFollow; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void FollowEnd();

  bool FFollow = true;
};

}  // namespace veltora::ui
