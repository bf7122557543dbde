// The station program: the operator console, or the headless station with
// --headless.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/headless.h"
#include "app/line_serve.h"
#include "app/replay.h"
#include "app/report_main.h"
#include "app/settings_check.h"
#include "line/line_database.h"
#ifdef VELTORA_WITH_GUI
#include "ui/gui_main.h"
#endif

// Chooses the tool by its first argument or two and hands it the index of its first own argument.
int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "report") == 0) return veltora::ReportMain(argc, argv, 2, stdout, stderr);
  // Checked before the general "line" tool; otherwise "line serve" would be passed to
  // LineToolMain.
  if (argc > 2 && std::strcmp(argv[1], "line") == 0 && std::strcmp(argv[2], "serve") == 0)
    return veltora::ServeMain(argc, argv, 3);
  if (argc > 1 && std::strcmp(argv[1], "line") == 0) return veltora::line::LineToolMain(argc, argv, 2);
  if (argc > 1 && std::strcmp(argv[1], "--replay") == 0) return veltora::ReplayMain(argc, argv, 2, stdout, stderr);
  if (argc > 1 && std::strcmp(argv[1], "--check-settings") == 0)
    return veltora::CheckSettingsMain(argc, argv, 2, stdout, stderr);
  if (argc > 1 && std::strcmp(argv[1], "--settings-reference") == 0) return veltora::SettingsReferenceMain(stdout);
  if (argc > 1 && std::strcmp(argv[1], "--headless") == 0) {
    veltora::THeadlessOptions options;
    std::string error;
    // Options are parsed before BlockStopSignals, so a usage error exits with kHeadlessUsage and
    // blocks nothing.
    if (!veltora::ParseHeadlessOptions(argc, argv, 2, options, error)) {
      std::fprintf(stderr, "veltora: %s\n%s", error.c_str(), veltora::HeadlessUsage());
      return veltora::kHeadlessUsage;
    }
    veltora::BlockStopSignals();
    return veltora::RunHeadless(options, stdout, stderr);
  }
  // The help prints the console's usage followed by each tool's usage.
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fprintf(stdout, "usage: veltora [--dir DIR] [--connect | --start | --test]   the operator console\n"
                 "  --connect / --start / --test   press \"Connect\" / and then \"Test (Skip DL)\" / \"Test\" at start\n"
                 "       veltora line init|check|settle|serve ...   a line of stations on PostgreSQL (veltora line for more)\n%s%s%s%s",
                 veltora::HeadlessUsage(), veltora::SettingsToolUsage(), veltora::ReportUsage(), veltora::ReplayUsage());
    return 0;
  }
#ifdef VELTORA_WITH_GUI
  // Every other argument list, including none at all, opens the operator console.
  return RunGui(argc, argv);
#else
  // Without the GUI build the console cannot start, so the headless usage is printed with status
  // kHeadlessUsage.
  std::fprintf(stderr, "veltora: the operator console is not built (Qt 6 missing); use --headless\n%s",
               veltora::HeadlessUsage());
  return veltora::kHeadlessUsage;
#endif
}
