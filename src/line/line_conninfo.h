// The connection string shown without its secrets. libpq itself parses it
// and the options it found are printed one by one, so what is shown can
// never disagree with what libpq would send: a password libpq reads is a
// password here too, however the string spells it (quoted with blanks, in
// a URI, percent-encoded).
#pragma once

#include <libpq-fe.h>

#include <string>

namespace veltora::line {

// The mask a secret's value is shown as.
inline constexpr const char* kConnInfoMask = "*****";
// Shown instead of a string libpq cannot parse: no part of it.
inline constexpr const char* kConnInfoUnparsable = "(a connection string libpq cannot parse; not shown)";

// The options libpq parsed (PQconninfoParse), as key=value text that libpq
// reads back: secrets (password, sslpassword) as kConnInfoMask, and last,
// so nothing else is shown after them; a dbname that is itself a
// connection string masked the same way; control bytes as '?'.
std::string MaskedConnInfoOptions(const PQconninfoOption* options);

}  // namespace veltora::line
