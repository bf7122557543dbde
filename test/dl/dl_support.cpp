/*
 * Builds the bench for download tests: it writes an agent file, a ROM image and a scatter file
 * into the simulator's folder, starts simulated modules that save what is flashed to files, and
 * creates a library whose ports open the simulator's links. The constructor creates and loads the
 * agent and ROM handles once. Each Download call reuses them with fresh records whose callbacks
 * write into a TRun. The destructor frees both handles before it stops the simulator.
 */
#include "dl/dl_support.h"

#include <random>

#include "link/serial_port_linux.h"

namespace veltora::dl::test {

TDlFiles MakeFiles(const std::string& dir, const std::string& version, std::size_t romSize, std::uint32_t daVersion,
                   std::uint32_t chip) {
  TDlFiles f;
  f.Da = dir + "/agent.da";
  f.Rom = dir + "/firmware.rom";
  f.Scatter = dir + "/scat.txt";
  f.Version = version;
  // Seeding with romSize gives the same bytes for the same size; the 4096 agent bytes are drawn
  // first, so the payload starts after those draws.
  std::mt19937 rng(static_cast<unsigned>(romSize));
  std::vector<std::uint8_t> body(4096), payload(romSize);
  for (auto& b : body) b = static_cast<std::uint8_t>(rng());
  for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
  WriteFileBytes(f.Da, BuildDaFile(daVersion, chip, body));
  f.RomBytes = BuildRomImage(0, version, payload);
  WriteFileBytes(f.Rom, f.RomBytes);
  // One region named "ROM", starting at 0 and 0x200000 bytes long.
  const std::string scatter = BuildScatter({{"ROM", 0, 0x200000}});
  WriteFileBytes(f.Scatter, std::vector<std::uint8_t>(scatter.begin(), scatter.end()));
  return f;
}

TDlTimeouts QuickTimeouts() {
  TDlTimeouts t;
  t.HandshakeMs = 1200;
  t.ResponseMs = 600;
  t.DaHelloMs = 600;
  t.EraseMs = 2000;
  t.SyncAfterBaudMs = 700;
  return t;
}

TDlBench::TDlBench(int count, TOverrides overrides, const std::string& config, TDlTimeouts timeouts,
                   std::size_t romSize, std::uint32_t daVersion) {
  TOverrides o = sim::test::FastModule();
  // The module pattern COM{n}.flash is why FirmwareOf reads COM<n>.flash.image; the caller's
  // overrides come after it in the list.
  o.push_back({"FlashFile", "COM{n}.flash"});
  o.insert(o.end(), overrides.begin(), overrides.end());
  FSim = std::make_unique<TSimHarness>(count, o, config);
  FFiles = MakeFiles(FSim->Dir(), "Ostra_2.0,0042", romSize, daVersion);
  const std::string pattern = FSim->Pattern();
  FLib = std::make_unique<TDownloadLibrary>([pattern] { return std::make_unique<TSerialPort>(pattern); },
                                            [pattern] { return ListPorts(pattern); }, timeouts);
  FLib->DlCreateDaHandle(&FDa);
  FLib->DlCreateRomHandle(&FRom);
  FLib->DlSetDaChip(FDa, kChipOption7110);
  FLib->DlLoadDa(FDa, FFiles.Da);
  FLib->DlLoadScatter(FRom, FFiles.Scatter);
  FLib->DlSetRomOption(FRom, 256);
  FLib->DlLoadRom(FRom, 0, FFiles.Rom);
  FLib->DlEnableRom(FRom, 0, 1);
}

TDlBench::~TDlBench() {
  FLib->DlDestroyDaHandle(&FDa);
  FLib->DlDestroyRomHandle(&FRom);
  FSim->Stop();
}

namespace {
// Counts the starts in the int that arg points to; returning 0 lets the download go on.
int OnStart(void* arg) {
  ++*static_cast<int*>(arg);
  return 0;
}
// Keeps only the latest percent, so a TRun field stays at -1 when its stage never reports
// progress.
int OnProgress(std::uint8_t percent, std::uint32_t, std::uint32_t, void* arg) {
  *static_cast<int*>(arg) = percent;
  return 0;
}
}  // namespace

// stop may be null and perRunStop may be empty; both are handed to the library unchanged.
TDlBench::TRun TDlBench::Download(int com, std::uint32_t baudCode, const std::atomic<std::int32_t>* stop,
                                  std::function<bool()> perRunStop) {
  TRun run;
  TDlPortRecord port;
  port.ComNumber = static_cast<std::uint8_t>(com);
  port.BaudCode = baudCode;
  port.StopRequested = std::move(perRunStop);
  TDlDaRecord da;
  da.Da = FDa;
  da.OnStart = &OnStart;
  da.StartArg = &run.DaStarts;
  da.OnProgress = &OnProgress;
  da.ProgressArg = &run.LastDaPercent;
  TDlImageRecord image;
  image.Rom = FRom;
  image.OnStart = &OnStart;
  image.StartArg = &run.ImageStarts;
  image.OnProgress = &OnProgress;
  image.ProgressArg = &run.LastImagePercent;
  run.Result = FLib->DlDownload(port, da, image, stop, &run.Info);
  return run;
}

// The stop tests expect this to be empty after a stopped download.
std::vector<std::uint8_t> TDlBench::FirmwareOf(int com) const {
  std::vector<std::uint8_t> bytes;
  ReadFileBytes(FSim->Dir() + "/COM" + std::to_string(com) + ".flash.image", bytes);
  return bytes;
}

std::string TDlBench::VersionReply(int com, int ms) {
  // The station-side link is opened before the wait for the module, then "PKVZ605" is sent and the
  // reply body after "PKVZ705" is returned.
  sim::test::TStationSide side(FSim->Pattern(), com);
  FSim->WaitRunning(com, ms);
  side.Send("PKVZ605");
  const sim::test::TLine line = side.Expect("PKVZ705", ms);
  return sim::test::BodyOf(line.Text);
}

}  // namespace veltora::dl::test
