// The main window: start-up, menus and their states, the setting menus
// behind the password, COM selection, Connect/Test/Stop/Clean, arrangement,
// status bars, profiles and closing.
#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QMdiArea>
#include <QRadioButton>
#include <QToolBar>
#include <QtTest>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "config/settings_io.h"
#include "config/stored_password.h"
#include "items/product_data.h"
#include "ui/child_form.h"
#include "ui/form_timer.h"
#include "ui/gui_main.h"
#include "ui/main_form.h"
#include "ui_fixture.h"

#ifdef VELTORA_HAVE_DIALOGS
#include <QTabWidget>

#include "ui/dialogs/form_extra.h"
#include "ui/dialogs/form_suggest.h"
#endif

using namespace veltora;
using namespace veltora::ui;
using namespace veltora::test;

namespace {

// A station for one test in a fresh folder. Found is what the port listing reports and EnumResult
// is the status it returns. Openable decides which port numbers open: odd numbers by default, so
// COM1 and COM3 open and COM2 does not. Options can change the GUI options just before the station
// is created.
struct TConsole {
  TStationDir Dir;
  TRecordedMessages Messages;
  std::vector<std::uint16_t> Found{1, 2, 3, 4};
  std::uint32_t EnumResult = 0;
  std::function<bool(int)> Openable = [](int n) { return n % 2 == 1; };
  std::unique_ptr<TMainForm> Main;
  std::function<void(TGuiOptions&)> Options;  // changes the options before Start

  // With an empty password no stored password is written, and the console falls back to its
  // defaults file.
  explicit TConsole(const std::string& ini = "[System]\nComSelect=1,2,3,\nEnable_Test=0\n",
                    const std::string& password = "Line7") {
    Dir.WriteIni(ini);
    if (!password.empty()) WritePassword(Dir.Ini(), password);
  }
  // The listing and port factory capture this, so a change to Found, EnumResult or Openable after
  // Start affects the next listing or port. Options runs last and can replace any of these. The
  // window is shown and made active so keyboard shortcuts reach it.
  TMainForm& Start() {
    TGuiOptions o;
    o.ProgramDir = Dir.Path();
    o.StartTimers = false;
    o.EnumPorts = [this](std::vector<std::uint16_t>& ports) {
      ports = Found;
      return EnumResult;
    };
    o.MakePort = [this] { return std::make_unique<TQuietPort>(Openable); };
    if (Options) Options(o);
    Main = CreateStation(std::move(o));
    Main->show();
    QApplication::setActiveWindow(Main.get());
    return *Main;
  }
  bool Visible(const char* menu) { return Main->Menu(menu)->menuAction()->isVisible(); }
  bool Enabled(const char* action) { return Main->Action(action)->isEnabled(); }
  QString LeftInField;  // what the password field held after the last OK
  // Queues the password answer, then presses Ctrl+Alt+T, the Show/Hide Setting shortcut.
  // LeftInField records the field's text right after OK, before Escape closes a dialog that a
  // wrong password left open.
  void ShowSettingMenus(const QString& password) {
    AnswerNextModal([this, password](QWidget* w) {
      auto* edit = w->findChild<QLineEdit*>("Edit_Password");
      edit->setText(password);
      w->findChild<QPushButton*>("Btn_OK")->click();
      LeftInField = edit->text();
      if (w->isVisible()) QTest::keyClick(edit, Qt::Key_Escape);
    });
    // The window is activated again, because the shortcut only reaches the active window.
    QApplication::setActiveWindow(Main.get());
    QTest::keyClick(Main.get(), Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
  }
  // Emitting aboutToShow runs the COM menu's refill without opening the menu on screen.
  void OpenComPortMenu() { emit Main->Menu("MenuComport")->aboutToShow(); }
  // Finds the item named "COM<n>" in the port list, or returns null when port n is not listed.
  QAction* Port(int n) { return Main->Menu("MenuCOM")->findChild<QAction*>("COM" + QString::number(n)); }
  QAction* PortItem(const char* name) { return Main->Menu("MenuCOM")->findChild<QAction*>(name); }
  // The selection is the first FSelectedCount entries of FSelectedPorts, taken from the current
  // settings snapshot.
  std::vector<int> Selected() {
    const auto s = Main->Settings().Get();
    return std::vector<int>(s->FSelectedPorts.begin(), s->FSelectedPorts.begin() + s->FSelectedCount);
  }
};

// A port whose reads hang until released, as a driver stuck in the kernel:
// Stop and close cannot wake its worker.
struct TStuckReads {
  // Mutex and Cv guard Released. Entered counts reads that have begun, and it is atomic because
  // worker threads add to it.
  std::mutex Mutex;
  std::condition_variable Cv;
  bool Released = false;
  std::atomic<int> Entered{0};
  // The flag is set under the lock and the waiters are woken after it is released. From then on
  // every blocked Read returns 0 bytes.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Released = true;
    }
    Cv.notify_all();
  }
};

// Shared with the workers it holds: a worker left running by the closing
// wait reads it after the test function has returned.
class TStuckPort final : public IComPort {
 public:
  // Open always succeeds, and every Read blocks until the shared state is released.
  explicit TStuckPort(std::shared_ptr<TStuckReads> stuck) : FStuck(std::move(stuck)) {}
  bool Open(int, int) override { return FOpen = true; }
  bool IsOpen() const override { return FOpen; }
  std::size_t Read(char*, std::size_t) override {
    // The read is counted before it blocks, so the test can wait until each worker is inside a
    // read.
    ++FStuck->Entered;
    std::unique_lock<std::mutex> lock(FStuck->Mutex);
    FStuck->Cv.wait(lock, [this] { return FStuck->Released; });
    return 0;
  }
  bool Write(const char*, std::size_t) override { return true; }
  void Purge(unsigned) override {}
  void Close() override { FOpen = false; }

 private:
  // Each port holds the shared state, keeping it alive as long as any worker still holds its port.
  std::shared_ptr<TStuckReads> FStuck;
  // Atomic so IsOpen, Open and Close can run on different threads without a data race.
  std::atomic<bool> FOpen{false};
};

// The port windows' titles, in PortWindows order.
QStringList Captions(TMainForm& m) {
  QStringList out;
  for (TChildForm* c : m.PortWindows()) out << c->windowTitle();
  return out;
}

}  // namespace

class MainFormTest : public QObject {
  Q_OBJECT

 private slots:
  void StartUpCreatesTheWindowsInOrderAndLoadsTheIni() {
    // "3,,5," has an empty entry, which is skipped: the selection becomes {3, 5}.
    TConsole st("[System]\nComSelect=3,,5,\nBaudrate_NMEA=9600\nEnable_Test=0\n");
    TMainForm& m = st.Start();
    const auto& order = m.CreationOrder();
    // Gives a name's index in the creation order, or the order's size when the name is missing.
    // The last-position check on DopplerMsg therefore also shows that it was created.
    auto at = [&](const char* n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
    QCOMPARE(order.front(), std::string("MainForm"));
    QVERIFY(at("MainForm") < at("AboutBox"));
    QVERIFY(at("AboutBox") < at("FormTimer"));
    QVERIFY(at("Passwordfrm") < at("FormModifyPwd"));
    QVERIFY(at("FormModifyPwd") < at("DopplerMsg"));
    QCOMPARE(at("DopplerMsg"), std::ptrdiff_t(order.size() - 1));
#ifdef VELTORA_HAVE_DIALOGS
    QVERIFY(at("FormTimer") < at("FormSuggest") && at("FormSuggest") < at("Passwordfrm"));
    QVERIFY(at("FormTimer") < at("FormExtra") && at("FormExtra") < at("Passwordfrm"));
#endif
    // The ini's values are in the settings, and the matching baud item is the checked one.
    QCOMPARE(st.Selected(), (std::vector<int>{3, 5}));
    QCOMPARE(m.Settings().Get()->Baudrate_NMEA, 9600);
    QVERIFY(m.findChild<QAction*>("MenuNMEABaud_9600")->isChecked());
    QVERIFY(!m.findChild<QAction*>("MenuNMEABaud_38400")->isChecked());
    QCOMPARE(m.windowTitle(), QString("KVZ Veltora for [Ambrel]"));
    QVERIFY(st.Messages.Errors.isEmpty());
  }

  void MenusStartAsTheFormDefinesThem() {
    TConsole st;
    TMainForm& m = st.Start();
    struct {
      const char* name;
      QString caption;
      QKeySequence key;
    } items[] = {{"MenuDA", "&Download Agent", {}},   {"MenuROM", "&ROM", {}},
                 {"MenuLoadProfile", "&Load Profile", {}}, {"MenuSaveProfile", "&Save Profile", {}},
                 {"MenuStart", "&Connect", {}},        {"MenuDL", "&Test", QKeySequence(Qt::Key_F1)},
                 {"MenuStop", "&Stop", QKeySequence(Qt::Key_F5)},
                 {"TestSkipDL1", "Test (Skip &DL)", QKeySequence(Qt::Key_F9)},
                 {"MenuTestSuggest", "&Basic Test", {}}, {"MenuTestExtra", "&Extra Test", {}},
                 {"MenuVertical", "&Vertical", {}},    {"MenuHorizontal", "&Horizontal", {}},
                 {"MenuCascade", "&Cascade", {}},      {"MenuTimerSetting", "Setting", {}},
                 {"Menu_Infinite", "Infinite", {}},   {"Menu_10min", "10 min", {}},
                 {"Menu_None", "None", {}},
                 {"MenuVisibleTest", "Show/Hide Setting", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T)},
                 {"S7120", "Others", {}},             {"S7110", "7110", {}},
                 {"MenuAbout", "A&bout", {}},          {"Connect", "Connect", QKeySequence(Qt::Key_F2)},
                 {"MenuBarKey", "Menu", QKeySequence(Qt::Key_F10)},
                 {"LogSave", "LogSave", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)}};
    for (const auto& i : items) {
      QAction* a = m.Action(i.name);
      QVERIFY2(a, i.name);
      QCOMPARE(a->text(), i.caption);
      QCOMPARE(a->shortcut(), i.key);
    }
    // The arrangement items carry the tags 1, 2 and 3, and None is the one checked at start.
    QCOMPARE(m.Action("Menu_Infinite")->data().toInt(), 1);
    QCOMPARE(m.Action("Menu_10min")->data().toInt(), 2);
    QCOMPARE(m.Action("Menu_None")->data().toInt(), 3);
    QVERIFY(m.Action("Menu_None")->isChecked());
    // Exactly one of the two series items is checked.
    QVERIFY(m.Action("S7110")->isChecked() != m.Action("S7120")->isChecked());
    // Hidden at start; "Extra Test" hidden for the basic product; Series shown.
    QVERIFY(!st.Visible("MenuTest"));
    QVERIFY(!st.Visible("MenuComport"));
    QVERIFY(!st.Visible("MenuOption"));
    QVERIFY(!st.Visible("BTBaudrate"));
    QVERIFY(!st.Visible("MenuDoppler"));
    QVERIFY(!m.Action("MenuVisibleTest")->isVisible());
    // The Extra Test item is hidden only when AvailableItems equals 0x305F.
    QCOMPARE(m.Action("MenuTestExtra")->isVisible(), AvailableItems != 0x305F);
    QVERIFY(st.Visible("Series1"));
    QVERIFY(st.Visible("MenuFile") && st.Visible("MenuAction") && st.Visible("MenuWnd"));
    // Toolbar in order, ReadBTMAC hidden.
    QStringList bar;
    // Separators are listed as "-", so the check covers both the order and the grouping.
    for (QAction* a : m.findChild<QToolBar*>("ToolBar1")->actions())
      bar << (a->isSeparator() ? QString("-") : a->objectName());
    QCOMPARE(bar, (QStringList{"BtnDA", "BtnROM", "-", "BtnConnect", "BtnDL", "BtnStop", "-", "BtnClean",
                               "ReadBTMAC"}));
    QVERIFY(!m.Action("ReadBTMAC")->isVisible());
    // Baud menus.
    QVERIFY(m.findChild<QAction*>("MenuUpdateBaud_115200")->isChecked());
    // Update baud items carry tags, not baud rates: 921600 carries 1 and 4800 carries 10.
    QCOMPARE(m.findChild<QAction*>("MenuUpdateBaud_921600")->data().toInt(), 1);
    QCOMPARE(m.findChild<QAction*>("MenuUpdateBaud_4800")->data().toInt(), 10);
    QVERIFY(m.findChild<QAction*>("BTBaudrate_38400")->isChecked());
    // Status bars.
    QCOMPARE(m.StatusBar(0)->Text(0), QString("DA"));
    QCOMPARE(m.StatusBar(0)->Text(2), QString("ROM"));
    // The DA and ROM label panels are fixed at 35 and 45 pixels; panels 1 and 3 hold the paths.
    QCOMPARE(m.StatusBar(0)->Width(0), 35);
    QCOMPARE(m.StatusBar(0)->Width(2), 45);
    QCOMPARE(m.StatusBar(1)->Text(0), QString("Final ROM"));
    // The Final ROM bar shows only when AvailableItems has the itCusROM bit.
    QCOMPARE(m.StatusBar(1)->isVisible(), (AvailableItems & itCusROM) != 0);
    const QString shots = qEnvironmentVariable("VELTORA_UI_SHOTS");
    if (!shots.isEmpty()) {
      m.Action("MenuAbout")->trigger();
      m.AboutBox()->grab().save(shots + "/about.png");
    }
  }

  // The menus from the keyboard: Alt with a menu's letter opens it, F10
  // opens the first; no two entries of a menu share a letter.
  void MenusOpenFromTheKeyboard() {
    TConsole st;
    TMainForm& m = st.Start();
    QApplication::setActiveWindow(&m);
    // Collects, in lower case, the letter after the first '&' of each visible item. If a letter
    // repeated, the set below would be smaller than the list.
    const auto letters = [](const QList<QAction*>& actions) {
      QStringList out;
      for (QAction* a : actions) {
        const int at = a->text().indexOf('&');
        if (at >= 0 && a->isVisible()) out << a->text().mid(at + 1, 1).toLower();
      }
      return out;
    };
    for (const QList<QAction*>& menu : {m.menuBar()->actions(), m.Menu("MenuFile")->actions(),
                                        m.Menu("MenuAction")->actions(), m.Menu("MenuWnd")->actions()}) {
      const QStringList l = letters(menu);
      QCOMPARE(QSet<QString>(l.begin(), l.end()).size(), l.size());
    }
    // Alt+F opens File. Escape closes it, and the main window is activated again before the next
    // key because the popup took activation.
    QTest::keyClick(&m, Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(m.Menu("MenuFile")->isVisible());
    QTest::keyClick(m.Menu("MenuFile"), Qt::Key_Escape);
    QTRY_VERIFY(!m.Menu("MenuFile")->isVisible());
    QApplication::setActiveWindow(&m);
    QTest::keyClick(&m, Qt::Key_W, Qt::AltModifier);
    QTRY_VERIFY(m.Menu("MenuWnd")->isVisible());
    QTest::keyClick(m.Menu("MenuWnd"), Qt::Key_Escape);
    QTRY_VERIFY(!m.Menu("MenuWnd")->isVisible());
    QApplication::setActiveWindow(&m);
    QTest::keyClick(&m, Qt::Key_F10);
    // F10 makes File the menu bar's active entry; only that selection is checked.
    QTRY_COMPARE(m.menuBar()->activeAction(), m.Menu("MenuFile")->menuAction());
  }

  void StatusPanelsFollowTheWindowWidth() {
    TConsole st;
    TMainForm& m = st.Start();
    // Panels 1 and 3 share what the two 40-ish label panels leave: 80 pixels come off the width
    // and the rest is halved with integer division. 1280 gives 600, 1001 gives 460 and 700 gives
    // 310.
    for (int w : {1001, 1280, 700}) {
      m.resize(w, 700);
      QCoreApplication::processEvents();
      QCOMPARE(m.StatusBar(0)->Width(1), (m.width() - 80) / 2);
      QCOMPARE(m.StatusBar(0)->Width(3), (m.width() - 80) / 2);
    }
  }

  void ShowHideSettingNeedsTheRightPassword() {
    TConsole st;
    TMainForm& m = st.Start();
    st.ShowSettingMenus("wrong");
    // A wrong password shows "Wrong!!", clears the field and leaves the menus hidden.
    QCOMPARE(st.Messages.Texts, QStringList{"Wrong!!"});
    QCOMPARE(st.LeftInField, QString());  // a wrong password is not left for the next try
    QVERIFY(!st.Visible("MenuTest"));
    st.ShowSettingMenus("LINE7");  // case-different
    QVERIFY(st.Visible("MenuTest") && st.Visible("MenuComport") && st.Visible("MenuOption"));
    // Doppler and BT baud stay hidden even with the right password.
    QVERIFY(!st.Visible("MenuDoppler"));
    QVERIFY(!st.Visible("BTBaudrate"));
    // Hiding asks nothing.
    st.Messages.Texts.clear();
    // A second toggle hides the three menus with no dialog, so there is no message.
    m.VisibleTestClick();
    QVERIFY(!st.Visible("MenuTest") && !st.Visible("MenuComport") && !st.Visible("MenuOption"));
    QVERIFY(st.Messages.Texts.isEmpty());
  }

  void WindowMenuShowsTheSettingMenusBehindThePassword() {
    TConsole st;
    TMainForm& m = st.Start();
    QAction* entry = m.Action("MenuWndSetting");
    QVERIFY(entry && entry->isVisible() && entry->isEnabled());
    // Queues an answer for the next password dialog: sets the text, presses OK, and closes the
    // dialog with Escape if it stayed open.
    const auto answer = [](const QString& password) {
      AnswerNextModal([password](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>("Edit_Password");
        edit->setText(password);
        w->findChild<QPushButton*>("Btn_OK")->click();
        if (w->isVisible()) QTest::keyClick(edit, Qt::Key_Escape);
      });
    };
    answer("wrong");
    entry->trigger();
    QVERIFY(!st.Visible("MenuTest"));
    answer("LINE7");
    entry->trigger();
    QVERIFY(st.Visible("MenuTest") && st.Visible("MenuComport") && st.Visible("MenuOption"));
    // Hiding queues no answer because none is needed: no dialog opens.
    entry->trigger();  // hiding asks nothing
    QVERIFY(!st.Visible("MenuTest"));
  }

  void StationTotalsAddUpTheSlotsSinceConnect() {
    TConsole st("[System]\nComSelect=1,2,\nEnable_Test=0\n");
    TMainForm& m = st.Start();
    m.ConnectClick();
    QCOMPARE(int(m.PortWindows().size()), 2);
    QCOMPARE(m.StationTotalsText(), QString("Station since Connect: no units tested"));
    TChildForm& a = *m.PortWindows()[0];
    TChildForm& b = *m.PortWindows()[1];
    // Each SetVerdictPicture counts one unit. A gets three passes and b gets one fail, its caption
    // marked Fail(Version) first. That makes 4 tested, 3 passed and 1 failed, and 3/4 is a 75.0%
    // yield.
    a.SetVerdictPicture(TVerdictPicture::Pass);
    b.SetCaption(b.Caption() + "     Fail(Version)");
    b.SetVerdictPicture(TVerdictPicture::Fail);
    a.SetVerdictPicture(TVerdictPicture::Pass);
    a.SetVerdictPicture(TVerdictPicture::Pass);
    QCOMPARE(m.StationTotalsText(),
             QString("Station since Connect: 4 tested, 3 passed, 1 failed, yield 75.0%, 24 units/h"));
    // The StationTotals label shows the same text.
    QCOMPARE(m.findChild<QLabel*>("StationTotals")->text(), m.StationTotalsText());
    m.ConnectClick();  // a new Connect starts the count again
    // QTRY lets pending events run while the totals are polled until they read "no units tested"
    // again.
    QTRY_COMPARE(m.StationTotalsText(), QString("Station since Connect: no units tested"));
  }

  void ConnectWithNoPortSelected() {
    TConsole st("[System]\nComSelect=\n");
    TMainForm& m = st.Start();
    // With no port selected, Connect shows a message and opens no window.
    m.ConnectClick();
    QCOMPARE(st.Messages.Texts, QStringList{"Please select COM port first"});
    QVERIFY(m.PortWindows().empty());
  }

  void TestWithoutConnect() {
    TConsole st;
    TMainForm& m = st.Start();
    // Both test actions refuse while there is no connection, each with its own message.
    m.TestClick();
    m.TestSkipDLClick();
    QCOMPARE(st.Messages.Texts,
             (QStringList{"Please press \"Connect\" first", "Please press \"Connect\" first"}));
    QVERIFY(!m.ReadBtMacEnabled());  // Test disables it first
  }

  void ConnectMakesOneWindowPerPortWithReadyForThoseThatOpen() {
    TConsole st("[System]\nComSelect=1,2,3,\nEnable_Test=0\n");
    TMainForm& m = st.Start();
    // Arrangement items stay disabled while there are no port windows. They are re-enabled when
    // the Window menu is about to show.
    QVERIFY(!m.Action("MenuVertical")->isEnabled());
    m.ConnectClick();
    // One window per selected port, in COM order. Only ports that open, the odd ones here, get
    // "Ready".
    QCOMPARE(Captions(m), (QStringList{"COM 1 Ready", "COM 2", "COM 3 Ready"}));
    for (TChildForm* c : m.PortWindows()) {
      // Each new window holds 14 seed bars. The first is 55 high and the last is labelled "14".
      QCOMPARE(c->DrawnBarCount(), 14);
      QCOMPARE(c->CnrBars().front().Height, 55);
      QCOMPARE(c->CnrBars().back().Label, std::string("14"));
    }
    emit m.Menu("MenuWnd")->aboutToShow();
    QVERIFY(m.Action("MenuVertical")->isEnabled());
    QVERIFY(m.Action("MenuCascade")->isEnabled());
    // Vertical tiles: three side by side, in COM order.
    const auto w = m.PortWindows();
    // The default arrangement is vertical tiles (x rising in COM order), mode 1 gives horizontal
    // tiles (y rising), and mode 2 is cascade.
    QVERIFY(w[0]->x() < w[1]->x() && w[1]->x() < w[2]->x());
    QCOMPARE(w[0]->height(), w[1]->height());
    m.SetArrangeMode(1);
    QVERIFY(w[0]->y() < w[1]->y() && w[1]->y() < w[2]->y());
    m.SetArrangeMode(2);
    QCOMPARE(m.ArrangeMode(), 2);
    // A new Connect closes the old windows first.
    m.ConnectClick();
    // After a second Connect the count settles at 3: the old windows are replaced, not kept beside
    // the new.
    QTRY_COMPARE(int(m.PortWindows().size()), 3);
    // Closing one by hand re-arranges the rest.
    m.SetArrangeMode(0);
    // A window closed by hand leaves both the form's list and the station's list.
    m.PortWindows()[1]->close();
    QTRY_COMPARE(int(m.PortWindows().size()), 2);
    QCOMPARE(int(m.Station().PortWindows().size()), 2);
  }

  void TestStopAndClean() {
    TConsole st("[System]\nComSelect=1,3,\nEnable_Test=0\n");
    TMainForm& m = st.Start();
    // The Test menu is made visible first, since its enabled state is read from its menu action.
    st.ShowSettingMenus("Line7");  // hidden menus read as disabled
    QVERIFY(st.Visible("MenuTest"));
    m.ConnectClick();
    for (TChildForm* c : m.PortWindows()) c->AppendLog("old line");
    m.TestSkipDLClick();
    // The run's worker exists for the first port as soon as TestSkipDL returns.
    QVERIFY(m.Station().Worker(m.Station().PortWindows()[0]) != nullptr);
    // Seed bars go at the run's start.
    for (TChildForm* c : m.PortWindows()) QTRY_COMPARE(c->DrawnBarCount(), 0);
    // The run locks the main controls through the bridge.
    QTRY_VERIFY(!st.Enabled("BtnConnect"));
    QVERIFY(!st.Enabled("MenuDA") && !m.Menu("MenuTest")->menuAction()->isEnabled());
    QVERIFY(st.Enabled("MenuLoadProfile"));
    // A profile hands files to the download library: refused while runs are active.
    st.Messages.FileAnswers << QString::fromStdString(st.Dir.Ini());
    m.MenuLoadProfileClick();
    QVERIFY(st.Messages.Texts.last().startsWith("Runs are active"));
    m.StopClick();
    // Stop lets go of the worker pointer at once, before the run has ended.
    QVERIFY(m.Station().Worker(m.Station().PortWindows()[0]) == nullptr);
    // The stopped runs end with a verdict (Abort) while the window thread serves them.
    for (TChildForm* c : m.PortWindows())
      QTRY_COMPARE_WITH_TIMEOUT(c->VerdictPicture(), TVerdictPicture::Fail, 15000);
    // Ended workers are joined by the run timer.
    for (int i = 0; i < 300 && m.Station().LiveWorkerCount() > 0; ++i) {
      m.TimerDLTick();
      QTest::qWait(50);
    }
    QCOMPARE(m.Station().LiveWorkerCount(), std::size_t(0));
    // A worker that had not locked yet when Stop came locks on its way out;
    // the run timer unlocks once every port is idle.
    m.TimerDLTick();
    QVERIFY(st.Enabled("BtnConnect"));
    QVERIFY(st.Enabled("BtnDL"));
    QVERIFY(m.ReadBtMacEnabled());
    QVERIFY(st.Enabled("MenuDA") && m.Menu("MenuTest")->menuAction()->isEnabled());
    // Clean empties every port's log.
    m.CleanClick();
    for (TChildForm* c : m.PortWindows()) QCOMPARE(c->Memo()->toPlainText(), QString());
  }

  // An operator's day with the window arrangement: tiles, cascade, a
  // maximised port, a port closed by hand. Every log that is shown keeps
  // its newest line in view, and no line hides behind a horizontal bar.
  void LogsFollowTheNewestLineWhateverTheArrangement() {
    TConsole st("[System]\nComSelect=1,2,3,4,\nEnable_Test=0\n");
    // Every port opens, so all four windows take part.
    st.Openable = [](int) { return true; };
    TMainForm& m = st.Start();
    m.resize(1920, 1080);
    m.ConnectClick();
    int serial = 0;
    // The first port whose shown log does not end at its newest line, or
    // that has a horizontal scroll range; empty when all is well.
    const auto appendAndCheck = [&] {
      QCoreApplication::processEvents();
      for (TChildForm* c : m.PortWindows()) {
        c->AppendLog("[Cold Start] line " + std::to_string(++serial));
        if (serial % 7 == 0) c->AppendLog("      " + std::string(300, '=') + " wide");
      }
      QCoreApplication::processEvents();
      for (TChildForm* c : m.PortWindows()) {
        // Logs that are not visible, such as those behind a maximised window, are skipped.
        if (!c->Memo()->isVisible()) continue;
        const QScrollBar* bar = c->Memo()->verticalScrollBar();
        if (bar->value() != bar->maximum() || c->Memo()->horizontalScrollBar()->maximum() != 0)
          return c->windowTitle();
      }
      return QString();
    };
    // 60 rounds give every log more lines than it can show, so the scroll position matters.
    for (int i = 0; i < 60; ++i) QVERIFY2(appendAndCheck().isEmpty(), "filling");
    m.SetArrangeMode(1);
    QVERIFY2(appendAndCheck().isEmpty(), "horizontal tiles");
    m.SetArrangeMode(2);
    QVERIFY2(appendAndCheck().isEmpty(), "cascade");
    m.SetArrangeMode(0);
    QVERIFY2(appendAndCheck().isEmpty(), "vertical tiles");
    m.PortWindows()[1]->showMaximized();
    QVERIFY2(appendAndCheck().isEmpty(), "maximised");
    m.PortWindows()[1]->showNormal();
    m.SetArrangeMode(0);
    QVERIFY2(appendAndCheck().isEmpty(), "restored");
    m.PortWindows()[2]->close();
    QTRY_COMPARE(int(m.PortWindows().size()), 3);
    QVERIFY2(appendAndCheck().isEmpty(), "another window closed");
    m.resize(1280, 800);
    QVERIFY2(appendAndCheck().isEmpty(), "main window resized");
  }

  // Window > Cascade on 4 and on 16 ports: every window keeps a usable size
  // inside the area, and its title is not hidden under the next one.
  void CascadeKeepsEveryWindowUsable_data() {
    QTest::addColumn<int>("ports");
    QTest::newRow("4 ports") << 4;
    QTest::newRow("16 ports") << 16;
  }

  void CascadeKeepsEveryWindowUsable() {
    QFETCH(int, ports);
    std::string select;
    // Builds "1,2,…,n," so every port from 1 to n is selected.
    for (int n = 1; n <= ports; ++n) select += std::to_string(n) + ",";
    TConsole st("[System]\nComSelect=" + select + "\nEnable_Test=0\n");
    st.Openable = [](int) { return true; };
    TMainForm& m = st.Start();
    m.resize(1920, 1080);
    m.ConnectClick();
    QCOMPARE(int(m.PortWindows().size()), ports);
    m.SetArrangeMode(2);
    QCoreApplication::processEvents();
    const QRect area = m.findChild<QMdiArea*>()->viewport()->rect();
    QSet<int> tops;
    for (TChildForm* c : m.PortWindows()) {
      QVERIFY2(c->width() >= 480 && c->height() >= 360, qPrintable(c->windowTitle()));
      // Each cascaded window is at least 480 by 360 and lies wholly inside the area's viewport,
      // with its log and band shown.
      QVERIFY(area.contains(c->geometry()));
      QVERIFY(c->Memo()->isVisible());
      QVERIFY(c->Band()->isVisible());
      tops << c->y();
    }
    // Distinct top edges: all 4 with four windows, and at least 8 with sixteen.
    QVERIFY(tops.size() >= std::min(ports, 8));
  }

  // Test pressed again while runs are under way starts nothing new on the
  // running ports and leaves their tiles as the runs made them.
  void TestPressedAgainKeepsTheRunningTiles() {
    TConsole st("[System]\nComSelect=3,5,\nEnable_Test=2\n");
    // The release guard is declared after the console, so it is destroyed before the console. Its
    // deleter calls Release, which frees blocked reads even when a failed check returns early,
    // before the console's teardown waits for the workers.
    const auto stuck = std::make_shared<TStuckReads>();
    const std::unique_ptr<TStuckReads, void (*)(TStuckReads*)> release(stuck.get(),
                                                                      [](TStuckReads* s) { s->Release(); });
    // Every port the station makes is a TStuckPort sharing one state.
    st.Options = [&](TGuiOptions& o) { o.MakePort = [stuck] { return std::make_unique<TStuckPort>(stuck); }; };
    TMainForm& m = st.Start();
    m.ConnectClick();
    m.TestSkipDLClick();
    QTRY_COMPARE_WITH_TIMEOUT(stuck->Entered.load(), 2, 10000);  // both runs under way
    QCoreApplication::processEvents();
    // Records each window's worker, version label and gauge. A second Test must leave all three
    // unchanged.
    std::vector<TFlashThread*> workers;
    for (TChildForm* c : m.PortWindows()) {
      workers.push_back(m.Station().Worker(c));
      c->SetVersionLabel("Ostra_1.8,0000");
      c->SetGaugePos(40);
    }
    m.TestSkipDLClick();
    QCoreApplication::processEvents();
    for (std::size_t i = 0; i < workers.size(); ++i) {
      TChildForm* c = m.PortWindows()[i];
      QCOMPARE(m.Station().Worker(c), workers[i]);
      QCOMPARE(c->VersionText(), QString("Ostra_1.8,0000"));
      QCOMPARE(c->Gauge()->Pos(), 40);
    }
    // The reads are released before Stop and close, so the workers can end and none is left
    // running.
    stuck->Release();
    m.StopClick();
    m.close();
    QCOMPARE(m.Station().LiveWorkerCount(), std::size_t(0));
  }

  // Window > "Sound on FAIL": every failing verdict plays a sound, a pass
  // or a stop none; the choice is saved and read back.
  void FailSoundIsTheOperatorsChoice() {
    TConsole st("[System]\nComSelect=1,3,\nEnable_Test=0\n");
    TMainForm& m = st.Start();
    QVERIFY(!m.Action("MenuFailSound")->isChecked());
    m.ConnectClick();
    TChildForm& com1 = *m.PortWindows()[0];
    // Plays a run's end for COM1: run edits are disabled, the caption gets "Fail(code)" for a
    // failure, the picture is set, and the edits are enabled again. An empty code gives a pass.
    const auto verdict = [&](const std::string& code) {
      com1.SetRunEditsEnabled(false);
      if (!code.empty()) com1.SetCaption(com1.Caption() + "     Fail(" + code + ")");
      com1.SetVerdictPicture(code.empty() ? TVerdictPicture::Pass : TVerdictPicture::Fail);
      com1.SetRunEditsEnabled(true);
    };
    // With the sound item off, a failure plays nothing.
    verdict("Version");
    QCOMPARE(m.FailSounds(), 0);
    m.Action("MenuFailSound")->trigger();
    QVERIFY(st.Dir.ReadIni().find("Fail_Sound=1") != std::string::npos);  // at once, not at closing
    verdict("Version");
    verdict("");
    verdict("Abort");
    // Of fail, pass and Abort, only the fail plays a sound, so the count is 1.
    QCOMPARE(m.FailSounds(), 1);
    m.close();
    QVERIFY(st.Dir.ReadIni().find("Fail_Sound=1") != std::string::npos);
    // A console started from the saved ini reads the choice back as checked.
    TConsole again(st.Dir.ReadIni());
    QVERIFY(again.Start().Action("MenuFailSound")->isChecked());
  }

  // A port's adapter unplugged and plugged back: the once-a-second check
  // shows PORT GONE on its band meanwhile; a failed listing changes nothing.
  void PortGoneWhileItsDeviceIsNotListed() {
    TConsole st("[System]\nComSelect=1,3,\nEnable_Test=0\n");
    TMainForm& m = st.Start();
    m.ConnectClick();
    TChildForm& com3 = *m.PortWindows()[1];
    // TimerTimeOutTick runs the once-a-second check by hand.
    m.TimerTimeOutTick();
    QCOMPARE(com3.Band()->State(), TBandState::Idle);
    // COM3 disappears from the listing: its band shows PORT GONE, COM1 stays Idle, and the
    // captions are unchanged.
    st.Found = {1, 2, 4};
    m.TimerTimeOutTick();
    QCOMPARE(com3.Band()->State(), TBandState::PortGone);
    QCOMPARE(m.PortWindows()[0]->Band()->State(), TBandState::Idle);
    QCOMPARE(Captions(m), (QStringList{"COM 1 Ready", "COM 3"}));
    // A listing that fails (result 1) changes nothing, even though COM3 is listed again.
    st.EnumResult = 1;
    st.Found = {1, 2, 3, 4};
    m.TimerTimeOutTick();
    QCOMPARE(com3.Band()->State(), TBandState::PortGone);
    // A good listing that includes COM3 returns its band to Idle.
    st.EnumResult = 0;
    m.TimerTimeOutTick();
    QCOMPARE(com3.Band()->State(), TBandState::Idle);
  }

  void SelectAllTakesTheFirstSixteenOfTwenty() {
    TConsole st("[System]\nComSelect=\n");
    st.Found.clear();
    // Twenty ports, COM2 to COM40 in steps of 2.
    for (int n = 1; n <= 20; ++n) st.Found.push_back(std::uint16_t(n * 2));
    TMainForm& m = st.Start();
    st.OpenComPortMenu();
    QCOMPARE(int(m.FoundPorts().size()), 20);
    QCOMPARE(st.Port(2)->text(), QString("COM 2"));
    // SelectAll stops at sixteen ports: COM2 to COM32, so COM32 is checked and COM34 is not.
    st.PortItem("SelectAll")->trigger();
    std::vector<int> first16;
    for (int n = 1; n <= 16; ++n) first16.push_back(n * 2);
    QCOMPARE(st.Selected(), first16);
    QVERIFY(st.Port(32)->isChecked());
    QVERIFY(!st.Port(34)->isChecked());
    QVERIFY(st.Enabled("BtnConnect"));
    m.ConnectClick();
    QCOMPARE(int(m.PortWindows().size()), 16);
    // CancelAll empties the selection and disables Connect.
    st.PortItem("CancelAll")->trigger();
    QVERIFY(st.Selected().empty());
    QVERIFY(!st.Enabled("BtnConnect"));
  }

  void TogglingTheLastPortDisablesConnect() {
    TConsole st("[System]\nComSelect=2,9,\n");  // COM9 is selected but not present
    TMainForm& m = st.Start();
    st.OpenComPortMenu();
    QVERIFY(st.Port(2)->isChecked());
    QVERIFY(!st.Port(9));
    // A selected port missing from the listing gets no item, but it stays selected until an item
    // is toggled.
    QCOMPARE(st.Selected(), (std::vector<int>{2, 9}));  // kept until an item is toggled
    // The toggle rebuilds the selection from the listed items that are checked, so COM9 goes too.
    st.Port(2)->trigger();  // off
    QVERIFY(st.Selected().empty());
    QVERIFY(!st.Enabled("BtnConnect"));
    st.Port(3)->trigger();  // on (the list was rebuilt)
    QCOMPARE(st.Selected(), (std::vector<int>{3}));
    QVERIFY(st.Enabled("BtnConnect"));
    QVERIFY(st.Port(3)->isChecked());
    (void)m;
  }

  void EnumerationFailuresKeepTheList() {
    TConsole st;
    TMainForm& m = st.Start();
    st.OpenComPortMenu();
    const int items = m.Menu("MenuCOM")->actions().size();
    // Result 2 gives "No COM port detected!!" and 7 gives "Enumerate COM port fail". Either way
    // the item count from the last good listing is kept.
    st.EnumResult = 2;
    st.OpenComPortMenu();
    st.EnumResult = 7;
    st.OpenComPortMenu();
    QCOMPARE(st.Messages.Texts, (QStringList{"No COM port detected!!", "Enumerate COM port fail"}));
    QCOMPARE(m.Menu("MenuCOM")->actions().size(), items);
  }

  void BaudMenusStoreTheirTags() {
    TConsole st;
    TMainForm& m = st.Start();
    // The NMEA menu stores the baud itself; the update menu stores its tag, 1 for 921600.
    m.findChild<QAction*>("MenuNMEABaud_115200")->trigger();
    QCOMPARE(m.Settings().Get()->Baudrate_NMEA, 115200);
    QVERIFY(!m.findChild<QAction*>("MenuNMEABaud_38400")->isChecked());
    m.findChild<QAction*>("MenuUpdateBaud_921600")->trigger();
    QCOMPARE(m.Settings().Get()->Baudrate_Update, 1);
    int checked = 0;
    // Exactly one update baud item stays checked.
    for (QAction* a : m.Menu("MenuUpdateBaud")->actions()) checked += a->isChecked();
    QCOMPARE(checked, 1);
  }

  void DaDialogCancelShowsWhatTheDialogHolds() {
    TConsole st("[System]\nComSelect=1,\n[Basic]\nFlashDownload_DA7110_Path=/da/x.bin\n[Option]\n7110=1\n");
    TMainForm& m = st.Start();
    QCOMPARE(m.StatusBar(0)->Text(1), QString("/da/x.bin"));
    // An empty answer is a cancelled dialog. For DA it empties the panel, which then shows "none
    // loaded", while the setting keeps its path.
    st.Messages.FileAnswers << "";
    m.MenuDAClick();
    QCOMPARE(m.StatusBar(0)->Text(1), QString());  // nothing chosen in the dialog yet
    QCOMPARE(m.StatusBar(0)->ShownText(1), QString("none loaded"));
    st.Messages.FileAnswers << "/da/new.bin";
    m.MenuDAClick();
    QCOMPARE(m.StatusBar(0)->Text(1), QString("/da/new.bin"));
    QCOMPARE(m.Settings().Get()->FlashDownload_DA7110_Path, std::string("/da/new.bin"));
    st.Messages.FileAnswers << "/rom/a.bin";
    m.MenuROMClick();
    QCOMPARE(m.StatusBar(0)->Text(3), QString("/rom/a.bin"));
    // A cancelled ROM dialog keeps the ROM panel's path.
    st.Messages.FileAnswers << "";
    m.MenuROMClick();
    QCOMPARE(m.StatusBar(0)->Text(3), QString("/rom/a.bin"));
    // Choosing the 7120 series unchecks 7110 and clears Chip7110.
    m.SelectSeries(false);
    QVERIFY(m.Action("S7120")->isChecked() && !m.Action("S7110")->isChecked());
    QVERIFY(!m.Settings().Get()->Chip7110);
  }

  void ProfilesLoadAndSaveWithTheirMessages() {
    TConsole st;
    TMainForm& m = st.Start();
    const QString profile = QString::fromStdString(st.Dir.Path() + "line2.ini");
    // Saves 9600, switches to 115200, then loads: the profile brings 9600 back, and its menu item
    // is checked.
    m.findChild<QAction*>("MenuNMEABaud_9600")->trigger();
    st.Messages.FileAnswers << profile;
    m.MenuSaveProfileClick();
    QCOMPARE(st.Messages.Texts, QStringList{profile + " Save!!"});
    m.findChild<QAction*>("MenuNMEABaud_115200")->trigger();
    st.Messages.FileAnswers << profile;
    m.MenuLoadProfileClick();
    QCOMPARE(st.Messages.Texts.last(), profile + " Load!!");
    QCOMPARE(m.Settings().Get()->Baudrate_NMEA, 9600);
    QVERIFY(m.findChild<QAction*>("MenuNMEABaud_9600")->isChecked());
    // Cancelled: nothing happens.
    const int before = st.Messages.Texts.size();
    // No answer is queued for this load, and it adds no message.
    m.MenuLoadProfileClick();
    QCOMPARE(st.Messages.Texts.size(), before);
  }

  // A hand-edited Veltora.ini and profile: what the station does not use as
  // written is named on the console's settings status line, and after a
  // profile load also in its message.
  void ReplacedSettingsAreNamedAtStartAndAfterAProfileLoad() {
    // Both values are out of range. The status line names each one with the default used instead,
    // and the settings hold those defaults.
    TConsole st("[System]\nComSelect=1,\nAutoTest_Timer=-1\n[Basic]\nVersion_Timeout=0\n");
    TMainForm& m = st.Start();
    auto* status = m.findChild<QLabel*>("SettingsStatus");
    QVERIFY(status);
    QVERIFY(!status->isHidden());
    QVERIFY(status->text().contains("[System] AutoTest_Timer=-1 is out of range (1 to 86400 s); using 120, its default"));
    QVERIFY(status->text().contains("[Basic] Version_Timeout=0 is out of range (1 to 3600 s); using 5, its default"));
    QCOMPARE(m.Settings().Get()->Version_Timeout, 5);
    QCOMPARE(m.Settings().Get()->AutoTest_Timer, 120);

    const QString profile = QString::fromStdString(st.Dir.Path() + "hand.ini");
    // A profile with one bad value and one good value. The message appends the replacement after a
    // blank line, the good value is taken, and the status line now names only this load's
    // replacements.
    std::ofstream(profile.toStdString()) << "[Basic]\nSignal_CNR_Threshold=1e9\nBitSync_Timeout=7\n";
    st.Messages.FileAnswers << profile;
    m.MenuLoadProfileClick();
    QCOMPARE(st.Messages.Texts.last(),
             profile + " Load!!\n\n[Basic] Signal_CNR_Threshold=1e9 is out of range (0 to 99 dB-Hz); using 40, its "
                       "default");
    QCOMPARE(m.Settings().Get()->Signal_CNR_Threshold, 40.0f);
    QCOMPARE(m.Settings().Get()->BitSync_Timeout, 7);
    QVERIFY(status->text().contains("Signal_CNR_Threshold=1e9"));
    QVERIFY(!status->text().contains("Version_Timeout"));

    // A clean profile clears the line.
    std::ofstream(profile.toStdString()) << "[Basic]\nBitSync_Timeout=6\n";
    st.Messages.FileAnswers << profile;
    m.MenuLoadProfileClick();
    QCOMPARE(st.Messages.Texts.last(), profile + " Load!!");
    QVERIFY(status->isHidden());
  }

  // Through the menu: an older profile leaves both counters where the
  // station is (in memory and in Veltora.ini), and one that names another
  // line database is refused with a message.
  void ProfileNeverMovesACounterBackNorChangesTheLine() {
    // The station's ini holds the counters at ...03 and 0007.
    TConsole st("[System]\nComSelect=1,\nEnable_Test=0\n[Extra]\nBT_Mac=00025B000003\nSerialNo_Infix=0007\n");
    TMainForm& m = st.Start();
    const QString profile = QString::fromStdString(st.Dir.Path() + "older.ini");
    // The profile's counters are lower. Its baud is taken, but both counters stay where the
    // station had them.
    std::ofstream(profile.toStdString()) << "[System]\nBaudrate_NMEA=9600\n[Extra]\nBT_Mac=00025B000000\n"
                                            "SerialNo_Infix=0001\n";
    st.Messages.FileAnswers << profile;
    m.MenuLoadProfileClick();
    QCOMPARE(st.Messages.Texts.last(), profile + " Load!!");
    QCOMPARE(m.Settings().Get()->Baudrate_NMEA, 9600);
    QCOMPARE(m.Settings().Get()->MacCounter, std::uint64_t{0x00025B000003});
    QCOMPARE(m.Settings().Get()->SerialNo_Infix, std::string("0007"));

    // A profile naming a line database is refused whole: one error, the baud stays at 9600, and
    // Line_Database stays empty.
    std::ofstream(profile.toStdString()) << "[System]\nBaudrate_NMEA=4800\nLine_Database=host=db2 dbname=line\n";
    st.Messages.FileAnswers << profile;
    m.MenuLoadProfileClick();
    QCOMPARE(st.Messages.Errors.size(), 1);
    QVERIFY(st.Messages.Errors.first().contains("Line_Database"));
    QCOMPARE(m.Settings().Get()->Baudrate_NMEA, 9600);
    QVERIFY(m.Settings().Get()->Line_Database.empty());
    m.close();
    // The exit save keeps the station's counters and writes no Line_Database.
    const std::string ini = st.Dir.ReadIni();
    QVERIFY(ini.find("BT_Mac=00025B000003") != std::string::npos);
    QVERIFY(ini.find("SerialNo_Infix=0007") != std::string::npos);
    QVERIFY(ini.find("Line_Database") == std::string::npos);
  }

  void AutoTestingDialogReleasesWorkersWaitingForAModule() {
    // Auto testing on with type 1, plug in: the menu item starts checked.
    TConsole st("[System]\nComSelect=1,\nEnable_Test=0\nAutoTest_Enable=1\nAutoTest_Type=1\n");
    TMainForm& m = st.Start();
    QVERIFY(m.AutoTestingChecked());
    m.ConnectClick();
    m.TimerDLTick();  // plug in and test: starts the worker, which waits for "$GP"
    TChildForm* w = m.PortWindows().front();
    QTRY_VERIFY(w->Memo()->toPlainText().contains("Wait for pluging in..."));
    TFlashThread* worker = m.Station().Worker(w);
    // The worker waits with its plug mode set.
    QVERIFY(worker && worker->FPlugMode.load());
    m.FormTimer()->Open();
    // Disable turns auto testing off and clears the waiting worker's plug mode.
    m.FormTimer()->BtnDisable->click();
    QVERIFY(!m.AutoTestingChecked());
    QVERIFY(!worker->FPlugMode.load());
    // Released from the wait, the run goes on and ends with a verdict.
    QTRY_COMPARE_WITH_TIMEOUT(w->VerdictPicture(), TVerdictPicture::Fail, 15000);
    m.FormTimer()->Open();
    // Enabling with repeat turns auto testing on and stores type 0.
    m.FormTimer()->RadioRepeat->click();
    m.FormTimer()->BtnEnable->click();
    QVERIFY(m.AutoTestingChecked());
    QCOMPARE(m.Settings().Get()->AutoTest_Type, 0);
  }

  // A typed number is for one unit: Return takes it into the label, empties
  // the entry, moves the counter above it and moves on without copying it.
  void InfixKeysCountAndEnterMovesOn() {
    TConsole st("[System]\nComSelect=1,2,\n[Extra]\nSerialNo_Prefix=AB\nSerialNo_Infix=0098\nSerialNo_Postfix=Z\n");
    TMainForm& m = st.Start();
    m.ConnectClick();
    TChildForm* first = m.PortWindows()[0];
    TChildForm* second = m.PortWindows()[1];
    QCOMPARE(first->InfixText(), std::string("0098"));
    // Up cannot go below the counter, 98, so the entry stays 0098.
    QTest::keyClick(first->InfixEdit(), Qt::Key_Up);  // never below the counter
    QCOMPARE(first->InfixText(), std::string("0098"));
    QCOMPARE(m.Settings().Get()->SerialNoCounter, 98u);
    // Down goes up by one: 0098, 0099, 0100; Up takes one Down back.
    QTest::keyClick(first->InfixEdit(), Qt::Key_Down);
    QCOMPARE(first->InfixText(), std::string("0099"));
    QTest::keyClick(first->InfixEdit(), Qt::Key_Down);
    QCOMPARE(first->InfixText(), std::string("0100"));
    QTest::keyClick(first->InfixEdit(), Qt::Key_Up);  // takes a Down back
    QCOMPARE(first->InfixText(), std::string("0099"));
    const std::string secondBefore = second->InfixText();
    // Return puts prefix, infix and postfix into the label ("AB" + "0099" + "Z") and empties the
    // entry. It leaves the other port's entry alone, and stores and writes 0100, the number after
    // the one taken.
    QTest::keyClick(first->InfixEdit(), Qt::Key_Return);
    QCOMPARE(first->SerialNoLabel(), std::string("AB0099Z"));
    QCOMPARE(first->InfixText(), std::string());
    QCOMPARE(second->InfixText(), secondBefore);  // nothing copied into it
    QCOMPARE(m.Settings().Get()->SerialNo_Infix, std::string("0100"));
    QVERIFY(st.Dir.ReadIni().find("SerialNo_Infix=0100") != std::string::npos);
    // After the Return the counter stands at 100, and Up cannot lower it.
    QTest::keyClick(first->InfixEdit(), Qt::Key_Up);  // the Return confirmed it
    QCOMPARE(m.Settings().Get()->SerialNoCounter, 100u);
  }

  // Up ×3 then Return used to leave a counter below numbers handed out.
  void UpNeverMovesTheCounterBelowWhatWasHandedOut() {
    // From 0004 the three Ups change nothing. Return takes 0004, so the counter moves to 5 and the
    // ini stores 0005.
    TConsole st("[System]\nComSelect=1,\n[Extra]\nSerialNo_Prefix=G\nSerialNo_Infix=0004\n");
    TMainForm& m = st.Start();
    m.ConnectClick();
    TChildForm* first = m.PortWindows()[0];
    for (int i = 0; i < 3; ++i) QTest::keyClick(first->InfixEdit(), Qt::Key_Up);
    QTest::keyClick(first->InfixEdit(), Qt::Key_Return);
    QCOMPARE(m.Settings().Get()->SerialNoCounter, 5u);
    QVERIFY(st.Dir.ReadIni().find("SerialNo_Infix=0005") != std::string::npos);
  }

  // An empty or zero entry is no number; one the ledger holds is refused.
  void ReturnRefusesWhatIsNoNumberOrWasHandedOut() {
    TConsole st("[System]\nComSelect=1,\n[Extra]\nSerialNo_Prefix=G\nSerialNo_Infix=0001\n");
    TMainForm& m = st.Start();
    m.ConnectClick();
    TChildForm* first = m.PortWindows()[0];
    // An empty entry, "0" and "0000" are no number: Return leaves the label empty.
    for (const char* entry : {"", "0", "0000"}) {
      first->SetInfixText(entry);
      QTest::keyClick(first->InfixEdit(), Qt::Key_Return);
      QCOMPARE(first->SerialNoLabel(), std::string());
    }
    // Records G0005 as written by COM3 for another unit, so the ledger holds it.
    const TLedgerAnswer rec =
        RecordNumberWritten(m.Station().Context(), TNumberKind::SerialNo, "G0005", 3, "earlier-unit", false);
    QCOMPARE(int(rec.Verdict), int(TLedgerVerdict::Recorded));
    first->SetInfixText("0005");
    // G0005 is refused with one error naming COM3; the unused 0006 is accepted.
    QTest::keyClick(first->InfixEdit(), Qt::Key_Return);
    QCOMPARE(first->SerialNoLabel(), std::string());
    QCOMPARE(st.Messages.Errors.size(), 1);
    QVERIFY(st.Messages.Errors[0].startsWith("Serial number G0005 went to COM3 of "));
    first->SetInfixText("0006");
    QTest::keyClick(first->InfixEdit(), Qt::Key_Return);
    QCOMPARE(first->SerialNoLabel(), std::string("G0006"));
  }

  // Two workers' allocations reach the window thread in the other order:
  // every infix entry still shows the counter's next digits, never a
  // number a module holds already.
  void InfixEntriesFollowTheCounterWhateverOrderTheAllocationsArriveIn() {
    TConsole st("[System]\nComSelect=1,2,\n[Extra]\nSerialNo_Prefix=AB\nSerialNo_Infix=0041\n");
    TMainForm& m = st.Start();
    m.ConnectClick();
    const auto windows = m.PortWindows();
    QCOMPARE(windows.size(), 2);
    // From 0041, the two allocations leave the next digits at 0043.
    const TSerialAllocation earlier = AllocateSerialNo(m.Station().Context(), 1);
    const TSerialAllocation later = AllocateSerialNo(m.Station().Context(), 2);
    QCOMPARE(later.NextDigits, std::string("0043"));
    // The later allocation is delivered first. Both entries end at 0043: the earlier one arriving
    // second does not move an entry back.
    windows[1]->SerialNoAllocated(later.NextDigits);
    windows[0]->SerialNoAllocated(earlier.NextDigits);
    for (TChildForm* w : windows) QCOMPARE(w->InfixText(), std::string("0043"));
  }

  void FailedProfileLoadChangesNothing() {
    TConsole st("[System]\nComSelect=1,\nEnable_Test=0\nBaudrate_NMEA=38400\n");
    TMainForm& m = st.Start();
    const auto before = m.Settings().Get();
    const QString romPanel = m.StatusBar(0)->Text(3);
    QVERIFY(!m.Station().Context().ChkDownload);
    const QString profile = QString::fromStdString(st.Dir.Path() + "bad.ini");
    // The profile's BT_Mac is not valid, so the whole load fails even though its other keys are
    // valid.
    std::ofstream(profile.toStdString())
        << "[System]\nEnable_Test=0x20001\nBaudrate_NMEA=9600\nAutoTest_Enable=1\n"
           "[Basic]\nFlashDownload_ROM_Path=/fw/b.bin\n[Extra]\nBT_Mac=0011223344GG\n[Option]\n7110=1\n";
    st.Messages.FileAnswers << profile;
    m.MenuLoadProfileClick();
    QCOMPARE(st.Messages.Errors.size(), 1);
    QVERIFY(st.Messages.Errors.first().contains("BT_Mac"));
    QVERIFY(st.Messages.Texts.isEmpty());  // no " Load!!"
    // The store holds the very same settings object as before, not just an equal copy.
    QCOMPARE(m.Settings().Get().get(), before.get());
    // The live flags, menus, series choice and ROM panel all stay as Veltora.ini set them.
    QVERIFY(!m.Station().Context().ChkDownload);
    QVERIFY(!m.Station().Context().ChkDLEnable);
    QVERIFY(m.findChild<QAction*>("MenuNMEABaud_38400")->isChecked());
    QVERIFY(!m.AutoTestingChecked());
    QVERIFY(!m.Action("S7110")->isChecked());  // as Veltora.ini left it
    QCOMPARE(m.StatusBar(0)->Text(3), romPanel);
    // The mended profile loads, and the live flags follow it.
    std::ofstream(profile.toStdString()) << "[System]\nEnable_Test=0x20001\nBaudrate_NMEA=9600\n";
    st.Messages.FileAnswers << profile;
    m.MenuLoadProfileClick();
    QCOMPARE(st.Messages.Texts.last(), profile + " Load!!");
    QVERIFY(m.Station().Context().ChkDownload);
    QVERIFY(m.findChild<QAction*>("MenuNMEABaud_9600")->isChecked());
  }

  void FailedStartUpLoadKeepsWhatItReadAndTheExitSaveLeavesTheRest() {
    // The ini's BT_Mac is not valid, and no password is stored.
    TConsole st("[System]\nComSelect=1,\nEnable_Test=1\n[Extra]\nBT_Mac=0011223344GG\nGIO_List=1F1\n[Option]\n7110=0\n",
                "");
    TMainForm& m = st.Start();
    QCOMPARE(st.Messages.Errors.size(), 1);
    QVERIFY(st.Messages.Errors.first().contains("BT_Mac"));
    // Keys read before the bad key take effect: Enable_Test 1 turns ChkDownload on.
    QCOMPARE(m.Settings().Get()->Enable_Test, 1);  // read before the bad key
    QVERIFY(m.Station().Context().ChkDownload);
    // [Option] comes after the bad key and is not read, so the 7110 item shows its default.
    QVERIFY(m.Action("S7110")->isChecked());  // [Option] was never read
    m.close();
    const std::string saved = st.Dir.ReadIni();
    // The exit save writes the unread keys back as they were in the file.
    QVERIFY2(saved.find("\nBT_Mac=0011223344GG\n") != std::string::npos, saved.c_str());
    QVERIFY2(saved.find("\nGIO_List=1F1\n") != std::string::npos, saved.c_str());
    QVERIFY2(saved.find("\n7110=0\n") != std::string::npos, saved.c_str());
  }

  void DefaultPasswordComesFromBesideTheProgramNotTheStationFolder() {
    // The station folder (--dir) holds a defaults file of its own: not used.
    TConsole st("[System]\nComSelect=1,\n", "");
    // A defaults file in the station folder gives its password to nothing.
    const std::string stationDefaults = st.Dir.Path() + "Veltora.defaults.ini";
    QVERIFY(WritePassword(stationDefaults, "Station9"));
    // Beside the test program: the shipped file, as the build puts it beside veltora.
    const std::string beside = ProgramDefaultsPath(ProgramDirectory());
    // The shipped defaults file is copied beside the program only if it is missing there. The
    // guard removes only a copy made here.
    const bool placed = !QFileInfo::exists(QString::fromStdString(beside));
    if (placed)
      QVERIFY(QFile::copy(QString::fromStdString(std::string(VELTORA_SOURCE_DIR) + "/src/config/Veltora.defaults.ini"),
                          QString::fromStdString(beside)));
    const auto removeIt = qScopeGuard([&] {
      if (placed) QFile::remove(QString::fromStdString(beside));
    });
    st.Start();
    st.ShowSettingMenus("Station9");
    // The station folder's password is refused, and the shipped default is accepted.
    QCOMPARE(st.Messages.Texts, QStringList{"Wrong!!"});
    QVERIFY(!st.Visible("MenuTest"));
    st.ShowSettingMenus("veltora");
    QVERIFY(st.Visible("MenuTest"));
  }

  void ClosingStopsWorkersAndSavesTheIniLast() {
    TConsole st("[System]\nComSelect=1,3,\nEnable_Test=0\n");
    TMainForm& m = st.Start();
    m.ConnectClick();
    m.TestSkipDLClick();
    m.findChild<QAction*>("MenuNMEABaud_4800")->trigger();
    QTRY_VERIFY(!st.Enabled("BtnConnect"));  // runs are active
    // Closing with runs active stops every worker, saves the ini with the new baud, and closes the
    // bridge.
    m.close();
    QCOMPARE(m.Station().LiveWorkerCount(), std::size_t(0));
    QVERIFY(st.Dir.ReadIni().find("Baudrate_NMEA=4800") != std::string::npos);
    QVERIFY(m.Bridge().Closed());
  }

  void ClosingGivesUpOnWorkersThatDoNotStopAndNamesTheirPorts() {
    std::vector<int> ended;  // outlives the console, whose close may still end the process
    TConsole st("[System]\nComSelect=3,5,\nEnable_Test=2\n");
    const auto stuck = std::make_shared<TStuckReads>();
    // Released on every way out, a failed check included.
    const std::unique_ptr<TStuckReads, void (*)(TStuckReads*)> release(stuck.get(),
                                                                      [](TStuckReads* s) { s->Release(); });
    st.Options = [&](TGuiOptions& o) {
      o.MakePort = [stuck] { return std::make_unique<TStuckPort>(stuck); };
      // The close waits 300 ms. EndProcess records the status in place of ending the process.
      o.CloseWaitLimitMs = 300;
      o.EndProcess = [&ended](int status) { ended.push_back(status); };
    };
    TMainForm& m = st.Start();
    m.ConnectClick();
    m.TestSkipDLClick();
    m.findChild<QAction*>("MenuNMEABaud_4800")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(stuck->Entered.load(), 2, 10000);  // both workers hang in a read
    m.close();
    // One message names both stuck ports, and the process end is asked for with status 1.
    QCOMPARE(st.Messages.Texts.count("COM 3, COM 5 did not stop"), 1);
    QCOMPARE(ended, std::vector<int>{1});
    // Saved before the process ends.
    QVERIFY(st.Dir.ReadIni().find("Baudrate_NMEA=4800") != std::string::npos);
    // The two stuck workers are left running and are not freed.
    QCOMPARE(m.Station().LiveWorkerCount(), std::size_t(2));  // left running, not freed
  }

  void ClosingWithinTheLimitEndsNoProcess() {
    std::vector<int> ended;  // outlives the console, whose close may still end the process
    TConsole st("[System]\nComSelect=1,3,\nEnable_Test=2\n");
    st.Options = [&](TGuiOptions& o) {
      o.EndProcess = [&ended](int status) { ended.push_back(status); };
    };
    TMainForm& m = st.Start();
    m.ConnectClick();
    m.TestSkipDLClick();
    // Workers that end within the limit: no process end and no "did not stop" message.
    QTRY_VERIFY(!st.Enabled("BtnConnect"));
    m.close();
    QVERIFY(ended.empty());
    QVERIFY(st.Messages.Texts.filter("did not stop").isEmpty());
    QCOMPARE(m.Station().LiveWorkerCount(), std::size_t(0));
  }

  // The station's offered items ([System] Offered_Items), read at start-up:
  // the "Extra Test" item, the "Final ROM" bar, the extra dialog's tabs and
  // the [Extra] keys of the exit save follow them.
  void OfferedItemsShapeTheConsole_data() {
    QTest::addColumn<QString>("line");
    // For each Offered_Items line: whether Extra Test is visible, whether the Final ROM bar shows,
    // the extra dialog's visible tabs joined with commas, and whether start-up reports an error.
    QTest::addColumn<bool>("menu");
    QTest::addColumn<bool>("finalRom");
    QTest::addColumn<QString>("tabs");
    QTest::addColumn<QString>("savedKey");  // an [Extra] key the exit save writes; "" = no [Extra] at all
    QTest::addColumn<bool>("error");
    QTest::newRow("KeyMissing") << "" << false << false << "" << "" << false;
    QTest::newRow("KeyEmpty") << "Offered_Items=" << false << false << "" << "" << false;
    QTest::newRow("TodaysSetNamed") << "Offered_Items=0x305F" << false << false << "" << "" << false;
    QTest::newRow("BluetoothLine") << "Offered_Items=0x20BC5F" << true << false
                                   << "Bluetooth,Testing Time,SerialNo,Device_Name" << "BT_Mac" << false;
    QTest::newRow("DeviceNameWithoutBtMac") << "Offered_Items=0x20305F" << true << false << "Device_Name"
                                            << "Device Name" << false;
    QTest::newRow("CustomRom") << "Offered_Items=0x2305F" << true << true << "Custom_ROM" << "CusROM_Baudrate"
                               << false;
    QTest::newRow("NotAMask") << "Offered_Items=Bluetooth" << false << false << "" << "" << true;
  }

  void OfferedItemsShapeTheConsole() {
    QFETCH(QString, line);
    QFETCH(bool, menu);
    QFETCH(bool, finalRom);
    QFETCH(QString, tabs);
    QFETCH(QString, savedKey);
    QFETCH(bool, error);
    const std::string text = line.toStdString();
    // An empty row adds no Offered_Items line at all.
    TConsole st("[System]\nComSelect=1,\nEnable_Test=0\n" + text + (text.empty() ? "" : "\n"));
    TMainForm& m = st.Start();
    QCOMPARE(m.Action("MenuTestExtra")->isVisible(), menu);
    QCOMPARE(m.StatusBar(1)->isVisible(), finalRom);
    QCOMPARE(st.Messages.Errors.size(), error ? 1 : 0);
    // A value that is no mask is named, quoted, in the one error.
    if (error) QVERIFY(st.Messages.Errors.first().contains("Offered_Items: 'Bluetooth'"));
#ifdef VELTORA_HAVE_DIALOGS
    auto* extra = m.findChild<TFormExtra*>("FormExtra");
    QVERIFY(extra);
    // The dialog is opened only where its menu item is shown.
    if (menu) {
      m.Action("MenuTestExtra")->trigger();
      QVERIFY(extra->isVisible());
    }
    QStringList shown;
    for (int i = 0; i < extra->Pages()->count(); ++i)
      if (extra->Pages()->isTabVisible(i)) shown << extra->Pages()->tabText(i);
    QCOMPARE(shown.join(","), tabs);
#endif
    m.close();
    const std::string saved = st.Dir.ReadIni();
    QStringList extraKeys;  // the password's KVZ aside
    bool inExtra = false;
    // A section header sets whether the lines after it are in [Extra]. There, each key=value line
    // adds its key, leaving out the password's KVZ line.
    for (const QString& l : QString::fromStdString(saved).split('\n')) {
      if (l.startsWith('[')) inExtra = l.trimmed() == "[Extra]";
      else if (inExtra && l.contains('=') && !l.startsWith("KVZ=")) extraKeys << l.section('=', 0, 0);
    }
    // The rows with no key expect the save to write no [Extra] key at all.
    if (savedKey.isEmpty())
      QVERIFY2(extraKeys.isEmpty(), saved.c_str());
    else
      QVERIFY2(extraKeys.contains(savedKey), saved.c_str());
    // The set itself is the station's own line: saved as it was, never added.
    if (text.empty())
      QVERIFY2(saved.find("Offered_Items") == std::string::npos, saved.c_str());
    else
      QVERIFY2(saved.find("\n" + text + "\n") != std::string::npos, saved.c_str());
  }

#ifdef VELTORA_HAVE_DIALOGS
  // A settings dialog's OK writes Veltora.ini at once, so a crash later
  // loses nothing; Cancel writes nothing. A save that fails marks the title
  // with "*" and names the file and the reason; the next OK tries again and
  // clears the mark. Both failures hold for root too.
  void SettingsDialogOkSavesAtOnce_data() {
    QTest::addColumn<bool>("stuckWriter");
    QTest::addColumn<QString>("reason");
    // Two ways for the save to fail, each with the text its message must contain.
    QTest::newRow("the file replaced by a folder") << false << "is a directory";
    QTest::newRow("another write of the file stuck") << true << "did not end within";
  }
  void SettingsDialogOkSavesAtOnce() {
    QFETCH(bool, stuckWriter);
    QFETCH(QString, reason);
    TConsole st;
    TMainForm& m = st.Start();
    st.ShowSettingMenus("Line7");
    auto* basic = m.findChild<TFormSuggest*>("FormSuggest");
    QVERIFY(basic);
    // Opens Basic Test, sets the fail code and clicks the named button.
    const auto answer = [&](const QString& failCode, const char* button) {
      m.Action("MenuTestSuggest")->trigger();
      basic->EditDownload_FailCode->setText(failCode);
      QTest::mouseClick(basic->findChild<QPushButton*>(button), Qt::LeftButton);
    };
    // The match includes the newline, so a code cannot be matched inside a longer one.
    const auto savedCode = [&](const std::string& code) {
      return st.Dir.ReadIni().find("FlashDownload_FailCode=" + code + "\n") != std::string::npos;
    };
    const QString base = m.windowTitle();
    const std::string before = st.Dir.ReadIni();
    // Cancel leaves the ini untouched; OK writes the code at once and leaves no unsaved mark.
    answer("DLCANCEL", "BtnCancel");
    QCOMPARE(st.Dir.ReadIni(), before);
    answer("DLOK", "BtnOK");
    QVERIFY2(savedCode("DLOK"), st.Dir.ReadIni().c_str());
    QVERIFY(!m.SettingsUnsaved());
    QVERIFY(st.Messages.Errors.isEmpty());
    // The Auto Testing dialog likewise.
    m.FormTimer()->Open();
    m.FormTimer()->RadioRepeat->click();
    m.FormTimer()->EditTimer->setText("77");
    // The auto testing dialog's Enable also writes the period at once.
    m.FormTimer()->BtnEnable->click();
    QVERIFY2(st.Dir.ReadIni().find("AutoTest_Timer=77\n") != std::string::npos, st.Dir.ReadIni().c_str());
    m.FormTimer()->Open();
    m.FormTimer()->BtnDisable->click();

    const QString ini = QString::fromStdString(st.Dir.Ini());
    std::mutex mutex;
    std::condition_variable cv;
    bool holding = false, released = false;
    std::thread writer;
    // Releases and joins the writer thread. The joinable check makes a second call do nothing. The
    // scope guard calls it on every way out, because a joinable std::thread that is destroyed
    // calls std::terminate.
    const auto releaseWriter = [&] {
      if (!writer.joinable()) return;
      {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
      }
      cv.notify_all();
      writer.join();
    };
    const auto atEnd = qScopeGuard(releaseWriter);
    if (stuckWriter) {
      // A write of another INI file that never ends while the test holds it.
      writer = std::thread([&] {
        UpdateIniFile(st.Dir.Path() + "other.ini", [&](TIniFile&) {
          std::unique_lock<std::mutex> lock(mutex);
          holding = true;
          cv.notify_all();
          cv.wait(lock, [&] { return released; });
        });
      });
      std::unique_lock<std::mutex> lock(mutex);
      QVERIFY(cv.wait_for(lock, std::chrono::seconds(10), [&] { return holding; }));
    } else {
      // The ini is replaced by a directory of the same name.
      QVERIFY(QFile::remove(ini));
      QVERIFY(QDir().mkdir(ini));
    }
    // The save fails: the title gets "*", and one error names the file and the reason. The value
    // in memory is still updated.
    answer("DLFAILED", "BtnOK");
    QVERIFY(m.SettingsUnsaved());
    QCOMPARE(m.windowTitle(), "*" + base);
    QCOMPARE(st.Messages.Errors.size(), 1);
    QVERIFY2(st.Messages.Errors.first().contains(ini) && st.Messages.Errors.first().contains(reason),
             qPrintable(st.Messages.Errors.first()));
    QCOMPARE(QString::fromStdString(m.Settings().Get()->FlashDownload_FailCode), QString("DLFAILED"));

    // The cause is removed; the next OK saves, clears the mark, and adds no error.
    if (stuckWriter)
      releaseWriter();
    else
      QVERIFY(QDir().rmdir(ini));
    answer("DLAGAIN", "BtnOK");
    QVERIFY2(savedCode("DLAGAIN"), st.Dir.ReadIni().c_str());
    QVERIFY(!m.SettingsUnsaved());
    QCOMPARE(m.windowTitle(), base);
    QCOMPARE(st.Messages.Errors.size(), 1);
  }
#endif

  void ProfileLoadKeepsTheOfferedItems() {
    TConsole st("[System]\nComSelect=1,\nOffered_Items=0x2305F\n");
    TMainForm& m = st.Start();
    const QString profile = QString::fromStdString(st.Dir.Path() + "plain.ini");
    // The profile names a different item set.
    std::ofstream(profile.toStdString()) << "[System]\nOffered_Items=0x305F\nBaudrate_NMEA=9600\n";
    st.Messages.FileAnswers << profile;
    m.MenuLoadProfileClick();
    QCOMPARE(st.Messages.Texts.last(), profile + " Load!!");
    QCOMPARE(m.Settings().Get()->Baudrate_NMEA, 9600);
    // The load takes the baud but keeps the station's own items, so Extra Test and the Final ROM
    // bar stay shown.
    QCOMPARE(m.OfferedItems(), ItemMask(0x2305F));
    QVERIFY(m.Action("MenuTestExtra")->isVisible());
    QVERIFY(m.StatusBar(1)->isVisible());
  }
};

// Supplies main(), which runs every slot. The .moc include brings in the meta-object code for the
// Q_OBJECT class in this .cpp.
QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
