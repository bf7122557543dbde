/*
 * Binds settings-dialog controls to TestSettings fields and checks typed values against each
 * setting's rule. TTextControl puts a line edit or a combo box behind get, set and edit-watch
 * functions. TFieldTable keeps one fill and one take function per field: Fill copies settings into
 * every control, and Take copies them back in registration order, stopping at the first value that
 * fails to parse or falls out of range. Controls with a rule are checked as the operator types: a
 * refused value turns the control pink and shows the reason as its tool tip. ReportTakeError
 * marks, focuses and reports the control that made Take fail.
 */
#include "ui/dialogs/dialog_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTabWidget>

#include "config/settings_schema.h"
#include "ui/dialogs/value_text.h"

namespace veltora {

TTextControl TTextControl::Of(QLineEdit* edit) {
  return {edit, [edit] { return edit->text(); }, [edit](const QString& t) { edit->setText(t); },
          [edit](std::function<void()> fn) { QObject::connect(edit, &QLineEdit::textEdited, edit, std::move(fn)); }};
}

TTextControl TTextControl::Of(QComboBox* combo) {
  return {combo, [combo] { return combo->currentText(); },
          [combo](const QString& t) {
            // findText gives -1 for text that is not in the list, and -1 clears the selection; an
            // editable combo still shows the text through setEditText.
            int i = combo->findText(t);
            combo->setCurrentIndex(i);
            if (combo->isEditable()) combo->setEditText(t);
          },
          [combo](std::function<void()> fn) {
            // Both a pick from the list and typing into an editable combo's line edit count as
            // edits.
            QObject::connect(combo, &QComboBox::activated, combo, fn);
            if (combo->lineEdit()) QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo, fn);
          }};
}

namespace {

// Dynamic properties on the widget: one flags the pink refused state, and the other keeps the
// range tip to restore when the mark is cleared.
constexpr const char* kRefusedProperty = "veltoraRefused";
constexpr const char* kRangeTipProperty = "veltoraRangeTip";
const QString kRefusedStyle = QStringLiteral("background-color: #ffc8c8;");

// Checks what the operator types against the setting's range as he types,
// and tells the range in the control's tool tip. check gives the message OK
// would show, or an empty one when OK would take the text.
void WatchRange(const TTextControl& c, const TSettingRule* rule, std::function<QString(const QString&)> check) {
  // Without a rule or an edit hook, nothing is watched and the tool tip is left as it is.
  if (!rule || !c.OnEdited) return;
  const QString tip = QString::fromStdString(std::string(rule->Key) + ": " + SettingRangeText(*rule));
  c.Widget->setToolTip(tip);
  c.Widget->setProperty(kRangeTipProperty, tip);
  QWidget* widget = c.Widget;
  auto get = c.Get;
  // The whole text is checked again on every edit, so an edit that makes the value valid clears
  // the mark at once.
  c.OnEdited([widget, get, check] {
    const QString why = check(get());
    if (why.isEmpty())
      ClearRefused(widget);
    else
      MarkRefused(widget, why);
  });
}

QString IntCheck(const QString& text, const TSettingRule* rule) {
  std::int32_t v = 0;
  TTakeError e;
  // The widget is null because only the message is needed here, not a control to focus.
  if (!TakeIntSetting(text, nullptr, rule->Key, &v, e)) return e.Message;
  return {};
}

QString FloatCheck(const QString& text, const TSettingRule* rule) {
  float v = 0;
  TTakeError e;
  if (!TakeFloat(text, nullptr, &v, e)) return e.Message;
  // The range is checked separately because TakeFloat knows no rule.
  if (!SettingAccepts(*rule, v)) return QString::fromStdString(OutOfRangeText(*rule, text.toStdString()));
  return {};
}

// A float field's check: the number must convert and lie in the setting's range.
bool TakeFloatSetting(const QString& text, QWidget* widget, const TSettingRule* rule, float* out, TTakeError& e) {
  if (!TakeFloat(text, widget, out, e)) return false;
  // A null rule means there is no range to check, so any float that parses is accepted.
  if (rule && !SettingAccepts(*rule, *out)) {
    e = {widget, QString::fromStdString(OutOfRangeText(*rule, text.toStdString()))};
    return false;
  }
  return true;
}

}  // namespace

void MarkRefused(QWidget* widget, const QString& why) {
  if (!widget) return;
  widget->setProperty(kRefusedProperty, true);
  widget->setStyleSheet(kRefusedStyle);
  widget->setToolTip(why);
}

void ClearRefused(QWidget* widget) {
  // Only marked widgets are touched, so the style sheet of an unmarked widget stays as it is.
  if (!widget || !IsMarkedRefused(widget)) return;
  widget->setProperty(kRefusedProperty, false);
  widget->setStyleSheet(QString());
  // Puts the range tip back; a widget that was never watched has no stored tip and gets an empty
  // one.
  widget->setToolTip(widget->property(kRangeTipProperty).toString());
}

bool IsMarkedRefused(const QWidget* widget) { return widget && widget->property(kRefusedProperty).toBool(); }

void ClearRefusedIn(QWidget* dialog) {
  for (QWidget* w : dialog->findChildren<QWidget*>()) ClearRefused(w);
}

bool TakeIntSetting(const QString& text, QWidget* widget, const char* key, std::int32_t* out, TTakeError& error) {
  if (!TakeInt(text, widget, out, error)) return false;
  // A key without a rule accepts any integer that parses.
  const TSettingRule* rule = FindSetting(key);
  if (rule && !SettingAccepts(*rule, *out)) {
    error = {widget, QString::fromStdString(OutOfRangeText(*rule, text.toStdString()))};
    return false;
  }
  return true;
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
  // Text fields never refuse a value; the setting is overwritten only when Changed() is true.
  FEntries.push_back({[t, field](const TestSettings& s) { t.Set(QString::fromStdString(s.*field)); },
                      [t, field](TestSettings& s, TTakeError&) {
                        if (t.Changed()) s.*field = t.Current().toStdString();
                        return true;
                      }});
}

void TFieldTable::Int(TTextControl c, std::int32_t TestSettings::*field) {
  const TSettingRule* rule = FindSetting(field);
  WatchRange(c, rule, [rule](const QString& text) { return IntCheck(text, rule); });
  TFilledText t(std::move(c));
  FEntries.push_back({[t, field](const TestSettings& s) { t.Set(QString::number(s.*field)); },
                      [t, field, rule](TestSettings& s, TTakeError& e) {
                        std::int32_t v = 0;
                        // With a rule, the value must also lie in range; without one, any parsed
                        // integer passes. Parsing comes before the Changed() test, so an unedited
                        // field that holds a bad value is refused too.
                        if (rule ? !TakeIntSetting(t.Current(), t.Widget(), rule->Key, &v, e)
                                 : !TakeInt(t.Current(), t.Widget(), &v, e))
                          return false;
                        if (t.Changed()) s.*field = v;
                        return true;
                      }});
}

void TFieldTable::Fixed(TTextControl c, float TestSettings::*field, int decimals) {
  const TSettingRule* rule = FindSetting(field);
  WatchRange(c, rule, [rule](const QString& text) { return FloatCheck(text, rule); });
  TFilledText t(std::move(c));
  FEntries.push_back(
      {[t, field, decimals](const TestSettings& s) { t.Set(QString::fromStdString(FormatFixed(s.*field, decimals))); },
       [t, field, rule](TestSettings& s, TTakeError& e) {
         float v = 0;
         // As for integers: the value is parsed and range-checked even when unchanged, and written
         // only when changed.
         if (!TakeFloatSetting(t.Current(), t.Widget(), rule, &v, e)) return false;
         if (t.Changed()) s.*field = v;
         return true;
       }});
}

void TFieldTable::General(TTextControl c, float TestSettings::*field) {
  const TSettingRule* rule = FindSetting(field);
  WatchRange(c, rule, [rule](const QString& text) { return FloatCheck(text, rule); });
  TFilledText t(std::move(c));
  FEntries.push_back(
      {[t, field](const TestSettings& s) { t.Set(QString::fromStdString(FormatGeneralFloat(s.*field))); },
       [t, field, rule](TestSettings& s, TTakeError& e) {
         float v = 0;
         if (!TakeFloatSetting(t.Current(), t.Widget(), rule, &v, e)) return false;
         if (t.Changed()) s.*field = v;
         return true;
       }});
}

// Checkbox state is always written back, whether or not it changed.
void TFieldTable::Check(QCheckBox* box, bool TestSettings::*field) {
  FEntries.push_back({[box, field](const TestSettings& s) { box->setChecked(s.*field); },
                      [box, field](TestSettings& s, TTakeError&) {
                        s.*field = box->isChecked();
                        return true;
                      }});
}

// For fields whose fill and take need their own logic; the table only sequences them.
void TFieldTable::Custom(FillFn fill, TakeFn take) { FEntries.push_back({std::move(fill), std::move(take)}); }

// Adds only the live range check, with the integer test; it registers no fill or take.
void TFieldTable::WatchSetting(TTextControl c, const char* key) {
  const TSettingRule* rule = FindSetting(key);
  WatchRange(c, rule, [rule](const QString& text) { return IntCheck(text, rule); });
}

void TFieldTable::Fill(const TestSettings& s) const {
  for (const TEntry& e : FEntries) e.Fill(s);
}

// Take stops at the first failing entry, and the entries before it have already written into s.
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
  // Selecting the text lets the operator retype the refused value straight away.
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->selectAll();
  if (auto* combo = qobject_cast<QComboBox*>(widget); combo && combo->lineEdit()) combo->lineEdit()->selectAll();
}

void ReportTakeError(QWidget* dialog, const TTakeError& error,
                     const std::function<void(const QString&)>& showError) {
  MarkRefused(error.Widget, error.Message);
  FocusFailedControl(error.Widget);
  // A showError given by the caller replaces the critical message box, which would be titled with
  // the dialog's title.
  if (showError)
    showError(error.Message);
  else
    QMessageBox::critical(dialog, dialog->windowTitle(), error.Message);
}

}  // namespace veltora
