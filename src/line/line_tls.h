// Whether the line's connection string leaves the link open to a man in
// the middle: TCP without sslmode=verify-full lets anyone on the path read
// and change every number the line hands out.
#pragma once

#include <string>

namespace veltora::line {

// A warning for the operator when the connection (the string, then
// PGHOST/PGHOSTADDR/PGSSLMODE as libpq would take them) reaches a server
// over TCP without sslmode=verify-full; empty for a unix socket, for
// verify-full, and for a string libpq cannot parse (the connect says that).
std::string TlsWarning(const std::string& conninfo);

}  // namespace veltora::line
