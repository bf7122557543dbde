// TMainForm: the station's main window. A multiple-document frame whose
// children are the port windows; it carries the menus, the toolbar and the
// two status bars, owns the station (workers, settings, library handles) and
// the small dialogs, and drives the one-second timers.
//
// Thread-safety: a widget: window thread only. Workers reach it through the
// bridge (IMainControls and the port windows), never directly.
#pragma once

#include <QMainWindow>
#include <QMdiArea>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/settings_io.h"
#include "engine/orchestration.h"
#include "line/line_forwarder.h"
#include "link/serial_port.h"
#include "ui/qt_window_bridge.h"
#include "ui/yield_pareto.h"

class QAction;
class QLabel;
class QMenu;
class QToolBar;

namespace veltora::ui {

class TChildForm;
class TFormTimer;
class TFormModifyPwd;
class TPasswordfrm;
struct TPasswordState;

// Lists the COM numbers present: 0 listed, 2 none found, other: failure
// (the library's DlEnumPorts contract).
using TEnumPortsFn = std::function<std::uint32_t(std::vector<std::uint16_t>& ports)>;
// The devices of the PortDevice pattern that exist, COM1..COM255.
std::uint32_t EnumPatternPorts(const std::string& pattern, std::vector<std::uint16_t>& ports);

// How long closing the main window waits for the workers to end. Past it
// the console names the ports whose workers did not stop, saves Veltora.ini
// and ends the process (status 1) without freeing those workers.
inline constexpr int kCloseWaitLimitMs = 10000;

struct TGuiOptions {
  std::string ProgramDir;                      // Veltora.ini, logs; "" = the program's folder
  std::unique_ptr<IDownloadLibrary> Library;   // null: TNullDownloadLibrary
  bool DownloadItem = false;                   // flash with Library (the program sets it)
  std::function<std::unique_ptr<IComPort>()> MakePort;
  TEnumPortsFn EnumPorts;                      // null: the PortDevice pattern
  bool StartTimers = true;                     // TimerTimeOut and TimerDL
  int CloseWaitLimitMs = kCloseWaitLimitMs;
  // Ends the process when closing gave up on workers. Null: flush the
  // standard streams, let a CSV line being written finish, _exit(status).
  // The tests record the call instead; closing then goes on as usual.
  std::function<void(int status)> EndProcess;
  // Seconds of a monotonic clock for the units per hour. Null: the steady
  // clock (tests pass a hand clock).
  std::function<double()> SessionSeconds;
};

// The MDI client: draws the station mark behind the port windows.
class TMdiArea : public QMdiArea {
  Q_OBJECT
 public:
  using QMdiArea::QMdiArea;

 signals:
  void Resized();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

// One status bar: panels of fixed widths with sunken frames. Texts are kept
// whole; long paths are shown elided in the middle with the whole path as
// tool tip.
class TStatusBarPanels : public QWidget {
  Q_OBJECT
 public:
  explicit TStatusBarPanels(QWidget* parent = nullptr);
  void AddPanel(const QString& text, int width, bool centred);
  void SetText(int panel, const QString& text);
  QString Text(int panel) const;
  // Shown greyed in place of an empty text, so an empty panel says what it
  // lacks; Text() stays empty.
  void SetEmptyText(int panel, const QString& text);
  // What the panel shows now (elided text or the empty text).
  QString ShownText(int panel) const;
  void SetWidth(int panel, int width);
  int Width(int panel) const;
  int PanelCount() const { return int(FPanels.size()); }
  // The last panel takes the rest of the bar.
  void SetLastStretches(bool stretch);

 private:
  void Relayout();
  struct TPanel {
    QLabel* Label;
    QString Text;
    int Width;
    QString EmptyText;
  };
  std::vector<TPanel> FPanels;
  bool FLastStretches = false;
};

class TMainForm : public QMainWindow,
                  public ISettingsHost,
                  public IStationHost,
                  public IMainControls {
  Q_OBJECT
 public:
  explicit TMainForm(TGuiOptions options, QWidget* parent = nullptr);
  ~TMainForm() override;

  // The windows created after the main window, in start-up order: About
  // box, auto testing dialog, the two test settings dialogs, the password
  // dialog (reads the stored password), the modify-password dialog and the
  // signal-curve message window. Also loads Veltora.ini (creation handler).
  void CreateForms();
  // Object names of the windows in the order they were created.
  const std::vector<std::string>& CreationOrder() const { return FCreationOrder; }

  // Hooks for the two test settings dialogs ("Basic Test", "Extra Test").
  std::function<void()> OnBasicTest;
  std::function<void()> OnExtraTest;
  // Creates the two test settings dialogs at their place in the start-up
  // order (between the auto testing and the password dialog).
  std::function<void()> OnCreateTestDialogs;
  // After "Load Profile": the dialogs re-read their item boxes.
  std::function<void()> OnProfileLoaded;
  // A "Signal Curves" mode was chosen: applies it to the settings and the
  // extra dialog; returns the notice for the signal-curve message window.
  std::function<std::string(TCurvesPeriod)> OnCurvesMode;
  // Hands a custom ROM image to the library, deferred while runs are active
  // (a download may be using the handle).
  void LoadCustomRomDeferred(const std::string& path);
  std::function<void(const std::string&)> LoadCustomRomNow;
  bool RunsActive() const;
  // Registers a window created by someone else in the start-up order.
  void NoteCreated(const std::string& name) { FCreationOrder.push_back(name); }

  TStation& Station() { return *FStation; }
  TSettingsStore& Settings() { return FStation->Context().Settings; }
  // The items this station offers, read once by the start-up load.
  ItemMask OfferedItems() const { return FStation->Context().Settings.Get()->Offered_Items; }
  TQtWindowBridge& Bridge() { return FBridge; }
  std::string ProgramDir() const { return FProgramDir; }
  std::string IniPath() const;

  // Menu and toolbar actions by their form names ("MenuDL", "BtnConnect").
  QAction* Action(const QString& name) const;
  QMenu* Menu(const QString& name) const;
  TStatusBarPanels* StatusBar(int bar) const { return bar == 0 ? FStatusBar1 : FStatusBar2; }
  std::vector<TChildForm*> PortWindows() const;
  // The station's tally line under the status bars: the units of every
  // port window since Connect (also of windows closed since) and the units
  // per hour.
  QString StationTotalsText() const;
  void UpdateStationTotals();
  // Every verdict since Connect, with its fail code.
  const TYieldTally& Session() const { return FSession; }
  // Window > "Fail Pareto...": shows (making it once) the Pareto window.
  TParetoWindow* ShowPareto();
  TParetoWindow* Pareto() const { return FPareto; }
  // Sounds played for failing verdicts (Window > "Sound on FAIL").
  int FailSounds() const { return FFailSounds; }
  TFormTimer* FormTimer() const { return FFormTimer; }
  TPasswordfrm* Passwordfrm() const { return FPasswordfrm; }
  TFormModifyPwd* FormModifyPwd() const { return FFormModifyPwd; }
  QWidget* AboutBox() const { return FAboutBox; }
  int ArrangeMode() const { return FArrangeMode; }
  // ReadBTMAC's enabled state (a hidden QAction always reads as disabled).
  bool ReadBtMacEnabled() const { return FReadBtMacEnabled; }
  std::vector<std::uint16_t> FoundPorts() const { return FFoundPorts; }

  // Operator actions, as the menus and buttons run them.
  void MenuDAClick();
  void MenuROMClick();
  void MenuLoadProfileClick();
  void MenuSaveProfileClick();
  void ConnectClick();
  void TestClick();
  void TestSkipDLClick();
  void StopClick();
  void CleanClick();
  void ReadBTMACClick();
  void VisibleTestClick();  // "Show/Hide Setting"
  void RebuildComList();     // opening "ComPort"
  void TogglePort(QAction* item);
  void SelectAllPorts();
  void CancelAllPorts();
  void SetArrangeMode(int mode);
  void SelectSeries(bool is7110);
  void SelectCurvesMode(int tag);
  void LogSaveToggle();
  void ResizeHandler();      // status widths and arrangement
  void UpdateWindowMenu();   // opening "Window"
  void TimerTimeOutTick();
  void TimerDLTick();
  // Tells every port window whether its device is still listed.
  void CheckPortsPresent();
  // Writes the settings to Veltora.ini at once: after every settings
  // dialog's OK, every setting chosen from a menu, a loaded profile, and at
  // closing. A failed save marks the title with "*" and names the file and
  // the reason; the next save tries again and clears the mark.
  bool SaveProgramSettings();
  bool SettingsUnsaved() const { return FSettingsUnsaved; }

  // ISettingsHost
  void CheckBaudItem(TBaudMenu menu, std::int32_t value) override;
  void SetAutoTestingChecked(bool checked) override;
  bool AutoTestingChecked() const override;
  void SetChip7110Checked(bool is7110) override;
  bool Chip7110Checked() const override;
  void SetSignalCurvesChecked(bool checked) override;
  bool SignalCurvesChecked() const override;
  void SetSignalCurvesPeriod(TCurvesPeriod period) override;
  void SetStatusText(int bar, int panel, const std::string& text) override;
  void SetDaDialogFile(const std::string& path) override { FDaDialogInitial = path; }
  void SetRomDialogFile(const std::string& path) override { FRomDialogFile = path; }
  void SetCusRomDialogFile(const std::string& path) override { FCusRomDialogFile = path; }
  std::string DaDialogFileName() const override { return FDaDialogFile; }

  // IStationHost
  IPortWindow* CreatePortWindow(int portNumber) override;
  void DestroyPortWindow(IPortWindow* window) override;
  void ArrangePortWindows() override;
  void ShowMessage(const std::string& text) override;
  void SetReadBtMacEnabled(bool enabled) override;
  void FocusInfixEdit(IPortWindow& first) override;
  void ServeWindowCalls(int maxMs) override;

  // IMainControls
  void SetRunControlsEnabled(bool enabled) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildMenus();
  void BuildToolBar();
  void BuildStatusBars();
  QAction* AddAction(QMenu* menu, const char* name, const QString& caption, int tag = 0);
  QMenu* AddMenu(QMenu* parent, const char* name, const QString& caption);
  QMenu* BuildBaudMenu(QMenu* parent, const char* name, const QString& caption, TBaudMenu which,
                       const std::vector<std::pair<QString, int>>& items);
  void BaudClicked(TBaudMenu which, QAction* item);
  void RebuildSelectionFromChecks();
  void ChildInfixKey(TChildForm& form, int key);
  void ChildSerialNoAllocated(TChildForm& form, const std::string& nextDigits);
  TChildForm* NextPortWindow(TChildForm& form) const;  // in connection order, wrapping
  void ChildClosing(TChildForm& form);
  void LoadProgramSettings();
  // "Extra Test" and the "Final ROM" bar follow the offered items.
  void ApplyOfferedItems();
  void SyncContextFromSettings();
  // Names the values a load replaced by their defaults: standard error and
  // the settings status line (hidden while there is nothing to say).
  void ShowReplacedSettings(const std::string& file, const TSettingsLoadResult& result);
  QString BaseCaption() const;
  void UpdateCaption();
  void ApplyCurvesMode(int tag);
  void CountVerdict(TChildForm& form);

  std::string FProgramDir;
  std::unique_ptr<IDownloadLibrary> FLibrary;
  TEnumPortsFn FEnumPorts;
  TQtWindowBridge FBridge;
  std::unique_ptr<TStation> FStation;

  TMdiArea* FMdi = nullptr;
  TStatusBarPanels* FStatusBar1 = nullptr;
  TStatusBarPanels* FStatusBar2 = nullptr;
  QLabel* FStationTotals = nullptr;  // units of every port window since Connect
  QLabel* FSettingsStatus = nullptr; // values of the last load that were replaced
  TYieldTally FSession;
  std::function<double()> FSessionSeconds;
  int FFailSounds = 0;
  bool FConnecting = false;          // the first window of a Connect starts a session
  bool FSessionReset = false;
  QPointer<TParetoWindow> FPareto;
  QToolBar* FToolBar = nullptr;
  QMenu* FMenuCOMList = nullptr;
  std::vector<QAction*> FPortItems;
  std::vector<QAction*> FBaudItems[3];
  std::vector<QPointer<TChildForm>> FChildren;  // in FPortWindows order

  QWidget* FAboutBox = nullptr;
  TFormTimer* FFormTimer = nullptr;
  std::unique_ptr<TPasswordState> FPasswordState;
  // A station of a line: sends its unit records on to the line database.
  std::unique_ptr<line::TRecordForwarder> FForwarder;
  TPasswordfrm* FPasswordfrm = nullptr;
  TFormModifyPwd* FFormModifyPwd = nullptr;
  QWidget* FDopplerMsg = nullptr;
  QLabel* DopplerMsgLabel = nullptr;
  std::vector<std::string> FCreationOrder;

  std::vector<std::uint16_t> FFoundPorts;
  int FArrangeMode = 0;
  std::string FDaDialogFile;     // chosen in the DA dialog since start
  std::string FDaDialogInitial;  // from the settings, where the dialog opens
  std::string FRomDialogFile;
  std::string FCusRomDialogFile;
  bool FClosing = false;
  bool FSettingsUnsaved = false;
  bool FReadBtMacEnabled = true;
  bool FCusRomPending = false;
  std::string FCusRomPendingPath;
  bool FClosed = false;
  int FCloseWaitLimitMs = kCloseWaitLimitMs;
  std::function<void(int)> FEndProcess;

  QTimer TimerTimeOut;
  QTimer TimerDL;
};

}  // namespace veltora::ui
