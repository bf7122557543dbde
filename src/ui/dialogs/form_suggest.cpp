/*
 * Builds the modeless "GPS Basic Test" settings dialog and moves values between its controls and
 * the shared test settings. The constructor first builds every widget and layout, then binds the
 * edit fields to settings members in a field table, then sets the item boxes from the stored item
 * mask. Check-box handlers keep the item dependencies in order: acquisition gates bit sync and the
 * extra dialog's channel box, bit sync gates signal, and the two TCXO boxes act as a single
 * choice. Open fills the dialog from the settings and shows it; OK writes the item mask and then
 * the bound values into the settings inside one update.
 */
#include "ui/dialogs/form_suggest.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/dialogs/form_extra.h"
#include "ui/dialogs/form_layout.h"
#include "product/item_mask.h"
#include "station/station_context.h"

namespace veltora {
namespace {

// The dialog's groups are taller than a 1366x768 screen: they scroll, while
// OK and Cancel stay below them in sight. The area asks for the content's
// full width and at most kSuggestBodyMaxHeight of its height.
constexpr int kSuggestBodyMaxHeight = 600;

// A scroll area whose size hint asks for the body's whole width plus room for a vertical scroll
// bar, so showing that bar does not also force horizontal scrolling.
class TSuggestScroll final : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize sizeHint() const override {
    const QSize body = widget() ? widget()->sizeHint() : QSize();
    const int frame = 2 * frameWidth();
    // Example: with no frame, a body hint of 900 by 1100 gives 900 plus the scroll bar's width, by
    // min(1100, 600) = 600; a body 400 high keeps its 400.
    return QSize(body.width() + verticalScrollBar()->sizeHint().width() + frame,
                 std::min(body.height(), kSuggestBodyMaxHeight) + frame);
  }
};

// An editable combo that lists first..last as decimal text in order, so index i holds first + i;
// for 1..32 that is 32 items, with index 0 being "1". NoInsert keeps typed text out of the list.
QComboBox* NamedCombo(const char* name, int first, int last, QWidget* parent, int width = 64) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  c->setEditable(true);  // typed text is accepted as well as the items
  c->setInsertPolicy(QComboBox::NoInsert);
  for (int i = first; i <= last; ++i) c->addItem(QString::number(i));
  c->setFixedWidth(width);
  return c;
}

QGroupBox* Group(const QString& title, QLayout* content) {
  auto* g = new QGroupBox(title);
  g->setLayout(content);
  return g;
}

// AddRow fills columns 0 to 2, so stretching only column 3 keeps the label, field and suffix at
// their natural width and pushes spare width to the right edge.
QGridLayout* Grid() {
  auto* g = new QGridLayout;
  g->setColumnStretch(3, 1);
  return g;
}

// Lays the widgets side by side with equal stretch and no margins, so each gets the same share of
// the width.
QWidget* Row(std::initializer_list<QWidget*> widgets) {
  auto* w = new QWidget;
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  for (QWidget* x : widgets) h->addWidget(x, 1);
  return w;
}

}  // namespace

// The build order matters: BuildFields binds controls that BuildControls creates, and
// SyncItemBoxes runs the dependency handlers that BuildControls connects.
TFormSuggest::TFormSuggest(TStationContext& ctx, TFormExtra& extra, QWidget* parent)
    : QDialog(parent), FCtx(ctx), FExtra(extra) {
  setObjectName(QStringLiteral("FormSuggest"));
  setWindowTitle(QStringLiteral("GPS Basic Test"));
  setModal(false);
  BuildControls();
  BuildFields();
  SyncItemBoxes();
}

void TFormSuggest::BuildControls() {
  auto* outer = new QVBoxLayout(this);
  // Everything above the OK/Cancel row goes into body, inside this scroll area; the buttons are
  // added to outer after the scroll area, so they stay outside the scrolled part.
  auto* scroll = new TSuggestScroll(this);
  scroll->setObjectName(QStringLiteral("SuggestScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* body = new QWidget;
  auto* root = new QVBoxLayout(body);
  root->setContentsMargins(0, 0, 0, 0);
  // Two width presets: 100 pixels for fail-code edits and 60 for short numeric edits. The 60-pixel
  // preset is also used for the phase, clock and CNR fields.
  auto failCode = [this](const char* name) { return NamedEdit(name, this, 100); };
  auto seconds = [this](const char* name) { return NamedEdit(name, this, 60); };

  // No Signal Testing
  ChkDownload = NamedCheck("ChkDownload", QStringLiteral("Download Enable"), this);
  EditDownload_FailCode = failCode("EditDownload_FailCode");
  auto* gDownload = Grid();
  gDownload->addWidget(ChkDownload, 0, 0, 1, 2);
  AddRow(gDownload, QStringLiteral("Fail Code"), EditDownload_FailCode);
  // The empty last row takes the spare height, so the short download group keeps its rows at the
  // top beside the taller version group.
  gDownload->setRowStretch(gDownload->rowCount(), 1);

  ChkVersion = NamedCheck("ChkVersion", QStringLiteral("Test Enable"), this);
  EditKVZVersion = NamedEdit("EditKVZVersion", this, 140);
  EditCustomerVersion = NamedEdit("EditCustomerVersion", this, 140);
  EditProductModelrVersion = NamedEdit("EditProductModelrVersion", this, 140);
  EditSDKver = NamedEdit("EditSDKver", this, 140);
  EditTimeout_Version = seconds("EditTimeout_Version");
  EditVersion_FailCode = failCode("EditVersion_FailCode");
  auto* gVersion = Grid();
  gVersion->addWidget(ChkVersion, 0, 0, 1, 2);
  AddRow(gVersion, QStringLiteral("KVZ Version : "), EditKVZVersion);
  AddRow(gVersion, QStringLiteral("Customer Version : "), EditCustomerVersion);
  AddRow(gVersion, QStringLiteral("Product Model:"), EditProductModelrVersion);
  AddRow(gVersion, QStringLiteral("SDK version:"), EditSDKver);
  {
    auto* g = new QGridLayout;
    g->addWidget(new QLabel(QStringLiteral("Time Out (sec)")), 0, 0);
    g->addWidget(EditTimeout_Version, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("Fail Code")), 0, 2);
    g->addWidget(EditVersion_FailCode, 0, 3);
    g->setColumnStretch(4, 1);
    // Timeout and fail code share one nested grid row that spans four columns, instead of each
    // taking its own label/field row.
    gVersion->addLayout(g, gVersion->rowCount(), 0, 1, 4);
  }
  auto* noSignal = new QHBoxLayout;
  noSignal->addWidget(Group(QStringLiteral("Flash Download"), gDownload), 1);
  // Stretch factors 1 and 2 give the version group two thirds of the row's width.
  noSignal->addWidget(Group(QStringLiteral("Version"), gVersion), 2);
  root->addWidget(Group(QStringLiteral("No Signal Testing"), noSignal));

  // Single Channel Testing
  CmbSV = NamedCombo("CmbSV", 1, 32, this);
  ChkAcq = NamedCheck("ChkAcq", QStringLiteral("Test Enable"), this);
  EditAcqTime = seconds("EditAcqTime");
  EditFailCode_Acq = failCode("EditFailCode_Acq");
  auto* gAcq = Grid();
  gAcq->addWidget(ChkAcq, 0, 0, 1, 2);
  AddRow(gAcq, QStringLiteral("Acq Time : "), EditAcqTime, QStringLiteral("sec(s)"));
  AddRow(gAcq, QStringLiteral("Fail Code"), EditFailCode_Acq);

  ChkBitSync = NamedCheck("ChkBitSync", QStringLiteral("Test Enable"), this);
  EditBitSync = seconds("EditBitSync");
  EditFailCode_BitSync = failCode("EditFailCode_BitSync");
  auto* gBitSync = Grid();
  gBitSync->addWidget(ChkBitSync, 0, 0, 1, 2);
  AddRow(gBitSync, QStringLiteral("Bit Sync :"), EditBitSync, QStringLiteral("sec(s)"));
  AddRow(gBitSync, QStringLiteral("Fail Code"), EditFailCode_BitSync);

  CheckBox_05 = NamedCheck("CheckBox_05", QStringLiteral("0.5ppm"), this);
  CheckBox_25 = NamedCheck("CheckBox_25", QStringLiteral("2.0ppm"), this);
  auto* gSpec = new QVBoxLayout;
  gSpec->addWidget(new QLabel(QStringLiteral("Clock Drift Specification:")));
  gSpec->addWidget(CheckBox_05);
  gSpec->addWidget(CheckBox_25);
  gSpec->addStretch(1);

  ChkSignal = NamedCheck("ChkSignal", QStringLiteral("Test Enable"), this);
  EditTimeout_Signal = seconds("EditTimeout_Signal");
  EditPhaseError = seconds("EditPhaseError");
  EditPhaseFailCode = failCode("EditPhaseFailCode");
  EditClockOffset = seconds("EditClockOffset");
  EditClockDrift = seconds("EditClockDrift");
  EditTCXOFailCode = failCode("EditTCXOFailCode");
  EditCNR = seconds("EditCNR");
  EditCNRDev = seconds("EditCNRDev");
  EditCNRFailCode = failCode("EditCNRFailCode");
  auto* gPhase = Grid();
  AddRow(gPhase, QStringLiteral("Phase Ratio : "), EditPhaseError);
  AddRow(gPhase, QStringLiteral("Fail Code"), EditPhaseFailCode);
  gPhase->setRowStretch(gPhase->rowCount(), 1);
  auto* gTcxo = Grid();
  AddRow(gTcxo, QStringLiteral("Clock Drift (ppm)"), EditClockOffset);
  AddRow(gTcxo, QStringLiteral("Clock Drift Rate(ppb/s)"), EditClockDrift);
  AddRow(gTcxo, QStringLiteral("Fail Code"), EditTCXOFailCode);
  auto* gCnr = Grid();
  AddRow(gCnr, QStringLiteral("CNR threshold"), EditCNR);
  AddRow(gCnr, QStringLiteral("CNR Deviation"), EditCNRDev);
  AddRow(gCnr, QStringLiteral("Fail Code"), EditCNRFailCode);
  auto* gSignal = new QGridLayout;
  gSignal->addWidget(ChkSignal, 0, 0);
  gSignal->addWidget(new QLabel(QStringLiteral("Time Out (sec)")), 0, 1, Qt::AlignRight);
  gSignal->addWidget(EditTimeout_Signal, 0, 2);
  gSignal->setColumnStretch(3, 1);
  // The three sub-groups sit in one equal-width row under the signal box and its timeout, spanning
  // all four columns.
  gSignal->addWidget(Row({Group(QStringLiteral("Phase"), gPhase), Group(QStringLiteral("TCXO "), gTcxo),
                          Group(QStringLiteral("CNR"), gCnr)}),
                     1, 0, 1, 4);

  auto* single = new QGridLayout;
  {
    auto* sv = new QHBoxLayout;
    sv->addWidget(new QLabel(QStringLiteral("SV id : ")));
    sv->addWidget(CmbSV);
    sv->addStretch(1);
    single->addLayout(sv, 0, 0, 1, 3);
  }
  single->addWidget(Group(QStringLiteral("Acquisition"), gAcq), 1, 0);
  single->addWidget(Group(QStringLiteral("Bit Sync"), gBitSync), 1, 1);
  single->addWidget(Group(QStringLiteral("TCXO Spec."), gSpec), 1, 2);
  single->addWidget(Group(QStringLiteral("Signal"), gSignal), 2, 0, 1, 3);
  root->addWidget(Group(QStringLiteral("Single Channel Testing"), single));

  // Multi Channel Testing
  ChkCTTFF = NamedCheck("ChkCTTFF", QStringLiteral("Test Enable"), this);
  EditColdStart = seconds("EditColdStart");
  EditFailCode_CTTFF = failCode("EditFailCode_CTTFF");
  CheckGG = NamedCheck("CheckGG", QStringLiteral("GLONASS(Fix condition)"), this);
  {
    auto* h = new QHBoxLayout;
    h->addWidget(ChkCTTFF);
    h->addSpacing(12);
    h->addWidget(new QLabel(QStringLiteral("Cold Start TTFF (secs)")));
    h->addWidget(EditColdStart);
    h->addSpacing(12);
    h->addWidget(new QLabel(QStringLiteral("Fail Code")));
    h->addWidget(EditFailCode_CTTFF);
    h->addSpacing(12);
    h->addWidget(CheckGG);
    h->addStretch(1);
    root->addWidget(Group(QStringLiteral("Multi Channel Testing"), h));
  }

  // Product Testing
  ChkReset = NamedCheck("ChkReset", QStringLiteral("Test Enable"), this);
  EditTimeout_Reset = seconds("EditTimeout_Reset");
  EditFailCode_Reset = failCode("EditFailCode_Reset");
  auto* gReset = Grid();
  gReset->addWidget(ChkReset, 0, 0, 1, 2);
  AddRow(gReset, QStringLiteral("Time Out (sec)"), EditTimeout_Reset);
  AddRow(gReset, QStringLiteral("Fail Code"), EditFailCode_Reset);
  gReset->setRowStretch(gReset->rowCount(), 1);

  ChkNMEA = NamedCheck("ChkNMEA", QStringLiteral("Test Enable"), this);
  CmbGLL = NamedCombo("CmbGLL", 0, 10, this, 52);
  CmbRMC = NamedCombo("CmbRMC", 0, 10, this, 52);
  CmbVTG = NamedCombo("CmbVTG", 0, 10, this, 52);
  CmbGSA = NamedCombo("CmbGSA", 0, 10, this, 52);
  CmbGSV = NamedCombo("CmbGSV", 0, 10, this, 52);
  CmbGGA = NamedCombo("CmbGGA", 0, 10, this, 52);
  CmbZDA = NamedCombo("CmbZDA", 0, 10, this, 52);
  CmbMCHN = NamedCombo("CmbMCHN", 0, 10, this, 52);
  EditTimeout_NMEA = seconds("EditTimeout_NMEA");
  EditFailCode_NMEA = failCode("EditFailCode_NMEA");
  auto* gType = new QGridLayout;
  {
    // Eight label/combo pairs are laid out four per row. Entry i goes to row i / 4, with its label
    // in column (i % 4) * 2 and its combo one column to the right; for example, "(GL)GSV" (i = 4)
    // lands in row 1, columns 0 and 1. This table sets layout only; the binding order is set in
    // BuildFields.
    const std::pair<const char*, QComboBox*> types[] = {{"GLL", CmbGLL}, {"(GN)RMC", CmbRMC}, {"VTG", CmbVTG},
                                                        {"(GN)GSA", CmbGSA}, {"(GL)GSV", CmbGSV}, {"GGA", CmbGGA},
                                                        {"ZDA", CmbZDA}, {"MCHN", CmbMCHN}};
    int i = 0;
    for (const auto& [label, combo] : types) {
      gType->addWidget(new QLabel(QString::fromLatin1(label)), i / 4, (i % 4) * 2);
      gType->addWidget(combo, i / 4, (i % 4) * 2 + 1);
      ++i;
    }
  }
  auto* gNmea = new QGridLayout;
  gNmea->addWidget(ChkNMEA, 0, 0, 1, 2);
  gNmea->addWidget(Group(QStringLiteral("Type"), gType), 1, 0, 1, 5);
  gNmea->addWidget(new QLabel(QStringLiteral("Time Out (sec) ")), 2, 0);
  gNmea->addWidget(EditTimeout_NMEA, 2, 1);
  gNmea->addWidget(new QLabel(QStringLiteral("Fail Code")), 2, 2);
  gNmea->addWidget(EditFailCode_NMEA, 2, 3);
  gNmea->setColumnStretch(4, 1);
  {
    auto* h = new QHBoxLayout;
    h->addWidget(Group(QStringLiteral("Factory Reset"), gReset), 1);
    h->addWidget(Group(QStringLiteral("NMEA"), gNmea), 3);
    root->addWidget(Group(QStringLiteral("Product Testing"), h));
  }

  // UpdateHz
  ChkUpdateHz = NamedCheck("ChkUpdateHz", QStringLiteral("Test Enable"), this);
  CmbHz = NamedCombo("CmbHz", 1, 5, this, 140);
  EditTimeout_Hz = seconds("EditTimeout_Hz");
  EditFailCode_UpdateHz = failCode("EditFailCode_UpdateHz");
  // This edit is not bound in BuildFields. Fill never rewrites it, and Take copies its text
  // straight into UpdateHz_FailCode, so it starts as "UpdateHz" and keeps whatever was typed.
  EditFailCode_UpdateHz->setText(QStringLiteral("UpdateHz"));
  {
    auto* h = new QHBoxLayout;
    h->addWidget(ChkUpdateHz);
    h->addSpacing(12);
    h->addWidget(new QLabel(QStringLiteral("HZ")));
    h->addWidget(CmbHz);
    h->addSpacing(12);
    h->addWidget(new QLabel(QStringLiteral("Time Out (sec) ")));
    h->addWidget(EditTimeout_Hz);
    h->addSpacing(12);
    h->addWidget(new QLabel(QStringLiteral("Fail Code")));
    h->addWidget(EditFailCode_UpdateHz);
    h->addStretch(1);
    root->addWidget(Group(QStringLiteral("UpdateHz"), h));
  }

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  BtnOK = new QPushButton(QStringLiteral("OK"), this);
  BtnOK->setObjectName(QStringLiteral("BtnOK"));
  BtnOK->setDefault(true);
  BtnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  buttons->addWidget(BtnOK);
  buttons->addWidget(BtnCancel);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);
  outer->addLayout(buttons);

  // Start as the rules demand: nothing chosen, one TCXO rating.
  ChkBitSync->setEnabled(false);
  ChkSignal->setEnabled(false);
  CheckBox_05->setChecked(true);

  // The connections are made after the starting states above, so those setChecked calls run no
  // handler. EditClockOffset therefore stays empty until a TCXO box toggles or a fill writes it.
  connect(ChkAcq, &QCheckBox::toggled, this, &TFormSuggest::OnAcqToggled);
  connect(ChkBitSync, &QCheckBox::toggled, this, &TFormSuggest::OnBitSyncToggled);
  connect(CheckBox_05, &QCheckBox::toggled, this, [this](bool on) { OnTcxoSpecToggled(CheckBox_05, on); });
  connect(CheckBox_25, &QCheckBox::toggled, this, [this](bool on) { OnTcxoSpecToggled(CheckBox_25, on); });
  // Every change of the download box goes into the context at once, including changes made by
  // filling, not only on OK.
  connect(ChkDownload, &QCheckBox::toggled, this, [this](bool on) { FCtx.ChkDownload.store(on); });
  connect(BtnOK, &QPushButton::clicked, this, [this] { Take(); });
  // Cancel only hides the dialog. Typed values stay in the controls and are not written to the
  // settings; the next Open refills over them.
  connect(BtnCancel, &QPushButton::clicked, this, &TFormSuggest::hide);
}

void TFormSuggest::BuildFields() {
  using T = TTextControl;
  // Bindings are filled and taken in the order they are added here, so when two bindings write the
  // same control on fill, the later one wins.
  TFieldTable& v = FValues;
  v.Text(T::Of(EditDownload_FailCode), &TestSettings::FlashDownload_FailCode);
  v.Text(T::Of(EditKVZVersion), &TestSettings::Version_KVZ);
  v.Text(T::Of(EditCustomerVersion), &TestSettings::Version_Customer);
  v.Text(T::Of(EditProductModelrVersion), &TestSettings::Version_Product_Model);
  v.Text(T::Of(EditSDKver), &TestSettings::Version_SDKver);
  v.Check(CheckGG, &TestSettings::GlonassFix);
  v.Int(T::Of(EditTimeout_Version), &TestSettings::Version_Timeout);
  v.Text(T::Of(EditVersion_FailCode), &TestSettings::Version_FailCode);

  // SVid: item SVid - 1, none outside 1..32. A number outside 1..32 would be
  // cut to 8 bits and name a satellite nobody chose, so it is refused.
  TFilledText sv(T::Of(CmbSV));
  v.WatchSetting(T::Of(CmbSV), "SVid");
  v.Custom(
      [this, sv](const TestSettings& s) {
        // Example: SVid 5 selects index 4, whose text is "5"; a value of 0 or 40 leaves no item
        // selected and an empty edit text.
        if (s.SVid >= 1 && s.SVid <= 32) {
          CmbSV->setCurrentIndex(s.SVid - 1);
        } else {
          CmbSV->setCurrentIndex(-1);
          CmbSV->setEditText(QString());
        }
        sv.Set(CmbSV->currentText());
      },
      [sv](TestSettings& s, TTakeError& e) {
        std::int32_t value = 0;
        if (!TakeInt(sv.Current(), sv.Widget(), &value, e)) return false;
        // Typed text such as "33" converts, but it is refused with "'33' is not a valid SV id (1
        // to 32)" before the narrowing cast below.
        if (value < 1 || value > 32) {
          e = {sv.Widget(), QStringLiteral("'%1' is not a valid SV id (1 to 32)").arg(sv.Current())};
          return false;
        }
        if (sv.Changed()) s.SVid = static_cast<std::uint8_t>(value);
        return true;
      });

  v.Int(T::Of(EditAcqTime), &TestSettings::AcqTime_Timeout);
  v.Text(T::Of(EditFailCode_Acq), &TestSettings::AcqTime_FailCode);
  v.Int(T::Of(EditBitSync), &TestSettings::BitSync_Timeout);
  v.Text(T::Of(EditFailCode_BitSync), &TestSettings::BitSync_FailCode);
  v.Int(T::Of(EditTimeout_Signal), &TestSettings::Signal_Timeout);
  v.Fixed(T::Of(EditPhaseError), &TestSettings::Signal_Phase_Ratio, 2);
  // The TCXO rating boxes come before the offset, so the offset shows the
  // stored value whatever their click rule wrote.
  v.Custom(
      [this](const TestSettings& s) {
        // Only 25 selects the 2.0ppm box; any other stored value, 0 included, selects 0.5ppm.
        // setChecked emits toggled only on a change, so the click rule writes the offset only when
        // the selection actually moves.
        if (s.TCXO_Drift_Spec == 25)
          CheckBox_25->setChecked(true);
        else
          CheckBox_05->setChecked(true);
      },
      [this](TestSettings& s, TTakeError&) {
        // The click rule keeps exactly one box checked, so 0.5ppm gives 5 and anything else gives
        // 25.
        s.TCXO_Drift_Spec = CheckBox_05->isChecked() ? 5 : 25;
        return true;
      });
  v.Text(T::Of(EditPhaseFailCode), &TestSettings::Signal_Phase_FailCode);
  // This binding comes after the TCXO custom entry, so on fill it overwrites the "2.5" or "4" that
  // the click rule wrote with the stored offset.
  v.Fixed(T::Of(EditClockOffset), &TestSettings::Signal_TCXO_Offset, 3);
  v.Fixed(T::Of(EditClockDrift), &TestSettings::Signal_TCXO_Drift, 4);
  v.Text(T::Of(EditTCXOFailCode), &TestSettings::Signal_TCXO_FailCode);
  v.Fixed(T::Of(EditCNR), &TestSettings::Signal_CNR_Threshold, 1);
  v.Fixed(T::Of(EditCNRDev), &TestSettings::Signal_CNR_Dev, 1);
  v.Text(T::Of(EditCNRFailCode), &TestSettings::Signal_CNR_FailCode);
  v.Int(T::Of(EditColdStart), &TestSettings::ColdStart_Timeout);
  v.Text(T::Of(EditFailCode_CTTFF), &TestSettings::ColdStart_FailCode);
  v.Int(T::Of(EditTimeout_Reset), &TestSettings::Reset_Timeout);
  v.Text(T::Of(EditFailCode_Reset), &TestSettings::Reset_FailCode);
  v.Int(T::Of(CmbGLL), &TestSettings::NMEA_Freq_GLL);
  v.Int(T::Of(CmbRMC), &TestSettings::NMEA_Freq_RMC);
  v.Int(T::Of(CmbVTG), &TestSettings::NMEA_Freq_VTG);
  v.Int(T::Of(CmbGGA), &TestSettings::NMEA_Freq_GGA);
  v.Int(T::Of(CmbGSA), &TestSettings::NMEA_Freq_GSA);
  v.Int(T::Of(CmbGSV), &TestSettings::NMEA_Freq_GSV);
  v.Int(T::Of(CmbZDA), &TestSettings::NMEA_Freq_ZDA);
  v.Int(T::Of(CmbMCHN), &TestSettings::NMEA_Freq_MCHN);
  v.Int(T::Of(EditTimeout_NMEA), &TestSettings::NMEA_Timeout);
  v.Text(T::Of(EditFailCode_NMEA), &TestSettings::NMEA_FailCode);
  v.General(T::Of(CmbHz), &TestSettings::Update_Hz);
  v.Int(T::Of(EditTimeout_Hz), &TestSettings::Hz_Timeout);
}

// Checking acquisition only enables the next level and leaves bit sync and the channel box
// unchecked. Unchecking it clears and disables the whole chain. If bit sync was checked,
// unchecking it here also fires OnBitSyncToggled through its connection, which repeats the signal
// step.
void TFormSuggest::OnAcqToggled(bool on) {
  if (on) {
    ChkBitSync->setEnabled(true);
    FExtra.ChkChannel->setEnabled(true);
  } else {
    ChkBitSync->setChecked(false);
    ChkBitSync->setEnabled(false);
    ChkSignal->setChecked(false);
    ChkSignal->setEnabled(false);
    FExtra.ChkChannel->setChecked(false);
    FExtra.ChkChannel->setEnabled(false);
  }
}

void TFormSuggest::OnBitSyncToggled(bool on) {
  if (on) {
    ChkSignal->setEnabled(true);
  } else {
    ChkSignal->setChecked(false);
    ChkSignal->setEnabled(false);
  }
}

// The two TCXO ratings act as exclusive options: one is always checked.
void TFormSuggest::OnTcxoSpecToggled(QCheckBox* box, bool on) {
  // other->setChecked emits toggled for the other box and re-enters this method; the flag makes
  // that nested call return at once. Trace: unchecking 0.5ppm (on is false) checks 2.0ppm, so
  // chosen is 2.0ppm and the offset text becomes "4". Checking 2.0ppm unchecks 0.5ppm with the
  // same result.
  if (FTcxoBusy) return;
  FTcxoBusy = true;
  QCheckBox* other = box == CheckBox_05 ? CheckBox_25 : CheckBox_05;
  other->setChecked(!on);
  QCheckBox* chosen = on ? box : other;
  EditClockOffset->setText(chosen == CheckBox_05 ? QStringLiteral("2.5") : QStringLiteral("4"));
  FTcxoBusy = false;
}

void TFormSuggest::FillItemBoxes(const TestSettings& s) {
  // Only this dialog's item boxes are set from the mask. The extra dialog's channel box is enabled
  // or cleared by the acquisition rule, but it is never checked from the mask here.
  const auto m = static_cast<ItemMask>(s.Enable_Test);
  ChkDownload->setChecked(m & itDownload);
  ChkVersion->setChecked(m & itVersion);
  ChkCTTFF->setChecked(m & itColdStart);
  ChkReset->setChecked(m & itReset);
  ChkNMEA->setChecked(m & itNMEA);
  ChkUpdateHz->setChecked(m & itUpdateHz);
  // The click rules run even where a box keeps its state, so every
  // dependent box ends up consistent with its parent.
  if (m & itAcquisition) {
    ChkAcq->setChecked(true);
    OnAcqToggled(true);
    // Example: a mask with acquisition and signal but no bit sync ends with both bit sync and
    // signal unchecked and disabled, because the signal bit is applied only inside this branch.
    if (m & itBitSync) {
      ChkBitSync->setChecked(true);
      OnBitSyncToggled(true);
      ChkSignal->setChecked(m & itSignal);
    } else {
      ChkBitSync->setChecked(false);
      OnBitSyncToggled(false);
    }
  } else {
    ChkAcq->setChecked(false);
    OnAcqToggled(false);
  }
}

// Reads the current settings and sets only the item boxes; the bound values keep their current
// text.
void TFormSuggest::SyncItemBoxes() { FillItemBoxes(*FCtx.Settings.Get()); }

void TFormSuggest::Fill() {
  ClearRefusedIn(this);
  const auto s = FCtx.Settings.Get();
  FillItemBoxes(*s);
  FValues.Fill(*s);
}

// Fill runs even when the dialog is already visible, so unsaved edits are replaced. raise and
// activateWindow bring an open dialog to the front.
void TFormSuggest::Open() {
  Fill();
  show();
  raise();
  activateWindow();
}

bool TFormSuggest::Take() {
  TTakeError error;
  bool ok = true;
  FCtx.Settings.Update([&](TestSettings& s) {
    // m starts from the stored mask, so bits not listed below keep their value and only the listed
    // boxes overwrite their bits.
    auto m = static_cast<ItemMask>(s.Enable_Test);
    const std::pair<QCheckBox*, ItemMask> boxes[] = {
        {ChkDownload, itDownload}, {ChkVersion, itVersion}, {ChkAcq, itAcquisition},
        {ChkBitSync, itBitSync},   {ChkSignal, itSignal},   {ChkCTTFF, itColdStart},
        {ChkReset, itReset},       {ChkNMEA, itNMEA},       {FExtra.ChkChannel, itChannel},
        {ChkUpdateHz, itUpdateHz}};
    // Each listed bit is set when its box is checked and cleared otherwise. For example, ChkSignal
    // is unchecked and disabled once acquisition is cleared, so it clears itSignal.
    for (const auto& [box, bit] : boxes) m = box->isChecked() ? (m | bit) : (m & ~bit);
    s.Enable_Test = static_cast<std::int32_t>(m);
    // The item mask and this fail code are written before FValues.Take, so they stay in the
    // settings even when a value is refused.
    s.UpdateHz_FailCode = EditFailCode_UpdateHz->text().toStdString();
    ok = FValues.Take(s, error);
  });
  // When a value is refused, the dialog stays open, the message goes to FLastError and ShowError,
  // and Taken is not called.
  if (!ok) {
    Fail(error);
    return false;
  }
  // On success, the last error is cleared, the dialog hides, and Taken is called if it is set.
  FLastError.clear();
  hide();
  if (Taken) Taken();
  return true;
}

void TFormSuggest::Fail(const TTakeError& error) {
  FLastError = error.Message;
  ReportTakeError(this, error, ShowError);
}

// Closing or pressing Escape only hides the dialog, the same as Cancel, and the dialog object
// stays for the next Open.
void TFormSuggest::reject() { hide(); }

}  // namespace veltora
