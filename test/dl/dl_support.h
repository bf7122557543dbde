// Test support for the download library: download files in a temporary
// folder, simulated modules that keep their firmware in files, and a
// library whose ports are the simulator's links.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "dl/dl_format.h"
#include "dl/dl_library.h"
#include "sim/sim_support.h"

namespace veltora::dl::test {

using sim::test::TOverrides;
using sim::test::TSimHarness;

struct TDlFiles {
  std::string Da, Rom, Scatter;
  std::vector<std::uint8_t> RomBytes;
  std::string Version;
};

// Writes a DA file (of `daVersion`), a ROM image of `romSize` payload bytes
// carrying `version`, and "scat.txt" into dir.
TDlFiles MakeFiles(const std::string& dir, const std::string& version, std::size_t romSize,
                   std::uint32_t daVersion = kDaVersion, std::uint32_t chip = kChipOption7110);

// Short timeouts so failure tests end quickly.
TDlTimeouts QuickTimeouts();

class TDlBench {
 public:
  // count simulated modules on COM1.., each keeping its firmware in
  // DIR/COM<n>.flash.image.
  TDlBench(int count, TOverrides overrides = {}, const std::string& config = "",
           TDlTimeouts timeouts = QuickTimeouts(), std::size_t romSize = 16384,
           std::uint32_t daVersion = kDaVersion);
  ~TDlBench();

  TSimHarness& Sim() { return *FSim; }
  TDownloadLibrary& Lib() { return *FLib; }
  const TDlFiles& Files() const { return FFiles; }
  DlHandle Da() const { return FDa; }
  DlHandle Rom() const { return FRom; }

  // One download; records the progress seen.
  struct TRun {
    std::uint32_t Result = 0;
    TFlashInfo Info{};
    int DaStarts = 0, ImageStarts = 0;
    int LastDaPercent = -1, LastImagePercent = -1;
  };
  TRun Download(int com, std::uint32_t baudCode, const std::atomic<std::int32_t>* stop = nullptr,
                std::function<bool()> perRunStop = {});

  std::vector<std::uint8_t> FirmwareOf(int com) const;
  // "$PKVZ705" reply of the module (empty when none within ms).
  std::string VersionReply(int com, int ms = 5000);

 private:
  std::unique_ptr<TSimHarness> FSim;
  std::unique_ptr<TDownloadLibrary> FLib;
  TDlFiles FFiles;
  DlHandle FDa = 0, FRom = 0;
};

}  // namespace veltora::dl::test
