// TDownloadLibrary: our download library. Loads the DA file, the scatter
// file and ROM images into handles, checks them, lists the COM ports and
// writes an image into a module through its boot ROM (docs/download-protocol.md).
//
// Thread-safety: as IDownloadLibrary. Every handle table is guarded by
// FMutex; DlDownload takes shared snapshots of the DA and the image under it
// and then works without the lock, so any number of ports download at once
// and a load in the window thread never pulls bytes from under a transfer.
// Each download opens its own port object with the station's serial layer
// (exclusive flock), holds it for the whole transfer and closes it before
// it returns.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dl/dl_format.h"
#include "dl/download_library.h"
#include "link/serial_port.h"

namespace veltora {

// Timeouts of the transfer (milliseconds); tests may shorten them.
struct TDlTimeouts {
  int HandshakeMs = 3000;    // boot ROM answers the first handshake byte
  int ResponseMs = 1000;     // a command's response, beyond the line time of what is in flight
  int DaHelloMs = 2000;      // the DA's sync byte after the jump
  int EraseMs = 15000;       // erase of the image region
  int SyncAfterBaudMs = 1000;
};

class TDownloadLibrary final : public IDownloadLibrary {
 public:
  // makePort: a fresh, closed port object per download (e.g. a TSerialPort
  // on the station's PortDevice pattern). listPorts: the COM numbers present.
  using TPortFactory = std::function<std::unique_ptr<IComPort>()>;
  using TPortLister = std::function<std::vector<int>()>;
  TDownloadLibrary(TPortFactory makePort, TPortLister listPorts, TDlTimeouts timeouts = {});

  std::uint32_t DlCreateDaHandle(DlHandle* da) override;
  std::uint32_t DlDestroyDaHandle(DlHandle* da) override;
  std::uint32_t DlCreateRomHandle(DlHandle* rom) override;
  std::uint32_t DlDestroyRomHandle(DlHandle* rom) override;
  std::uint32_t DlSetDaChip(DlHandle da, std::uint32_t chipOption) override;
  std::uint32_t DlLoadDa(DlHandle da, const std::string& path) override;
  std::uint32_t DlUnloadDa(DlHandle da) override;
  std::uint32_t DlCheckDa(DlHandle da) override { return DlCheckDa(da, nullptr); }
  // The same, also saying what the handle holds (or why it is not usable).
  std::uint32_t DlCheckDa(DlHandle da, TDlInfo* info);
  std::uint32_t DlLoadScatter(DlHandle rom, const std::string& path) override;
  std::uint32_t DlSetRomOption(DlHandle rom, std::uint32_t option) override;
  std::uint32_t DlLoadRom(DlHandle rom, int image, const std::string& path) override;
  std::uint32_t DlEnableRom(DlHandle rom, int image, int enable) override;
  std::uint32_t DlUnloadRom(DlHandle rom, int image) override;
  std::uint32_t DlCheckRom(DlHandle rom) override { return DlCheckRom(rom, nullptr); }
  std::uint32_t DlCheckRom(DlHandle rom, TDlInfo* info);
  std::uint32_t DlEnumPorts(std::vector<std::uint16_t>& ports) override;
  std::uint32_t DlDownload(const TDlPortRecord& port, const TDlDaRecord& da, const TDlImageRecord& image,
                           const std::atomic<std::int32_t>* stop, TFlashInfo* flashInfo) override;
  const char* DlFlashTypeName(std::uint32_t type) override;

  // Load failures (bits 8..15 of a load status).
  static constexpr std::uint32_t kNoHandle = 0x0100;
  static constexpr std::uint32_t kNoFile = 0x0200;
  static constexpr std::uint32_t kBadFile = 0x0300;
  static constexpr std::uint32_t kNoScatter = 0x0400;
  static constexpr std::uint32_t kOutsideRegion = 0x0500;

 private:
  struct TDa {
    std::uint32_t Chip = 0;
    std::shared_ptr<const dl::TDaFile> File;
    std::string Error;  // why the last load failed
  };
  struct TRomSlot {
    std::shared_ptr<const dl::TRomImage> Image;
    bool Enabled = false;
  };
  struct TRom {
    std::vector<dl::TScatterRegion> Scatter;
    std::uint32_t Option = 0;
    std::map<int, TRomSlot> Images;
    std::string Error;
  };

  const TPortFactory FMakePort;
  const TPortLister FListPorts;
  const TDlTimeouts FTimeouts;

  std::mutex FMutex;
  DlHandle FNextHandle = 0x100;               // guarded by FMutex
  std::map<DlHandle, TDa> FDas;               // guarded by FMutex
  std::map<DlHandle, TRom> FRoms;             // guarded by FMutex
  std::set<int> FBusyPorts;                   // guarded by FMutex: COM numbers downloading now
};

// Flash devices the DA can program: JEDEC id -> type number and name.
struct TFlashType {
  std::uint32_t Jedec;
  std::uint32_t Type;
  const char* Name;
};
// Null for a device we do not know.
const TFlashType* FindFlashType(std::uint32_t jedec);
const char* FlashTypeName(std::uint32_t type);

}  // namespace veltora
