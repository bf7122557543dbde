// The base of the console tests on four simulated modules over
// pseudo-terminals: the simulator started once per test program, and a real
// main window on its ports for each test.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSize>
#include <QtTest>

#include <fstream>
#include <memory>
#include <string>

#include "link/serial_port_linux.h"
#include "ui/gui_main.h"
#include "ui/main_form.h"
#include "ui_fixture.h"

namespace veltora::test {

class TSimStationTest : public QObject {
 protected:
  const QString kSim = VELTORA_BINARY_DIR "/sim/veltora-sim";
  TStationDir FDir;
  QProcess FSim;
  QString FPorts;

  void Send(const QString& command) {
    QCOMPARE(QProcess::execute(kSim, {"--dir", FPorts, "--send", command}), 0);
  }

  // A station on COM1-4 testing `enableTest`, `more` appended to its
  // [System] section; shown at `size` when one is given.
  std::unique_ptr<ui::TMainForm> Start(int enableTest, const std::string& more = "", QSize size = {}) {
    std::ofstream(FDir.Ini()) << "[System]\nComSelect=1,2,3,4,\nPortDevice=" << FPorts.toStdString()
                              << "/COM{n}\nEnable_Test=" << enableTest << "\n"
                              << more;
    ui::TGuiOptions o;
    o.ProgramDir = FDir.Path();
    o.StartTimers = true;
    auto main = ui::CreateStation(std::move(o));
    ui::TMainForm* m = main.get();
    m->Station().Context().MakePort = [m] {
      return std::make_unique<TSerialPort>(m->Settings().Get()->PortDevice);
    };
    if (size.isValid()) main->resize(size);
    main->show();
    return main;
  }

  // For initTestCase and cleanupTestCase.
  void StartModules() {
    if (!QFileInfo::exists(kSim)) QSKIP("veltora-sim is not built");
    FPorts = FDir.Dir.path() + "/ports";
    QDir().mkpath(FPorts);
    FSim.start(kSim, {"--dir", FPorts, "--count", "4"});
    QVERIFY(FSim.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(FPorts + "/COM4"), 10000);
  }

  void StopModules() {
    FSim.terminate();
    FSim.waitForFinished(5000);
  }
};

}  // namespace veltora::test
