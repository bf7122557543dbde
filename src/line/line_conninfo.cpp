// Connection-string helpers shared by the libpq build and the stand-in.
#include <cctype>
#include <string>

#include "line/line_database.h"

namespace veltora::line {

const char* KindName(TKind kind) { return kind == TKind::Mac ? "mac" : "serial"; }

namespace {

constexpr const char* kMask = "*****";

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// postgresql://user:secret@host/db?password=secret&x=y
std::string MaskUri(const std::string& uri) {
  std::string out = uri;
  const std::size_t scheme = out.find("://");
  const std::size_t authorityStart = scheme + 3;
  const std::size_t authorityEnd = out.find_first_of("/?", authorityStart);
  const std::size_t at = out.rfind('@', authorityEnd == std::string::npos ? out.size() : authorityEnd);
  if (at != std::string::npos && at >= authorityStart) {
    const std::size_t colon = out.find(':', authorityStart);
    if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, kMask);
  }
  const std::size_t query = out.find('?');
  if (query == std::string::npos) return out;
  std::size_t pos = query + 1;
  while (pos < out.size()) {
    std::size_t end = out.find('&', pos);
    if (end == std::string::npos) end = out.size();
    if (StartsWith(out.substr(pos, end - pos), "password=")) {
      out.replace(pos + 9, end - pos - 9, kMask);
      end = pos + 9 + std::string(kMask).size();
    }
    pos = end + 1;
  }
  return out;
}

// host=a password='it''s' dbname=b (values plain or single-quoted with
// backslash escapes, as libpq reads them).
std::string MaskKeyValues(const std::string& s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (std::isspace(static_cast<unsigned char>(s[i]))) {
      out += s[i++];
      continue;
    }
    std::size_t keyStart = i;
    while (i < s.size() && s[i] != '=' && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::string key = s.substr(keyStart, i - keyStart);
    out += key;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) out += s[i++];
    if (i >= s.size() || s[i] != '=') continue;
    out += s[i++];
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) out += s[i++];
    std::size_t valueStart = i;
    if (i < s.size() && s[i] == '\'') {
      ++i;
      while (i < s.size() && s[i] != '\'') i += (s[i] == '\\' && i + 1 < s.size()) ? 2 : 1;
      // Never closed: the rest may hold a password libpq would never have
      // read as one. Shown as nothing but the mask.
      if (i >= s.size()) return out + kMask;
      ++i;
    } else {
      while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])))
        i += (s[i] == '\\' && i + 1 < s.size()) ? 2 : 1;
    }
    out += key == "password" ? std::string(kMask) : s.substr(valueStart, i - valueStart);
  }
  return out;
}

}  // namespace

std::string MaskedConnInfo(const std::string& conninfo) {
  if (StartsWith(conninfo, "postgresql://") || StartsWith(conninfo, "postgres://")) return MaskUri(conninfo);
  return MaskKeyValues(conninfo);
}

}  // namespace veltora::line
