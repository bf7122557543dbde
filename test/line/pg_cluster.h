// A throw-away PostgreSQL cluster for one test program: scripts/pg-scratch
// starts it in a folder of its own under /tmp, listening on a unix socket in
// that folder only (no TCP port, so parallel tests never clash), and removes
// it at the end. Without the PostgreSQL server binaries the start fails with
// the script's message: these tests are not skipped.
#pragma once

#include <libpq-fe.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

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

  // A login role the test's user may connect as (peer authentication maps
  // it, as it maps "veltora"), with no rights of its own yet; its
  // connection string, or "" when it could not be made.
  std::string AddRole(const std::string& role) const {
    // Made once per cluster: a repeated test finds it.
    if (Value("SELECT count(*) FROM pg_roles WHERE rolname = '" + role + "'") != "1" &&
        !Sql("CREATE ROLE " + role + " LOGIN").empty())
      return "";
    const passwd* me = ::getpwuid(::geteuid());
    if (!me) return "";
    std::ofstream(FDir + "/data/pg_ident.conf", std::ios::app) << "scratch " << me->pw_name << " " << role << "\n";
    if (Value("SELECT pg_reload_conf()") != "t") return "";
    const std::string conninfo = "host=" + FDir + " user=" + role + " dbname=veltora";
    // The server reads the map again in its own time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Value("SELECT 1", conninfo) != "1") {
      if (std::chrono::steady_clock::now() > until) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return conninfo;
  }

  // Runs SQL (several statements) as the test's own admin, or as the role
  // of `conninfo`; the server's error text, or "" when it went well.
  std::string Sql(const std::string& sql, const std::string& conninfo = "") const {
    PGconn* c = PQconnectdb((conninfo.empty() ? FConnInfo : conninfo).c_str());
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
  std::string Value(const std::string& sql, const std::string& conninfo = "") const {
    PGconn* c = PQconnectdb((conninfo.empty() ? FConnInfo : conninfo).c_str());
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
