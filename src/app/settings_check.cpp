/*
 * Provides two settings tools. The check loads a station folder's Veltora.ini, prints every value
 * that would be replaced and any error that stops the load, and returns 0, 1 or 2. The reference
 * tool prints the settings table as markdown.
 */
#include "app/settings_check.h"

#include <string>

#include "config/settings_io.h"
#include "config/settings_schema.h"
#include "platform/shown_text.h"

namespace veltora {

const char* SettingsToolUsage() {
  return "       veltora --check-settings DIR   list the values of DIR/Veltora.ini the station would not use\n"
         "                                     (status 0 clean, 1 values listed, 2 no file or usage)\n"
         "       veltora --settings-reference   print the table of every setting (markdown)\n";
}

int CheckSettingsMain(int argc, char** argv, int first, std::FILE* out, std::FILE* err) {
  // Exactly one argument, the folder, must follow the option.
  if (argc != first + 1) {
    std::fprintf(err, "veltora: --check-settings needs the station folder\n%s", SettingsToolUsage());
    return 2;
  }
  const std::string path = ProgramSettingsPath(argv[first]);
  const TSettingsLoadResult r = CheckSettingsFile(path);
  // Values come from a hand-edited file: shown as text, never as terminal controls.
  for (const TSettingIssue& issue : r.Replaced) std::fprintf(out, "%s\n", ShownText(issue.Message).c_str());
  if (!r) {
    std::fprintf(out, "%s: %s\n", ShownText(path).c_str(), ShownText(r.Message).c_str());
    // A load error whose key is the file path itself means the file is missing or unreadable,
    // which gives status 2; any other load error falls through to status 1.
    if (r.Key == path) return 2;  // no file, or one that cannot be read
  }
  // Status 0 only when the load succeeded and nothing was replaced.
  if (r && r.Replaced.empty()) {
    std::fprintf(out, "%s: every value is in range\n", ShownText(path).c_str());
    return 0;
  }
  return 1;
}

int SettingsReferenceMain(std::FILE* out) {
  std::fputs(SettingsReferenceMarkdown().c_str(), out);
  return 0;
}

}  // namespace veltora
