// Which line database a command reaches. Every `veltora line` command and
// `veltora report --line` choose it by this one rule, so a tool never reads
// another line than the stations it is pointed at:
//   1. --db CONNINFO     the string as given (seen by every local user in ps);
//   2. --db-file PATH    the text of the file PATH;
//   3. --dir DIR         [System] Line_Database of DIR/Veltora.ini;
//   4. the environment   VELTORA_LINE_DATABASE.
// libpq's PGHOST, PGUSER, ... and a service file fill in what the string
// leaves out; an empty string given on purpose (--db '') leaves it all to them.
#pragma once

#include <optional>
#include <string>

namespace veltora::line {

// The environment variable step 4 reads.
inline constexpr const char* kLineDatabaseVariable = "VELTORA_LINE_DATABASE";

// What the command line told.
struct TLineSource {
  std::optional<std::string> ConnInfo;  // --db
  std::optional<std::string> ConnFile;  // --db-file
  // A Veltora.ini whose [System] Line_Database names the line (--dir DIR:
  // DIR/Veltora.ini). When SettingsGiven it must name one; otherwise (a
  // report's default settings) a file without the key falls through to the
  // environment.
  std::string Settings;
  bool SettingsGiven = false;
};

// The connection string; false with *error (one line, never the string
// itself) when the source names none or cannot be read.
bool ResolveConnInfo(const TLineSource& source, std::string* conninfo, std::string* error);

}  // namespace veltora::line
