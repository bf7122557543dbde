/*
 * Picks the line's connection string in a fixed order: --db, then --db-file, then [System]
 * Line_Database of the settings file, then VELTORA_LINE_DATABASE. Giving both --db and --db-file
 * is refused. The error text names only the source, never the string.
 */
#include "line/line_source.h"

#include <cctype>
#include <cstdlib>

#include "config/ini_file.h"
#include "platform/bounded_read.h"

namespace veltora::line {

namespace {

// A connection string file is small text: a larger one is no such file.
constexpr std::size_t kMaxConnInfoFile = 64 * 1024;

// The text of a --db-file, trailing line ends and blanks cut.
bool ReadConnInfoFile(const std::string& path, std::string* conninfo, std::string* error) {
  std::string text;
  // ReadFileBounded refuses a file larger than kMaxConnInfoFile; its error gets a "--db-file: "
  // prefix.
  if (!ReadFileBounded(path, kMaxConnInfoFile, text, *error)) {
    *error = "--db-file: " + *error;
    return false;
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  *conninfo = std::move(text);
  return true;
}

}  // namespace

bool ResolveConnInfo(const TLineSource& source, std::string* conninfo, std::string* error) {
  conninfo->clear();
  if (source.ConnInfo && source.ConnFile) {
    *error = "--db and --db-file: give one of them";
    return false;
  }
  // --db wins even when it is empty: an empty string returns true and leaves every option to
  // libpq's environment and service file.
  if (source.ConnInfo) {
    *conninfo = *source.ConnInfo;
    return true;
  }
  if (source.ConnFile) return ReadConnInfoFile(*source.ConnFile, conninfo, error);
  if (!source.Settings.empty()) {
    TIniFile ini;
    const bool loaded = ini.LoadFile(source.Settings) == TIniLoadStatus::Loaded;
    if (loaded) *conninfo = ini.ReadString("System", "Line_Database", "");
    // A settings file that fails to load, or has no such key, leaves conninfo empty. Only a
    // settings file given on the command line makes that an error; a default one falls through to
    // the environment.
    if (!conninfo->empty()) return true;
    if (source.SettingsGiven) {
      *error = loaded ? source.Settings + " names no line database ([System] Line_Database)"
                      : ini.LastError().empty() ? "cannot read the settings " + source.Settings : ini.LastError();
      return false;
    }
  }
  // A variable that is set but empty still counts, returning true with an empty string.
  if (const char* variable = std::getenv(kLineDatabaseVariable)) {
    *conninfo = variable;
    return true;
  }
  *error = std::string("no line database (--db, --db-file, Line_Database in [System] of --dir, or ") +
           kLineDatabaseVariable + ")";
  return false;
}

}  // namespace veltora::line
