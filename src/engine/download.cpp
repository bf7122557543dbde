/*
 * Runs one image download through the download library and turns its outcome into the port
 * window's gauge, verdict and flash-type lines. DownloadItem points the start and progress
 * callbacks of the DA and image records at one TGaugeFeed on its stack. It stores DlDownload's raw
 * result in FResult, then runs DownloadVerdict, which rewrites FResult to 1 or 0, and after it
 * FlashTypeReport, which completes the item only on that 1. DownloadResultMessage maps a result's
 * low byte through kCategoryText, or bits 16..23 through kBootRomText, and MakeDownloadItem binds
 * library and handle state into the run loop's hook.
 */
#include "engine/download.h"

#include <chrono>
#include <iterator>

#include "items/item_procedures.h"

namespace veltora {

namespace {

// Indexed by the result's low byte. Entry 0 is never returned because DownloadResultMessage only
// reads categories above 0, and entry 7 stays empty since that category takes its text from
// kBootRomText.
constexpr const char* kCategoryText[] = {
    "",  // 0: success
    "FT_ERROR",
    "Invalid input arguments",
    "Failed to open the COM port",
    "DA_HANDLE error code",
    "DL_HANDLE error code",
    "RB_HANDLE error code",
    "",  // 7: by the boot-ROM code
    "Failed to set the COM port timeout",
    "DA returns no response to the tool's request",
    "DA responded with an incorrect sync character",
    "DA version is inconsistent with the vrax.dll version",
    "Unsupported flash device type",
    "Failed to set the external clock",
    "Failed to set the baseband chip type",
    "Failed to change the baud rate",
    "Failed to set the download region",
    "An error occurred during the download process",
    "An error occurred during the readback process",
    "An error occurred during the format process",
    "Failed to shut down the target",
    "The DA SOC is different from the SOC in the target flash",
    "The ROM DSP version id doesn't match the target DSP version id",
    "Format operation was omitted",
    "FT_DA_HW_ERROR",
    "FT_DA_ENABLE_WATCHDOG_FAIL",
};

constexpr const char* kBootRomText[] = {
    "VRAX_OK",
    "VRAX_ERROR",
    "VRAX_NO_MEMORY",
    "VRAX_INVALID_ARGUMENTS",
    "VRAX_SET_COM_STATE_FAIL",
    "VRAX_PURGE_COM_FAIL",
    "VRAX_SET_META_REG_FAIL",
    "VRAX_SET_FLASHTOOL_REG_FAIL",
    "VRAX_SET_REMAP_REG_FAIL",
    "VRAX_SET_MEM_WAIT_STATE_FAIL",
    "VRAX_DOWNLOAD_DA_FAIL",
    "VRAX_CMD_START_FAIL",
    "VRAX_CMD_JUMP_FAIL",
    "VRAX_CMD_WRITE16_MEM_FAIL",
    "VRAX_CMD_READ16_MEM_FAIL",
    "VRAX_CMD_WRITE16_REG_FAIL",
    "VRAX_CMD_READ16_REG_FAIL",
    "VRAX_CMD_CHKSUM16_MEM_FAIL",
    "VRAX_CMD_WRITE32_MEM_FAIL",
    "VRAX_CMD_READ32_MEM_FAIL",
    "VRAX_CMD_WRITE32_REG_FAIL",
    "VRAX_CMD_READ32_REG_FAIL",
    "VRAX_CMD_CHKSUM32_MEM_FAIL",
    "VRAX_WR16_RD16_MEM_RESULT_DIFF",
    "VRAX_WR16_RD16_REG_RESULT_DIFF",
    "VRAX_WR32_RD32_MEM_RESULT_DIFF",
    "VRAX_WR32_RD32_REG_RESULT_DIFF",
    "VRAX_CHKSUM16_MEM_RESULT_DIFF",
    "VRAX_CHKSUM32_MEM_RESULT_DIFF",
    "VRAX_BBCHIP_HW_VER_INCORRECT",
    "VRAX_FAIL_TO_GET_BBCHIP_HW_VER",
    "VRAX_SKIP_BBCHIP_HW_VER_CHECK",
    "VRAX_UNKNOWN_BBCHIP",
    "VRAX_UNKNOWN_TGT_BBCHIP",
    "VRAX_BBCHIP_DSP_VER_INCORRECT",
    "VRAX_MULTIPLE_BAUDRATE_FAIL",
    "VRAX_JUMP_TO_NFB_DETECTION_FAIL",
};
// Pins the table at 0x25 entries, so adding or dropping a name breaks the build instead of
// shifting every later code's text.
static_assert(std::size(kBootRomText) == 0x25);

using Clock = std::chrono::steady_clock;

// What the library's callbacks need: the worker and the throttle of the
// gauge hand-over. Lives on the worker's stack for one download.
struct TGaugeFeed {
  // The worker whose FGaugePos and window the callbacks update.
  TStationRecord* W;
  int IntervalMs;
  // Time of the last position handed to the window; the throttle in Progress measures from here.
  Clock::time_point Last{};
  // Last position posted; StartGauge sets it to 0 so a first 0 % report is not posted twice.
  int Shown = -1;
};

void StartGauge(TGaugeFeed& feed, std::uint32_t color) {
  TStationRecord& w = *feed.W;
  w.FGaugeColor = color;
  w.FGaugePos = 0;
  feed.Shown = 0;
  feed.Last = Clock::now();
  // Post rather than Sync, so the library's callback never waits for the window thread.
  w.Post([&w, color] { w.FPortWindow->SetGauge(color, 0); });
}

int DaStart(void* arg) {
  StartGauge(*static_cast<TGaugeFeed*>(arg), kColorRed);
  return 0;
}

int ImageStart(void* arg) {
  StartGauge(*static_cast<TGaugeFeed*>(arg), kColorBlue);
  return 0;
}

// FGaugePos always takes the new value, but the window only gets changes that pass the throttle.
// Example with 100 ms: 40 posted at t=0, 45 at t=30 ms kept but not posted, 50 at t=120 ms posted,
// 100 at t=130 ms posted.
int Progress(std::uint8_t percent, std::uint32_t, std::uint32_t, void* arg) {
  TGaugeFeed& feed = *static_cast<TGaugeFeed*>(arg);
  TStationRecord& w = *feed.W;
  const int pos = percent > 100 ? 100 : percent;
  w.FGaugePos = static_cast<std::int16_t>(pos);
  const Clock::time_point now = Clock::now();
  if (pos == feed.Shown) return 0;
  // 100 skips the interval check, so a finished transfer always shows a full bar.
  if (pos != 100 && now - feed.Last < std::chrono::milliseconds(feed.IntervalMs)) return 0;
  feed.Shown = pos;
  feed.Last = now;
  w.Post([&w, pos] { w.FPortWindow->SetGaugePos(pos); });
  return 0;
}

}  // namespace

const char* BootRomCodeText(std::uint32_t code) { return code < std::size(kBootRomText) ? kBootRomText[code] : ""; }

// Example: 0x1234000A has low byte 10 and gives "DA responded with an incorrect sync character".
// Category 0, and 26 to 255 apart from 32, give "Unknown Error Code".
std::string DownloadResultMessage(std::uint32_t result) {
  const std::uint32_t category = result & 0xFF;
  if (category == dlBootRom) return BootRomCodeText((result >> 16) & 0xFF);
  if (category == 32) return "FT_CALLBACK_ERROR";
  if (category > 0 && category < std::size(kCategoryText)) return kCategoryText[category];
  return "Unknown Error Code";
}

// Runs in the window thread. FCusRomRun picks the custom-ROM cell over the main one. A pass needs
// both a zero low byte and a nonzero word 16 in FFlashInfo.
void DownloadVerdict(TStationRecord& w, IDownloadLibrary&) {
  const auto settings = w.Settings();
  const bool custom = w.FCusRomRun == 1;
  ResultCell& cell = custom ? w.FResults.CusRom : w.FResults.Flash;
  cell.Tested = true;
  // FResult holds the library's result cast to int32; reading it back as uint32 restores the same
  // bits.
  const std::uint32_t result = static_cast<std::uint32_t>(w.FResult.load());
  const bool identified = FlashInfoWord(w.FFlashInfo, 16) != 0;
  std::string text;
  if ((result & 0xFF) == 0 && identified) {
    text = "Pass!!";
    // Restarts the item clock; the pass leaves the cell text to FlashTypeReport.
    w.FItemStart = w.Now();
    w.FResult = 1;
  } else {
    // A download that reports success without having found a flash device
    // has not written anything we can vouch for; it fails like any other.
    const std::string message = (result & 0xFF) == 0 ? kNoFlashDeviceText : DownloadResultMessage(result);
    w.FResult = 0;
    cell.Text = message;
    w.FFailCode = custom ? settings->CusROM_FailCode : settings->FlashDownload_FailCode;
    text = "Fail!!(" + w.FFailCode + ")   " + message;
    // An empty mask skips the pause in DownloadItem and leaves the run nothing more to dispatch.
    w.FItemMask = 0;
  }
  w.FPortWindow->AppendLog("     " + text);
}

// Must follow DownloadVerdict, because it completes the item only when FResult is 1. With no
// device identified it writes nothing, so a no-device failure shows no type line.
void FlashTypeReport(TStationRecord& w, IDownloadLibrary& library) {
  if (FlashInfoWord(w.FFlashInfo, 16) == 0) return;
  const std::string name = library.DlFlashTypeName(FlashInfoWord(w.FFlashInfo, 4));
  w.FPortWindow->AppendLog("     Flash Type:" + name);
  // A still-pending itDownload means this report is for the main image. A main pass clears that
  // bit below, so a later custom-ROM report takes the else branch.
  if (w.Pending(itDownload)) {
    if (w.FResults.Flash.Tested && w.FResult.load() == 1) {
      w.FResults.Flash.Text = name;
      w.ClearItem(itDownload);
    }
  } else if (w.FResults.CusRom.Tested && w.FResult.load() == 1) {
    w.FResults.CusRom.Text = w.Settings()->CusROM_Path;
    w.ClearItem(itCusROM);
  }
}

void DownloadItem(TStationRecord& w, IDownloadLibrary& library, DlHandle da, DlHandle rom, bool customRom,
                  const TDownloadItemOptions& options) {
  w.Sync([&w] { ReportHeader(w); });
  const auto settings = w.Settings();
  TStationContext& station = w.Station();
  // Zeroed so a device found by an earlier run cannot make this run pass.
  w.FFlashInfo.fill(0);
  // The shared stop word is cleared here, which is why the library is also given StopRequested to
  // poll.
  station.DownloadStop.store(0);

  const ItemMask bit = customRom ? itCusROM : itDownload;
  TDlPortRecord port;
  port.ComNumber = static_cast<std::uint8_t>(w.FPortWindow->PortNumber() & 0xFF);
  port.BaudCode = static_cast<std::uint32_t>(settings->Baudrate_Update);
  // By default, Stop, terminate, or this item's bit leaving FItemMask counts as a stop.
  port.StopRequested = [&w, &options, bit] {
    if (options.RunStopped) return options.RunStopped(w);
    return w.StopRequested() || w.TerminateRequested() || (w.FItemMask.load() & bit) == 0;
  };
  // All four callbacks share this stack-local feed, so the gauge throttle carries over from the DA
  // phase to the image phase.
  TGaugeFeed feed{&w, options.ProgressIntervalMs};
  TDlDaRecord daRecord;
  daRecord.Da = da;
  daRecord.OnStart = &DaStart;
  daRecord.StartArg = &feed;
  daRecord.OnProgress = &Progress;
  daRecord.ProgressArg = &feed;
  TDlImageRecord imageRecord;
  imageRecord.Rom = rom;
  imageRecord.OnStart = &ImageStart;
  imageRecord.StartArg = &feed;
  imageRecord.OnProgress = &Progress;
  imageRecord.ProgressArg = &feed;

  // Zeroed first, so nothing that reads FResult during the transfer sees an earlier run's 1.
  w.FResult = 0;
  const std::uint32_t result = library.DlDownload(port, daRecord, imageRecord, &station.DownloadStop, &w.FFlashInfo);
  w.FResult = static_cast<std::int32_t>(result);

  // A verdict that reaches the window thread after a Stop changes nothing.
  w.SyncVerdict([&w, &library] {
    DownloadVerdict(w, library);
    FlashTypeReport(w, library);
  });

  // Let the module start its new firmware before the port is opened.
  if (w.FResult.load() == 1 && w.FItemMask.load() != 0) {
    // Polled in 100 ms steps, so a stop cuts the wait short; 2500 ms is at most 25 sleeps.
    const int pauseMs = settings->Chip7110 ? 1500 : 2500;
    auto stopped = [&w, &options] {
      if (options.RunStopped) return options.RunStopped(w);
      return w.StopRequested() || w.TerminateRequested() || w.FItemMask.load() == 0;
    };
    for (int waited = 0; waited < pauseMs && !stopped(); waited += 100) w.SleepMs(100);
  }
}

DownloadItemFn MakeDownloadItem(IDownloadLibrary& library, const TLibraryState& state, TDownloadItemOptions options) {
  // Captures library and state by reference and options by value. The handles are read at each
  // call, so handles replaced later are the ones used.
  return [&library, &state, options = std::move(options)](TStationRecord& w, bool customRom) {
    DownloadItem(w, library, state.FDaHandle, customRom ? state.FCusRomHandle : state.FRomHandle, customRom, options);
  };
}

}  // namespace veltora
