// TMainForm: its construction and start-up, the port windows and their
// arrangement, and closing. The menus, the timers, the tallies and the
// settings have files of their own (main_form_*.cpp).
#include "ui/main_form.h"

#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <sys/stat.h>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>

#include "items/drift_log.h"
#include "line/line_database.h"
#include "ui/child_form.h"
#include "ui/form_timer.h"
#include "ui/icons.h"
#include "ui/main_form_parts.h"
#include "ui/messages.h"
#include "ui/password_forms.h"
#include "ui/serial_entry.h"
#include "ui/window_arrange.h"

namespace veltora::ui {
namespace {

constexpr int kMaxComNumber = 255;

bool DeviceExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// How long an ending process waits for a CSV line being written.
constexpr int kCsvLineWaitMs = 5000;

// "COM 3, COM 5 did not stop"
QString NotStoppedText(const std::vector<int>& ports) {
  QStringList names;
  for (int port : ports) names << "COM " + QString::number(port);
  return names.join(", ") + " did not stop";
}

// Ends the process at once, leaving workers that did not stop running: a
// joinable thread must not be destroyed, and they may still use what the
// station owns. A CSV line being written is finished first (its writer holds
// SecLog around each line; the lock is never given back).
[[noreturn]] void EndProcessNow(TStationContext& ctx, int status) {
  for (std::FILE* f : {stdout, stderr})
    if (ftrylockfile(f) == 0) {  // a writer blocked on a full pipe holds it
      std::fflush(f);
      funlockfile(f);
    }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCsvLineWaitMs);
  while (!ctx.SecLog.try_lock() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // _exit itself, as the exit_group call: a sanitizer's _exit flushes the
  // standard streams, which would wait for a writer blocked on a full pipe.
  ::syscall(SYS_exit_group, status);
  std::abort();  // not reached
}

}  // namespace

std::uint32_t EnumPatternPorts(const std::string& pattern, std::vector<std::uint16_t>& ports) {
  ports.clear();
  for (int n = 1; n <= kMaxComNumber; ++n)
    if (DeviceExists(PortDevicePath(pattern.empty() ? kDefaultPortDevice : pattern, n)))
      ports.push_back(static_cast<std::uint16_t>(n));
  return ports.empty() ? 2 : 0;
}

// ------------------------------------------------------------- TMdiArea

void TMdiArea::paintEvent(QPaintEvent* event) {
  QMdiArea::paintEvent(event);
  QPainter p(viewport());
  const int h = std::clamp(viewport()->height() / 8, 40, 96);
  const QPixmap logo = LogoPixmap(h);
  p.setOpacity(0.18);
  p.drawPixmap((viewport()->width() - logo.width()) / 2, (viewport()->height() - logo.height()) / 2,
               logo);
}

void TMdiArea::resizeEvent(QResizeEvent* event) {
  QMdiArea::resizeEvent(event);
  emit Resized();
}

// ----------------------------------------------------- TStatusBarPanels

TStatusBarPanels::TStatusBarPanels(QWidget* parent) : QWidget(parent) {
  setFixedHeight(22);
}

void TStatusBarPanels::AddPanel(const QString& text, int width, bool centred) {
  auto* l = new QLabel(this);
  l->setFrameShape(QFrame::StyledPanel);
  l->setFrameShadow(QFrame::Sunken);
  l->setAlignment((centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
  l->setContentsMargins(4, 0, 4, 0);
  if (centred) {
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setStyleSheet("color: #29456e;");
  }
  FPanels.push_back({l, QString(), width, QString()});
  SetText(int(FPanels.size()) - 1, text);
  Relayout();
}

void TStatusBarPanels::SetText(int panel, const QString& text) {
  if (panel < 0 || panel >= int(FPanels.size())) return;
  TPanel& p = FPanels[panel];
  p.Text = text;
  const bool empty = text.isEmpty() && !p.EmptyText.isEmpty();
  const QString shown = empty ? p.EmptyText : text;
  const int room = std::max(0, p.Label->width() - 12);
  p.Label->setText(p.Label->fontMetrics().elidedText(shown, Qt::ElideMiddle, room));
  p.Label->setToolTip(text);
  QPalette pal = p.Label->palette();
  pal.setColor(QPalette::WindowText, empty ? QColor(130, 134, 142) : palette().color(QPalette::WindowText));
  p.Label->setPalette(pal);
}

void TStatusBarPanels::SetEmptyText(int panel, const QString& text) {
  if (panel < 0 || panel >= int(FPanels.size())) return;
  FPanels[panel].EmptyText = text;
  SetText(panel, FPanels[panel].Text);
}

QString TStatusBarPanels::ShownText(int panel) const {
  return panel >= 0 && panel < int(FPanels.size()) ? FPanels[panel].Label->text() : QString();
}

QString TStatusBarPanels::Text(int panel) const {
  return panel >= 0 && panel < int(FPanels.size()) ? FPanels[panel].Text : QString();
}

void TStatusBarPanels::SetWidth(int panel, int width) {
  if (panel < 0 || panel >= int(FPanels.size())) return;
  FPanels[panel].Width = width;
  Relayout();
}

int TStatusBarPanels::Width(int panel) const {
  return panel >= 0 && panel < int(FPanels.size()) ? FPanels[panel].Width : 0;
}

void TStatusBarPanels::SetLastStretches(bool stretch) {
  FLastStretches = stretch;
  Relayout();
}

void TStatusBarPanels::Relayout() {
  int x = 0;
  for (std::size_t i = 0; i < FPanels.size(); ++i) {
    int w = std::max(0, FPanels[i].Width);
    if (FLastStretches && i + 1 == FPanels.size()) w = std::max(w, width() - x);
    FPanels[i].Label->setGeometry(x, 0, w, height());
    x += w;
    SetText(int(i), FPanels[i].Text);
  }
}

// ------------------------------------------------------------ TMainForm

TMainForm::TMainForm(TGuiOptions options, QWidget* parent)
    : QMainWindow(parent),
      FProgramDir(options.ProgramDir.empty() ? ProgramDirectory() : options.ProgramDir),
      FLibrary(options.Library ? std::move(options.Library)
                               : std::make_unique<TNullDownloadLibrary>()),
      FEnumPorts(std::move(options.EnumPorts)) {
  FCloseWaitLimitMs = options.CloseWaitLimitMs;
  FEndProcess = std::move(options.EndProcess);
  FSessionSeconds = options.SessionSeconds ? std::move(options.SessionSeconds) : [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  FSession.Reset(FSessionSeconds());
  FProgramDir = CanonicalFolder(FProgramDir);
  setObjectName("MainForm");
  // The creation handler's library handles come with the station.
  FStation = std::make_unique<TStation>(*this, FBridge, *this, *FLibrary);
  TStationContext& ctx = FStation->Context();
  ctx.ProgramDir = FProgramDir;
  ctx.DriftLog = std::make_shared<TDriftLog>(DriftLogPath(FProgramDir));
  ctx.MakePort = std::move(options.MakePort);
  FStation->LibraryState().ScatterFile = ProgramScatterPath(FProgramDir);
  if (options.DownloadItem) {
    TWorkerHooks hooks;
    hooks.Download = FStation->DownloadItemHook();
    FStation->SetWorkerHooks(std::move(hooks));
  }
  // Before the first load: no port selected, no items, both NMEA rates
  // 38400, download rate index 6.
  Settings().Update([](TestSettings& s) {
    s.FSelectedCount = 0;
    s.FSelectedPorts.fill(0);
    s.Baudrate_NMEA = 38400;
    s.Baudrate_NMEA_BT = 38400;
    s.Baudrate_Update = 6;
    s.Enable_Test = 0;
    s.AutoTest_Type = 0;
    s.AutoTest_Timer = 120;
  });
  if (!FEnumPorts) {
    FEnumPorts = [this](std::vector<std::uint16_t>& ports) {
      return EnumPatternPorts(Settings().Get()->PortDevice, ports);
    };
  }

  setWindowTitle("KVZ Veltora");
  setWindowTitle(BaseCaption());
  setWindowIcon(AppIcon());

  auto* central = new QWidget(this);
  auto* v = new QVBoxLayout(central);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(1);
  FMdi = new TMdiArea(central);
  FMdi->setObjectName("MdiArea");
  FMdi->setBackground(QColor(112, 122, 138));
  FMdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  FMdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  connect(FMdi, &TMdiArea::Resized, this, [this] { ResizeHandler(); });
  v->addWidget(FMdi, 1);
  setCentralWidget(central);

  BuildMenus();
  BuildToolBar();
  BuildStatusBars();
  v->addWidget(FStatusBar1);
  v->addWidget(FStatusBar2);
  FStationTotals = new QLabel(central);
  FStationTotals->setObjectName("StationTotals");
  FStationTotals->setContentsMargins(6, 0, 6, 0);
  FStationTotals->setFixedHeight(20);
  v->addWidget(FStationTotals);
  FSettingsStatus = new QLabel(central);
  FSettingsStatus->setObjectName("SettingsStatus");
  FSettingsStatus->setContentsMargins(6, 2, 6, 2);
  FSettingsStatus->setWordWrap(true);
  FSettingsStatus->setStyleSheet("QLabel { background: #fff3c4; color: #5a3b00; }");
  FSettingsStatus->hide();
  v->addWidget(FSettingsStatus);

  TimerTimeOut.setInterval(1000);
  TimerDL.setInterval(1000);
  connect(&TimerTimeOut, &QTimer::timeout, this, &TMainForm::TimerTimeOutTick);
  connect(&TimerDL, &QTimer::timeout, this, &TMainForm::TimerDLTick);
  if (options.StartTimers) {
    TimerTimeOut.start();
    TimerDL.start();
  }
  resize(1280, 860);
}

TMainForm::~TMainForm() {
  FClosing = true;
  if (!FClosed) {
    FStation->Shutdown();
    FBridge.Close();
  }
  // Pending numbers of the ended workers become gaps, bounded by the line
  // database's own timeouts.
  line::CloseLineDatabases();
  // One last pass for the last units. A sender the network still holds
  // after its cancel is left behind, so the window's close ends the
  // process: its records wait in the outbox for the next start.
  if (FForwarder && !FForwarder->Stop()) {
    std::fputs("veltora: records may still wait; the next start sends them to the line database\n", stderr);
    (void)FForwarder.release();
  }
  // The port windows go now, while the members their destroyed() handler
  // touches still exist (QWidget would delete them after this body).
  for (TChildForm* c : findChildren<TChildForm*>()) delete c;
}

QString TMainForm::BaseCaption() const { return "KVZ Veltora for [Ambrel]"; }

std::string TMainForm::IniPath() const { return ProgramSettingsPath(FProgramDir); }

void TMainForm::BuildStatusBars() {
  FStatusBar1 = new TStatusBarPanels;
  FStatusBar1->setObjectName("StatusBar1");
  FStatusBar1->AddPanel("DA", 35, true);
  // The file panels start empty and say so, rather than showing a name
  // that looks like a file.
  FStatusBar1->AddPanel("", 0, false);
  FStatusBar1->SetEmptyText(1, "none loaded");
  FStatusBar1->AddPanel("ROM", 45, true);
  FStatusBar1->AddPanel("", 0, false);
  FStatusBar1->SetEmptyText(3, "none loaded");
  FStatusBar2 = new TStatusBarPanels;
  FStatusBar2->setObjectName("StatusBar2");
  FStatusBar2->AddPanel("Final ROM", 75, true);
  FStatusBar2->AddPanel("", 50, false);
  FStatusBar2->SetEmptyText(1, "none loaded");
  FStatusBar2->SetLastStretches(true);
  FStatusBar2->setVisible(false);  // until the offered items are known
}

// Start-up ----------------------------------------------------------------

void TMainForm::CreateForms() {
  FCreationOrder.push_back("MainForm");
  LoadProgramSettings();

  // About box: created once, modeless, closing hides it.
  auto* about = new QDialog(this);
  about->setObjectName("AboutBox");
  about->setWindowTitle("About");
  about->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                        Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* group = new QGroupBox(about);
  auto* g = new QVBoxLayout(group);
  auto* logo = new QLabel(group);
  logo->setPixmap(LogoPixmap(56));
  logo->setAlignment(Qt::AlignCenter);
  auto* product = new QLabel("Veltora", group);
  QFont pf = product->font();
  pf.setPointSizeF(pf.pointSizeF() * 1.6);
  pf.setBold(true);
  product->setFont(pf);
  product->setAlignment(Qt::AlignCenter);
  auto* version = new QLabel("Version 2.0.1", group);
  version->setAlignment(Qt::AlignCenter);
  g->addWidget(logo);
  g->addWidget(product);
  g->addWidget(version);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, about);
  connect(buttons, &QDialogButtonBox::accepted, about, &QDialog::hide);
  auto* av = new QVBoxLayout(about);
  av->addWidget(group);
  av->addWidget(buttons);
  av->setSizeConstraint(QLayout::SetFixedSize);
  FAboutBox = about;
  FCreationOrder.push_back("AboutBox");

  FFormTimer = new TFormTimer(Settings(), this);
  FFormTimer->SetAutoTesting = [this](bool on) {
    SetAutoTestingChecked(on);
    SaveProgramSettings();
  };
  FFormTimer->ClearPlugModes = [this] { FStation->ClearPlugModes(); };
  FCreationOrder.push_back("FormTimer");
  // The two test settings dialogs are created here by their own code
  // (gui_main registers them through NoteCreated).
  if (OnCreateTestDialogs) OnCreateTestDialogs();

  FPasswordState = std::make_unique<TPasswordState>();
  FPasswordState->IniPath = IniPath();
  // The shipped default lives beside the program, also when --dir names
  // another station folder.
  FPasswordState->DefaultsPath = ProgramDefaultsPath(ProgramDirectory());
  FPasswordfrm = new TPasswordfrm(*FPasswordState, this);
  FCreationOrder.push_back("Passwordfrm");
  FFormModifyPwd = new TFormModifyPwd(*FPasswordState, this);
  FPasswordfrm->SetModifyForm(FFormModifyPwd);
  FCreationOrder.push_back("FormModifyPwd");

  FDopplerMsg = new QWidget(this, Qt::Tool);
  FDopplerMsg->setObjectName("DopplerMsg");
  FDopplerMsg->setWindowTitle("Signal Curves");
  DopplerMsgLabel = new QLabel(FDopplerMsg);
  DopplerMsgLabel->setObjectName("DopplerMsgLabel");
  auto* dv = new QVBoxLayout(FDopplerMsg);
  dv->addWidget(DopplerMsgLabel);
  FCreationOrder.push_back("DopplerMsg");
}

// Arrangement of the port windows -----------------------------------------

std::vector<TChildForm*> TMainForm::PortWindows() const {
  std::vector<TChildForm*> out;
  // The station's order (ComSelect) first, then any window it has let go of.
  for (IPortWindow* w : FStation->PortWindows())
    if (auto* c = dynamic_cast<TChildForm*>(w)) out.push_back(c);
  for (const auto& c : FChildren)
    if (c && std::find(out.begin(), out.end(), c.data()) == out.end()) out.push_back(c.data());
  return out;
}

void TMainForm::ArrangePortWindows() { ResizeHandler(); }

void TMainForm::ResizeHandler() {
  const int half = (width() - 80) / 2;
  FStatusBar1->SetWidth(1, half);
  FStatusBar1->SetWidth(3, half);
  if (FClosing) return;

  std::vector<TChildForm*> windows;
  for (TChildForm* c : PortWindows())
    if (c->isVisible() && !c->isMinimized()) windows.push_back(c);
  if (windows.empty()) return;
  if (FArrangeMode == 2) {
    // QMdiArea's own cascade sizes each window to its size hint, which for
    // a port window is little more than its title bar.
    const int step = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, windows.front()) + 4;
    const auto rects = CascadeRects(int(windows.size()), FMdi->viewport()->rect(), step);
    for (std::size_t i = 0; i < windows.size(); ++i) {
      windows[i]->showNormal();
      windows[i]->setGeometry(rects[i]);
      windows[i]->raise();
    }
    return;
  }
  // Vertical tiles stand side by side (columns), horizontal ones are stacked
  // (rows); from four windows on they form a near-square grid.
  const int n = int(windows.size());
  const int major = n <= 3 ? n : int(std::ceil(std::sqrt(double(n))));
  const int minor = (n + major - 1) / major;
  const QRect area = FMdi->viewport()->rect();
  for (int i = 0; i < n; ++i) {
    // Column-major for vertical tiles, row-major for horizontal ones.
    const int line = i / minor;          // which column (vertical) or row
    const int pos = i % minor;           // position inside it
    const int inLine = std::min(minor, n - line * minor);
    QRect r;
    if (FArrangeMode == 0) {
      const int x0 = area.width() * line / major, x1 = area.width() * (line + 1) / major;
      const int y0 = area.height() * pos / inLine, y1 = area.height() * (pos + 1) / inLine;
      r = QRect(x0, y0, x1 - x0, y1 - y0);
    } else {
      const int y0 = area.height() * line / major, y1 = area.height() * (line + 1) / major;
      const int x0 = area.width() * pos / inLine, x1 = area.width() * (pos + 1) / inLine;
      r = QRect(x0, y0, x1 - x0, y1 - y0);
    }
    windows[i]->showNormal();
    windows[i]->setGeometry(r);
  }
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  ResizeHandler();
}

// Port windows ------------------------------------------------------------

IPortWindow* TMainForm::CreatePortWindow(int portNumber) {
  auto* child = new TChildForm(Settings());
  child->SetPortNumber(portNumber);
  child->setObjectName("ChildForm_COM" + QString::number(portNumber));
  child->OnClosing = [this](TChildForm& f) { ChildClosing(f); };
  child->OnInfixKey = [this](TChildForm& f, int key) { ChildInfixKey(f, key); };
  child->OnSerialNoAllocated = [this](TChildForm& f, const std::string& next) { ChildSerialNoAllocated(f, next); };
  child->OnVerdict = [this](TChildForm& f) { CountVerdict(f); };
  if (FConnecting && !FSessionReset) {
    FSessionReset = true;
    FSession.Reset(FSessionSeconds());
  }
  FMdi->addSubWindow(child);
  FChildren.emplace_back(child);
  connect(child, &QObject::destroyed, this, [this] {
    FChildren.erase(std::remove_if(FChildren.begin(), FChildren.end(), [](const auto& p) { return !p; }),
                    FChildren.end());
    if (!FClosing) {
      ResizeHandler();
      UpdateStationTotals();
    }
  });
  child->show();
  UpdateStationTotals();
  return child;
}

void TMainForm::DestroyPortWindow(IPortWindow* window) {
  auto* child = dynamic_cast<TChildForm*>(window);
  if (!child) return;
  FChildren.erase(std::remove(FChildren.begin(), FChildren.end(), QPointer<TChildForm>(child)),
                  FChildren.end());
  child->CloseReleased();
}

void TMainForm::ChildClosing(TChildForm& form) {
  FChildren.erase(std::remove(FChildren.begin(), FChildren.end(), QPointer<TChildForm>(&form)),
                  FChildren.end());
  FStation->ClosePortWindow(&form);
  // The run's verdict will not reach the closed window, but its unit is in
  // the CSV as stopped: the session counts it so too.
  if (form.UnitUnderTest() && !FClosing) {
    FSession.AddStopped();
    UpdateStationTotals();
  }
}

void TMainForm::ChildInfixKey(TChildForm& form, int key) {
  TStationContext& ctx = FStation->Context();
  const bool autoSerial = ctx.AutoSerial.load();
  if (key == Qt::Key_Up || key == Qt::Key_Down) {
    if (autoSerial) return;
    std::string digits;
    Settings().Update([&](TestSettings& s) {
      if (key == Qt::Key_Down) {
        ++s.SerialNoCounter;
      } else if (s.SerialNoCounter > 0) {  // serial numbers do not go below zero
        --s.SerialNoCounter;
      }
      digits = SerialDigits(s.SerialNoCounter, s.SerialNo_Infix.size(), s.SerialNo_Hex);
    });
    form.SetInfixText(digits);
    return;
  }
  if (key != Qt::Key_Return) return;
  auto s = Settings().Get();
  if (autoSerial) form.SetInfixText(SerialDigits(s->SerialNoCounter, s->SerialNo_Infix.size(), s->SerialNo_Hex));
  form.SetSerialNoLabel(form.PrefixText() + form.InfixText() + form.PostfixText());
  // The next port window in connection order becomes active.
  TChildForm* next = NextPortWindow(form);
  FMdi->setActiveSubWindow(next);
  Settings().Update([&](TestSettings& st) {
    st.SerialNo_Infix = SerialDigits(st.SerialNoCounter, st.SerialNo_Infix.size(), st.SerialNo_Hex);
  });
  std::string error;
  if (!WriteSerialNoInfix(IniPath(), Settings(), &error))
    ShowError(this, "Cannot save " + Q(IniPath()) + ": " + Q(error));
  next->InfixEdit()->setFocus();
}

TChildForm* TMainForm::NextPortWindow(TChildForm& form) const {
  const auto windows = PortWindows();
  auto it = std::find(windows.begin(), windows.end(), &form);
  if (it == windows.end() || windows.size() < 2) return &form;
  return *(++it == windows.end() ? windows.begin() : it);
}

void TMainForm::ChildSerialNoAllocated(TChildForm& form, const std::string& nextDigits) {
  // The counter is shared: every infix entry shows its digits now, so Enter
  // with Auto off never hands out a number a module holds already. The
  // digits are the counter's as it stands, not the caller's: two workers'
  // calls can reach the window thread in the other order than their
  // allocations, and the later allocation's digits must win.
  if (!nextDigits.empty()) {
    const auto s = Settings().Get();
    const std::string digits = SerialDigits(s->SerialNoCounter, s->SerialNo_Infix.size(), s->SerialNo_Hex);
    for (TChildForm* w : PortWindows()) w->SetInfixText(digits);
  }
  FMdi->setActiveSubWindow(NextPortWindow(form));
}

// ISettingsHost -----------------------------------------------------------

void TMainForm::SetStatusText(int bar, int panel, const std::string& text) {
  if (TStatusBarPanels* b = StatusBar(bar)) b->SetText(panel, Q(text));
}

// IStationHost ------------------------------------------------------------

void TMainForm::ShowMessage(const std::string& text) { ui::ShowMessage(this, Q(text)); }

void TMainForm::FocusInfixEdit(IPortWindow& first) {
  auto* child = dynamic_cast<TChildForm*>(&first);
  if (!child || !child->InfixEdit()->isVisible()) return;
  child->InfixEdit()->setEnabled(true);
  FMdi->setActiveSubWindow(child);
  child->InfixEdit()->setFocus();
}

void TMainForm::ServeWindowCalls(int maxMs) {
  // Wait for the workers' calls instead of spinning: a short event loop.
  QEventLoop loop;
  QTimer::singleShot(maxMs, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// Closing -----------------------------------------------------------------

void TMainForm::closeEvent(QCloseEvent* event) {
  if (FClosed) {
    event->accept();
    return;
  }
  if (FClosing) {
    event->ignore();
    return;
  }
  FClosing = true;
  TimerDL.stop();
  for (QWidget* w : {FAboutBox, static_cast<QWidget*>(FFormTimer), FDopplerMsg})
    if (w) w->hide();
  // 1. the clock-drift log
  FStation->Context().DriftLog->Close();
  // Every port window and its worker (waiting while serving their calls,
  // at most FCloseWaitLimitMs), then the library's images and handles,
  // which stay while a worker that did not stop may still use them.
  const std::vector<int> notStopped = FStation->Shutdown(FCloseWaitLimitMs);
  TimerTimeOut.stop();
  // 5. the settings, always last.
  SaveProgramSettings();
  if (!notStopped.empty()) {
    ui::ShowMessage(this, NotStoppedText(notStopped));
    if (!FEndProcess) EndProcessNow(FStation->Context(), 1);
    FEndProcess(1);
  }
  FBridge.Close();
  FClosed = true;
  event->accept();
}

}  // namespace veltora::ui
