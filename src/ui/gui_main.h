// The operator console's entry point: `veltora` without --headless.
//
// Options:
//   --dir DIR                 station folder (Veltora.ini, logs); default the
//                             program's folder
//   --connect                 press "Connect" once the windows are up
//   --start                   then press "Test (Skip DL)"
//   --screenshot FILE         write a PNG of the main window and close
//   --screenshot-after SEC    ... after SEC seconds (default 8)
#pragma once

#include <memory>

int RunGui(int argc, char** argv);

namespace veltora::ui {
class TMainForm;
struct TGuiOptions;
// The main window and, in start-up order, every window after it, with the
// test settings dialogs wired in when they are built; loads Veltora.ini.
std::unique_ptr<TMainForm> CreateStation(TGuiOptions options);
void WireTestDialogs(TMainForm& main);
}  // namespace veltora::ui
