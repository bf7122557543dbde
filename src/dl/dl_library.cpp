/*
 * Keeps numbered handles for download agents and ROM image sets, and runs flash downloads through
 * a session, one at a time per port. Loads read and parse files outside FMutex and only then store
 * shared pointers in FDas or FRoms, so a failed load keeps the earlier file. A ROM handle needs
 * its scatter file before any image, because each image is checked against its region. DlDownload
 * copies the pointers under the lock, marks the port in FBusyPorts, runs the session unlocked and
 * then frees the port.
 */
#include "dl/dl_library.h"

#include <fstream>
#include <sstream>

#include "dl/dl_protocol.h"
#include "dl/dl_session.h"
#include "platform/bounded_read.h"

namespace veltora {

// The timeouts are copied into every session's arguments. A missing factory or lister makes
// DlDownload or DlEnumPorts return an error code.
TDownloadLibrary::TDownloadLibrary(TPortFactory makePort, TPortLister listPorts, TDlTimeouts timeouts)
    : FMakePort(std::move(makePort)), FListPorts(std::move(listPorts)), FTimeouts(timeouts) {}

// ---- handles ----------------------------------------------------------------

std::uint32_t TDownloadLibrary::DlCreateDaHandle(DlHandle* da) {
  if (!da) return dlInvalidArguments;
  // DA and ROM handles draw numbers from the same FNextHandle counter.
  std::lock_guard lock(FMutex);
  *da = FNextHandle++;
  FDas[*da] = TDa{};
  return 0;
}

// An unknown handle is not an error: erase does nothing, and the caller's value is still set to 0.
// A running download holds its own reference to the DA file.
std::uint32_t TDownloadLibrary::DlDestroyDaHandle(DlHandle* da) {
  if (!da) return dlInvalidArguments;
  std::lock_guard lock(FMutex);
  FDas.erase(*da);
  *da = 0;
  return 0;
}

std::uint32_t TDownloadLibrary::DlCreateRomHandle(DlHandle* rom) {
  if (!rom) return dlInvalidArguments;
  std::lock_guard lock(FMutex);
  *rom = FNextHandle++;
  FRoms[*rom] = TRom{};
  return 0;
}

std::uint32_t TDownloadLibrary::DlDestroyRomHandle(DlHandle* rom) {
  if (!rom) return dlInvalidArguments;
  std::lock_guard lock(FMutex);
  FRoms.erase(*rom);
  *rom = 0;
  return 0;
}

// ---- DA ---------------------------------------------------------------------

std::uint32_t TDownloadLibrary::DlSetDaChip(DlHandle da, std::uint32_t chipOption) {
  std::lock_guard lock(FMutex);
  auto it = FDas.find(da);
  if (it == FDas.end()) return dlDaHandleError;
  it->second.Chip = chipOption;
  return 0;
}

std::uint32_t TDownloadLibrary::DlLoadDa(DlHandle da, const std::string& path) {
  // Read and parse outside the lock: the file may sit on a slow disk.
  std::vector<std::uint8_t> bytes;
  std::uint32_t status = 0;
  std::string error;
  auto file = std::make_shared<dl::TDaFile>();
  // An unreadable path gives kNoFile, and bytes that are not an intact DA file give kBadFile. The
  // handle is looked up only afterwards, so an unknown handle reports kNoHandle whatever happened
  // to the file.
  if (!dl::ReadFileBytes(path, bytes, &error)) {
    status = kNoFile;
  } else if (!dl::ParseDaFile(bytes, *file, error)) {
    status = kBadFile;
  }
  std::lock_guard lock(FMutex);
  auto it = FDas.find(da);
  if (it == FDas.end()) return kNoHandle;
  if (status != 0) {
    // The reason is kept for DlCheckDa, which shows it only while no file is loaded.
    it->second.Error = error;
    return status;  // what was loaded before stays
  }
  it->second.File = std::move(file);
  it->second.Error.clear();
  return 0;
}

std::uint32_t TDownloadLibrary::DlUnloadDa(DlHandle da) {
  std::lock_guard lock(FMutex);
  auto it = FDas.find(da);
  if (it == FDas.end()) return dlDaHandleError;
  it->second.File.reset();
  return 0;
}

std::uint32_t TDownloadLibrary::DlCheckDa(DlHandle da, TDlInfo* info) {
  std::lock_guard lock(FMutex);
  auto it = FDas.find(da);
  // Result codes: 1 unknown handle, 2 nothing loaded, 3 wrong DA version, 4 chip differs from
  // DlSetDaChip, 0 ready.
  if (it == FDas.end()) return 1;
  const TDa& d = it->second;
  if (!d.File) {
    if (info) info->Text = d.Error.empty() ? "no DA loaded" : d.Error;
    return 2;
  }
  // Version, chip and size are filled before the checks, so a caller also sees them with codes 3
  // and 4.
  if (info) {
    info->Version = d.File->Version;
    info->Chip = d.File->Chip;
    info->Size = static_cast<std::uint32_t>(d.File->Bytes.size());
  }
  if (d.File->Version != dl::kDaVersion) {
    if (info) info->Text = "DA version differs from the library's";
    return 3;
  }
  if (d.File->Chip != d.Chip) {
    if (info) info->Text = "DA is made for the other chip series";
    return 4;
  }
  return 0;
}

// ---- ROM --------------------------------------------------------------------

namespace {
// A scatter file is a few lines of text.
constexpr std::size_t kMaxScatterBytes = kMiB;
}  // namespace

std::uint32_t TDownloadLibrary::DlLoadScatter(DlHandle rom, const std::string& path) {
  std::vector<dl::TScatterRegion> regions;
  std::string error, text;
  std::uint32_t status = 0;
  // If reading or parsing fails, the earlier region list stays and the reason is recorded instead.
  if (!ReadFileBounded(path, kMaxScatterBytes, text, error)) {
    status = kNoFile;
  } else if (!dl::ParseScatter(text, regions, error)) {
    status = kBadFile;
  }
  std::lock_guard lock(FMutex);
  auto it = FRoms.find(rom);
  if (it == FRoms.end()) return kNoHandle;
  if (status != 0) {
    it->second.Error = error;
    return status;
  }
  it->second.Scatter = std::move(regions);
  return 0;
}

std::uint32_t TDownloadLibrary::DlSetRomOption(DlHandle rom, std::uint32_t option) {
  std::lock_guard lock(FMutex);
  auto it = FRoms.find(rom);
  if (it == FRoms.end()) return dlRomHandleError;
  it->second.Option = option;
  return 0;
}

std::uint32_t TDownloadLibrary::DlLoadRom(DlHandle rom, int image, const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::uint32_t status = 0;
  std::string error;
  auto parsed = std::make_shared<dl::TRomImage>();
  if (!dl::ReadFileBytes(path, bytes, &error)) {
    status = kNoFile;
  } else if (!dl::ParseRomImage(bytes, *parsed, error)) {
    status = kBadFile;
  }
  std::lock_guard lock(FMutex);
  auto it = FRoms.find(rom);
  if (it == FRoms.end() || image < 0) return kNoHandle;
  TRom& r = it->second;
  // Image n needs scatter region n, so DlLoadScatter must come first; with three regions, image 3
  // fails with kNoScatter.
  if (status == 0 && static_cast<std::size_t>(image) >= r.Scatter.size()) {
    status = kNoScatter;
    error = "no scatter region for image " + std::to_string(image);
  }
  if (status == 0) {
    const dl::TScatterRegion& region = r.Scatter[static_cast<std::size_t>(image)];
    // The whole file, header included, must fit, because all of it goes into flash, and the 64-bit
    // sum cannot wrap. A region at 0x1000 of length 0x10000 takes a 1052-byte image at 0x1000,
    // which ends at 0x141C.
    const std::uint64_t end = static_cast<std::uint64_t>(parsed->LoadAddress) + parsed->Bytes.size();
    if (parsed->LoadAddress < region.Begin || end > static_cast<std::uint64_t>(region.Begin) + region.Length) {
      status = kOutsideRegion;
      error = "image does not fit region " + region.Name;
    }
  }
  if (status != 0) {
    r.Error = error;
    return status;
  }
  // Only the slot's image is replaced, so a reload keeps the slot's enabled flag.
  r.Images[image].Image = std::move(parsed);
  r.Error.clear();
  return 0;
}

std::uint32_t TDownloadLibrary::DlEnableRom(DlHandle rom, int image, int enable) {
  std::lock_guard lock(FMutex);
  auto it = FRoms.find(rom);
  if (it == FRoms.end()) return dlRomHandleError;
  auto slot = it->second.Images.find(image);
  // Only a slot filled by a successful DlLoadRom can be enabled.
  if (slot == it->second.Images.end()) return dlRomHandleError;
  slot->second.Enabled = enable != 0;
  return 0;
}

std::uint32_t TDownloadLibrary::DlUnloadRom(DlHandle rom, int image) {
  std::lock_guard lock(FMutex);
  auto it = FRoms.find(rom);
  if (it == FRoms.end()) return dlRomHandleError;
  // Erasing the slot also drops its enabled flag; an unknown image is ignored and still returns 0.
  it->second.Images.erase(image);
  return 0;
}

std::uint32_t TDownloadLibrary::DlCheckRom(DlHandle rom, TDlInfo* info) {
  std::lock_guard lock(FMutex);
  auto it = FRoms.find(rom);
  if (it == FRoms.end()) return 1;
  // Only image 0 is checked, the one DlDownload sends. Codes: 1 unknown handle, 2 no image (with
  // the last load error if there is one), 3 loaded but disabled.
  auto slot = it->second.Images.find(0);
  if (slot == it->second.Images.end() || !slot->second.Image) {
    if (info) info->Text = it->second.Error.empty() ? "no image loaded" : it->second.Error;
    return 2;
  }
  if (info) {
    info->Size = static_cast<std::uint32_t>(slot->second.Image->Bytes.size());
    info->Address = slot->second.Image->LoadAddress;
    info->Text = slot->second.Image->Version;
  }
  return slot->second.Enabled ? 0 : 3;
}

// ---- ports ------------------------------------------------------------------

std::uint32_t TDownloadLibrary::DlEnumPorts(std::vector<std::uint16_t>& ports) {
  ports.clear();
  if (!FListPorts) return dlError;
  std::vector<int> found;
  // Lister exceptions become dlError. Numbers outside 1 to 255 are dropped, and 2 means no port
  // remained.
  try {
    found = FListPorts();
  } catch (...) {
    return dlError;
  }
  for (int n : found)
    if (n >= 1 && n <= 255) ports.push_back(static_cast<std::uint16_t>(n));
  return ports.empty() ? 2 : 0;
}

// ---- download ---------------------------------------------------------------

std::uint32_t TDownloadLibrary::DlDownload(const TDlPortRecord& port, const TDlDaRecord& da,
                                           const TDlImageRecord& image, const std::atomic<std::int32_t>* stop,
                                           TFlashInfo* flashInfo) {
  // The caller's flash info, or a local one when none is given, is zeroed first, so it reads all
  // zero after any early return.
  TFlashInfo scratch{};
  TFlashInfo& info = flashInfo ? *flashInfo : scratch;
  info.fill(0);
  const int baud = dl::BaudFromCode(port.BaudCode);
  // A COM number of 0, or a baud code that BaudFromCode maps to 0, is refused before anything is
  // locked.
  if (port.ComNumber == 0 || baud == 0 || !FMakePort) return dlInvalidArguments;

  std::shared_ptr<const dl::TDaFile> daFile;
  std::shared_ptr<const dl::TRomImage> rom;
  {
    std::lock_guard lock(FMutex);
    auto d = FDas.find(da.Da);
    if (d == FDas.end() || !d->second.File) return dlDaHandleError;
    // Holding copies of the shared pointers keeps the DA file and image alive for the whole
    // transfer, even if another thread unloads or destroys the handles meanwhile.
    daFile = d->second.File;
    auto r = FRoms.find(image.Rom);
    if (r == FRoms.end()) return dlRomHandleError;
    auto slot = r->second.Images.find(0);
    if (slot == r->second.Images.end() || !slot->second.Image || !slot->second.Enabled) return dlRomHandleError;
    rom = slot->second.Image;
    // One transfer per port in this process; other processes meet our flock.
    if (!FBusyPorts.insert(port.ComNumber).second) return dlPortOpenFailed;
  }

  std::unique_ptr<IComPort> link = FMakePort();
  dl::TSessionArgs args;
  args.Port = link.get();
  args.Com = port.ComNumber;
  args.Baud = baud;
  args.Da = daFile.get();
  args.Rom = rom.get();
  args.DaRecord = &da;
  args.ImageRecord = &image;
  const std::function<bool()> perRun = port.StopRequested;
  // The session stops when the shared stop word equals kDownloadStopWord or when the port record's
  // own callback returns true.
  args.Stopped = [stop, perRun] {
    return (stop && stop->load() == kDownloadStopWord) || (perRun && perRun());
  };
  args.FlashInfo = &info;
  args.Timeouts = FTimeouts;
  // If the factory returns no port, the result stays dlPortOpenFailed, and the port is still
  // released below.
  std::uint32_t result = dlPortOpenFailed;
  if (link) result = dl::RunSession(args);
  link.reset();  // closed by the session; the object goes before the port is free for others

  // Every path past the busy insert reaches this erase, so the same COM number can be used again
  // afterwards.
  std::lock_guard lock(FMutex);
  FBusyPorts.erase(port.ComNumber);
  return result;
}

const char* TDownloadLibrary::DlFlashTypeName(std::uint32_t type) { return FlashTypeName(type); }

}  // namespace veltora
