// The download items: the main ROM image at the start of a run (itDownload)
// and the custom ROM image at its end (itCusROM). One operation writes the
// image through the download library, drives the port window's gauge,
// judges the result and reports the flash device found.
//
// Thread-safety: DownloadItem runs on the worker's thread and reaches the
// window only through Sync (header, gauge, verdict, flash-type report).
// DownloadVerdict and FlashTypeReport run in the window thread while the
// worker waits. The message tables are constants.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "config/settings_io.h"
#include "dl/download_library.h"
#include "engine/flash_thread.h"
#include "station/station_record.h"

namespace veltora {

struct TDownloadItemOptions {
  // True once this run has been asked to stop (Stop or the port window
  // closing). The shared stop word is cleared by the next download item,
  // so a stopped download must learn of its stop here as well. Empty: the
  // item's own bit leaving FItemMask (Stop empties the mask) or a terminate
  // request counts as a stop.
  std::function<bool(TStationRecord& w)> RunStopped;
  // Gauge progress reaches the window at most once per this many
  // milliseconds (the start and 100 % always), so a transfer never waits
  // for the window thread block by block.
  int ProgressIntervalMs = 100;
};

// The download item: header, download with gauge, verdict, flash-type
// report, and the pause that lets the module start its new firmware.
void DownloadItem(TStationRecord& w, IDownloadLibrary& library, DlHandle da, DlHandle rom, bool customRom,
                  const TDownloadItemOptions& options = {});

// The hook the run loop calls (TWorkerHooks::Download). The handles are read
// from `state` at each call; library and state must outlive the workers.
DownloadItemFn MakeDownloadItem(IDownloadLibrary& library, const TLibraryState& state,
                                TDownloadItemOptions options = {});

// Window thread: judges FResult (the library's result) into 1 or 0, fills
// the item's result cell and appends the verdict line.
void DownloadVerdict(TStationRecord& w, IDownloadLibrary& library);
// Window thread: "Flash Type:" line and completion of the item.
void FlashTypeReport(TStationRecord& w, IDownloadLibrary& library);

// The message of a download result (by its low byte; category 7 by the
// boot-ROM code in bits 16..23).
std::string DownloadResultMessage(std::uint32_t result);
// Boot-ROM code text, empty above the last known code.
const char* BootRomCodeText(std::uint32_t code);

inline constexpr const char* kNoFlashDeviceText = "No flash device was identified";

}  // namespace veltora
