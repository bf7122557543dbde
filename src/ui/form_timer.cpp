/*
 * Builds the modeless auto testing dialog and writes its choice into the settings store. Open
 * refills the radio buttons and the period from the stored AutoTest_Type and AutoTest_Timer before
 * showing. Enable checks the period with ParsePeriod and the AutoTest_Timer rule, writes both
 * values in one update, then calls SetAutoTesting and ClearPlugModes. The owner assigns those two
 * callbacks, and either may be empty. Disable only calls the callbacks and hides.
 */
#include "ui/form_timer.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "config/settings_schema.h"
#include "ui/messages.h"

namespace veltora::ui {

namespace {

QString PeriodTip() {
  // The schema must hold an AutoTest_Timer rule, because the lookup is dereferenced directly.
  return QString::fromStdString("AutoTest_Timer: " + SettingRangeText(*FindSetting("AutoTest_Timer")));
}

}  // namespace

bool ParsePeriod(const QString& text, int* value) {
  bool ok = false;
  int v = 0;
  // Hexadecimal text is read unsigned and then cast, so "$FFFFFFFF" gives -1; toUInt clears ok on
  // an empty rest or any non-hex digit.
  if (text.startsWith('$')) {
    v = int(text.mid(1).toUInt(&ok, 16));
  } else if (text.startsWith("0x", Qt::CaseInsensitive)) {
    v = int(text.mid(2).toUInt(&ok, 16));
  } else if (!text.isEmpty() && !text.front().isSpace() && !text.back().isSpace()) {
    // Decimal text is refused when empty or framed by blanks, which toInt would otherwise skip.
    v = text.toInt(&ok, 10);
  }
  // On failure *value keeps what it held.
  if (ok) *value = v;
  return ok;
}

TFormTimer::TFormTimer(TSettingsStore& settings, QWidget* parent)
    : QDialog(parent), FSettings(settings) {
  setObjectName("FormTimer");
  setWindowTitle("Auto Testing");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(false);

  RadioRepeat = new QRadioButton("Repeat", this);
  RadioRepeat->setObjectName("RadioRepeat");
  RadioPlug = new QRadioButton("Plug in and Test", this);
  RadioPlug->setObjectName("RadioPlug");
  // These defaults only hold until Open, which sets both radios and the edit from the settings.
  RadioPlug->setChecked(true);

  auto* group = new QGroupBox("Repeat", this);
  EditTimer = new QLineEdit("120", group);
  EditTimer->setObjectName("EditTimer");
  EditTimer->setMaximumWidth(70);
  EditTimer->setAlignment(Qt::AlignRight);
  auto* g = new QHBoxLayout(group);
  g->addWidget(new QLabel("Period : ", group));
  g->addWidget(EditTimer);
  g->addWidget(new QLabel("sec(s)", group));
  g->addStretch();

  BtnEnable = new QPushButton("Enable", this);
  BtnEnable->setObjectName("BtnEnable");
  BtnDisable = new QPushButton("Disable", this);
  BtnDisable->setObjectName("BtnDisable");
  BtnCancel = new QPushButton("Cancel", this);
  BtnCancel->setObjectName("BtnCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(BtnEnable);
  buttons->addWidget(BtnDisable);
  buttons->addWidget(BtnCancel);

  auto* radios = new QHBoxLayout;
  radios->addWidget(RadioRepeat);
  radios->addWidget(RadioPlug);
  radios->addStretch();
  auto* top = new QVBoxLayout(this);
  top->addLayout(radios);
  top->addWidget(group);
  top->addStretch();
  top->addLayout(buttons);
  // At least 240 by 169, and larger when the layout's size hint asks for more.
  setFixedSize(std::max(240, sizeHint().width()), std::max(169, sizeHint().height()));

  EditTimer->setEnabled(false);
  // The edit follows the radios only on clicked, which setChecked does not emit, so Open sets the
  // enabled state itself.
  connect(RadioRepeat, &QRadioButton::clicked, EditTimer, [this] { EditTimer->setEnabled(true); });
  connect(RadioPlug, &QRadioButton::clicked, EditTimer, [this] { EditTimer->setEnabled(false); });
  connect(BtnEnable, &QPushButton::clicked, this, &TFormTimer::BtnEnableClick);
  connect(BtnDisable, &QPushButton::clicked, this, &TFormTimer::BtnDisableClick);
  // Cancel hides without touching the settings; the same dialog is shown again next time.
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::hide);
}

void TFormTimer::Open() {
  const auto s = FSettings.Get();
  // Any nonzero type counts as plug in and test, while Enable itself writes only 0 or 1.
  const bool plug = s->AutoTest_Type != 0;
  RadioPlug->setChecked(plug);
  RadioRepeat->setChecked(!plug);
  EditTimer->setEnabled(!plug);
  EditTimer->setText(QString::number(s->AutoTest_Timer));
  // Clears the red background left by a refused entry.
  EditTimer->setStyleSheet(QString());
  EditTimer->setToolTip(PeriodTip());
  show();
  raise();
  activateWindow();
}

void TFormTimer::BtnEnableClick() {
  // The period is checked before anything changes: a rejected entry must not
  // leave auto testing switched on behind the operator's back.
  int period = 0;
  QString refused;
  // The period is checked even in plug mode, where the edit is disabled. "12a" gets the integer
  // error, and a number outside the rule's range gets the range text.
  if (!ParsePeriod(EditTimer->text(), &period)) {
    refused = QString("'%1' is not a valid integer value").arg(EditTimer->text());
  } else if (const TSettingRule& rule = *FindSetting("AutoTest_Timer"); !SettingAccepts(rule, period)) {
    // A period below a second would restart the runs on every tick.
    refused = QString::fromStdString(OutOfRangeText(rule, EditTimer->text().toStdString()));
  }
  if (!refused.isEmpty()) {
    EditTimer->setStyleSheet("background-color: #ffc8c8;");
    EditTimer->setToolTip(refused);
    EditTimer->setFocus();
    EditTimer->selectAll();
    ShowError(this, refused);
    return;
  }
  EditTimer->setStyleSheet(QString());
  EditTimer->setToolTip(PeriodTip());
  // Read before the update, so that a change from plug (1) to repeat (0) can still be seen
  // afterwards.
  const int oldType = FSettings.Get()->AutoTest_Type;
  const int newType = RadioRepeat->isChecked() ? 0 : 1;
  FSettings.Update([&](TestSettings& s) {
    s.AutoTest_Timer = period;
    s.AutoTest_Type = newType;
  });
  if (SetAutoTesting) SetAutoTesting(true);
  // Only a switch from plug to repeat clears the workers' plug modes.
  if (oldType == 1 && newType == 0 && ClearPlugModes) ClearPlugModes();
  hide();
}

void TFormTimer::BtnDisableClick() {
  // Disable changes no settings; it only switches auto testing off and clears every plug mode.
  if (SetAutoTesting) SetAutoTesting(false);
  if (ClearPlugModes) ClearPlugModes();
  hide();
}

}  // namespace veltora::ui
