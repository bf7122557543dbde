// A shell command's output and status, for the benchmarks that start
// throw-away clusters (scripts/pg-scratch).
#pragma once

#include <cstdio>
#include <string>

namespace veltora::bench {

inline std::string Shell(const std::string& cmd, int* status) {
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  *status = ::pclose(p);
  return out;
}

}  // namespace veltora::bench
