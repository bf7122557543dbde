// Writes PNG pictures of both settings dialogs, filled with a rich settings
// record, into the folder given as the first argument (default: current).
// Run under xvfb-run (or QT_QPA_PLATFORM=offscreen).
#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

#include "ui/dialogs/form_extra.h"
#include "ui/dialogs/form_suggest.h"
#include "dialogs/dialog_fixture.h"

using namespace veltora;

static bool Save(QWidget* w, const QString& path) {
  QApplication::processEvents();
  const bool ok = w->grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  QDir().mkpath(dir);
  TStationContext ctx;
  ctx.Settings.Set(veltora::testing::RichSettings());
  TFormExtra extra(ctx, veltora::testing::kEveryItem);
  TFormSuggest basic(ctx, extra);
  basic.Open();
  extra.Open();
  bool ok = Save(&basic, dir + "/basic-test-dialog.png");
  ok = Save(&extra, dir + "/extra-test-dialog.png") && ok;
  for (const char* tab : {"Bluetooth", "Custom_ROM"}) {
    for (int i = 0; i < extra.Pages()->count(); ++i)
      if (extra.Pages()->tabText(i) == tab) extra.Pages()->setCurrentIndex(i);
    ok = Save(&extra, dir + "/extra-test-dialog-" + QString::fromLatin1(tab).toLower().remove('_') + ".png") && ok;
  }
  return ok ? 0 : 1;
}
