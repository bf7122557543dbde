// Arbitrary bytes as the download files, loaded from disk as the station
// loads them: a scatter file (the first bytes, their length in the first
// two) and an agent or ROM image (the rest), through the parsers and the
// library's loads and checks. What parses must rebuild to the same bytes.
//
// VELTORA_FUZZ_SEEDS=DIR writes well-formed seeds into DIR and exits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dl/dl_format.h"
#include "dl/dl_library.h"
#include "fuzz_files.h"

namespace {

using namespace veltora;
using namespace veltora::dl;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<std::uint8_t> Seed(const std::string& scatter, const std::vector<std::uint8_t>& file) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(scatter.size()), static_cast<std::uint8_t>(scatter.size() >> 8)};
  out.insert(out.end(), scatter.begin(), scatter.end());
  out.insert(out.end(), file.begin(), file.end());
  return out;
}

void WriteSeeds(const std::string& dir) {
  const std::vector<std::uint8_t> body(300, 0x5A), payload(700, 0xA5);
  const std::string scatter = BuildScatter({{"ROM", 0, 0x10000}, {"CUSTOM", 0x10000, 0x8000}});
  const std::vector<std::vector<std::uint8_t>> seeds = {
      Seed(scatter, BuildDaFile(kDaVersion, kChipOption7110, body)),
      Seed(scatter, BuildRomImage(0, "Ostra_2.0,0001", payload)),
      Seed("# regions\nROM 0x0 0x400 # first\n\nX 65536 4096\n", BuildRomImage(0x10000, "Ostra_2.1", {})),
  };
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream out(dir + "/seed" + std::to_string(i), std::ios::binary);
    out.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("VELTORA_FUZZ_SEEDS")) {
    WriteSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static fuzz::TFuzzFolder folder;
  const std::size_t scatterLen = std::min<std::size_t>(data[0] | (data[1] & 0x3F) << 8, size - 2);
  const std::uint8_t* scatter = data + 2;
  const std::uint8_t* file = scatter + scatterLen;
  const std::size_t fileLen = size - 2 - scatterLen;
  const std::vector<std::uint8_t> bytes(file, file + fileLen);

  // The parsers alone, and what they accept rebuilt.
  std::string error;
  TDaFile da;
  if (ParseDaFile(bytes, da, error)) Check(BuildDaFile(da.Version, da.Chip, da.Body) == bytes);
  TRomImage rom;
  if (ParseRomImage(bytes, rom, error)) {
    Check(rom.Version.size() < kRomVersionMax && rom.Version.find('\0') == std::string::npos);
    Check(FirmwareVersionIn(bytes) == rom.Version);
  }
  std::vector<TScatterRegion> regions;
  if (ParseScatter(std::string(reinterpret_cast<const char*>(scatter), scatterLen), regions, error)) {
    Check(!regions.empty());
    for (const TScatterRegion& r : regions)
      Check(!r.Name.empty() && r.Length > 0 && std::uint64_t{r.Begin} + r.Length <= 0x100000000ull);
  }

  // The library's loads from files, as the settings and the menus do them.
  TDownloadLibrary lib([] { return nullptr; }, [] { return std::vector<int>{}; });
  const std::string scatterPath = folder.Write("scat.txt", scatter, scatterLen);
  const std::string filePath = folder.Write("file.bin", file, fileLen);
  DlHandle daHandle = 0, romHandle = 0;
  lib.DlCreateDaHandle(&daHandle);
  lib.DlCreateRomHandle(&romHandle);
  lib.DlSetDaChip(daHandle, kChipOption7110);
  lib.DlLoadDa(daHandle, filePath);
  TDlInfo info;
  const std::uint32_t daCheck = lib.DlCheckDa(daHandle, &info);
  lib.DlLoadScatter(romHandle, scatterPath);
  lib.DlSetRomOption(romHandle, 256);
  const int image = data[1] >> 6 & 1;  // mostly the first image; the top bits of the length pick the second
  const std::uint32_t loaded = lib.DlLoadRom(romHandle, image, filePath);
  lib.DlEnableRom(romHandle, image, 1);
  const std::uint32_t romCheck = lib.DlCheckRom(romHandle, &info);
  if (image == 0 && DlLoaded(loaded) && romCheck == 0) Check(info.Address == rom.LoadAddress && info.Text == rom.Version);
  static std::uint64_t observed;
  observed += daCheck + romCheck + loaded;
  asm volatile("" : : "r"(observed));
  return 0;
}
