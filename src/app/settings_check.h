// veltora --check-settings DIR and veltora --settings-reference: the
// settings table for line engineers who edit Veltora.ini by hand, and for
// the docs.
#pragma once

#include <cstdio>

namespace veltora {

// Lists every value of DIR/Veltora.ini the station would not use as written
// (with what it would use instead) and any error that would stop the load.
// Exit status: 0 clean, 1 something listed, 2 usage error or no file.
int CheckSettingsMain(int argc, char** argv, int first, std::FILE* out, std::FILE* err);
// Prints the settings reference (markdown) to out; status 0.
int SettingsReferenceMain(std::FILE* out);
const char* SettingsToolUsage();

}  // namespace veltora
