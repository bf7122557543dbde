// A throw-away PostgreSQL cluster for one test program: scripts/pg-scratch
// starts it in a folder of its own under /tmp, listening on a unix socket in
// that folder only (no TCP port, so parallel tests never clash), and removes
// it at the end. Without the PostgreSQL server binaries the start fails with
// the script's message: these tests are not skipped.
#pragma once

#include <libpq-fe.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

namespace veltora::testing {

class TPgCluster {
 public:
  // Starts the cluster; false with the reason in *error.
  bool Start(std::string* error) {
    char tmpl[] = "/tmp/vpgt.XXXXXX";
    if (!::mkdtemp(tmpl)) {
      *error = "mkdtemp failed";
      return false;
    }
    FDir = tmpl;
    std::string out;
    const int status = Run("start " + FDir, &out);
    if (status != 0) {
      *error = "scripts/pg-scratch start failed (status " + std::to_string(status) + "): " + out;
      return false;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    FConnInfo = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
    return true;
  }
  void Stop() {
    if (!FDir.empty()) Run("stop " + FDir, nullptr);
    FDir.clear();
  }
  // Stops the server (the data stays) / starts it again.
  bool Down() { return Run("down " + FDir, nullptr) == 0; }
  bool Up() { return Run("up " + FDir, nullptr) == 0; }

  const std::string& ConnInfo() const { return FConnInfo; }
  const std::string& Dir() const { return FDir; }

  // Runs SQL (several statements) as the test's own admin; the server's
  // error text, or "" when it went well.
  std::string Sql(const std::string& sql) const {
    PGconn* c = PQconnectdb(FConnInfo.c_str());
    std::string error;
    if (PQstatus(c) != CONNECTION_OK) {
      error = PQerrorMessage(c);
    } else {
      PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
      PGresult* r = PQexec(c, sql.c_str());
      if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
        error = PQresultErrorMessage(r);
      PQclear(r);
    }
    PQfinish(c);
    return error;
  }
  // The first column of the first row of a query, or "" on an error.
  std::string Value(const std::string& sql) const {
    PGconn* c = PQconnectdb(FConnInfo.c_str());
    std::string value;
    if (PQstatus(c) == CONNECTION_OK) {
      PGresult* r = PQexec(c, sql.c_str());
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
      PQclear(r);
    }
    PQfinish(c);
    return value;
  }

 private:
  static int Run(const std::string& args, std::string* out) {
    const std::string cmd = std::string(VELTORA_SOURCE_DIR) + "/scripts/pg-scratch " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[512];
    std::string text;
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    const int status = ::pclose(p);
    if (out) *out = text;
    return status;
  }

  std::string FDir;
  std::string FConnInfo;
};

}  // namespace veltora::testing
