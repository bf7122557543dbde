// The download library: writes firmware into a module's flash through the
// chip's boot ROM. Until our own library lands, TNullDownloadLibrary answers
// every load and check with "not loaded".
//
// Thread-safety: loads, checks and enumeration run in the window thread;
// Download may run on several workers at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltora {

using DlHandle = std::uintptr_t;
inline constexpr std::uint32_t kChipOption7110 = 0x100800;
inline constexpr std::uint32_t kChipOption7120 = 0xC00;

class IDownloadLibrary {
 public:
  virtual ~IDownloadLibrary() = default;
  virtual std::uint32_t DlCreateDaHandle(DlHandle* da) = 0;
  virtual std::uint32_t DlDestroyDaHandle(DlHandle* da) = 0;
  virtual std::uint32_t DlCreateRomHandle(DlHandle* rom) = 0;
  virtual std::uint32_t DlDestroyRomHandle(DlHandle* rom) = 0;
  virtual std::uint32_t DlSetDaChip(DlHandle da, std::uint32_t chipOption) = 0;
  // Bits 8..15 of the status zero: loaded.
  virtual std::uint32_t DlLoadDa(DlHandle da, const std::string& path) = 0;
  virtual std::uint32_t DlUnloadDa(DlHandle da) = 0;
  // 0: usable.
  virtual std::uint32_t DlCheckDa(DlHandle da) = 0;
  virtual std::uint32_t DlLoadScatter(DlHandle rom, const std::string& path) = 0;
  virtual std::uint32_t DlSetRomOption(DlHandle rom, std::uint32_t option) = 0;
  virtual std::uint32_t DlLoadRom(DlHandle rom, int image, const std::string& path) = 0;
  virtual std::uint32_t DlEnableRom(DlHandle rom, int image, int enable) = 0;
  virtual std::uint32_t DlUnloadRom(DlHandle rom, int image) = 0;
  virtual std::uint32_t DlCheckRom(DlHandle rom) = 0;
  // 0: listed; 2: none found; other: failure.
  virtual std::uint32_t DlEnumPorts(std::vector<std::uint16_t>& ports) = 0;
};

// Status of a load that did not load (bits 8..15 non-zero).
inline constexpr std::uint32_t kDlNotLoaded = 0x0100;

inline bool DlLoaded(std::uint32_t status) { return ((status >> 8) & 0xFF) == 0; }

class TNullDownloadLibrary : public IDownloadLibrary {
 public:
  std::uint32_t DlCreateDaHandle(DlHandle* da) override { *da = 1; return 0; }
  std::uint32_t DlDestroyDaHandle(DlHandle* da) override { *da = 0; return 0; }
  std::uint32_t DlCreateRomHandle(DlHandle* rom) override { *rom = 2; return 0; }
  std::uint32_t DlDestroyRomHandle(DlHandle* rom) override { *rom = 0; return 0; }
  std::uint32_t DlSetDaChip(DlHandle, std::uint32_t) override { return 0; }
  std::uint32_t DlLoadDa(DlHandle, const std::string&) override { return kDlNotLoaded; }
  std::uint32_t DlUnloadDa(DlHandle) override { return 0; }
  std::uint32_t DlCheckDa(DlHandle) override { return 1; }
  std::uint32_t DlLoadScatter(DlHandle, const std::string&) override { return kDlNotLoaded; }
  std::uint32_t DlSetRomOption(DlHandle, std::uint32_t) override { return 0; }
  std::uint32_t DlLoadRom(DlHandle, int, const std::string&) override { return kDlNotLoaded; }
  std::uint32_t DlEnableRom(DlHandle, int, int) override { return 0; }
  std::uint32_t DlUnloadRom(DlHandle, int) override { return 0; }
  std::uint32_t DlCheckRom(DlHandle) override { return 1; }
  std::uint32_t DlEnumPorts(std::vector<std::uint16_t>& ports) override { ports.clear(); return 2; }
};

}  // namespace veltora
