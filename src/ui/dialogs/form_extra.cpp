/*
 * Builds and runs the modeless "GPS Extra Test" dialog: one tab per optional test item, each with
 * an enable box and its limits, bound to TestSettings fields through three TFieldTable tables. The
 * constructor builds the widgets, then binds the fields, then sets the item boxes from the
 * settings, then hides the tabs the station does not offer. Open() fills and shows the dialog.
 * Take() writes the item bits, the general values, the checked serial-number infix and the GIO
 * values in one settings update, then loads the custom ROM and takes its values in a second
 * update. A failure stops at that step, and values taken before it stay in the settings.
 */
#include "ui/dialogs/form_extra.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/dialogs/form_layout.h"
#include "ui/dialogs/value_text.h"
#include "config/settings_io.h"
#include "station/station_context.h"

namespace veltora {
namespace {

// Goes through ItemMask so that its | and & ~ operators apply, then stores the result back as an
// int32. A set bit stays set when on is true, and a clear bit stays clear when on is false.
void SetBit(std::int32_t& mask, ItemMask bit, bool on) {
  auto m = static_cast<ItemMask>(mask);
  m = on ? (m | bit) : (m & ~bit);
  mask = static_cast<std::int32_t>(m);
}

// Two uppercase, zero-padded hex digits of the low byte only: 10 gives "0A", and 0x1AB gives "AB".
QString Hex2(unsigned v) { return QStringLiteral("%1").arg(v & 0xFF, 2, 16, QLatin1Char('0')).toUpper(); }

// Six two-digit boxes holding a 48-bit address, most significant first. Each
// box is read as "0x" + text; the address changes only as a whole, and only
// when a box was edited (a worker may have advanced it meanwhile).
void BindMac(TFieldTable& table, const std::array<QLineEdit*, 6>& edits, std::uint64_t TestSettings::*field) {
  // Both lambdas capture their own copy of this vector. The copies share each box's remembered
  // text through TFilledText's shared pointer, so the text stored by fill is the one take compares
  // against.
  std::vector<TFilledText> boxes;
  for (QLineEdit* e : edits) boxes.emplace_back(TTextControl::Of(e));
  table.Custom(
      [boxes, field](const TestSettings& s) {
        // Box i gets the byte at bit offset 8*(5-i), so box 0 holds bits 40..47 and box 5 holds
        // bits 0..7. For example, 0x001122334455 fills "00","11","22","33","44","55".
        for (int i = 0; i < 6; ++i) boxes[i].Set(Hex2(static_cast<unsigned>((s.*field >> (8 * (5 - i))) & 0xFF)));
      },
      [boxes, field](TestSettings& s, TTakeError& e) {
        std::uint64_t mac = 0;
        bool changed = false;
        for (int i = 0; i < 6; ++i) {
          std::int32_t v = 0;
          // Every box is parsed, edited or not, so an invalid box stops "OK". On failure the error
          // names that box and the field is left untouched.
          if (!TakeInt(QStringLiteral("0x") + boxes[i].Current(), boxes[i].Widget(), &v, e)) return false;
          // Each byte is shifted in after the earlier ones, so six boxes rebuild the 48-bit value
          // with the first box as the most significant byte.
          mac = (mac << 8) | (static_cast<std::uint32_t>(v) & 0xFF);
          changed = changed || boxes[i].Changed();
        }
        // When no box was edited, the field keeps its current value, even if that value differs
        // from what was shown.
        if (changed) s.*field = mac;
        return true;
      });
}

}  // namespace

// FAvailable is fixed here, either to the given set or to Offered_Items as read at this moment.
TFormExtra::TFormExtra(TStationContext& ctx, std::optional<ItemMask> available, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FCtx(ctx),
      FAvailable(available.value_or(ctx.Settings.Get()->Offered_Items)) {
  setObjectName(QStringLiteral("FormExtra"));
  setWindowTitle(QStringLiteral("GPS Extra Test"));
  setModal(false);
  // BuildFields binds controls that BuildControls creates, and SyncItemBoxes walks FTabs, which
  // BuildControls fills, so this order is required.
  BuildControls();
  BuildFields();
  SyncItemBoxes();
  // Auto_Serial starts as Auto_Burn says, opened or not: a station set to
  // allocate serial numbers does so from its first unit.
  Auto_Serial->setChecked(ctx.Settings.Get()->Auto_Burn);
  // Qt emits toggled only when the state changes, so an Auto_Burn of false would leave the box
  // unchanged and fire no signal. The explicit store makes the atomic match in every case.
  FCtx.AutoSerial = Auto_Serial->isChecked();
  // The baudrate label and combo are hidden here, and Fill hides them again each time.
  LabelCusBaudrate->hide();
  CmbCusBaudrate->hide();
  // Hides the tabs of items that are not offered and unchecks their boxes.
  ApplyTabVisibility();
}

void TFormExtra::BuildControls() {
  auto* root = new QVBoxLayout(this);
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  PageControl->setUsesScrollButtons(false);  // every offered tab in sight
  root->addWidget(PageControl);

  // Builds one tab page: the enable box on top, then a grid for the rows, then a stretch. It
  // appends a TTab in the same order as addTab, so index i of FTabs is tab i of PageControl, which
  // ApplyTabVisibility and Open rely on.
  auto page = [this](const QString& title, ItemMask bit, QCheckBox* box) {
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("Tab_") + title);
    auto* v = new QVBoxLayout(w);
    box->setParent(w);
    v->addWidget(box);
    auto* grid = new QGridLayout;
    // Only column 3 takes the extra width, so the label, field and unit columns keep their natural
    // sizes.
    grid->setColumnStretch(3, 1);
    v->addLayout(grid);
    v->addStretch(1);
    PageControl->addTab(w, title);
    FTabs.push_back({w, bit, box});
    return grid;
  };
  auto timeoutAndCode = [](QGridLayout* g, QLineEdit* timeout, QLineEdit* code) {
    AddRow(g, QStringLiteral("Time Out (sec)"), timeout);
    AddRow(g, QStringLiteral("Fail Code"), code);
  };

  ChkChannel = NamedCheck("ChkChannel", QStringLiteral("Test Enable"), this);
  EditTimeout_Channel = NamedEdit("EditTimeout_Channel", this, 80);
  EditFailCode_Channel = NamedEdit("EditFailCode_Channel", this, 120);
  {
    QGridLayout* g = page(QStringLiteral("Channel"), itChannel, ChkChannel);
    timeoutAndCode(g, EditTimeout_Channel, EditFailCode_Channel);
    // Each note line goes in a new row and spans the four grid columns.
    g->addWidget(new QLabel(QStringLiteral("If want Enable the item, please make sure ")), g->rowCount(), 0, 1, 4);
    g->addWidget(new QLabel(QStringLiteral("ACQ test item is Enabled.")), g->rowCount(), 0, 1, 4);
  }

  ChkHTTFF = NamedCheck("ChkHTTFF", QStringLiteral("Test Enable"), this);
  EditHotStart = NamedEdit("EditHotStart", this, 80);
  EditFailCode_HTTFF = NamedEdit("EditFailCode_HTTFF", this, 120);
  {
    QGridLayout* g = page(QStringLiteral("HTTFF"), itHotStart, ChkHTTFF);
    AddRow(g, QStringLiteral("Hot Start TTFF"), EditHotStart, QStringLiteral("sec(s)"));
    AddRow(g, QStringLiteral("Fail Code"), EditFailCode_HTTFF);
  }

  ChkSerial = NamedCheck("ChkSerial", QStringLiteral("Test Enable"), this);
  EditFlashID = NamedEdit("EditFlashID", this, 120);
  EditTimeout_Serial = NamedEdit("EditTimeout_Serial", this, 80);
  EditFailCode_Serial = NamedEdit("EditFailCode_Serial", this, 120);
  {
    QGridLayout* g = page(QStringLiteral("Serial Flash"), itSerialFlash, ChkSerial);
    AddRow(g, QStringLiteral("Serial Flash ID (9F)"), EditFlashID);
    timeoutAndCode(g, EditTimeout_Serial, EditFailCode_Serial);
  }

  ChkBT = NamedCheck("ChkBT", QStringLiteral("Test Enable"), this);
  // Builds one row of six two-character edits, each 32 pixels wide, in a margin-free layout,
  // followed by a stretch.
  auto macRow = [this](const char* prefix, std::array<QLineEdit*, 6>& edits) {
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 6; ++i) {
      // Object names are the prefix plus a 1-based index; the prefix "EditMacE" with i=0 gives
      // "EditMacE1".
      edits[i] = NamedEdit(QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i + 1).toLatin1().constData(), row, 32);
      edits[i]->setMaxLength(2);
      h->addWidget(edits[i]);
    }
    h->addStretch(1);
    return row;
  };
  QWidget* macS = macRow("EditMac", EditMac);
  QWidget* macE = macRow("EditMacE", EditMacE);
  EditTimeout_BT = NamedEdit("EditTimeout_BT", this, 80);
  EditFailCode_BT = NamedEdit("EditFailCode_BT", this, 120);
  {
    QGridLayout* g = page(QStringLiteral("Bluetooth"), itBTMac, ChkBT);
    AddRow(g, QStringLiteral("Mac(S)"), macS);
    AddRow(g, QStringLiteral("Mac(E)"), macE);
    timeoutAndCode(g, EditTimeout_BT, EditFailCode_BT);
  }

  ChkTestingTime = NamedCheck("ChkTestingTime", QStringLiteral("Test Enable"), this);
  EditTimeout_TestingTime = NamedEdit("EditTimeout_TestingTime", this, 80);
  EditFailCode_TestingTime = NamedEdit("EditFailCode_TestingTime", this, 120);
  timeoutAndCode(page(QStringLiteral("Testing Time"), itTestingTime, ChkTestingTime), EditTimeout_TestingTime,
                 EditFailCode_TestingTime);

  ChkSerialNo = NamedCheck("ChkSerialNo", QStringLiteral("Test Enable"), this);
  EditPrefix_SerialNo = NamedEdit("EditPrefix_SerialNo", this, 120);
  EditInfix_SerialNo = NamedEdit("EditInfix_SerialNo", this, 120);
  EditPostfix_SerialNo = NamedEdit("EditPostfix_SerialNo", this, 120);
  ChkHex = NamedCheck("ChkHex", QStringLiteral("Hex Format"), this);
  Auto_Serial = NamedCheck("Auto_Serial", QStringLiteral("Auto"), this);
  EditTimeout_SerialNo = NamedEdit("EditTimeout_SerialNo", this, 80);
  EditFailCode_SerialNo = NamedEdit("EditFailCode_SerialNo", this, 120);
  {
    QGridLayout* g = page(QStringLiteral("SerialNo"), itSerialNo, ChkSerialNo);
    AddRow(g, QStringLiteral("Prefix"), EditPrefix_SerialNo);
    AddRow(g, QStringLiteral("Infix"), EditInfix_SerialNo);
    AddRow(g, QStringLiteral("Posfix"), EditPostfix_SerialNo);
    // The hex format box and the auto box share one row, in columns 1 and 2.
    int row = g->rowCount();
    g->addWidget(ChkHex, row, 1);
    g->addWidget(Auto_Serial, row, 2);
    timeoutAndCode(g, EditTimeout_SerialNo, EditFailCode_SerialNo);
  }

  ChkLogger = NamedCheck("ChkLogger", QStringLiteral("Test Enable"), this);
  EditTimeout_Logger = NamedEdit("EditTimeout_Logger", this, 80);
  EditFailCode_Logger = NamedEdit("EditFailCode_Logger", this, 120);
  timeoutAndCode(page(QStringLiteral("Logger"), itLogger, ChkLogger), EditTimeout_Logger, EditFailCode_Logger);

  ChkGIO = NamedCheck("ChkGIO", QStringLiteral("Test Enable"), this);
  EditRegIO = NamedEdit("EditRegIO", this, 120);
  // Eight characters are the eight hex digits that the GIO fill writes for the register.
  EditRegIO->setMaxLength(8);
  EditTimeout_GIO = NamedEdit("EditTimeout_GIO", this, 80);
  EditFailCode_GIO = NamedEdit("EditFailCode_GIO", this, 120);
  {
    QGridLayout* g = page(QStringLiteral("GIO"), itGIO, ChkGIO);
    AddRow(g, QStringLiteral("GIO Reg_IO (Hex)"), EditRegIO, QStringLiteral("(LSB is GIO 0)"));
    timeoutAndCode(g, EditTimeout_GIO, EditFailCode_GIO);
  }

  ChkDLEnable = NamedCheck("ChkDLEnable", QStringLiteral("Download Enable"), this);
  EditCusROMPath = NamedEdit("EditCusROMPath", this);
  EditCusROMPath->setMinimumWidth(240);
  BtnPath = new QPushButton(QStringLiteral("..."), this);
  BtnPath->setObjectName(QStringLiteral("BtnPath"));
  BtnPath->setFixedWidth(32);
  LabelCusBaudrate = new QLabel(QStringLiteral("Baudrate"), this);
  LabelCusBaudrate->setObjectName(QStringLiteral("LabelCusBaudrate"));
  CmbCusBaudrate = new QComboBox(this);
  CmbCusBaudrate->setObjectName(QStringLiteral("CmbCusBaudrate"));
  CmbCusBaudrate->setEditable(true);  // any stored rate survives a round trip
  // Text the operator types is used as the value but is not added to the list.
  CmbCusBaudrate->setInsertPolicy(QComboBox::NoInsert);
  for (const char* rate : {"4800", "9600", "14400", "19200", "38400", "57600", "115200"})
    CmbCusBaudrate->addItem(QString::fromLatin1(rate));
  EditFailCode_CusROM = NamedEdit("EditFailCode_CusROM", this, 120);
  {
    QGridLayout* g = page(QStringLiteral("Custom_ROM"), itCusROM, ChkDLEnable);
    // The path row is laid out by hand so the path can span columns 1 to 3, with the browse button
    // in column 4.
    int row = g->rowCount();
    g->addWidget(new QLabel(QStringLiteral("ROM")), row, 0);
    g->addWidget(EditCusROMPath, row, 1, 1, 3);
    g->addWidget(BtnPath, row, 4);
    row = g->rowCount();
    g->addWidget(LabelCusBaudrate, row, 0);
    g->addWidget(CmbCusBaudrate, row, 1);
    AddRow(g, QStringLiteral("Fail Code"), EditFailCode_CusROM);
  }

  ChkDeviceNM = NamedCheck("ChkDeviceNM", QStringLiteral("Test Enable"), this);
  Edit_DeviceName = NamedEdit("Edit_DeviceName", this, 200);
  EditTimeout_DeviceNM = NamedEdit("EditTimeout_DeviceNM", this, 80);
  EditFailCode_DeviceNM = NamedEdit("EditFailCode_DeviceNM", this, 120);
  {
    QGridLayout* g = page(QStringLiteral("Device_Name"), itDeviceName, ChkDeviceNM);
    AddRow(g, QStringLiteral("Device Name"), Edit_DeviceName);
    timeoutAndCode(g, EditTimeout_DeviceNM, EditFailCode_DeviceNM);
  }

  ChkXTAL = NamedCheck("ChkXTAL", QStringLiteral("Test Enable"), this);
  EditTimeout_XTAL = NamedEdit("EditTimeout_XTAL", this, 80);
  EditFailCode_XTAL = NamedEdit("EditFailCode_XTAL", this, 120);
  timeoutAndCode(page(QStringLiteral("XTAL"), itXTAL, ChkXTAL), EditTimeout_XTAL, EditFailCode_XTAL);

  ChkRTC = NamedCheck("ChkRTC", QStringLiteral("Test Enable(Only for KX7130)"), this);
  EditTimeout_RTC = NamedEdit("EditTimeout_RTC", this, 80);
  EditFailCode_RTC = NamedEdit("EditFailCode_RTC", this, 120);
  timeoutAndCode(page(QStringLiteral("RTC"), itRTC, ChkRTC), EditTimeout_RTC, EditFailCode_RTC);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  BtnOK = new QPushButton(QStringLiteral("OK"), this);
  BtnOK->setObjectName(QStringLiteral("BtnOK"));
  BtnOK->setDefault(true);
  BtnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  buttons->addWidget(BtnOK);
  buttons->addWidget(BtnCancel);
  root->addLayout(buttons);

  // Click rules and the boxes the engine reads live.
  connect(ChkDeviceNM, &QCheckBox::toggled, this, [this](bool on) {
    if (on) ChkBT->setChecked(true);  // the device name needs the BT MAC item
  });
  // Together with the rule above, a checked device-name box keeps the BT box checked. The rules
  // also run during FillItemBoxes, where ChkBT is set before ChkDeviceNM, so a stored device-name
  // bit without the BT bit ends with both boxes checked.
  connect(ChkBT, &QCheckBox::toggled, this, [this](bool on) {
    if (!on) ChkDeviceNM->setChecked(false);
  });
  // These three lambdas copy each change into the station context's atomics.
  connect(ChkChannel, &QCheckBox::toggled, this, [this](bool on) { FCtx.ChkChannel.store(on); });
  connect(ChkDLEnable, &QCheckBox::toggled, this, [this](bool on) { FCtx.ChkDLEnable.store(on); });
  connect(Auto_Serial, &QCheckBox::toggled, this, [this](bool on) { FCtx.AutoSerial.store(on); });
  connect(BtnOK, &QPushButton::clicked, this, &TFormExtra::OnOk);
  // Cancel hides the dialog without taking anything; the edits stay in the controls until the next
  // Fill overwrites them.
  connect(BtnCancel, &QPushButton::clicked, this, &TFormExtra::hide);
  connect(BtnPath, &QPushButton::clicked, this, &TFormExtra::OnBrowse);

  // Until the basic dialog's acquisition box says otherwise.
  ChkChannel->setEnabled(false);
}

// The order of registration is the order of taking. FValues.Take stops at the first bad entry, and
// the entries before it are already written.
void TFormExtra::BuildFields() {
  using T = TTextControl;
  TFieldTable& v = FValues;
  v.Int(T::Of(EditTimeout_Channel), &TestSettings::Channel_Timeout);
  v.Text(T::Of(EditFailCode_Channel), &TestSettings::Channel_FailCode);
  v.Int(T::Of(EditHotStart), &TestSettings::HotStart_Timeout);
  v.Text(T::Of(EditFailCode_HTTFF), &TestSettings::HotStart_FailCode);
  v.Text(T::Of(EditFlashID), &TestSettings::Serial_FlashID);
  v.Int(T::Of(EditTimeout_Serial), &TestSettings::Serial_Timeout);
  v.Text(T::Of(EditFailCode_Serial), &TestSettings::Serial_FailCode);
  BindMac(v, EditMac, &TestSettings::MacCounter);
  v.Int(T::Of(EditTimeout_BT), &TestSettings::BT_Timeout);
  v.Text(T::Of(EditFailCode_BT), &TestSettings::BT_FailCode);
  BindMac(v, EditMacE, &TestSettings::MacRangeEnd);
  v.Int(T::Of(EditTimeout_TestingTime), &TestSettings::TestingTime_Timeout);
  v.Text(T::Of(EditFailCode_TestingTime), &TestSettings::TestingTime_FailCode);
  v.Int(T::Of(EditTimeout_Logger), &TestSettings::Logger_Timeout);
  v.Text(T::Of(EditFailCode_Logger), &TestSettings::Logger_FailCode);
  v.Text(T::Of(EditPrefix_SerialNo), &TestSettings::SerialNo_Prefix);
  v.Text(T::Of(EditInfix_SerialNo), &TestSettings::SerialNo_Infix);
  v.Text(T::Of(EditPostfix_SerialNo), &TestSettings::SerialNo_Postfix);
  v.Check(ChkHex, &TestSettings::SerialNo_Hex);
  v.Check(Auto_Serial, &TestSettings::Auto_Burn);
  v.Int(T::Of(EditTimeout_SerialNo), &TestSettings::SerialNo_Timeout);
  v.Text(T::Of(EditFailCode_SerialNo), &TestSettings::SerialNo_FailCode);
  v.Text(T::Of(Edit_DeviceName), &TestSettings::DeviceName);
  v.Int(T::Of(EditTimeout_DeviceNM), &TestSettings::DeviceName_Timeout);
  v.Text(T::Of(EditFailCode_DeviceNM), &TestSettings::DeviceName_FailCode);
  v.Int(T::Of(EditTimeout_XTAL), &TestSettings::XTAL_Timeout);
  v.Text(T::Of(EditFailCode_XTAL), &TestSettings::XTAL_FailCode);
  v.Int(T::Of(EditTimeout_RTC), &TestSettings::RTC_Timeout);
  v.Text(T::Of(EditFailCode_RTC), &TestSettings::RTC_FailCode);

  // Captured by value in both lambdas; the copies share the remembered text, so Changed compares
  // against what fill showed.
  TFilledText gio(T::Of(EditRegIO));
  FGioValues.Custom(
      [gio](const TestSettings& s) { gio.Set(QStringLiteral("%1").arg(s.GIO_List, 8, 16, QLatin1Char('0')).toUpper()); },
      [gio](TestSettings& s, TTakeError& e) {
        std::int32_t value = 0;
        // The register text is parsed as hex through the "0x" prefix; a bad text stops taking
        // before GIO_List is touched.
        if (!TakeInt(QStringLiteral("0x") + gio.Current(), gio.Widget(), &value, e)) return false;
        // Only an edited register replaces GIO_List. The parsed int32 is stored as the unsigned
        // register value.
        if (gio.Changed()) s.GIO_List = static_cast<std::uint32_t>(value);
        return true;
      });
  FGioValues.Int(T::Of(EditTimeout_GIO), &TestSettings::GIO_Timeout);
  FGioValues.Text(T::Of(EditFailCode_GIO), &TestSettings::GIO_FailCode);

  // The path is always taken as shown, so that the stored path is the one
  // just handed to the library.
  FCusRomValues.Custom([this](const TestSettings& s) { EditCusROMPath->setText(QString::fromStdString(s.CusROM_Path)); },
                       [this](TestSettings& s, TTakeError&) {
                         s.CusROM_Path = EditCusROMPath->text().toStdString();
                         return true;
                       });
  // The baudrate is read as an integer from the combo's current text, so a typed rate that is not
  // in the list is accepted as well.
  FCusRomValues.Int(T::Of(CmbCusBaudrate), &TestSettings::CusROM_Baudrate);
  FCusRomValues.Text(T::Of(EditFailCode_CusROM), &TestSettings::CusROM_FailCode);
}

// The channel box can be used only when the acquisition bit is set; otherwise it is unchecked and
// disabled. With withEffects set, a stored channel bit also clears the signal-curves setting.
void TFormExtra::FillItemBoxes(const TestSettings& s, bool withEffects) {
  const auto m = static_cast<ItemMask>(s.Enable_Test);
  if (m & itAcquisition) {
    ChkChannel->setEnabled(true);
    ChkChannel->setChecked(m & itChannel);
    if ((m & itChannel) && withEffects) ClearSignalCurves();
  } else {
    ChkChannel->setChecked(false);
    ChkChannel->setEnabled(false);
  }
  const std::pair<QCheckBox*, ItemMask> boxes[] = {
      {ChkHTTFF, itHotStart}, {ChkSerial, itSerialFlash}, {ChkBT, itBTMac},     {ChkTestingTime, itTestingTime},
      {ChkLogger, itLogger},  {ChkDeviceNM, itDeviceName}, {ChkSerialNo, itSerialNo}, {ChkGIO, itGIO},
      {ChkDLEnable, itCusROM}, {ChkXTAL, itXTAL},          {ChkRTC, itRTC}};
  // These setChecked calls fire the toggled connections, so the BT and device-name rules and the
  // atomic mirrors run here too.
  for (const auto& [box, bit] : boxes) box->setChecked(m & bit);
  // An item the station does not offer can never be chosen here.
  for (const TTab& t : FTabs)
    if (!(FAvailable & t.Bit)) t.Box->setChecked(false);
}

// Passes false, so syncing never updates the settings or calls SignalCurvesCleared.
void TFormExtra::SyncItemBoxes() { FillItemBoxes(*FCtx.Settings.Get(), false); }

// Uses the shared index of FTabs and PageControl. An unchecked box of a hidden tab makes Take
// clear that item's bit.
void TFormExtra::ApplyTabVisibility() {
  for (int i = 0; i < static_cast<int>(FTabs.size()); ++i) {
    const bool offered = FAvailable & FTabs[i].Bit;
    PageControl->setTabVisible(i, offered);
    if (!offered) FTabs[i].Box->setChecked(false);
  }
}

// The settings are updated first, then the live flag, then the hook, so the hook sees everything
// already cleared.
void TFormExtra::ClearSignalCurves() {
  FCtx.Settings.Update([](TestSettings& s) {
    SetBit(s.Enable_Test, itSignalCurves, false);
    s.DopplerEnable = 0;
  });
  FCtx.SignalCurves.store(false);
  if (SignalCurvesCleared) SignalCurvesCleared();
}

// Refusal marks from an earlier "OK" are removed before refilling, so a refilled control does not
// stay red.
void TFormExtra::Fill() {
  ClearRefusedIn(this);
  FillItemBoxes(*FCtx.Settings.Get(), true);
  const auto s = FCtx.Settings.Get();  // after step 1 may have changed it
  FValues.Fill(*s);
  FGioValues.Fill(*s);
  FCusRomValues.Fill(*s);
  // FillItemBoxes can re-check boxes of tabs that are not offered, so visibility is applied last
  // to uncheck them again.
  LabelCusBaudrate->hide();
  CmbCusBaudrate->hide();
  ApplyTabVisibility();
}

void TFormExtra::Open() {
  Fill();
  show();
  // Only the first opening picks a tab; later openings keep the tab the operator left.
  if (!FShownOnce) {
    FShownOnce = true;
    // Searches from the end and selects the last visible tab. If no tab is visible, the current
    // index is left as it is.
    for (int i = PageControl->count() - 1; i >= 0; --i)
      if (PageControl->isTabVisible(i)) {
        PageControl->setCurrentIndex(i);
        break;
      }
  }
  raise();
  activateWindow();
}

bool TFormExtra::Take() {
  TTakeError error;
  bool ok = true;
  // Read once, outside the update, because the same value decides both the settings change and the
  // live flag and hook after the update.
  const bool channel = ChkChannel->isChecked();
  FCtx.Settings.Update([&](TestSettings& s) {
    SetBit(s.Enable_Test, itChannel, channel);
    // Choosing the channel test clears the signal-curves bit and Doppler in the same update that
    // sets the channel bit.
    if (channel) {
      SetBit(s.Enable_Test, itSignalCurves, false);
      s.DopplerEnable = 0;
    }
    const std::pair<QCheckBox*, ItemMask> boxes[] = {
        {ChkHTTFF, itHotStart}, {ChkSerial, itSerialFlash}, {ChkBT, itBTMac},     {ChkTestingTime, itTestingTime},
        {ChkLogger, itLogger},  {ChkSerialNo, itSerialNo},  {ChkDeviceNM, itDeviceName}, {ChkGIO, itGIO},
        {ChkDLEnable, itCusROM}, {ChkXTAL, itXTAL},         {ChkRTC, itRTC}};
    // Every item bit is written before any value is parsed, so the bits stay taken even if a value
    // below fails.
    for (const auto& [box, bit] : boxes) SetBit(s.Enable_Test, bit, box->isChecked());
    // The infix, its format and the counter belong together: an infix the
    // counter cannot be read from is not kept (it would be saved and stop
    // the next start-up's loading at that key).
    const std::string oldInfix = s.SerialNo_Infix;
    const bool oldHex = s.SerialNo_Hex;
    ok = FValues.Take(s, error);
    if (ok) {
      std::uint32_t counter = 0;
      // On each successful take, SerialNoCounter is recomputed from the infix in the chosen
      // format, whether or not the infix was edited.
      if (ParseSerialNoInfix(s.SerialNo_Infix, s.SerialNo_Hex, &counter)) {
        s.SerialNoCounter = counter;
      } else {
        // The message shows the text with "0x" in hex mode, as the parser would read it.
        const std::string shown = (s.SerialNo_Hex ? "0x" : "") + s.SerialNo_Infix;
        error = {EditInfix_SerialNo, QString::fromStdString(IntegerValueError(shown))};
        // Only the infix and its format roll back; the values taken before them by FValues stay
        // taken.
        s.SerialNo_Infix = oldInfix;
        s.SerialNo_Hex = oldHex;
        ok = false;
      }
    }
    // GIO values are taken only when the general values and the infix are accepted.
    if (ok) ok = FGioValues.Take(s, error);
  });
  // This runs even when taking failed, because the channel bit and the signal-curves clearing were
  // already written.
  if (channel) {
    FCtx.SignalCurves.store(false);
    if (SignalCurvesCleared) SignalCurvesCleared();
  }
  if (!ok) {
    Fail(error);
    return false;
  }
  // The ROM is loaded from the shown path before its values are taken, so a bad baudrate or fail
  // code stops "OK" after the load.
  if (LoadCustomRom) LoadCustomRom(EditCusROMPath->text().toStdString());
  // A second update; the settings changes above are already in place whatever it returns.
  FCtx.Settings.Update([&](TestSettings& s) { ok = FCusRomValues.Take(s, error); });
  if (!ok) {
    Fail(error);
    return false;
  }
  // The dialog hides before Taken runs, so a save started by the hook happens with the dialog
  // closed.
  FLastError.clear();
  hide();
  if (Taken) Taken();
  return true;
}

// Keeps the message for LastError(), then focuses the failing control and shows the message
// through ShowError or a message box.
void TFormExtra::Fail(const TTakeError& error) {
  FLastError = error.Message;
  ReportTakeError(this, error, ShowError);
}

// The result is not needed here: on failure Take has already reported the error and left the
// dialog open.
void TFormExtra::OnOk() { Take(); }

// An empty result, meaning cancelled, keeps the current path. A chosen file is stored as an
// absolute path.
void TFormExtra::OnBrowse() {
  const QString current = EditCusROMPath->text();
  const QString chosen = BrowseCustomRom ? BrowseCustomRom(current)
                                         : QFileDialog::getOpenFileName(this, QStringLiteral("Custom ROM"), current);
  if (!chosen.isEmpty()) EditCusROMPath->setText(QFileInfo(chosen).absoluteFilePath());
}

// Only the two fields are switched; the enable box itself follows the acquisition bit in
// FillItemBoxes.
void TFormExtra::SetChannelFieldsEnabled(bool enabled) {
  EditTimeout_Channel->setEnabled(enabled);
  EditFailCode_Channel->setEnabled(enabled);
}

// Hides the dialog instead of closing it, so the single instance is kept for the next Open.
void TFormExtra::reject() { hide(); }

}  // namespace veltora
