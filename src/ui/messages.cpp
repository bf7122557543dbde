/*
 * Sends every message box and file dialog through an optional hook kept in a function-local
 * static; when a hook is set the call goes to it and nothing modal opens, otherwise a Qt box or
 * file dialog runs modally.
 */
#include "ui/messages.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace veltora::ui {
namespace {
// A function-local static exists from its first use, whichever file sets or reads it first.
TMessageHook& MessageHook() {
  static TMessageHook hook;
  return hook;
}
TFileDialogHook& FileHook() {
  static TFileDialogHook hook;
  return hook;
}
}  // namespace

void SetMessageHook(TMessageHook hook) { MessageHook() = std::move(hook); }
void SetFileDialogHook(TFileDialogHook hook) { FileHook() = std::move(hook); }

void ShowMessage(QWidget* parent, const QString& text) {
  if (MessageHook()) {
    // false marks an information box; ShowError passes true.
    MessageHook()(text, false);
    return;
  }
  QMessageBox box(QMessageBox::Information, QApplication::applicationDisplayName(), text,
                  QMessageBox::Ok, parent);
  box.exec();
}

void ShowError(QWidget* parent, const QString& text) {
  if (MessageHook()) {
    MessageHook()(text, true);
    return;
  }
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text,
                  QMessageBox::Ok, parent);
  box.exec();
}

QString RunFileDialog(QWidget* parent, const TFileDialogRequest& r) {
  if (FileHook()) return FileHook()(r);
  // The initial file takes precedence over the folder: with File empty and Directory "/data", the
  // dialog opens in /data.
  QString start = r.File.isEmpty() ? r.Directory : r.File;
  if (r.Kind == TFileDialogKind::Save)
    return QFileDialog::getSaveFileName(parent, r.Title, start, r.Filter);
  return QFileDialog::getOpenFileName(parent, r.Title, start, r.Filter);
}

}  // namespace veltora::ui
