// veltora-dltool: makes the download files for simulated modules.
//
//   veltora-dltool da OUT [--chip 7110|7120] [--version N] [--size BYTES]
//   veltora-dltool rom OUT --version TEXT [--size BYTES] [--address N] [--seed N]
//   veltora-dltool scatter OUT [--begin N] [--length N]
//   veltora-dltool info FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dl/dl_format.h"
#include "dl/download_library.h"

using namespace veltora;
using namespace veltora::dl;

namespace {

// Exits with status 2, the same as a bad option.
int Usage() {
  std::fputs(
      "usage: veltora-dltool da OUT [--chip 7110|7120] [--version N] [--size BYTES]\n"
      "       veltora-dltool rom OUT --version TEXT [--size BYTES] [--address N] [--seed N]\n"
      "       veltora-dltool scatter OUT [--begin N] [--length N]\n"
      "       veltora-dltool info FILE\n",
      stderr);
  return 2;
}

// Base 0 accepts "0x" hex, a leading-"0" octal and decimal. Empty text, trailing characters and
// values above 32 bits are rejected.
bool Number(const char* text, std::uint32_t& out) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (!*text || *end || v > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// Each byte is the low 8 bits of one mt19937 draw, so a given seed and size always give the same
// bytes.
std::vector<std::uint8_t> Filler(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(size);
  for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string what = argv[1];
  // For "info", OUT is the file to read.
  const std::string out = argv[2];
  std::string version;
  std::uint32_t chip = kChipOption7110, daVersion = kDaVersion, size = 0, address = 0, seed = 1;
  std::uint32_t begin = 0, length = 0x200000;
  bool sized = false;
  for (int i = 3; i < argc; ++i) {
    const std::string opt = argv[i];
    // Every option takes a value, so an option at the end of the line is a usage error.
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    bool ok = true;
    if (opt == "--chip") {
      if (std::strcmp(v, "7110") == 0) chip = kChipOption7110;
      else if (std::strcmp(v, "7120") == 0) chip = kChipOption7120;
      else ok = false;
    } else if (opt == "--version") {
      version = v;
      // The DA version must be a number. For rom it stays text, and other modes ignore it.
      if (what == "da") ok = Number(v, daVersion);
    } else if (opt == "--size") {
      ok = Number(v, size);
      // Kept apart from the value so that "--size 0" gives an empty filler instead of the default.
      sized = true;
    } else if (opt == "--address") {
      ok = Number(v, address);
    } else if (opt == "--seed") {
      ok = Number(v, seed);
    } else if (opt == "--begin") {
      ok = Number(v, begin);
    } else if (opt == "--length") {
      ok = Number(v, length);
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "veltora-dltool: bad option %s %s\n", opt.c_str(), v);
      return 2;
    }
  }

  std::vector<std::uint8_t> bytes;
  if (what == "da") {
    // The DA filler always uses seed 0xDA; --seed only affects rom.
    bytes = BuildDaFile(daVersion, chip, Filler(sized ? size : 6144, 0xDA));
  } else if (what == "rom") {
    // The version must be non-empty and shorter than kRomVersionMax.
    if (version.empty() || version.size() >= kRomVersionMax) {
      std::fputs("veltora-dltool: rom needs --version TEXT (at most 31 characters)\n", stderr);
      return 2;
    }
    bytes = BuildRomImage(address, version, Filler(sized ? size : 65536, seed));
  } else if (what == "scatter") {
    // Writes one region named "ROM", by default starting at 0 with length 0x200000.
    const std::string text = BuildScatter({{"ROM", begin, length}});
    bytes.assign(text.begin(), text.end());
  } else if (what == "info") {
    std::vector<std::uint8_t> in;
    std::string error;
    if (!ReadFileBytes(out, in, &error)) return std::fprintf(stderr, "veltora-dltool: %s\n", error.c_str()), 2;
    TDaFile da;
    TRomImage rom;
    std::string e1, e2;
    // The file is tried as a DA file first, then as a ROM image. When neither fits, both reasons
    // are printed and the exit status is 1.
    if (ParseDaFile(in, da, e1))
      std::printf("DA version 0x%04X chip 0x%X, %zu bytes\n", da.Version, da.Chip, in.size());
    else if (ParseRomImage(in, rom, e2))
      std::printf("ROM \"%s\" at 0x%08X, %zu bytes, CRC-32 %08X\n", rom.Version.c_str(), rom.LoadAddress, in.size(),
                  Crc32(in.data(), in.size()));
    else
      return std::fprintf(stderr, "veltora-dltool: %s: %s; %s\n", out.c_str(), e1.c_str(), e2.c_str()), 1;
    return 0;
  } else {
    return Usage();
  }
  if (!WriteFileBytes(out, bytes)) {
    std::fprintf(stderr, "veltora-dltool: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
