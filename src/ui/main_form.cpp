#include "ui/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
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
#include "records/station_records.h"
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

constexpr int kMaxSelectedPorts = 16;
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
  if (!FProgramDir.empty() && FProgramDir.back() != '/') FProgramDir += '/';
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

QAction* TMainForm::Action(const QString& name) const { return findChild<QAction*>(name); }
QMenu* TMainForm::Menu(const QString& name) const { return findChild<QMenu*>(name); }

QAction* TMainForm::AddAction(QMenu* menu, const char* name, const QString& caption, int tag) {
  auto* a = new QAction(caption, this);
  a->setObjectName(name);
  if (tag) a->setData(tag);
  if (menu) menu->addAction(a);
  return a;
}

QMenu* TMainForm::AddMenu(QMenu* parent, const char* name, const QString& caption) {
  QMenu* m = parent ? parent->addMenu(caption) : menuBar()->addMenu(caption);
  m->setObjectName(name);
  m->menuAction()->setObjectName(name);
  return m;
}

QMenu* TMainForm::BuildBaudMenu(QMenu* parent, const char* name, const QString& caption,
                                TBaudMenu which, const std::vector<std::pair<QString, int>>& items) {
  QMenu* m = AddMenu(parent, name, caption);
  auto& list = FBaudItems[int(which)];
  for (const auto& [text, tag] : items) {
    QAction* a = AddAction(m, "", text, tag);
    a->setObjectName(QString(name) + "_" + text);
    a->setCheckable(true);
    connect(a, &QAction::triggered, this, [this, which, a] { BaudClicked(which, a); });
    list.push_back(a);
  }
  return m;
}

void TMainForm::BuildMenus() {
  // File
  QMenu* file = AddMenu(nullptr, "MenuFile", "&File");
  connect(AddAction(file, "MenuDA", "&Download Agent"), &QAction::triggered, this, &TMainForm::MenuDAClick);
  connect(AddAction(file, "MenuROM", "&ROM"), &QAction::triggered, this, &TMainForm::MenuROMClick);
  file->addSeparator()->setObjectName("N1");
  connect(AddAction(file, "MenuLoadProfile", "&Load Profile"), &QAction::triggered, this,
          &TMainForm::MenuLoadProfileClick);
  connect(AddAction(file, "MenuSaveProfile", "&Save Profile"), &QAction::triggered, this,
          &TMainForm::MenuSaveProfileClick);

  // Action
  QMenu* action = AddMenu(nullptr, "MenuAction", "&Action");
  connect(AddAction(action, "MenuStart", "&Connect"), &QAction::triggered, this, &TMainForm::ConnectClick);
  QAction* dl = AddAction(action, "MenuDL", "&Test");
  dl->setShortcut(QKeySequence(Qt::Key_F1));
  connect(dl, &QAction::triggered, this, &TMainForm::TestClick);
  QAction* stop = AddAction(action, "MenuStop", "&Stop");
  stop->setShortcut(QKeySequence(Qt::Key_F5));
  connect(stop, &QAction::triggered, this, &TMainForm::StopClick);
  QAction* skip = AddAction(action, "TestSkipDL1", "Test (Skip &DL)");
  skip->setShortcut(QKeySequence(Qt::Key_F9));
  connect(skip, &QAction::triggered, this, &TMainForm::TestSkipDLClick);

  // Test (settings)
  QMenu* test = AddMenu(nullptr, "MenuTest", "&Test");
  connect(AddAction(test, "MenuTestSuggest", "&Basic Test"), &QAction::triggered, this, [this] {
    if (OnBasicTest) OnBasicTest();
  });
  QAction* extra = AddAction(test, "MenuTestExtra", "&Extra Test");
  connect(extra, &QAction::triggered, this, [this] {
    if (OnExtraTest) OnExtraTest();
  });
  // Shown once the start-up load has read the offered items.
  extra->setVisible(false);
  test->menuAction()->setVisible(false);

  // ComPort
  QMenu* com = AddMenu(nullptr, "MenuComport", "&ComPort");
  connect(com, &QMenu::aboutToShow, this, &TMainForm::RebuildComList);
  FMenuCOMList = AddMenu(com, "MenuCOM", "COM");
  BuildBaudMenu(com, "MenuUpdateBaud", "Update Baudrate", TBaudMenu::Update,
                {{"921600", 1}, {"460800", 2}, {"230400", 3}, {"115200", 4}, {"57600", 5},
                 {"38400", 6}, {"19200", 7}, {"14400", 8}, {"9600", 9}, {"4800", 10}});
  const std::vector<std::pair<QString, int>> rates = {{"115200", 115200}, {"57600", 57600},
                                                      {"38400", 38400},   {"19200", 19200},
                                                      {"14400", 14400},   {"9600", 9600},
                                                      {"4800", 4800}};
  BuildBaudMenu(com, "MenuNMEABaud", "NMEA Baudrate", TBaudMenu::Nmea, rates);
  QMenu* bt = BuildBaudMenu(com, "BTBaudrate", "BTBaudrate", TBaudMenu::NmeaBt, rates);
  bt->menuAction()->setVisible(false);
  CheckBaudItem(TBaudMenu::Update, 4);
  CheckBaudItem(TBaudMenu::Nmea, 38400);
  CheckBaudItem(TBaudMenu::NmeaBt, 38400);
  com->menuAction()->setVisible(false);

  // Window
  QMenu* wnd = AddMenu(nullptr, "MenuWnd", "&Window");
  connect(wnd, &QMenu::aboutToShow, this, &TMainForm::UpdateWindowMenu);
  connect(AddAction(wnd, "MenuVertical", "&Vertical"), &QAction::triggered, this, [this] { SetArrangeMode(0); });
  connect(AddAction(wnd, "MenuHorizontal", "&Horizontal"), &QAction::triggered, this, [this] { SetArrangeMode(1); });
  connect(AddAction(wnd, "MenuCascade", "&Cascade"), &QAction::triggered, this, [this] { SetArrangeMode(2); });
  // Desktops often take Ctrl+Alt+T for a terminal before the station sees
  // it: the setting menus can also be reached from here, behind the same
  // password.
  wnd->addSeparator();
  connect(AddAction(wnd, "MenuPareto", "Fail &Pareto..."), &QAction::triggered, this,
          [this] { ShowPareto(); });
  connect(AddAction(wnd, "MenuWndSetting", "Show/Hide &Setting..."), &QAction::triggered, this,
          [this] { VisibleTestClick(); });
  wnd->addSeparator();
  QAction* sound = AddAction(wnd, "MenuFailSound", "S&ound on FAIL");
  sound->setCheckable(true);
  connect(sound, &QAction::triggered, this, [this](bool on) {
    Settings().Update([on](TestSettings& s) {
      s.Fail_Sound = on;
      s.Fail_Sound_Chosen = true;
    });
    SaveProgramSettings();
  });
  UpdateWindowMenu();

  // Option
  QMenu* option = AddMenu(nullptr, "MenuOption", "&Option");
  QMenu* timer = AddMenu(option, "MenuTimer", "Auto Testing");
  timer->menuAction()->setCheckable(true);
  connect(AddAction(timer, "MenuTimerSetting", "Setting"), &QAction::triggered, this, [this] {
    if (FFormTimer) FFormTimer->Open();
  });
  QMenu* doppler = AddMenu(option, "MenuDoppler", "Signal Curves");
  doppler->menuAction()->setCheckable(true);
  doppler->menuAction()->setVisible(false);
  for (auto [name, caption, tag] : {std::tuple{"Menu_Infinite", "Infinite", 1},
                                    std::tuple{"Menu_10min", "10 min", 2},
                                    std::tuple{"Menu_None", "None", 3}}) {
    QAction* a = AddAction(doppler, name, caption, tag);
    a->setCheckable(true);
    connect(a, &QAction::triggered, this, [this, tag = tag] { SelectCurvesMode(tag); });
  }
  Action("Menu_None")->setChecked(true);
  QAction* visible = AddAction(option, "MenuVisibleTest", "Show/Hide Setting");
  visible->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T));
  visible->setVisible(false);
  // A hidden menu item's shortcut does not fire in Qt: the same command
  // lives on the window itself so Ctrl+Alt+T works all the same.
  auto* visibleKey = new QAction("Show/Hide Setting", this);
  visibleKey->setObjectName("MenuVisibleTestKey");
  visibleKey->setShortcut(visible->shortcut());
  visibleKey->setShortcutContext(Qt::ApplicationShortcut);
  addAction(visibleKey);
  connect(visible, &QAction::triggered, this, &TMainForm::VisibleTestClick);
  connect(visibleKey, &QAction::triggered, this, &TMainForm::VisibleTestClick);
  QMenu* series = AddMenu(option, "Series1", "Series");
  QAction* s7120 = AddAction(series, "S7120", "Others");
  QAction* s7110 = AddAction(series, "S7110", "7110");
  s7120->setCheckable(true);
  s7110->setCheckable(true);
  s7110->setChecked(true);
  connect(s7110, &QAction::triggered, this, [this] { SelectSeries(true); });
  connect(s7120, &QAction::triggered, this, [this] { SelectSeries(false); });
  series->menuAction()->setVisible(true);
  option->menuAction()->setVisible(false);

  // About
  QAction* about = AddAction(nullptr, "MenuAbout", "A&bout");
  menuBar()->addAction(about);
  connect(about, &QAction::triggered, this, [this] {
    if (!FAboutBox) return;
    FAboutBox->show();
    FAboutBox->raise();
  });

  // F10 opens the menu bar from the keyboard, as Alt with a menu's letter
  // opens that menu.
  auto* menuKey = AddAction(nullptr, "MenuBarKey", "Menu");
  menuKey->setShortcut(QKeySequence(Qt::Key_F10));
  addAction(menuKey);
  connect(menuKey, &QAction::triggered, this, [this] {
    for (QAction* a : menuBar()->actions())
      if (a->isVisible() && a->isEnabled() && a->menu()) {
        menuBar()->setActiveAction(a);
        return;
      }
  });

  // Actions with shortcuts and no menu entry.
  auto* connectKey = AddAction(nullptr, "Connect", "Connect");
  connectKey->setShortcut(QKeySequence(Qt::Key_F2));
  addAction(connectKey);
  connect(connectKey, &QAction::triggered, this, &TMainForm::ConnectClick);
  auto* logSave = AddAction(nullptr, "LogSave", "LogSave");
  logSave->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
  addAction(logSave);
  connect(logSave, &QAction::triggered, this, &TMainForm::LogSaveToggle);
}

void TMainForm::BuildToolBar() {
  FToolBar = addToolBar("Main");
  FToolBar->setObjectName("ToolBar1");
  FToolBar->setMovable(false);
  FToolBar->setFloatable(false);
  FToolBar->setIconSize(QSize(20, 20));
  FToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  const auto add = [this](const char* name, const QString& caption, TToolIcon icon, auto slot) {
    QAction* a = AddAction(nullptr, name, caption);
    a->setIcon(ToolIcon(icon));
    FToolBar->addAction(a);
    if (auto* b = qobject_cast<QToolButton*>(FToolBar->widgetForAction(a))) b->setMinimumSize(86, 36);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  add("BtnDA", "Download Agent", TToolIcon::DownloadAgent, &TMainForm::MenuDAClick);
  add("BtnROM", "ROM", TToolIcon::Rom, &TMainForm::MenuROMClick);
  FToolBar->addSeparator();
  add("BtnConnect", "Connect", TToolIcon::Connect, &TMainForm::ConnectClick);
  add("BtnDL", "Test", TToolIcon::Test, &TMainForm::TestClick);
  add("BtnStop", "Stop", TToolIcon::Stop, &TMainForm::StopClick);
  FToolBar->addSeparator();
  add("BtnClean", "Clean", TToolIcon::Clean, &TMainForm::CleanClick);
  add("ReadBTMAC", "ReadBTMAC", TToolIcon::ReadBtMac, &TMainForm::ReadBTMACClick)->setVisible(false);
}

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

// File menu ---------------------------------------------------------------

void TMainForm::MenuDAClick() {
  TFileDialogRequest r;
  r.Title = "Download Agent";
  r.Filter = "Download Agent (*.bin);;All Files (*)";
  r.File = Q(FDaDialogFile);
  if (r.File.isEmpty()) r.Directory = QFileInfo(Q(FDaDialogInitial)).absolutePath();
  const QString chosen = RunFileDialog(this, r);
  if (!chosen.isEmpty()) {
    FDaDialogFile = chosen.toStdString();
    const bool is7110 = Chip7110Checked();
    TLibraryState& lib = FStation->LibraryState();
    FLibrary->DlSetDaChip(lib.FDaHandle, is7110 ? kChipOption7110 : kChipOption7120);
    Settings().Update([&](TestSettings& s) {
      (is7110 ? s.FlashDownload_DA7110_Path : s.FlashDownload_DA7120_Path) = FDaDialogFile;
    });
    const std::uint32_t status = FLibrary->DlLoadDa(lib.FDaHandle, FDaDialogFile);
    SetStatusText(0, 1, FDaDialogFile);
    if (DlLoaded(status)) lib.DaLoaded = true;
    SaveProgramSettings();
  }
  SetStatusText(0, 1, FDaDialogFile);
}

void TMainForm::MenuROMClick() {
  TFileDialogRequest r;
  r.Title = "ROM";
  r.Filter = "ROM Files (*.bin);;All Files (*)";
  r.File = Q(Settings().Get()->FlashDownload_ROM_Path);
  const QString chosen = RunFileDialog(this, r);
  if (!chosen.isEmpty()) {
    const std::string path = chosen.toStdString();
    TLibraryState& lib = FStation->LibraryState();
    FLibrary->DlLoadScatter(lib.FRomHandle, lib.ScatterFile);
    FLibrary->DlSetRomOption(lib.FRomHandle, 256);
    const std::uint32_t status = FLibrary->DlLoadRom(lib.FRomHandle, 0, path);
    FLibrary->DlEnableRom(lib.FRomHandle, 0, 1);
    Settings().Update([&](TestSettings& s) { s.FlashDownload_ROM_Path = path; });
    if (DlLoaded(status)) lib.RomLoaded = true;
    SaveProgramSettings();
  }
  SetStatusText(0, 3, Settings().Get()->FlashDownload_ROM_Path);
}

// Action menu -------------------------------------------------------------

void TMainForm::ConnectClick() {
  FConnecting = true;
  FSessionReset = false;
  FStation->Connect();
  FConnecting = false;
  UpdateStationTotals();
}
void TMainForm::TestClick() { FStation->Test(); }
void TMainForm::TestSkipDLClick() { FStation->TestSkipDL(); }
void TMainForm::StopClick() { FStation->Stop(); }

void TMainForm::CleanClick() {
  for (TChildForm* c : PortWindows()) c->ClearLog();
}

void TMainForm::ReadBTMACClick() {
  SetReadBtMacEnabled(false);
  Action("BtnDL")->setEnabled(false);
  const auto windows = FStation->PortWindows();
  if (windows.empty()) {
    ui::ShowMessage(this, "Please press \"Connect\" first");
    return;
  }
  TStationContext& ctx = FStation->Context();
  Settings().Update([&](TestSettings& s) {
    ctx.SavedNmeaBaud = s.Baudrate_NMEA;
    s.Baudrate_NMEA = s.Baudrate_NMEA_BT;
  });
  std::vector<IPortWindow*> started;
  for (IPortWindow* w : windows) {
    ctx.BtMacReadOnly = 1;
    if (FStation->StartPortWorker(w)) started.push_back(w);
  }
  for (IPortWindow* w : started) ClearPortWindow(*w);
}

// Setting menus -----------------------------------------------------------

void TMainForm::RebuildComList() {
  std::vector<std::uint16_t> found;
  const std::uint32_t r = FEnumPorts(found);
  if (r == 2) {
    ui::ShowMessage(this, "No COM port detected!!");
    return;
  }
  if (r != 0) {
    ui::ShowMessage(this, "Enumerate COM port fail");
    return;
  }
  FFoundPorts = found;
  // The item being clicked may be the sender: never delete it under its feet.
  for (QAction* a : FMenuCOMList->actions()) {
    FMenuCOMList->removeAction(a);
    a->setParent(nullptr);
    a->deleteLater();
  }
  FPortItems.clear();
  const auto s = Settings().Get();
  const auto selBegin = s->FSelectedPorts.begin();
  const auto selEnd = selBegin + std::min<int>(s->FSelectedCount, kMaxSelectedPorts);
  for (std::uint16_t n : FFoundPorts) {
    QAction* a = new QAction("COM " + QString::number(n), FMenuCOMList);
    a->setObjectName("COM" + QString::number(n));
    a->setData(int(n));
    a->setCheckable(true);
    a->setChecked(std::find(selBegin, selEnd, n) != selEnd);
    connect(a, &QAction::triggered, this, [this, a] { TogglePort(a); });
    FMenuCOMList->addAction(a);
    FPortItems.push_back(a);
  }
  FMenuCOMList->addSeparator();
  QAction* all = new QAction("Select All", FMenuCOMList);
  all->setObjectName("SelectAll");
  connect(all, &QAction::triggered, this, &TMainForm::SelectAllPorts);
  FMenuCOMList->addAction(all);
  QAction* none = new QAction("Cancel All", FMenuCOMList);
  none->setObjectName("CancelAll");
  connect(none, &QAction::triggered, this, &TMainForm::CancelAllPorts);
  FMenuCOMList->addAction(none);
}

void TMainForm::RebuildSelectionFromChecks() {
  Settings().Update([&](TestSettings& s) {
    s.FSelectedPorts.fill(0);
    s.FSelectedCount = 0;
    for (QAction* a : FPortItems) {
      if (s.FSelectedCount >= kMaxSelectedPorts) break;
      if (a->isChecked()) s.FSelectedPorts[s.FSelectedCount++] = std::uint16_t(a->data().toInt());
    }
  });
}

void TMainForm::TogglePort(QAction* item) {
  // A checkable item has inverted its mark itself when it was triggered.
  if (!item->isCheckable()) return;
  RebuildSelectionFromChecks();
  Action("BtnConnect")->setEnabled(Settings().Get()->FSelectedCount != 0);
  RebuildComList();
  SaveProgramSettings();
}

void TMainForm::SelectAllPorts() {
  int checked = 0;
  for (QAction* a : FPortItems) {
    const bool on = checked < kMaxSelectedPorts;
    a->setChecked(on);
    if (on) ++checked;
  }
  RebuildSelectionFromChecks();
  Action("BtnConnect")->setEnabled(true);
  SaveProgramSettings();
}

void TMainForm::CancelAllPorts() {
  for (QAction* a : FPortItems) a->setChecked(false);
  Settings().Update([](TestSettings& s) {
    s.FSelectedPorts.fill(0);
    s.FSelectedCount = 0;
  });
  Action("BtnConnect")->setEnabled(false);
  SaveProgramSettings();
}

void TMainForm::BaudClicked(TBaudMenu which, QAction* item) {
  const int tag = item->data().toInt();
  for (QAction* a : FBaudItems[int(which)]) a->setChecked(a == item);
  Settings().Update([&](TestSettings& s) {
    switch (which) {
      case TBaudMenu::Update: s.Baudrate_Update = tag; break;
      case TBaudMenu::Nmea: s.Baudrate_NMEA = tag; break;
      case TBaudMenu::NmeaBt: s.Baudrate_NMEA_BT = tag; break;
    }
  });
  SaveProgramSettings();
}

void TMainForm::SelectSeries(bool is7110) {
  SetChip7110Checked(is7110);
  Settings().Update([&](TestSettings& s) { s.Chip7110 = is7110; });
  FLibrary->DlSetDaChip(FStation->LibraryState().FDaHandle, is7110 ? kChipOption7110 : kChipOption7120);
  SaveProgramSettings();
}

void TMainForm::SelectCurvesMode(int tag) {
  ApplyCurvesMode(tag);
  SaveProgramSettings();
}

void TMainForm::ApplyCurvesMode(int tag) {
  const TCurvesPeriod period =
      tag == 1 ? TCurvesPeriod::Infinite : tag == 2 ? TCurvesPeriod::TenMinutes : TCurvesPeriod::None;
  SetSignalCurvesPeriod(period);
  if (OnCurvesMode) {
    const std::string notice = OnCurvesMode(period);
    SetSignalCurvesChecked(period != TCurvesPeriod::None);
    if (!notice.empty() && DopplerMsgLabel) {
      DopplerMsgLabel->setText(Q(notice));
      FDopplerMsg->show();
    }
    return;
  }
  if (tag == 3) {
    Settings().Update([](TestSettings& s) { s.Enable_Test &= ~std::int32_t(itSignalCurves); });
    SetSignalCurvesChecked(false);
    return;
  }
  std::uint8_t sv = 0;
  Settings().Update([&](TestSettings& s) {
    s.Enable_Test = (s.Enable_Test | std::int32_t(itSignalCurves)) & ~std::int32_t(itChannel);
    sv = s.SVid;
  });
  FStation->Context().ChkChannel = false;
  SetSignalCurvesChecked(true);
  if (DopplerMsgLabel) {
    DopplerMsgLabel->setText("Please make sure SV " + QString::number(sv) + " is available!");
    FDopplerMsg->show();
  }
}

void TMainForm::LogSaveToggle() {
  TDriftLog& log = *FStation->Context().DriftLog;
  if (log.IsOpen()) {
    log.Close();
  } else if (!log.Open()) {
    ui::ShowMessage(this, "Cannot open " + Q(log.Path()));
  }
  UpdateCaption();
}

// Window menu and arrangement ---------------------------------------------

void TMainForm::UpdateWindowMenu() {
  const bool any = !PortWindows().empty();
  for (const char* n : {"MenuVertical", "MenuHorizontal", "MenuCascade"}) Action(n)->setEnabled(any);
}

void TMainForm::SetArrangeMode(int mode) {
  FArrangeMode = mode;
  ArrangePortWindows();
}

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
  // with Auto off never hands out a number a module holds already.
  if (!nextDigits.empty())
    for (TChildForm* w : PortWindows()) w->SetInfixText(nextDigits);
  FMdi->setActiveSubWindow(NextPortWindow(form));
}

// ISettingsHost -----------------------------------------------------------

void TMainForm::CheckBaudItem(TBaudMenu menu, std::int32_t value) {
  for (QAction* a : FBaudItems[int(menu)]) a->setChecked(a->data().toInt() == value);
}

void TMainForm::SetChip7110Checked(bool is7110) {
  Action("S7110")->setChecked(is7110);
  Action("S7120")->setChecked(!is7110);
}

bool TMainForm::Chip7110Checked() const { return Action("S7110")->isChecked(); }

void TMainForm::SetSignalCurvesChecked(bool checked) {
  Menu("MenuDoppler")->menuAction()->setChecked(checked);
  FStation->Context().SignalCurves = checked;
}

bool TMainForm::SignalCurvesChecked() const { return Menu("MenuDoppler")->menuAction()->isChecked(); }

void TMainForm::SetSignalCurvesPeriod(TCurvesPeriod period) {
  Action("Menu_Infinite")->setChecked(period == TCurvesPeriod::Infinite);
  Action("Menu_10min")->setChecked(period == TCurvesPeriod::TenMinutes);
  Action("Menu_None")->setChecked(period == TCurvesPeriod::None);
  FStation->Context().CurvesTenMinutes = period == TCurvesPeriod::TenMinutes;
}

void TMainForm::SetStatusText(int bar, int panel, const std::string& text) {
  if (TStatusBarPanels* b = StatusBar(bar)) b->SetText(panel, Q(text));
}

// IStationHost ------------------------------------------------------------

void TMainForm::ShowMessage(const std::string& text) { ui::ShowMessage(this, Q(text)); }

void TMainForm::SetReadBtMacEnabled(bool enabled) {
  FReadBtMacEnabled = enabled;
  Action("ReadBTMAC")->setEnabled(enabled);
}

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

// IMainControls -----------------------------------------------------------

void TMainForm::SetRunControlsEnabled(bool enabled) {
  for (const char* n : {"MenuDA", "MenuROM", "MenuStart", "BtnDA", "BtnROM", "BtnConnect"})
    Action(n)->setEnabled(enabled);
  for (const char* n : {"MenuCOM", "MenuNMEABaud", "MenuUpdateBaud", "MenuTest", "MenuDoppler"})
    Menu(n)->menuAction()->setEnabled(enabled);
  if (enabled) {
    SetReadBtMacEnabled(true);
    Action("BtnDL")->setEnabled(true);
  }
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
