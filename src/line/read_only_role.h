// Whether a connection string reaches the line as a role that can only
// read it: what `veltora line serve` asks before it answers anyone.
#pragma once

#include <string>

namespace veltora::line {

// Empty when the role, and every role it may SET ROLE to (NOINHERIT
// memberships too), holds no right on any of the line's tables but SELECT
// (table or column rights alike), is no superuser and owns none of them,
// and the sessions are read-only. Else why not, naming the role, the role
// that holds the right, the table and the right. Connects with the line's
// bounded connect: a string libpq cannot parse is quoted in no part.
std::string ReadOnlyRefusal(const std::string& conninfo);

}  // namespace veltora::line
