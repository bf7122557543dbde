#include "line/line_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "config/ini_file.h"

namespace veltora::line {

namespace {

// A connection string file is small text: a larger one is no such file.
constexpr std::size_t kMaxConnInfoFile = 64 * 1024;

// The text of a --db-file, trailing line ends and blanks cut.
bool ReadConnInfoFile(const std::string& path, std::string* conninfo, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = "--db-file: cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buf[4096];
  ssize_t n = 0;
  while (text.size() <= kMaxConnInfoFile && (n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  const int readErrno = errno;
  ::close(fd);
  if (n < 0) {
    *error = "--db-file: cannot read " + path + ": " + std::strerror(readErrno);
    return false;
  }
  if (text.size() > kMaxConnInfoFile) {
    *error = "--db-file: " + path + " is larger than a connection string (" +
             std::to_string(kMaxConnInfoFile / 1024) + " KiB)";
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
  if (source.ConnInfo) {
    *conninfo = *source.ConnInfo;
    return true;
  }
  if (source.ConnFile) return ReadConnInfoFile(*source.ConnFile, conninfo, error);
  if (!source.Settings.empty()) {
    TIniFile ini;
    const bool loaded = ini.LoadFile(source.Settings) == TIniLoadStatus::Loaded;
    if (loaded) *conninfo = ini.ReadString("System", "Line_Database", "");
    if (!conninfo->empty()) return true;
    if (source.SettingsGiven) {
      *error = loaded ? source.Settings + " names no line database ([System] Line_Database)"
                      : "cannot read the settings " + source.Settings;
      return false;
    }
  }
  if (const char* variable = std::getenv(kLineDatabaseVariable)) {
    *conninfo = variable;
    return true;
  }
  *error = std::string("no line database (--db, --db-file, Line_Database in [System] of --dir, or ") +
           kLineDatabaseVariable + ")";
  return false;
}

}  // namespace veltora::line
