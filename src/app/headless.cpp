#include "app/headless.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/settings_io.h"
#include "dl/dl_library.h"
#include "dl/download_library.h"
#include "engine/orchestration.h"
#include "items/drift_log.h"
#include "line/line_database.h"
#include "line/line_forwarder.h"
#include "line/line_tls.h"
#include "link/serial_port_linux.h"
#include "platform/dispatcher.h"
#include "platform/folder_lock.h"
#include "platform/shown_text.h"
#include "records/station_records.h"

namespace veltora {

namespace {

// How long stopping (Stop, then closing every port window) may take before
// the station names the ports whose workers did not end and ends the
// process without them.
constexpr int kStopLimitMs = 10000;
// Beyond that, how long the main thread waits for the window thread itself.
constexpr int kWindowThreadGraceMs = 3000;
// The forwarder's last pass after a stop signal, and as long again after
// cancelling it. With the line database cancelled the workers end at once,
// so the stop as a whole stays well within kStopLimitMs.
constexpr int kForwarderStopMs = 1500;
// How long an ending process waits for a CSV line being written.
constexpr int kCsvLineWaitMs = 5000;

// A port window that prints its log. Window thread only. Log lines carry
// what modules said (a version, flash contents): on a terminal they are
// shown as text, never run as its controls.
class THeadlessPortWindow final : public IPortWindow {
 public:
  THeadlessPortWindow(int number, std::FILE* out) : FNumber(number), FOut(out) {}
  int PortNumber() const override { return FNumber; }
  void AppendLog(const std::string& line) override {
    std::fprintf(FOut, "COM%d: %s\n", FNumber, ShownText(line).c_str());
    std::fflush(FOut);
  }
  void ClearLog() override {}
  std::string Caption() const override { return FCaption; }
  void SetCaption(const std::string& caption) override { FCaption = caption; }
  void SetBtMacLabel(const std::string&) override {}
  void SetVersionLabel(const std::string&) override {}
  std::string SerialNoLabel() const override { return FSerialNo; }
  void SetSerialNoLabel(const std::string& text) override { FSerialNo = text; }
  std::string SocketText() const override { return {}; }
  std::string InfixText() const override { return FInfix; }
  void SetRunEditsEnabled(bool) override {}
  void SetVerdictPicture(TVerdictPicture) override {}
  void SetGauge(std::uint32_t, int) override {}
  void SetGaugePos(int) override {}
  void SetCnrBars(const std::vector<TCnrBar>&) override {}
  void ResetCurves() override {}

  std::string FInfix;

 private:
  const int FNumber;
  std::FILE* FOut;
  std::string FCaption = "COM";
  std::string FSerialNo;
};

class THeadlessHost final : public IStationHost {
 public:
  THeadlessHost(TDispatcher& dispatcher, std::FILE* out, std::FILE* err, TSettingsHostState& state)
      : FDispatcher(dispatcher), FOut(out), FErr(err), FState(state) {}

  IPortWindow* CreatePortWindow(int number) override {
    FWindows.push_back(std::make_unique<THeadlessPortWindow>(number, FOut));
    return FWindows.back().get();
  }
  void DestroyPortWindow(IPortWindow* window) override {
    for (auto& w : FWindows)
      if (w.get() == window) w.reset();
  }
  void ArrangePortWindows() override {}
  void ShowMessage(const std::string& text) override {
    std::fprintf(FErr, "veltora: %s\n", ShownText(text).c_str());
    std::fflush(FErr);
    ++Messages;
  }
  void SetStatusText(int bar, int panel, const std::string& text) override {
    FState.SetStatusText(bar, panel, text);
  }
  void SetReadBtMacEnabled(bool) override {}
  void FocusInfixEdit(IPortWindow&) override {}
  void ServeWindowCalls(int maxMs) override { FDispatcher.ServePending(maxMs); }

  int Messages = 0;

 private:
  TDispatcher& FDispatcher;
  std::FILE* FOut;
  std::FILE* FErr;
  TSettingsHostState& FState;
  std::vector<std::unique_ptr<THeadlessPortWindow>> FWindows;
};

class TNoMainControls final : public IMainControls {
 public:
  void SetRunControlsEnabled(bool) override {}
};

// Waits up to ms for SIGINT or SIGTERM (blocked by BlockStopSignals).
bool StopSignalWithin(int ms) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  timespec timeout{ms / 1000, (ms % 1000) * 1000000L};
  while (true) {
    const int sig = sigtimedwait(&set, nullptr, &timeout);
    if (sig == SIGINT || sig == SIGTERM) return true;
    if (sig < 0 && errno == EINTR) continue;
    return false;
  }
}

// Flushes a stream unless another thread holds it: a window thread blocked
// writing to a standard output that nobody reads must not hold up the end.
void FlushIfFree(std::FILE* f) {
  if (ftrylockfile(f) != 0) return;
  std::fflush(f);
  funlockfile(f);
}

// Ends the process at once with status 1, without freeing workers that may
// still run. A CSV line being written is finished first: its writer holds
// SecLog around each line, and the lock is never given back.
// Once no worker is left (the station freed), there is no CSV line to wait for.
[[noreturn]] void ExitNow(std::FILE* out, std::FILE* err) {
  FlushIfFree(out);
  FlushIfFree(err);
  // _exit itself, as the exit_group call: a sanitizer's _exit flushes the
  // standard streams, which would wait for a writer blocked on a full pipe.
  ::syscall(SYS_exit_group, kHeadlessSomeFailed);
  std::abort();  // not reached
}

[[noreturn]] void EndProcessNow(TStationContext& ctx, std::FILE* out, std::FILE* err) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCsvLineWaitMs);
  while (!ctx.SecLog.try_lock() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ExitNow(out, err);
}

// "COM 3, COM 5 did not stop"
std::string NotStoppedText(const std::vector<int>& ports) {
  std::string text;
  for (int port : ports) text += (text.empty() ? "COM " : ", COM ") + std::to_string(port);
  return text + " did not stop";
}

// Work handed to the window thread without waiting on it: the main thread
// keeps taking the stop signals meanwhile.
struct TPostedCall {
  std::atomic<bool> Done{false};
};

std::shared_ptr<TPostedCall> PostCall(TDispatcher& dispatcher, std::function<void()> fn) {
  auto call = std::make_shared<TPostedCall>();
  dispatcher.Post([call, fn = std::move(fn)] {
    fn();
    call->Done = true;
  });
  return call;
}

// The main thread's watch over SIGINT and SIGTERM. The first one asks the
// station to stop; one more while stopping ends the process (status 1), so
// a stop that cannot finish never needs SIGKILL.
class TStopSignals {
 public:
  enum class TEnd { Done, Signal, Limit };

  TStopSignals(TStationContext& ctx, std::FILE* out, std::FILE* err)
      : FContext(ctx), FOut(out), FErr(err) {}

  bool Stopping() const { return FStopping; }

  // Waits until `call` has run, until limitMs have passed (negative: no
  // limit), or for the first stop signal.
  TEnd Await(const TPostedCall& call, int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!call.Done.load()) {
      int slice = 20;
      if (limitMs >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return TEnd::Limit;
        slice = static_cast<int>(std::min<long long>(slice, left));
      }
      if (Within(slice)) return TEnd::Signal;
    }
    return TEnd::Done;
  }

  // Waits up to ms for the first stop signal.
  bool Within(int ms) {
    if (!StopSignalWithin(ms)) return false;
    if (FStopping) EndProcessNow(FContext, FOut, FErr);
    FStopping = true;
    return true;
  }

 private:
  TStationContext& FContext;
  std::FILE* FOut;
  std::FILE* FErr;
  bool FStopping = false;
};

bool ParseCount(const std::string& text, int& out) {
  if (text.empty() || text.size() > 9) return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  out = n;
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const char* HeadlessUsage() {
  return "usage: veltora --headless [--dir DIR] [--runs N] [--skip-download] [--port-device PATTERN] [--drift-log]\n"
         "  --dir DIR             station folder with Veltora.ini (default: the program's folder)\n"
         "  --runs N              press \"Test\" N times, waiting for every port between presses;\n"
         "                        0 only loads, connects, closes and saves Veltora.ini\n"
         "  --skip-download       press \"Test (Skip DL)\" instead\n"
         "  --port-device PATTERN device of COM n for this session, \"{n}\"/\"{n-1}\" stand for the number\n"
         "  --drift-log           append every signal-curve sample to Veltora.csv in the station folder\n"
         "Without --runs: auto testing as set in Veltora.ini until SIGINT/SIGTERM, otherwise one press.\n"
         "Exit status: 0 every run passed, 1 a run failed or a unit record could not be stored, 2 usage or\n"
         "configuration error.\n";
}

bool ParseHeadlessOptions(int argc, char** argv, int first, THeadlessOptions& options,
                          std::string& error) {
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--skip-download") {
      options.SkipDownload = true;
      continue;
    }
    if (a == "--drift-log") {
      options.DriftLog = true;
      continue;
    }
    if (a != "--dir" && a != "--runs" && a != "--port-device") {
      error = "unknown option " + a;
      return false;
    }
    if (i + 1 >= argc) {
      error = "missing value after " + a;
      return false;
    }
    const std::string v = argv[++i];
    if (a == "--dir") {
      options.Dir = v;
    } else if (a == "--port-device") {
      if (v.empty()) {
        error = "--port-device needs a pattern";
        return false;
      }
      options.PortDevice = v;
    } else if (!ParseCount(v, options.Runs)) {
      error = "--runs needs a whole number";
      return false;
    }
  }
  return true;
}

void BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int RunHeadless(const THeadlessOptions& options, std::FILE* out, std::FILE* err) {
  std::string dir = options.Dir.empty() ? ProgramDirectory() : options.Dir;
  if (!IsDirectory(dir)) {
    std::fprintf(err, "veltora: station folder %s does not exist\n", dir.c_str());
    return kHeadlessUsage;
  }
  dir = CanonicalFolder(dir);
  // A second station on this folder would hand out its numbers again.
  TFolderLock folderLock;
  if (std::string lockError; !folderLock.Take(dir, &lockError)) {
    std::fprintf(err, "veltora: %s\n", lockError.c_str());
    return kHeadlessUsage;
  }
  const std::string iniPath = ProgramSettingsPath(dir);

  TDispatcher dispatcher;
  TSettingsHostState menus;
  THeadlessHost host(dispatcher, out, err, menus);
  TNoMainControls controls;
  // Downloads open their own port object on the station's device pattern
  // (with its exclusive lock); the pattern is known once the settings load.
  TStationContext* settingsOf = nullptr;
  TDownloadLibrary library(
      [&settingsOf] { return std::make_unique<TSerialPort>(settingsOf->Settings.Get()->PortDevice); },
      [&settingsOf] { return ListPorts(settingsOf->Settings.Get()->PortDevice); });
  auto station = std::make_unique<TStation>(host, dispatcher, controls, library);
  TStationContext& ctx = station->Context();
  settingsOf = &ctx;
  ctx.ProgramDir = dir;
  station->LibraryState().ScatterFile = ProgramScatterPath(dir);

  std::atomic<int> passed{0}, failed{0};
  TWorkerHooks hooks;
  hooks.Download = station->DownloadItemHook();
  hooks.RunEnded = [&passed, &failed](TStationRecord& w) {
    (w.FResult.load() == 1 ? passed : failed).fetch_add(1);
  };
  station->SetWorkerHooks(hooks);
  // A test log or backup that cannot be written is an operator's concern:
  // standard error too, besides the port's line on standard output.
  // The clock-drift log, switched on from the start as Ctrl+Alt+S would.
  ctx.DriftLog = std::make_shared<TDriftLog>(DriftLogPath(dir));
  if (options.DriftLog && !ctx.DriftLog->Open()) {
    std::fprintf(err, "veltora: cannot open %s\n", ctx.DriftLog->Path().c_str());
    std::fflush(err);
  }
  ctx.ReportError = [err](int port, const std::string& text) {
    std::fprintf(err, "veltora: COM%d: %s\n", port, ShownText(text).c_str());
    std::fflush(err);
  };

  bool configError = false;
  std::string loadedPortDevice;
  dispatcher.Invoke([&] {
    const TSettingsLoadResult loaded =
        LoadStartupSettings(iniPath, ctx.Settings, menus, library, station->LibraryState());
    // A value the station does not use as written is named before any run.
    for (const TSettingIssue& issue : loaded.Replaced)
      std::fprintf(err, "veltora: %s: %s\n", iniPath.c_str(), ShownText(issue.Message).c_str());
    std::fflush(err);
    if (!loaded) {
      std::fprintf(err, "veltora: %s: %s\n", iniPath.c_str(), loaded.Message.c_str());
      configError = true;
      return;
    }
    loadedPortDevice = ctx.Settings.Get()->PortDevice;
    if (!options.PortDevice.empty())
      ctx.Settings.Update([&options](TestSettings& s) { s.PortDevice = options.PortDevice; });
    const auto s = ctx.Settings.Get();
    const ItemMask enabled = static_cast<ItemMask>(s->Enable_Test);
    // The dialogs' boxes that runs and "Test" read directly.
    ctx.ChkDownload = (enabled & itDownload) != 0;
    ctx.ChkDLEnable = (enabled & itCusROM) != 0;
    ctx.ChkChannel = (enabled & itChannel) != 0;
    // No extra test dialog here: its "Auto" box is as the file stores it,
    // so serial numbers are allocated when Auto_Burn says so.
    ctx.AutoSerial = s->Auto_Burn;
    ctx.SignalCurves = menus.SignalCurves;
    ctx.CurvesTenMinutes = menus.SignalCurves && menus.CurvesPeriod == TCurvesPeriod::TenMinutes;
    ctx.SavedNmeaBaud = s->Baudrate_NMEA;
    // --runs takes the presses over; auto testing stays as saved.
    ctx.AutoTesting = menus.AutoTesting && options.Runs < 0;
    ctx.MakePort = [&ctx] { return std::make_unique<TSerialPort>(ctx.Settings.Get()->PortDevice); };
    station->Connect();
    if (host.Messages > 0) configError = true;
  });

  // A station of a line sends its unit records on to the line database in
  // the background; they wait in its own store while the database is away.
  std::unique_ptr<line::TRecordForwarder> forwarder;
  const std::string conninfo = configError ? std::string() : ctx.Settings.Get()->Line_Database;
  if (!conninfo.empty() && options.Runs == 0) {
    // The configuration check reaches the line too.
    std::string why;
    if (!line::TLineDatabase(conninfo, std::string()).Reachable(&why)) {
      std::fprintf(err, "veltora: line database %s: %s\n", line::MaskedConnInfo(conninfo).c_str(),
                   ShownText(why).c_str());
      configError = true;
    }
  }
  if (!conninfo.empty()) {
    std::fprintf(err, "veltora: line database %s\n", line::MaskedConnInfo(conninfo).c_str());
    if (const std::string tls = line::TlsWarning(conninfo); !tls.empty())
      std::fprintf(err, "veltora: WARNING: %s\n", tls.c_str());
    forwarder = std::make_unique<line::TRecordForwarder>(
        conninfo, StationRecordsPath(ctx), std::string(),
        // Its messages quote the database's answers and the records' serials.
        [err](const std::string& text) { std::fprintf(err, "veltora: %s\n", ShownText(text).c_str()); });
    forwarder->Start();
  }

  const bool autoTesting = ctx.AutoTesting.load();
  const int presses = configError ? 0 : options.Runs >= 0 ? options.Runs : (autoTesting ? 0 : 1);
  dispatcher.SetTicker(1000, [&station] {
    station->TimerTimeOutTick();
    station->TimerDLTick();
  });

  // From here on the main thread never blocks on the window thread: a
  // window thread that hangs (a standard output nobody reads) must not keep
  // the stop signals from being taken.
  TStopSignals signals(ctx, out, err);
  using TEnd = TStopSignals::TEnd;
  std::atomic<bool> refused{false};
  for (int press = 0; press < presses && !signals.Stopping() && !refused; ++press) {
    auto pressed = PostCall(dispatcher, [&] {
      const int before = host.Messages;
      if (options.SkipDownload)
        station->TestSkipDL();
      else
        station->Test();
      if (host.Messages > before) refused = true;
    });
    if (signals.Await(*pressed, -1) == TEnd::Signal || refused) break;
    while (true) {
      auto idle = std::make_shared<std::atomic<bool>>(false);
      auto asked = PostCall(dispatcher, [&station, idle] { *idle = station->AllIdle(); });
      if (signals.Await(*asked, -1) == TEnd::Signal || *idle) break;
      if (signals.Within(50)) break;
    }
  }
  if (refused) configError = true;
  if (!configError && !signals.Stopping() && autoTesting && options.Runs < 0) {
    while (!signals.Within(200)) {
    }
  }

  // Stopped runs finish with "Abort" and report into their windows before
  // the windows close; then every window closes, all within kStopLimitMs.
  struct TClosed {
    std::vector<int> NotStopped;
  };
  auto closed = std::make_shared<TClosed>();
  const bool stopRuns = signals.Stopping();
  // A stop signal also cancels what the line database has in flight: no
  // worker waits for a blocked statement (its numbers stay unconfirmed).
  if (stopRuns) line::CancelLineDatabases();
  auto closing = PostCall(dispatcher, [&, stopRuns, closed] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopLimitMs);
    if (stopRuns) {
      ctx.AutoTesting = false;
      station->Stop();
      while (station->LiveWorkerCount() > 0 && std::chrono::steady_clock::now() < deadline) {
        dispatcher.ServePending(20);
        station->JoinEndedWorkers();
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    closed->NotStopped = station->Shutdown(static_cast<int>(std::max<long long>(left, 0)));
    // Saved as the main window does when it closes, without this session's
    // device override.
    if (!configError) {
      TestSettings toSave = *ctx.Settings.Get();
      toSave.PortDevice = loadedPortDevice;
      std::string why;
      if (!SaveSettings(iniPath, toSave, menus, toSave.Offered_Items, &why))
        std::fprintf(err, "veltora: cannot save %s: %s\n", iniPath.c_str(), why.c_str());
    }
  });
  // A first signal during an ordinary close changes nothing; a further one
  // ends the process (TStopSignals).
  const auto giveUp = std::chrono::steady_clock::now() +
                      std::chrono::milliseconds(kStopLimitMs + kWindowThreadGraceMs);
  TEnd end;
  do {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        giveUp - std::chrono::steady_clock::now()).count();
    end = signals.Await(*closing, static_cast<int>(std::max<long long>(left, 0)));
  } while (end == TEnd::Signal);
  if (end == TEnd::Limit) {
    std::fprintf(err, "veltora: the window thread did not answer; stopping gave up\n");
    EndProcessNow(ctx, out, err);
  }
  if (!closed->NotStopped.empty()) {
    std::fprintf(err, "veltora: %s\n", NotStoppedText(closed->NotStopped).c_str());
    EndProcessNow(ctx, out, err);
  }
  dispatcher.Stop();
  // ctx is the station's: what the end needs of it is taken before it goes.
  const std::string store = StationRecordsPath(ctx);
  // Records the store did not take get one more try; a station that still
  // holds some says so and ends non-zero.
  for (const std::string& line : WriteUnstoredRecords(ctx))
    std::fprintf(err, "veltora: %s\n", ShownText(line).c_str());
  const std::size_t unstored = UnstoredRecordCount(ctx);
  if (unstored > 0)
    std::fprintf(err, "veltora: %zu unit record(s) could not be written to %s; the port log says where each unit is held\n",
                 unstored, store.c_str());
  station.reset();
  // The numbers the ended workers left pending become gaps (bounded by the
  // database's statement timeout; nothing once cancelled).
  line::CloseLineDatabases();
  // One last pass for the last units' records; shorter after a stop signal.
  if (forwarder) {
    const bool ended = forwarder->Stop(stopRuns ? kForwarderStopMs : line::TRecordForwarder::kStopLimitMs);
    const std::int64_t waiting = ended ? forwarder->Waiting() : -1;
    if (!ended || waiting != 0) {
      const std::string how = waiting > 0 ? std::to_string(waiting) + " records still wait" : "records may still wait";
      std::fprintf(err, "veltora: %s in %s; the next start sends them to the line database\n", how.c_str(),
                   store.c_str());
    }
    if (!ended) ExitNow(out, err);
  }

  if (configError) return kHeadlessUsage;
  return failed.load() > 0 || unstored > 0 ? kHeadlessSomeFailed : kHeadlessAllPassed;
}

}  // namespace veltora
