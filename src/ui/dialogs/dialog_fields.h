// The value controls of a settings dialog bound to fields of TestSettings:
// how each is filled and taken, kept as an ordered table so that filling and
// taking run in the documented order.
//
// A control whose text is still the one it was filled with keeps the
// setting's current value on "OK": the shown form may be rounded (a phase
// ratio of 0.855 shows as 0.86), and a worker may have advanced a counter
// since the dialog was filled. The text is still checked, so an invalid
// text stops "OK" whether or not the operator touched it.
//
// Thread-safety: window thread only.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/test_settings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

namespace veltora {

// Where and why taking stopped.
struct TTakeError {
  QWidget* Widget = nullptr;
  QString Message;
};

// Reads and writes the text of a line edit or an editable combo box.
struct TTextControl {
  QWidget* Widget = nullptr;
  std::function<QString()> Get;
  std::function<void(const QString&)> Set;
  // Calls fn after every edit the operator makes (not after Set).
  std::function<void(std::function<void()> fn)> OnEdited;
  static TTextControl Of(QLineEdit* edit);
  static TTextControl Of(QComboBox* combo);
};

class TFieldTable {
 public:
  using FillFn = std::function<void(const TestSettings&)>;
  // False stops taking; error says where and why.
  using TakeFn = std::function<bool(TestSettings&, TTakeError&)>;

  void Text(TTextControl c, std::string TestSettings::*field);
  void Int(TTextControl c, std::int32_t TestSettings::*field);
  void Fixed(TTextControl c, float TestSettings::*field, int decimals);
  void General(TTextControl c, float TestSettings::*field);
  void Check(QCheckBox* box, bool TestSettings::*field);
  void Custom(FillFn fill, TakeFn take);
  // Live range check and tool tip of a custom entry's control bound to key.
  void WatchSetting(TTextControl c, const char* key);

  void Fill(const TestSettings& s) const;
  // Takes every entry in order into s; stops at the first error.
  bool Take(TestSettings& s, TTakeError& error) const;

 private:
  struct TEntry {
    FillFn Fill;
    TakeFn Take;
  };
  std::vector<TEntry> FEntries;
};

// Remembers the text a control was filled with.
class TFilledText {
 public:
  explicit TFilledText(TTextControl c) : FControl(std::move(c)), FText(std::make_shared<QString>()) {}
  void Set(const QString& text) const {
    FControl.Set(text);
    *FText = FControl.Get();
  }
  QString Current() const { return FControl.Get(); }
  bool Changed() const { return FControl.Get() != *FText; }
  QWidget* Widget() const { return FControl.Widget; }

 private:
  TTextControl FControl;
  std::shared_ptr<QString> FText;
};

// Parses text as an integer; on failure fills error with the integer message.
bool TakeInt(const QString& text, QWidget* widget, std::int32_t* out, TTakeError& error);
bool TakeFloat(const QString& text, QWidget* widget, float* out, TTakeError& error);
// The same, and the value must be one the settings table accepts for key
// (config/settings_schema.h); otherwise error says which range it takes.
bool TakeIntSetting(const QString& text, QWidget* widget, const char* key, std::int32_t* out, TTakeError& error);

// A control whose value "OK" refuses is marked (a red background, the reason
// as its tool tip) until it is edited into an acceptable value or the dialog
// is filled again. Controls bound to a setting with a range are checked as
// the operator types, and show the range as their tool tip.
void MarkRefused(QWidget* widget, const QString& why);
void ClearRefused(QWidget* widget);
bool IsMarkedRefused(const QWidget* widget);
// Clears the marks of every control of a dialog (when it is filled again).
void ClearRefusedIn(QWidget* dialog);

// Puts the focus on the control that stopped "OK", switching to its tab page.
void FocusFailedControl(QWidget* widget);

// What both dialogs do when "OK" stops: focus the control, then show the
// message through showError (tests) or a message box over dialog.
void ReportTakeError(QWidget* dialog, const TTakeError& error,
                     const std::function<void(const QString&)>& showError);

}  // namespace veltora
