// A tiny INI reader for the simulator's configuration file: "[Section]"
// headers, "key = value" lines, comments starting with ';' or '#'. Keys keep
// their order; sections may repeat (their entries are appended).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltora::sim {

struct TIniEntry {
  std::string Key;
  std::string Value;
  int Line = 0;
};

struct TIniSection {
  std::string Name;  // as written, without brackets; "" before the first header
  std::vector<TIniEntry> Entries;
};

// False with "line N: reason" on a malformed line.
bool ParseIni(std::string_view text, std::vector<TIniSection>& out, std::string& error);
bool ReadIniFile(const std::string& path, std::vector<TIniSection>& out, std::string& error);

}  // namespace veltora::sim
