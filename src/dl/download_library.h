// The download library: writes firmware into a module's flash through the
// chip's boot ROM and our download agent (DA). IDownloadLibrary is the seam
// the station calls; TDownloadLibrary (dl/vrax_library.h) is the real one,
// TNullDownloadLibrary answers every load and check with "not loaded" for
// tests that do not flash.
//
// Thread-safety: handles, loads, checks and enumeration run in the window
// thread. DlDownload runs on several workers at once, with the same DA
// handle and the same ROM handle, each with its own records and port; a
// load must not run while a download uses the handle (the station loads
// only while no run is active). DlFlashTypeName may be called from any
// thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace veltora {

using DlHandle = std::uintptr_t;
inline constexpr std::uint32_t kChipOption7110 = 0x100800;
inline constexpr std::uint32_t kChipOption7120 = 0xC00;

// The word Stop writes into the shared stop flag.
inline constexpr std::int32_t kDownloadStopWord = 9876;

// Callbacks of DlDownload, called on the caller's thread; each returns 0.
using DlStartCallback = int (*)(void* arg);
// percent done (0..100), two values not used by the station, the argument.
using DlProgressCallback = int (*)(std::uint8_t percent, std::uint32_t done, std::uint32_t total, void* arg);

// Port record: which COM port and the rate to download at.
struct TDlPortRecord {
  std::uint8_t ComNumber = 0;
  std::uint32_t BaudCode = 0;          // Baudrate_Update: 1 = 921600 ... 10 = 4800
  std::uint32_t Reserved[2] = {0x0FFFFFFF, 0x0FFFFFFF};
  // A per-run stop: the transfer gives up when this answers true, as when
  // the shared stop word holds kDownloadStopWord. The shared word is reset
  // by the next download item, so a stop must not rest on it alone. May be
  // empty. Called on the caller's thread.
  std::function<bool()> StopRequested;
};

struct TDlDaRecord {
  DlHandle Da = 0;
  DlStartCallback OnStart = nullptr;
  void* StartArg = nullptr;
  DlProgressCallback OnProgress = nullptr;
  void* ProgressArg = nullptr;
};

struct TDlImageRecord {
  DlHandle Rom = 0;
  DlStartCallback OnStart = nullptr;
  void* StartArg = nullptr;
  DlProgressCallback OnProgress = nullptr;
  void* ProgressArg = nullptr;
};

// FFlashInfo: LE32 words. Offset 0 JEDEC id, 4 flash type number (for
// DlFlashTypeName), 8 size in bytes, 16 non-zero when a flash device was
// identified.
using TFlashInfo = std::array<std::uint8_t, 24>;
inline std::uint32_t FlashInfoWord(const TFlashInfo& info, std::size_t offset) {
  return static_cast<std::uint32_t>(info[offset]) | static_cast<std::uint32_t>(info[offset + 1]) << 8 |
         static_cast<std::uint32_t>(info[offset + 2]) << 16 | static_cast<std::uint32_t>(info[offset + 3]) << 24;
}
inline void SetFlashInfoWord(TFlashInfo& info, std::size_t offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) info[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// What TDownloadLibrary's checks report beside their result.
struct TDlInfo {
  std::uint32_t Version = 0;    // DA protocol version / 0 for an image
  std::uint32_t Chip = 0;       // DA chip option
  std::uint32_t Size = 0;       // bytes
  std::uint32_t Address = 0;    // image load address
  std::string Text;             // image version text, or why the check failed
};

// Result categories of DlDownload (low byte; 0 = success). Category 7
// carries a boot-ROM code in bits 16..23.
enum TDlCategory : std::uint32_t {
  dlOk = 0,
  dlError = 1,                 // also: given up on a stop request
  dlInvalidArguments = 2,
  dlPortOpenFailed = 3,
  dlDaHandleError = 4,
  dlRomHandleError = 5,
  dlBootRom = 7,
  dlDaNoResponse = 9,
  dlDaBadSync = 10,
  dlDaVersionMismatch = 11,
  dlUnsupportedFlash = 12,
  dlBaudChangeFailed = 15,
  dlRegionFailed = 16,
  dlWriteFailed = 17,
  dlReadbackFailed = 18,
  dlFormatFailed = 19,
  dlShutdownFailed = 20,
};
enum TBootRomCode : std::uint32_t {
  brDownloadDaFail = 0x0A,
  brCmdStartFail = 0x0B,
  brCmdJumpFail = 0x0C,
};
constexpr std::uint32_t DlBootRomResult(std::uint32_t code) { return dlBootRom | (code << 16); }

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
  // Writes the enabled image of `image.Rom` into the module on port.ComNumber.
  // Gives up when *stop holds kDownloadStopWord or port.StopRequested()
  // answers true. flashInfo (may be null) receives the flash device found.
  virtual std::uint32_t DlDownload(const TDlPortRecord& port, const TDlDaRecord& da, const TDlImageRecord& image,
                                   const std::atomic<std::int32_t>* stop, TFlashInfo* flashInfo) = 0;
  // Name of a flash type number; never null.
  virtual const char* DlFlashTypeName(std::uint32_t type) = 0;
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
  std::uint32_t DlDownload(const TDlPortRecord&, const TDlDaRecord&, const TDlImageRecord&,
                           const std::atomic<std::int32_t>*, TFlashInfo* flashInfo) override {
    if (flashInfo) flashInfo->fill(0);
    return dlDaHandleError;
  }
  const char* DlFlashTypeName(std::uint32_t) override { return "Unknown"; }
};

}  // namespace veltora
