// Firmware download on a simulated module: a handshake byte resets the
// module into its boot ROM (the fixture's reset line); when the download
// agent has finished, the module restarts into the firmware now in flash,
// which reports the version text of its image.
#include <cstring>

#include "dl/dl_format.h"
#include "sim/sim_module.h"

namespace veltora::sim {

namespace {
std::string FirmwarePath(const std::string& flashPath) { return flashPath.empty() ? flashPath : flashPath + ".image"; }
}  // namespace

void TSimModule::LoadFirmwareFile() {
  const std::string path = FirmwarePath(FFlashPath);
  std::vector<std::uint8_t> bytes;
  if (path.empty() || !dl::ReadFileBytes(path, bytes)) return;
  const std::string version = dl::FirmwareVersionIn(bytes);
  if (version.empty()) return Log("EV", "firmware file " + path + " holds no image: ignored");
  FFirmware = std::move(bytes);
  FSettings.Version = version;
  Log("EV", "firmware " + version + " loaded from " + path);
}

void TSimModule::ReceiveBoot(const char* data, std::size_t len, TMs now) {
  if (FState == EState::Off) return;
  if (!FBoot) {
    Log("EV", "reset into the boot ROM");
    ++FEpoch;
    FTimers.clear();
    FOut.clear();
    FRxLine.clear();
    FNextFixAt = kNever;
    FState = EState::Booting;
    FBoot = std::make_unique<TBootRom>(FSettings, FLog, FFirmware);
    // What came before the handshake byte was meant for the firmware.
    const char* at = static_cast<const char*>(std::memchr(data, 0xA0, len));
    len -= static_cast<std::size_t>(at - data);
    data = at;
  }
  FBoot->Receive(reinterpret_cast<const std::uint8_t*>(data), len, now, FLineRate ? FLineRate() : 0);
}

void TSimModule::EndBoot(TMs now) {
  std::vector<std::uint8_t> image = FBoot->Firmware();
  FBoot.reset();
  const std::string version = dl::FirmwareVersionIn(image);
  if (version.empty()) {
    Log("EV", "flash holds no valid image: the old firmware keeps running");
  } else {
    FFirmware = std::move(image);
    FSettings.Version = version;
    Log("EV", "firmware " + version + " written (" + std::to_string(FFirmware.size()) + " bytes)");
    const std::string path = FirmwarePath(FFlashPath);
    if (!path.empty() && !dl::WriteFileBytes(path, FFirmware)) Log("EV", "firmware file " + path + " not written");
  }
  Restart(ERestart::Reboot, "", now);
}

}  // namespace veltora::sim
