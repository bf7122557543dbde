// veltora-sim: GPS modules on pseudo-terminals, the station's test peer.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/simulator.h"
#include "sim/text_util.h"

namespace {

veltora::sim::TSimulator* gSim = nullptr;

void OnSignal(int) {
  if (gSim) gSim->RequestStop();
}

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "veltora-sim: %s\n", why);
  std::fprintf(stderr,
               "usage: veltora-sim --dir DIR --count N [--first N1] [--config FILE]\n"
               "       veltora-sim --dir DIR --send \"COMMAND\"\n"
               "Serves N simulated GPS modules as DIR/COM<N1>.. until SIGINT or SIGTERM.\n"
               "Control commands (on the socket DIR/control or with --send):\n%s",
               veltora::sim::ControlHelp());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  veltora::sim::TSimOptions options;
  std::string send;
  bool haveSend = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return Usage(nullptr);
    // Every option takes a value, so an option given last with nothing after it ends in the usage
    // text.
    if (i + 1 >= argc) return Usage(("missing value after " + a).c_str());
    const std::string v = argv[++i];
    long n = 0;
    if (a == "--dir") options.Dir = v;
    else if (a == "--config") options.ConfigFile = v;
    else if (a == "--send") send = v, haveSend = true;
    else if (a == "--count" || a == "--first") {
      if (!veltora::sim::ParseLong(v, n) || n < 1 || n > 255) return Usage((a + " needs a number from 1 to 255").c_str());
      (a == "--count" ? options.Count : options.First) = static_cast<int>(n);
    } else {
      return Usage(("unknown option " + a).c_str());
    }
  }
  if (options.Dir.empty()) return Usage("--dir is required");

  // With --send, no modules start: the one line goes to a running simulator's control socket, and
  // its answer is printed.
  if (haveSend) {
    std::string answer, error;
    if (!veltora::sim::SendControlLine(options.Dir + "/control", send, answer, error)) {
      std::fprintf(stderr, "veltora-sim: %s\n", error.c_str());
      return 1;
    }
    std::fputs(answer.c_str(), stdout);
    // The exit status is 1 when the answer or any line in it begins with "error", so scripts can
    // test the result of a command.
    return answer.rfind("error", 0) == 0 || answer.find("\nerror") != std::string::npos ? 1 : 0;
  }

  veltora::sim::TSimulator sim(options);
  std::string error;
  if (!sim.Start(error)) {
    std::fprintf(stderr, "veltora-sim: %s\n", error.c_str());
    sim.Shutdown();
    return 1;
  }
  // gSim is set only after Start succeeds and before the handlers are installed, so a signal
  // always reaches a started simulator.
  gSim = &sim;
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Ignoring SIGPIPE turns a write to a closed peer into an error return instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  // Each port is printed as "COM<n> <device>" and flushed, so a parent reading stdout gets the
  // list before Run keeps the process busy.
  for (const auto& [com, device] : sim.Ports()) std::printf("COM%d %s\n", com, device.c_str());
  std::fflush(stdout);
  sim.Run();
  // Cleared before Shutdown, so a late signal does not reach a simulator that is being torn down.
  gSim = nullptr;
  sim.Shutdown();
  return 0;
}
