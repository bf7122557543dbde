/*
 * Warns when the connection string would reach the database over TCP without sslmode=verify-full.
 * It parses the string with libpq and falls back to PGHOSTADDR, PGHOST and PGSSLMODE for keys the
 * string leaves empty.
 */
#include "line/line_tls.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <string_view>

namespace veltora::line {
namespace {

// Returns the option's value when it is set and non-empty, otherwise the environment variable,
// otherwise an empty string.
std::string Value(const PQconninfoOption* options, std::string_view key, const char* variable) {
  for (const PQconninfoOption* o = options; o && o->keyword; ++o)
    if (key == o->keyword && o->val && *o->val) return o->val;
  const char* env = std::getenv(variable);
  return env ? env : "";
}

// A host list entry that names a socket folder ("/run/postgresql",
// "@abstract") or is empty (the default socket) is no TCP.
bool AnyTcpHost(const std::string& hosts) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = hosts.find(',', start);
    // On the last entry, comma is npos and substr takes the rest. For example, with
    // "/run/postgresql,db1" the first entry is a socket folder and "db1" returns true.
    const std::string host = hosts.substr(start, comma - start);
    if (!host.empty() && host[0] != '/' && host[0] != '@') return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

}  // namespace

std::string TlsWarning(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (error) PQfreemem(error);
  // A string libpq cannot parse yields no warning here.
  if (!options) return "";
  const bool tcp = !Value(options, "hostaddr", "PGHOSTADDR").empty() || AnyTcpHost(Value(options, "host", "PGHOST"));
  const std::string mode = Value(options, "sslmode", "PGSSLMODE");
  PQconninfoFree(options);
  // With only socket hosts, or with verify-full, the warning is empty; an unset mode is shown as
  // "prefer".
  if (!tcp || mode == "verify-full") return "";
  return "the line database is reached over TCP without sslmode=verify-full (sslmode=" +
         (mode.empty() ? std::string("prefer") : mode) +
         "): anyone on the network path can read and change the numbers it hands out; set sslmode=verify-full "
         "and sslrootcert in Line_Database";
}

}  // namespace veltora::line
