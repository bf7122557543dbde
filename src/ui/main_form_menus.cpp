// TMainForm's menu bar and toolbar, and what their items do.
#include "ui/main_form.h"

#include <QAction>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <tuple>

#include "items/drift_log.h"
#include "ui/child_form.h"
#include "ui/form_timer.h"
#include "ui/icons.h"
#include "ui/main_form_parts.h"
#include "ui/messages.h"

namespace veltora::ui {
namespace {

// Caps the COM port selection. RebuildComList reads at most this many saved ports,
// RebuildSelectionFromChecks stops storing at it, and SelectAllPorts checks only this many items.
// For example, with 20 ports found, Select All marks the first 16.
constexpr int kMaxSelectedPorts = 16;

}  // namespace

// Building the menus and the toolbar --------------------------------------

QAction* TMainForm::Action(const QString& name) const { return findChild<QAction*>(name); }
// Both lookups search the form's children by object name. The names passed here must be ones that
// BuildMenus or BuildToolBar set, because callers use the returned pointer without checking it.
QMenu* TMainForm::Menu(const QString& name) const { return findChild<QMenu*>(name); }

// The action is parented to the form, which lets Action(name) find it later. A tag of 0 stores no
// data, so data().toInt() gives 0 for it. A null menu is used for toolbar and shortcut-only
// actions, which are added elsewhere.
QAction* TMainForm::AddAction(QMenu* menu, const char* name, const QString& caption, int tag) {
  auto* a = new QAction(caption, this);
  a->setObjectName(name);
  if (tag) a->setData(tag);
  if (menu) menu->addAction(a);
  return a;
}

// The menu's own action gets the same object name as the menu. Visibility, enabled state and check
// marks of a whole menu are then set through Menu(name)->menuAction().
QMenu* TMainForm::AddMenu(QMenu* parent, const char* name, const QString& caption) {
  QMenu* m = parent ? parent->addMenu(caption) : menuBar()->addMenu(caption);
  m->setObjectName(name);
  m->menuAction()->setObjectName(name);
  return m;
}

// Each item's tag goes into its data, and every item is kept in FBaudItems for this menu.
// BaudClicked and CheckBaudItem walk that list to keep one mark at a time, since the items are in
// no action group.
QMenu* TMainForm::BuildBaudMenu(QMenu* parent, const char* name, const QString& caption,
                                TBaudMenu which, const std::vector<std::pair<QString, int>>& items) {
  QMenu* m = AddMenu(parent, name, caption);
  auto& list = FBaudItems[int(which)];
  for (const auto& [text, tag] : items) {
    // The item starts with an empty name because it is renamed from the menu name and caption. For
    // example, NMEA Baudrate's 38400 item becomes "MenuNMEABaud_38400".
    QAction* a = AddAction(m, "", text, tag);
    a->setObjectName(QString(name) + "_" + text);
    a->setCheckable(true);
    // The lambda captures the item itself so BaudClicked knows which entry was chosen.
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
  // The Test, ComPort and Option menus all start hidden. VisibleTestClick shows them only after
  // the password is given.
  test->menuAction()->setVisible(false);

  // ComPort
  QMenu* com = AddMenu(nullptr, "MenuComport", "&ComPort");
  // The COM list is rebuilt each time the ComPort menu opens, so ports plugged in since then
  // appear.
  connect(com, &QMenu::aboutToShow, this, &TMainForm::RebuildComList);
  FMenuCOMList = AddMenu(com, "MenuCOM", "COM");
  // The Update menu's tags are positions 1 to 10, not rates. "921600" has tag 1 and "115200" has
  // tag 4, and that position is what Baudrate_Update stores.
  BuildBaudMenu(com, "MenuUpdateBaud", "Update Baudrate", TBaudMenu::Update,
                {{"921600", 1}, {"460800", 2}, {"230400", 3}, {"115200", 4}, {"57600", 5},
                 {"38400", 6}, {"19200", 7}, {"14400", 8}, {"9600", 9}, {"4800", 10}});
  const std::vector<std::pair<QString, int>> rates = {{"115200", 115200}, {"57600", 57600},
                                                      {"38400", 38400},   {"19200", 19200},
                                                      {"14400", 14400},   {"9600", 9600},
                                                      {"4800", 4800}};
  // The NMEA and Bluetooth NMEA menus share one list whose tags equal the rate itself, so their
  // settings hold the rate.
  BuildBaudMenu(com, "MenuNMEABaud", "NMEA Baudrate", TBaudMenu::Nmea, rates);
  QMenu* bt = BuildBaudMenu(com, "BTBaudrate", "BTBaudrate", TBaudMenu::NmeaBt, rates);
  bt->menuAction()->setVisible(false);
  // CheckBaudItem matches by tag. Here 4 marks the "115200" entry of the Update menu, while 38400
  // marks that rate in the two NMEA menus.
  CheckBaudItem(TBaudMenu::Update, 4);
  CheckBaudItem(TBaudMenu::Nmea, 38400);
  CheckBaudItem(TBaudMenu::NmeaBt, 38400);
  com->menuAction()->setVisible(false);

  // Window
  QMenu* wnd = AddMenu(nullptr, "MenuWnd", "&Window");
  // Refreshing on open enables the arrange items only while port windows exist.
  connect(wnd, &QMenu::aboutToShow, this, &TMainForm::UpdateWindowMenu);
  // The arrange modes are numbered 0 for vertical, 1 for horizontal and 2 for cascade, and
  // SetArrangeMode stores the number.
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
  // triggered passes the new check state. The setting also records that the operator made a
  // choice, and it is saved at once.
  connect(sound, &QAction::triggered, this, [this](bool on) {
    Settings().Update([on](TestSettings& s) {
      s.Fail_Sound = on;
      s.Fail_Sound_Chosen = true;
    });
    SaveProgramSettings();
  });
  // Called once here so the arrange items start with the right enabled state before the menu is
  // ever opened.
  UpdateWindowMenu();

  // Option
  QMenu* option = AddMenu(nullptr, "MenuOption", "&Option");
  // The Auto Testing submenu's own action carries the check mark that AutoTestingChecked reads.
  // Its single item opens the timer settings form, if one exists.
  QMenu* timer = AddMenu(option, "MenuTimer", "Auto Testing");
  timer->menuAction()->setCheckable(true);
  connect(AddAction(timer, "MenuTimerSetting", "Setting"), &QAction::triggered, this, [this] {
    if (FFormTimer) FFormTimer->Open();
  });
  // The period items carry tags 1, 2 and 3. ApplyCurvesMode maps those tags to Infinite,
  // TenMinutes and None.
  QMenu* doppler = AddMenu(option, "MenuDoppler", "Signal Curves");
  doppler->menuAction()->setCheckable(true);
  doppler->menuAction()->setVisible(false);
  for (auto [name, caption, tag] : {std::tuple{"Menu_Infinite", "Infinite", 1},
                                    std::tuple{"Menu_10min", "10 min", 2},
                                    std::tuple{"Menu_None", "None", 3}}) {
    QAction* a = AddAction(doppler, name, caption, tag);
    a->setCheckable(true);
    // Copying tag into an init-capture is needed because C++17 lambdas cannot capture a structured
    // binding directly.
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
  // An application shortcut fires while any window of the application is active, not only while
  // the main form has focus.
  visibleKey->setShortcutContext(Qt::ApplicationShortcut);
  addAction(visibleKey);
  connect(visible, &QAction::triggered, this, &TMainForm::VisibleTestClick);
  connect(visibleKey, &QAction::triggered, this, &TMainForm::VisibleTestClick);
  // The two series items share no action group. Clicking a checked item unchecks it first, then
  // SelectSeries calls SetChip7110Checked, which sets both marks again so exactly one stays
  // checked.
  QMenu* series = AddMenu(option, "Series1", "Series");
  QAction* s7120 = AddAction(series, "S7120", "Others");
  QAction* s7110 = AddAction(series, "S7110", "7110");
  s7120->setCheckable(true);
  s7110->setCheckable(true);
  s7110->setChecked(true);
  connect(s7110, &QAction::triggered, this, [this] { SelectSeries(true); });
  connect(s7120, &QAction::triggered, this, [this] { SelectSeries(false); });
  series->menuAction()->setVisible(true);
  // Series is visible inside Option, but the whole Option menu stays hidden until the password is
  // given.
  option->menuAction()->setVisible(false);

  // About
  QAction* about = AddAction(nullptr, "MenuAbout", "A&bout");
  // About sits directly on the menu bar as an item with no menu. Its handler does nothing while
  // FAboutBox is null.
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
  // F10 activates the first menu bar entry that is visible, enabled and has a menu. This skips
  // About and the hidden setting menus. For example, with Test, ComPort and Option hidden, File
  // opens.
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

// The toolbar actions have names of their own (BtnDA, BtnConnect and so on) beside the menu
// actions (MenuDA, MenuStart). SetRunControlsEnabled therefore has to switch both sets.
void TMainForm::BuildToolBar() {
  FToolBar = addToolBar("Main");
  FToolBar->setObjectName("ToolBar1");
  FToolBar->setMovable(false);
  FToolBar->setFloatable(false);
  FToolBar->setIconSize(QSize(20, 20));
  FToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // The lambda is generic so each call can pass a different member-function slot. Every button
  // gets the same minimum size, which keeps the text-under-icon buttons even.
  const auto add = [this](const char* name, const QString& caption, TToolIcon icon, auto slot) {
    QAction* a = AddAction(nullptr, name, caption);
    a->setIcon(ToolIcon(icon));
    FToolBar->addAction(a);
    // widgetForAction returns the tool button that addAction created just before, so the cast
    // applies to that button.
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
  // ReadBTMAC stays hidden, but SetReadBtMacEnabled still switches its enabled state.
  add("ReadBTMAC", "ReadBTMAC", TToolIcon::ReadBtMac, &TMainForm::ReadBTMACClick)->setVisible(false);
}

// File menu ---------------------------------------------------------------

void TMainForm::MenuDAClick() {
  TFileDialogRequest r;
  r.Title = "Download Agent";
  r.Filter = "Download Agent (*.bin);;All Files (*)";
  // The dialog reopens on the last chosen DA file. Only when there is none does it start in the
  // folder of FDaDialogInitial.
  r.File = Q(FDaDialogFile);
  if (r.File.isEmpty()) r.Directory = QFileInfo(Q(FDaDialogInitial)).absolutePath();
  const QString chosen = RunFileDialog(this, r);
  if (!chosen.isEmpty()) {
    FDaDialogFile = chosen.toStdString();
    // The chip option follows the Series check mark. It is set on the library before the DA is
    // loaded, and the path goes into the 7110 or 7120 setting to match.
    const bool is7110 = Chip7110Checked();
    TLibraryState& lib = FStation->LibraryState();
    FLibrary->DlSetDaChip(lib.FDaHandle, is7110 ? kChipOption7110 : kChipOption7120);
    Settings().Update([&](TestSettings& s) {
      (is7110 ? s.FlashDownload_DA7110_Path : s.FlashDownload_DA7120_Path) = FDaDialogFile;
    });
    const std::uint32_t status = FLibrary->DlLoadDa(lib.FDaHandle, FDaDialogFile);
    SetStatusText(0, 1, FDaDialogFile);
    // DaLoaded is only ever set here, and only when DlLoaded accepts the status. A failed load
    // leaves the earlier flag as it was.
    if (DlLoaded(status)) lib.DaLoaded = true;
    SaveProgramSettings();
  }
  // On cancel the status field still shows the last chosen DA path.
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
    // The scatter file is loaded before the ROM, then the option, the load at index 0 and the
    // enable of index 0 follow in that order. The path is stored whatever the load status.
    FLibrary->DlLoadScatter(lib.FRomHandle, lib.ScatterFile);
    FLibrary->DlSetRomOption(lib.FRomHandle, 256);
    const std::uint32_t status = FLibrary->DlLoadRom(lib.FRomHandle, 0, path);
    FLibrary->DlEnableRom(lib.FRomHandle, 0, 1);
    Settings().Update([&](TestSettings& s) { s.FlashDownload_ROM_Path = path; });
    if (DlLoaded(status)) lib.RomLoaded = true;
    SaveProgramSettings();
  }
  // The status field shows the stored ROM path, which is the new one after a choice and the
  // previous one after a cancel.
  SetStatusText(0, 3, Settings().Get()->FlashDownload_ROM_Path);
}

// Action menu -------------------------------------------------------------

void TMainForm::ConnectClick() {
  // FConnecting is true only for the length of FStation->Connect(), so code reached during the
  // connect can tell it apart from other calls.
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
  // The ReadBTMAC and Test controls are disabled before the port windows are checked.
  SetReadBtMacEnabled(false);
  Action("BtnDL")->setEnabled(false);
  const auto windows = FStation->PortWindows();
  if (windows.empty()) {
    ui::ShowMessage(this, "Please press \"Connect\" first");
    return;
  }
  TStationContext& ctx = FStation->Context();
  // The normal NMEA rate is kept in the context before the Bluetooth rate replaces Baudrate_NMEA.
  // The workers started below then open at the Bluetooth rate.
  Settings().Update([&](TestSettings& s) {
    ctx.SavedNmeaBaud = s.Baudrate_NMEA;
    s.Baudrate_NMEA = s.Baudrate_NMEA_BT;
  });
  std::vector<IPortWindow*> started;
  for (IPortWindow* w : windows) {
    ctx.BtMacReadOnly = 1;
    if (FStation->StartPortWorker(w)) started.push_back(w);
  }
  // Only windows whose worker actually started are cleared.
  for (IPortWindow* w : started) ClearPortWindow(*w);
}

// Setting menus -----------------------------------------------------------

void TMainForm::RebuildComList() {
  std::vector<std::uint16_t> found;
  // FEnumPorts returns 2 when no port exists and another nonzero code when the listing fails. In
  // both cases the message is shown and the old menu stays untouched.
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
  // The saved count is clamped to kMaxSelectedPorts. A count of 20 therefore reads only the first
  // 16 entries.
  const auto selEnd = selBegin + std::min<int>(s->FSelectedCount, kMaxSelectedPorts);
  for (std::uint16_t n : FFoundPorts) {
    QAction* a = new QAction("COM " + QString::number(n), FMenuCOMList);
    a->setObjectName("COM" + QString::number(n));
    a->setData(int(n));
    a->setCheckable(true);
    // Marks come from the saved selection. A saved port that is not found now gets no item, and it
    // remains in the settings until RebuildSelectionFromChecks rewrites them.
    a->setChecked(std::find(selBegin, selEnd, n) != selEnd);
    // TogglePort rebuilds this list, which is why old items are only deleted later and never at
    // once.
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

// The selection is rewritten from the checked items in menu order, and the unused entries are
// zeroed. Saved ports with no item are dropped, and storing stops at 16.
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

// Connect is enabled only while at least one port is selected. Rebuilding the list makes the marks
// match what was stored, so a 17th check shows as unchecked after the rebuild.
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
    // Checks the first kMaxSelectedPorts items and unchecks the rest.
    const bool on = checked < kMaxSelectedPorts;
    a->setChecked(on);
    if (on) ++checked;
  }
  RebuildSelectionFromChecks();
  Action("BtnConnect")->setEnabled(true);
  SaveProgramSettings();
}

void TMainForm::CancelAllPorts() {
  // Clears both the marks and the saved list directly, without going through
  // RebuildSelectionFromChecks.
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
  // The marks are made exclusive by hand because the items share no action group.
  for (QAction* a : FBaudItems[int(which)]) a->setChecked(a == item);
  Settings().Update([&](TestSettings& s) {
    switch (which) {
      // Update stores the position tag, for example 4 for 115200, while the NMEA menus store the
      // rate itself.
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
  // The DA chip option on the library is switched at once, so the next DA load uses the matching
  // chip.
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
  // When OnCurvesMode is set, it decides the mode and returns a notice. The notice is shown only
  // when it is not empty and the label exists.
  if (OnCurvesMode) {
    const std::string notice = OnCurvesMode(period);
    SetSignalCurvesChecked(period != TCurvesPeriod::None);
    if (!notice.empty() && DopplerMsgLabel) {
      DopplerMsgLabel->setText(Q(notice));
      FDopplerMsg->show();
    }
    return;
  }
  // Without the callback the settings are edited directly. Tag 3 clears the signal curves item bit
  // from Enable_Test.
  if (tag == 3) {
    Settings().Update([](TestSettings& s) { s.Enable_Test &= ~std::int32_t(itSignalCurves); });
    SetSignalCurvesChecked(false);
    return;
  }
  std::uint8_t sv = 0;
  Settings().Update([&](TestSettings& s) {
    // Turning curves on sets the signal curves bit and clears the channel bit together. The
    // context's ChkChannel is cleared to match, and the SV number read here goes into the notice.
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
  // Each call flips the log between open and closed. The caption then shows [Doppler Log] only if
  // the file is really open.
  TDriftLog& log = *FStation->Context().DriftLog;
  if (log.IsOpen()) {
    log.Close();
  } else if (!log.Open()) {
    ui::ShowMessage(this, "Cannot open " + Q(log.Path()));
  }
  UpdateCaption();
}

// Window menu -------------------------------------------------------------

void TMainForm::UpdateWindowMenu() {
  const bool any = !PortWindows().empty();
  for (const char* n : {"MenuVertical", "MenuHorizontal", "MenuCascade"}) Action(n)->setEnabled(any);
}

void TMainForm::SetArrangeMode(int mode) {
  FArrangeMode = mode;
  // The mode is stored on the form before the port windows are arranged.
  ArrangePortWindows();
}

// Check marks (ISettingsHost) ---------------------------------------------

void TMainForm::CheckBaudItem(TBaudMenu menu, std::int32_t value) {
  // Marks the item whose tag equals value. If no tag matches, every item in that menu ends up
  // unchecked.
  for (QAction* a : FBaudItems[int(menu)]) a->setChecked(a->data().toInt() == value);
}

void TMainForm::SetChip7110Checked(bool is7110) {
  // Both marks are set together, which keeps exactly one series checked.
  Action("S7110")->setChecked(is7110);
  Action("S7120")->setChecked(!is7110);
}

bool TMainForm::Chip7110Checked() const { return Action("S7110")->isChecked(); }

void TMainForm::SetSignalCurvesChecked(bool checked) {
  Menu("MenuDoppler")->menuAction()->setChecked(checked);
  // The check mark and the context flag are always set together.
  FStation->Context().SignalCurves = checked;
}

bool TMainForm::SignalCurvesChecked() const { return Menu("MenuDoppler")->menuAction()->isChecked(); }

void TMainForm::SetSignalCurvesPeriod(TCurvesPeriod period) {
  Action("Menu_Infinite")->setChecked(period == TCurvesPeriod::Infinite);
  Action("Menu_10min")->setChecked(period == TCurvesPeriod::TenMinutes);
  Action("Menu_None")->setChecked(period == TCurvesPeriod::None);
  // The three marks are set so that only one is checked. The context holds only whether the period
  // is ten minutes.
  FStation->Context().CurvesTenMinutes = period == TCurvesPeriod::TenMinutes;
}

// Enabled actions (IStationHost, IMainControls) ---------------------------

void TMainForm::SetReadBtMacEnabled(bool enabled) {
  // The flag keeps the requested state apart from the action itself.
  FReadBtMacEnabled = enabled;
  Action("ReadBTMAC")->setEnabled(enabled);
}

void TMainForm::SetRunControlsEnabled(bool enabled) {
  // Disabling shuts the DA and ROM loads, Connect and the setting submenus. Only enabling turns
  // ReadBTMAC and Test back on; disabling leaves those two as they were.
  for (const char* n : {"MenuDA", "MenuROM", "MenuStart", "BtnDA", "BtnROM", "BtnConnect"})
    Action(n)->setEnabled(enabled);
  for (const char* n : {"MenuCOM", "MenuNMEABaud", "MenuUpdateBaud", "MenuTest", "MenuDoppler"})
    Menu(n)->menuAction()->setEnabled(enabled);
  if (enabled) {
    SetReadBtMacEnabled(true);
    Action("BtnDL")->setEnabled(true);
  }
}

}  // namespace veltora::ui
