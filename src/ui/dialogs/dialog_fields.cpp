#include "ui/dialogs/dialog_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTabWidget>

#include "ui/dialogs/value_text.h"

namespace veltora {

TTextControl TTextControl::Of(QLineEdit* edit) {
  return {edit, [edit] { return edit->text(); }, [edit](const QString& t) { edit->setText(t); }};
}

TTextControl TTextControl::Of(QComboBox* combo) {
  return {combo, [combo] { return combo->currentText(); },
          [combo](const QString& t) {
            int i = combo->findText(t);
            combo->setCurrentIndex(i);
            if (combo->isEditable()) combo->setEditText(t);
          }};
}

bool TakeInt(const QString& text, QWidget* widget, std::int32_t* out, TTakeError& error) {
  if (ParseDialogInt(text.toStdString(), out)) return true;
  error = {widget, QString::fromStdString(IntegerValueError(text.toStdString()))};
  return false;
}

bool TakeFloat(const QString& text, QWidget* widget, float* out, TTakeError& error) {
  if (ParseDialogFloat(text.toStdString(), out)) return true;
  error = {widget, QString::fromStdString(FloatValueError(text.toStdString()))};
  return false;
}

void TFieldTable::Text(TTextControl c, std::string TestSettings::*field) {
  TFilledText t(std::move(c));
  FEntries.push_back({[t, field](const TestSettings& s) { t.Set(QString::fromStdString(s.*field)); },
                      [t, field](TestSettings& s, TTakeError&) {
                        if (t.Changed()) s.*field = t.Current().toStdString();
                        return true;
                      }});
}

void TFieldTable::Int(TTextControl c, std::int32_t TestSettings::*field) {
  TFilledText t(std::move(c));
  FEntries.push_back({[t, field](const TestSettings& s) { t.Set(QString::number(s.*field)); },
                      [t, field](TestSettings& s, TTakeError& e) {
                        std::int32_t v = 0;
                        if (!TakeInt(t.Current(), t.Widget(), &v, e)) return false;
                        if (t.Changed()) s.*field = v;
                        return true;
                      }});
}

void TFieldTable::Fixed(TTextControl c, float TestSettings::*field, int decimals) {
  TFilledText t(std::move(c));
  FEntries.push_back(
      {[t, field, decimals](const TestSettings& s) { t.Set(QString::fromStdString(FormatFixed(s.*field, decimals))); },
       [t, field](TestSettings& s, TTakeError& e) {
         float v = 0;
         if (!TakeFloat(t.Current(), t.Widget(), &v, e)) return false;
         if (t.Changed()) s.*field = v;
         return true;
       }});
}

void TFieldTable::General(TTextControl c, float TestSettings::*field) {
  TFilledText t(std::move(c));
  FEntries.push_back(
      {[t, field](const TestSettings& s) { t.Set(QString::fromStdString(FormatGeneralFloat(s.*field))); },
       [t, field](TestSettings& s, TTakeError& e) {
         float v = 0;
         if (!TakeFloat(t.Current(), t.Widget(), &v, e)) return false;
         if (t.Changed()) s.*field = v;
         return true;
       }});
}

void TFieldTable::Check(QCheckBox* box, bool TestSettings::*field) {
  FEntries.push_back({[box, field](const TestSettings& s) { box->setChecked(s.*field); },
                      [box, field](TestSettings& s, TTakeError&) {
                        s.*field = box->isChecked();
                        return true;
                      }});
}

void TFieldTable::Custom(FillFn fill, TakeFn take) { FEntries.push_back({std::move(fill), std::move(take)}); }

void TFieldTable::Fill(const TestSettings& s) const {
  for (const TEntry& e : FEntries) e.Fill(s);
}

bool TFieldTable::Take(TestSettings& s, TTakeError& error) const {
  for (const TEntry& e : FEntries)
    if (!e.Take(s, error)) return false;
  return true;
}

void FocusFailedControl(QWidget* widget) {
  if (!widget) return;
  // Bring a tab page that holds the control to the front.
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
    if (stack) {
      if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget())) {
        int i = tabs->indexOf(w);
        if (i >= 0 && tabs->isTabVisible(i)) tabs->setCurrentIndex(i);
      }
    }
  }
  widget->setFocus(Qt::OtherFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->selectAll();
  if (auto* combo = qobject_cast<QComboBox*>(widget); combo && combo->lineEdit()) combo->lineEdit()->selectAll();
}

void ReportTakeError(QWidget* dialog, const TTakeError& error,
                     const std::function<void(const QString&)>& showError) {
  FocusFailedControl(error.Widget);
  if (showError)
    showError(error.Message);
  else
    QMessageBox::critical(dialog, dialog->windowTitle(), error.Message);
}

}  // namespace veltora
