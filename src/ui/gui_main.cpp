/*
 * Starts the operator console. It reads the command line, takes the station folder's lock, builds
 * the Qt application and the main window, and runs the event loop. CreateStation lets
 * WireTestDialogs install the callback that builds the test settings dialogs before CreateForms
 * runs it. The port and download-library factories reach the settings through mainHolder, which is
 * set only when CreateStation returns. Optional timers press Connect and Test after start-up, or
 * save a screenshot and close.
 */
#include "ui/gui_main.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "config/settings_io.h"
#include "dl/dl_library.h"
#include "link/serial_port_linux.h"
#include "platform/folder_lock.h"
#include "ui/main_form.h"
#include "ui/messages.h"

#ifdef VELTORA_HAVE_DIALOGS
#include "ui/dialogs/custom_rom.h"
#include "ui/dialogs/form_extra.h"
#include "ui/dialogs/form_suggest.h"
#include "ui/dialogs/signal_curves_menu.h"
#endif

namespace veltora::ui {

namespace {

// Fusion style, a fixed light palette and a 9-point DejaVu Sans font, set on the application
// before any window is built.
void ApplyLook(QApplication& app) {
  app.setStyle(QStyleFactory::create("Fusion"));
  QPalette p = app.palette();
  p.setColor(QPalette::Window, QColor(236, 238, 242));
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::AlternateBase, QColor(244, 246, 249));
  p.setColor(QPalette::Button, QColor(232, 235, 240));
  p.setColor(QPalette::Highlight, QColor(38, 98, 180));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
  app.setPalette(p);
  QFont f("DejaVu Sans");
  f.setPointSizeF(9);
  app.setFont(f);
}

}  // namespace

void WireTestDialogs(TMainForm& main) {
#ifdef VELTORA_HAVE_DIALOGS
  // The basic dialog drives the extra dialog's channel box, so the extra
  // dialog has to exist first.
  main.OnCreateTestDialogs = [&main] {
    // Every lambda here captures main by reference, and the dialogs are parented to it, so all of
    // them live as long as the main window.
    TStationContext& ctx = main.Station().Context();
    auto* extra = new TFormExtra(ctx, main.OfferedItems(), &main);
    extra->setObjectName("FormExtra");
    main.NoteCreated("FormExtra");
    auto* suggest = new TFormSuggest(ctx, *extra, &main);
    suggest->setObjectName("FormSuggest");
    main.NoteCreated("FormSuggest");
    // One error handler shared by both dialogs, showing its message over the main window.
    const auto error = [&main](const QString& text) { ShowError(&main, text); };
    suggest->ShowError = error;
    extra->ShowError = error;
    // The chained assignment gives both dialogs the same settings save.
    suggest->Taken = extra->Taken = [&main] { main.SaveProgramSettings(); };
    // Direct loads go straight into the station's library; the extra dialog instead asks main for
    // a deferred load.
    main.LoadCustomRomNow = [&main](const std::string& path) {
      LoadCustomRomImage(path, main.Station().Library(), main.Station().LibraryState(), main);
    };
    extra->LoadCustomRom = [&main](const std::string& path) { main.LoadCustomRomDeferred(path); };
    extra->SignalCurvesCleared = [&main] { main.SetSignalCurvesChecked(false); };
    extra->BrowseCustomRom = [&main](const QString& current) {
      TFileDialogRequest r;
      r.Title = "Custom ROM";
      r.Filter = "ROM Files (*.bin);;All Files (*)";
      r.File = current;
      return RunFileDialog(&main, r);
    };
    // Raw pointers are enough here because Qt deletes both dialogs with their parent, main.
    main.OnBasicTest = [suggest] { suggest->Open(); };
    main.OnExtraTest = [extra] { extra->Open(); };
    main.OnProfileLoaded = [suggest, extra] {
      suggest->SyncItemBoxes();
      extra->SyncItemBoxes();
    };
    main.OnCurvesMode = [&main, extra](TCurvesPeriod period) {
      return ApplySignalCurvesMenu(period, main.Station().Context(), *extra);
    };
  };
#else
  (void)main;
#endif
}

std::unique_ptr<TMainForm> CreateStation(TGuiOptions options) {
  // The order matters: the dialog callback must be wired before CreateForms, which runs it.
  auto main = std::make_unique<TMainForm>(std::move(options));
  WireTestDialogs(*main);
  main->CreateForms();
  return main;
}

}  // namespace veltora::ui

int RunGui(int argc, char** argv) {
  using namespace veltora;
  using namespace veltora::ui;
  std::string dir, screenshot;
  bool connect = false, start = false, download = false;
  double after = 8;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option's value is taken only when one follows, so a trailing "--dir" falls through to the
    // unknown-option check and exits with 2.
    if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--screenshot" && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (a == "--screenshot-after" && i + 1 < argc) {
      // atof gives 0 for text that is not a number, so the screenshot is then taken as soon as the
      // loop runs.
      after = std::atof(argv[++i]);
    } else if (a == "--connect") {
      connect = true;
    } else if (a == "--start") {
      connect = start = true;
    } else if (a == "--test") {
      connect = start = download = true;
    } else if (a.rfind("-", 0) == 0 && a != "-platform" && a.rfind("-style", 0) != 0) {
      // Other dash arguments fail with code 2, except -platform and -style..., which QApplication
      // reads itself; their values do not start with a dash and pass the check.
      std::fprintf(stderr, "veltora: unknown option %s\n", a.c_str());
      return 2;
    }
  }

  // One station per folder: a second one would hand out its numbers again.
  const std::string folder = CanonicalFolder(dir.empty() ? ProgramDirectory() : dir);
  TFolderLock folderLock;
  // The lock is taken before QApplication exists, so a second console on the same folder exits
  // with code 2 before opening any window.
  if (std::string lockError; !folderLock.Take(folder, &lockError)) {
    std::fprintf(stderr, "veltora: %s\n", lockError.c_str());
    return 2;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("Veltora");
  // No display name: the platform would append it to every title, and the
  // main window's title already names the product.
  ApplyLook(app);

  TGuiOptions options;
  options.ProgramDir = dir;
  // Declared before the lambdas that capture it by reference, and it outlives them because it
  // stays until RunGui returns.
  std::unique_ptr<TMainForm> mainHolder;
  options.MakePort = [&mainHolder] {
    return std::make_unique<TSerialPort>(mainHolder->Settings().Get()->PortDevice);
  };
  // Downloads open their own port object on the same device pattern, with
  // the same exclusive lock, so a stopped worker can never flash a module
  // that a new worker has opened.
  options.Library = std::make_unique<TDownloadLibrary>(
      [&mainHolder] { return std::make_unique<TSerialPort>(mainHolder->Settings().Get()->PortDevice); },
      [&mainHolder] { return ListPorts(mainHolder->Settings().Get()->PortDevice); });
  // Makes the main window install the station's download hook into every worker.
  options.DownloadItem = true;
  mainHolder = CreateStation(std::move(options));
  TMainForm& main = *mainHolder;
  // At sixteen ports every pixel of the screen goes to the port windows.
  // The size is set too, for a display without a window manager to maximise.
  if (const QScreen* screen = main.screen()) main.setGeometry(screen->availableGeometry());
  main.showMaximized();

  if (connect) {
    // Connect is pressed 300 ms after the loop starts, then Test or Test (Skip DL) 500 ms later.
    // Parenting the timers to main drops them if the window goes first.
    QTimer::singleShot(300, &main, [&main, start, download] {
      main.ConnectClick();
      if (start)
        QTimer::singleShot(500, &main, [&main, download] {
          if (download)
            main.TestClick();
          else
            main.TestSkipDLClick();
        });
    });
  }
  if (!screenshot.empty()) {
    // Seconds become milliseconds: the default 8 gives 8000 ms.
    QTimer::singleShot(int(after * 1000), &main, [&main, screenshot] {
      const bool ok = main.grab().save(QString::fromStdString(screenshot), "PNG");
      std::fprintf(stderr, ok ? "veltora: screenshot %s\n" : "veltora: cannot write %s\n",
                   screenshot.c_str());
      main.close();
    });
  }
  const int rc = app.exec();
  // The main window is destroyed while QApplication still exists. The folder lock, declared first,
  // is released last as the locals go.
  mainHolder.reset();
  return rc;
}
