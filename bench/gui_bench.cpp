// The operator console under a full station's load: sixteen simulated
// modules (veltora-sim on pseudo-terminals) streaming, every port running
// its items in "Repeat" auto testing, the console on the offscreen platform
// at 1920x1080.
//
// Measured, once the runs are going:
// - the window thread's longest stall: how late a 5 ms window-thread timer
//   ran, at worst;
// - the delay from a worker's window call (a posted log line, gauge or chart
//   update, or a waited-for verdict carrying its lines) to its end in the
//   window: the 99th percentile and the longest, posted and waited-for
//   calls apart and together.
//
// Usage: veltora_bench_gui --sim PATH [--seconds N] [--items MASK]
// (default 60 s; items 0x301E: version, acquisition, bit sync, signal
// quality, factory reset, NMEA type: the receiver measurements with their
// CNR bars).
// Last line: "gui: <longest stall> ms stall, <p99> ms p99 log delay".
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>

#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "link/serial_port_linux.h"
#include "ui/child_form.h"
#include "ui/gui_main.h"
#include "ui/main_form.h"
#include "ui/messages.h"

namespace {

using namespace veltora;
using namespace veltora::ui;
using Clock = std::chrono::steady_clock;

constexpr int kPorts = 16;
constexpr int kTickMs = 5;
constexpr int kWarmUpMs = 3000;  // Connect and the first run start are not measured

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * double(v.size())));
  return v[at];
}

double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// Times every event the window thread delivers (outermost only), so the
// report can name what the longest stalls were spent on.
class TTimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool Measuring = false;
  struct TSlow {
    double Ms;
    QString What;
  };
  std::vector<TSlow> Slowest;  // the longest few, longest first

  bool notify(QObject* receiver, QEvent* event) override {
    if (FDepth > 0 || !Measuring) {
      ++FDepth;
      const bool r = QApplication::notify(receiver, event);
      --FDepth;
      return r;
    }
    // Named before delivery: the event may delete its receiver.
    const int type = event->type();
    const char* className = receiver->metaObject()->className();
    const QString name = receiver->objectName();
    ++FDepth;
    const Clock::time_point start = Clock::now();
    const bool r = QApplication::notify(receiver, event);
    const double ms = Ms(Clock::now() - start);
    --FDepth;
    if (Slowest.size() < 8 || ms > Slowest.back().Ms) {
      const QString what =
          QString("%1 event %2 to %3 \"%4\"").arg(ms, 0, 'f', 1).arg(type).arg(className).arg(name);
      Slowest.push_back({ms, what});
      std::sort(Slowest.begin(), Slowest.end(), [](const TSlow& a, const TSlow& b) { return a.Ms > b.Ms; });
      if (Slowest.size() > 8) Slowest.pop_back();
    }
    return r;
  }

 private:
  int FDepth = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
  QString sim;
  int seconds = 60;
  long items = 0x301E;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sim" && i + 1 < argc)
      sim = argv[++i];
    else if (a == "--seconds" && i + 1 < argc)
      seconds = std::max(5, std::atoi(argv[++i]));
    else if (a == "--items" && i + 1 < argc)
      items = std::strtol(argv[++i], nullptr, 0);
  }
  TTimedApplication app(argc, argv);
  if (sim.isEmpty() || !QFileInfo(sim).isExecutable()) {
    std::fprintf(stderr, "usage: veltora_bench_gui --sim PATH/veltora-sim [--seconds N] [--items MASK]\n");
    return 2;
  }

  QTemporaryDir work;
  const QString ports = work.path() + "/ports";
  const QString station = work.path() + "/station";
  QDir().mkpath(ports);
  QDir().mkpath(station);
  QProcess simProcess;
  simProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  simProcess.setStandardOutputFile(QProcess::nullDevice());
  // The simulator ends with the benchmark, however that ends.
  simProcess.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  simProcess.start(sim, {"--dir", ports, "--count", QString::number(kPorts)});
  if (!simProcess.waitForStarted()) {
    std::fprintf(stderr, "gui bench: cannot start %s\n", qPrintable(sim));
    return 1;
  }
  for (int i = 0; i < 100 && !QFileInfo::exists(ports + "/COM" + QString::number(kPorts)); ++i)
    QThread::msleep(100);

  std::string comSelect;
  for (int n = 1; n <= kPorts; ++n) comSelect += std::to_string(n) + ",";
  std::ofstream(station.toStdString() + "/Veltora.ini")
      << "[System]\nComSelect=" << comSelect << "\nPortDevice=" << ports.toStdString()
      << "/COM{n}\nBaudrate_NMEA=38400\nEnable_Test=" << items
      << "\nAutoTest_Enable=1\nAutoTest_Type=0\nAutoTest_Timer=1\n";

  QStringList messages;
  SetMessageHook([&messages](const QString& text, bool) { messages << text; });

  TGuiOptions options;
  options.ProgramDir = station.toStdString() + "/";
  options.StartTimers = true;
  auto main = CreateStation(std::move(options));
  TMainForm* m = main.get();
  m->Station().Context().MakePort = [m] {
    return std::make_unique<TSerialPort>(m->Settings().Get()->PortDevice);
  };
  m->setGeometry(0, 0, 1920, 1080);
  m->show();

  bool measuring = false;
  std::vector<double> posted, waited, all;
  posted.reserve(1 << 20);
  waited.reserve(1 << 16);
  m->Bridge().SetCallObserver([&](bool isPosted, Clock::duration d) {
    if (!measuring) return;
    const double ms = Ms(d);
    (isPosted ? posted : waited).push_back(ms);
    all.push_back(ms);
  });

  // Of the longest stall also how long the window thread was on a CPU and
  // how often it was switched out: work of our own, a wait it chose (a
  // lock, a disk), or a machine too busy to run it.
  struct TThreadUse {
    double CpuMs = 0;
    long Preempted = 0, Waited = 0;
  };
  auto threadUse = [] {
    TThreadUse u;
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    u.CpuMs = static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6;
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    u.Preempted = ru.ru_nivcsw;
    u.Waited = ru.ru_nvcsw;
    return u;
  };
  double longestStall = 0, stallAt = 0;
  TThreadUse stallUse, lastUse = threadUse();
  Clock::time_point measureStart;
  Clock::time_point lastTick = Clock::now();
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(kTickMs);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    const TThreadUse use = threadUse();
    if (measuring && Ms(now - lastTick) - kTickMs > longestStall) {
      longestStall = Ms(now - lastTick) - kTickMs;
      stallAt = Ms(now - measureStart) / 1000;
      stallUse = {use.CpuMs - lastUse.CpuMs, use.Preempted - lastUse.Preempted, use.Waited - lastUse.Waited};
    }
    lastTick = now;
    lastUse = use;
  });
  ticker.start();

  QTimer::singleShot(300, m, [m] {
    m->ConnectClick();
    QTimer::singleShot(500, m, [m] { m->TestSkipDLClick(); });
  });
  QTimer::singleShot(800 + kWarmUpMs, m, [&] {
    lastTick = measureStart = Clock::now();
    measuring = true;
    app.Measuring = true;
  });
  QTimer::singleShot(800 + kWarmUpMs + seconds * 1000, m, [&] {
    measuring = false;
    app.Measuring = false;
    // Not quit(): that closes the windows first, inside this event.
    QCoreApplication::exit(0);
  });
  app.exec();

  const int tested = m->Session().Tested();
  const int passed = m->Session().Passed();
  std::fprintf(stderr, "gui bench: measured, closing the console\n");
  m->StopClick();
  m->close();
  main.reset();
  std::fprintf(stderr, "gui bench: console closed\n");
  simProcess.terminate();
  simProcess.waitForFinished(5000);
  SetMessageHook({});

  std::printf("gui bench: %d ports, items 0x%lX, repeat mode, %d s measured, %d units tested (%d passed)\n",
              kPorts, items, seconds, tested, passed);
  std::printf("  window calls: %zu posted, %zu waited for\n", posted.size(), waited.size());
  std::printf("  posted  (log lines, gauge, CNR bars): p99 %.2f ms, longest %.2f ms\n",
              Percentile(posted, 99), Max(posted));
  std::printf("  waited  (verdicts with their lines):  p99 %.2f ms, longest %.2f ms\n",
              Percentile(waited, 99), Max(waited));
  std::printf("  all calls: p50 %.2f ms, p99 %.2f ms\n", Percentile(all, 50), Percentile(all, 99));
  std::printf("  longest stall %.1f ms, %.1f s into the measurement; the window thread ran %.1f ms of it,\n"
              "    was preempted %ld times and waited of its own accord %ld times\n",
              longestStall, stallAt, stallUse.CpuMs, stallUse.Preempted, stallUse.Waited);
  std::printf("  slowest window-thread events (ms, type, receiver):\n");
  for (const auto& slow : app.Slowest) std::printf("    %s\n", qPrintable(slow.What));
  if (!messages.isEmpty()) std::printf("  messages: %s\n", qPrintable(messages.join(" | ")));
  std::printf("gui: %.1f ms stall, %.2f ms p99 log delay\n", longestStall, Percentile(all, 99));
  return tested > 0 ? 0 : 1;
}
