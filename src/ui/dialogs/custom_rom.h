// Hands the custom ROM image to the download library, as the extra dialog's
// "OK" does on every confirmation (and the settings loader at start-up).
//
// Thread-safety: window thread only, and never while a download may be using
// the custom-ROM handle: the caller defers it until the runs have ended.
#pragma once

#include <string>

#include "config/settings_io.h"

namespace veltora {

// DlLoadScatter (state.ScatterFile), DlSetRomOption 256, DlLoadRom image 0,
// DlEnableRom image 0; shows path in panel 1 of the second status bar and
// sets CusRomLoaded when DlLoadRom reports success (a failure leaves it as it
// was). Returns whether DlLoadRom succeeded.
bool LoadCustomRomImage(const std::string& path, IDownloadLibrary& library, TLibraryState& state,
                        ISettingsHost& host);

}  // namespace veltora
