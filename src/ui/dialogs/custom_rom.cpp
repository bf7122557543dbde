/*
 * Loads a custom ROM image into the library's custom-ROM handle, shows its path in the status bar,
 * and records success in the shared library state.
 */
#include "ui/dialogs/custom_rom.h"

namespace veltora {

bool LoadCustomRomImage(const std::string& path, IDownloadLibrary& library, TLibraryState& state,
                        ISettingsHost& host) {
  const DlHandle rom = state.FCusRomHandle;
  library.DlLoadScatter(rom, state.ScatterFile);
  library.DlSetRomOption(rom, 256);
  const bool loaded = DlLoaded(library.DlLoadRom(rom, 0, path));
  library.DlEnableRom(rom, 0, 1);
  host.SetStatusText(1, 1, path);
  if (loaded) state.CusRomLoaded = true;
  return loaded;
}

}  // namespace veltora
