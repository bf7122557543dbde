// Message boxes and file dialogs of the console go through here, so the
// tests (and headless screenshots) can answer them without a modal loop.
// Window thread only.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace veltora::ui {

// The operator's message box ("Wrong!!", "DA Error!", ...): OK only.
void ShowMessage(QWidget* parent, const QString& text);
// The standard error box for conversion and file errors.
void ShowError(QWidget* parent, const QString& text);

enum class TFileDialogKind { Open, Save };
struct TFileDialogRequest {
  TFileDialogKind Kind = TFileDialogKind::Open;
  QString Title;
  QString Filter;     // Qt form: "ini Files (*.ini);;All Files (*)"
  QString Directory;  // initial folder
  QString File;       // initial file
};
// Runs a file dialog; an empty result means cancelled.
QString RunFileDialog(QWidget* parent, const TFileDialogRequest& request);

// Test hooks: when set, they replace the modal boxes and dialogs.
using TMessageHook = std::function<void(const QString& text, bool error)>;
using TFileDialogHook = std::function<QString(const TFileDialogRequest&)>;
void SetMessageHook(TMessageHook hook);
void SetFileDialogHook(TFileDialogHook hook);

}  // namespace veltora::ui
