/*
 * Splits the text into lines, skips blank lines and lines starting with ';' or '#', and fills
 * sections in file order. A first unnamed section collects entries written before any header, each
 * "[Name]" line starts a new section, and "key = value" lines go to the latest section.
 * ReadIniFile reads a file of at most one MiB, parses it, and prefixes any parse error with the
 * file's path.
 */
#include "sim/ini_reader.h"

#include <fstream>
#include <sstream>

#include "platform/bounded_read.h"
#include "sim/text_util.h"

namespace veltora::sim {

bool ParseIni(std::string_view text, std::vector<TIniSection>& out, std::string& error) {
  out.clear();
  out.push_back({});
  int lineNo = 0;
  std::size_t from = 0;
  // The <= bound lets a last line without a trailing '\n' still be read; once no '\n' is left,
  // from jumps past the end to stop the loop.
  while (from <= text.size()) {
    const std::size_t end = text.find('\n', from);
    const std::string_view raw = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    from = end == std::string_view::npos ? text.size() + 1 : end + 1;
    ++lineNo;
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']' || line.size() < 3) {
        error = "line " + std::to_string(lineNo) + ": malformed section header";
        return false;
      }
      out.push_back({Trim(std::string_view(line).substr(1, line.size() - 2)), {}});
      continue;
    }
    const std::size_t eq = line.find('=');
    // A line with no '=' or with '=' first (an empty key, as in "= 5") is an error, not a skipped
    // line.
    if (eq == std::string::npos || eq == 0) {
      error = "line " + std::to_string(lineNo) + ": expected key = value";
      return false;
    }
    out.back().Entries.push_back({Trim(std::string_view(line).substr(0, eq)),
                                  Trim(std::string_view(line).substr(eq + 1)), lineNo});
  }
  return true;
}

bool ReadIniFile(const std::string& path, std::vector<TIniSection>& out, std::string& error) {
  std::string text;
  if (!ReadFileBounded(path, kMiB, text, error)) return false;
  if (!ParseIni(text, out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace veltora::sim
