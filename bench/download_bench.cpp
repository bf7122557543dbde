// Download throughput against the line rate: the library flashes simulated
// modules whose boot ROM paces every byte at the chosen baud (ten bit times
// a byte, each direction on its own), so the line rate is the physical
// limit. Measured is the image phase (first block sent to the last block
// acknowledged) of one port alone and of eight ports at once.
//
// Last line: "download: <percent of line rate>", the slowest port of the
// eight at 921600 baud.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dl/dl_format.h"
#include "dl/dl_library.h"
#include "dl/dl_protocol.h"
#include "link/serial_port_linux.h"
#include "sim/simulator.h"

namespace {

using namespace veltora;
using Clock = std::chrono::steady_clock;

// Written by one port's download thread through the callbacks and read only after that port's
// future has been waited on with get(), which orders the writes before the read.
struct TTimes {
  Clock::time_point ImageStart{}, ImageEnd{};
};

int OnImageStart(void* arg) {
  static_cast<TTimes*>(arg)->ImageStart = Clock::now();
  return 0;
}
// Only the 100 % report stamps the end; if it never comes, ImageEnd stays at its default, the
// duration is not positive and the port counts as failed.
int OnImageProgress(std::uint8_t percent, std::uint32_t, std::uint32_t, void* arg) {
  if (percent == 100) static_cast<TTimes*>(arg)->ImageEnd = Clock::now();
  return 0;
}

struct TResult {
  std::uint32_t Code = 0;
  double Seconds = 0;
};

// Percentages of the line rate of each port, for `ports` modules at once.
std::vector<double> Measure(int ports, std::uint32_t baudCode, std::size_t imageSize) {
  char tmpl[] = "/tmp/veltora-dlbench-XXXXXX";
  const std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";
  sim::TSimOptions options;
  options.Dir = dir;
  options.Count = ports;
  options.Overrides = {{"RestartMs", "50"}};
  sim::TSimulator simulator(options);
  std::string error;
  if (!simulator.Start(error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    std::exit(1);
  }
  // The simulator runs on its own thread for the whole measurement; RequestStop and join end it
  // before Shutdown.
  std::thread loop([&simulator] { simulator.Run(); });

  // A fixed seed gives the same payload and agent body on every run.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> payload(imageSize), body(4096);
  for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
  for (auto& b : body) b = static_cast<std::uint8_t>(rng());
  dl::WriteFileBytes(dir + "/agent.da", dl::BuildDaFile(dl::kDaVersion, kChipOption7110, body));
  const std::vector<std::uint8_t> image = dl::BuildRomImage(0, "Bench_1.0,0000", payload);
  dl::WriteFileBytes(dir + "/fw.rom", image);
  const std::string scatter = dl::BuildScatter({{"ROM", 0, 0x200000}});
  dl::WriteFileBytes(dir + "/scat.txt", std::vector<std::uint8_t>(scatter.begin(), scatter.end()));

  const std::string pattern = dir + "/COM{n}";
  // The factory hands the library a serial port built from the COM{n} pattern inside the simulator
  // folder.
  TDownloadLibrary lib([pattern] { return std::make_unique<TSerialPort>(pattern); }, nullptr);
  DlHandle da = 0, rom = 0;
  lib.DlCreateDaHandle(&da);
  lib.DlCreateRomHandle(&rom);
  lib.DlSetDaChip(da, kChipOption7110);
  lib.DlLoadDa(da, dir + "/agent.da");
  lib.DlLoadScatter(rom, dir + "/scat.txt");
  lib.DlLoadRom(rom, 0, dir + "/fw.rom");
  lib.DlEnableRom(rom, 0, 1);

  // Sized before any thread starts, so the pointers taken into it stay valid while the downloads
  // run.
  std::vector<TTimes> times(static_cast<std::size_t>(ports));
  std::vector<std::future<std::uint32_t>> runs;
  for (int com = 1; com <= ports; ++com) {
    TTimes* t = &times[static_cast<std::size_t>(com - 1)];
    // std::launch::async gives each port its own thread, so with eight ports all the downloads run
    // at once.
    runs.push_back(std::async(std::launch::async, [&lib, da, rom, com, baudCode, t] {
      TDlPortRecord port;
      port.ComNumber = static_cast<std::uint8_t>(com);
      port.BaudCode = baudCode;
      TDlDaRecord daRec;
      daRec.Da = da;
      TDlImageRecord imageRec;
      imageRec.Rom = rom;
      imageRec.OnStart = &OnImageStart;
      imageRec.StartArg = t;
      imageRec.OnProgress = &OnImageProgress;
      imageRec.ProgressArg = t;
      return lib.DlDownload(port, daRec, imageRec, nullptr, nullptr);
    }));
  }
  // Ten bit times a byte: at 921600 baud the line carries 92 160 bytes per second.
  const double lineBytesPerSecond = dl::BaudFromCode(baudCode) / 10.0;
  std::vector<double> percents;
  for (int i = 0; i < ports; ++i) {
    // Waits for each port in turn; a port that finished early just has its result collected later.
    const std::uint32_t code = runs[static_cast<std::size_t>(i)].get();
    const TTimes& t = times[static_cast<std::size_t>(i)];
    const double seconds = std::chrono::duration<double>(t.ImageEnd - t.ImageStart).count();
    if (code != 0 || seconds <= 0) {
      std::fprintf(stderr, "COM%d: download failed with %u\n", i + 1, code);
      percents.push_back(0);
      continue;
    }
    // At 921600 baud, a 262 144-byte image done in 4 s moves 65 536 B/s, which is 71.1 % of 92
    // 160.
    percents.push_back(100.0 * static_cast<double>(image.size()) / seconds / lineBytesPerSecond);
  }
  simulator.RequestStop();
  loop.join();
  simulator.Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return percents;
}

// Per-port bytes per second come from the mean percentage times the line rate over 100, and the
// aggregate from the summed percentages; the slowest port's percentage is returned.
double Report(const char* what, int ports, std::uint32_t code, std::size_t size) {
  const std::vector<double> p = Measure(ports, code, size);
  // p has one entry per port, and a failed port counts as 0, so any failure makes the worst figure
  // 0.
  const double worst = *std::min_element(p.begin(), p.end());
  double sum = 0;
  for (double v : p) sum += v;
  const double line = dl::BaudFromCode(code) / 10.0;
  std::printf("%-22s %7d baud  %2d port(s)  %7zu bytes  per port %8.0f B/s (%.1f %% of line, slowest %.1f %%)"
              "  all ports %9.0f B/s\n",
              what, dl::BaudFromCode(code), ports, size, sum / ports * line / 100, sum / ports, worst,
              sum * line / 100);
  std::fflush(stdout);
  return worst;
}

}  // namespace

// Only the last report's slowest-port figure is printed on the final line.
int main() {
  Report("one port", 1, 1, 256 * 1024);
  Report("one port", 1, 4, 48 * 1024);
  Report("eight ports at once", 8, 4, 48 * 1024);
  const double worst = Report("eight ports at once", 8, 1, 256 * 1024);
  std::printf("download: %.1f\n", worst);
  return 0;
}
