// The few SQLite helpers the record store's files share: a prepared
// statement that binds by position, a transaction that rolls back unless
// committed, and error text naming the file. Private to records/.
#pragma once

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace veltora::sqlite_store {

// One prepared statement; binds by position from 1.
class TStmt {
 public:
  TStmt(sqlite3* db, const char* sql) { FRc = sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr); }
  ~TStmt() { sqlite3_finalize(FStmt); }
  TStmt(const TStmt&) = delete;
  TStmt& operator=(const TStmt&) = delete;

  bool Ok() const { return FRc == SQLITE_OK; }
  TStmt& Bind(int i, const std::string& s) {
    Keep(sqlite3_bind_text(FStmt, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT));
    return *this;
  }
  TStmt& Bind(int i, std::int64_t v) {
    Keep(sqlite3_bind_int64(FStmt, i, v));
    return *this;
  }
  TStmt& Bind(int i, double v) {
    Keep(sqlite3_bind_double(FStmt, i, v));
    return *this;
  }
  // A measurement is finite or none: an infinity never goes into the file
  // (SQLite itself would store NaN as NULL).
  TStmt& Bind(int i, const std::optional<double>& v) {
    Keep(v && std::isfinite(*v) ? sqlite3_bind_double(FStmt, i, *v) : sqlite3_bind_null(FStmt, i));
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE, or an error code (also a failed bind or prepare).
  int Step() {
    if (FRc != SQLITE_OK) return FRc;
    return sqlite3_step(FStmt);
  }
  bool Run() { return Step() == SQLITE_DONE; }
  void Reset() {
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
  }
  std::int64_t Int(int col) const { return sqlite3_column_int64(FStmt, col); }
  double Real(int col) const { return sqlite3_column_double(FStmt, col); }
  bool Null(int col) const { return sqlite3_column_type(FStmt, col) == SQLITE_NULL; }
  std::string Text(int col) const {
    const auto* p = sqlite3_column_text(FStmt, col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(FStmt, col)))
             : std::string();
  }

 private:
  void Keep(int rc) {
    if (FRc == SQLITE_OK && rc != SQLITE_OK) FRc = rc;
  }
  sqlite3_stmt* FStmt = nullptr;
  int FRc;
};

inline bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

inline std::string Reason(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

inline void SetError(std::string* error, const std::string& path, const std::string& what) {
  if (error) *error = path + ": " + what;
}

// Rolls back on scope exit unless committed.
class TTransaction {
 public:
  explicit TTransaction(sqlite3* db) : FDb(db) { FOpen = Exec(db, "BEGIN IMMEDIATE"); }
  ~TTransaction() {
    if (FOpen) Exec(FDb, "ROLLBACK");
  }
  bool Began() const { return FOpen; }
  bool Commit() {
    if (!Exec(FDb, "COMMIT")) return false;
    FOpen = false;
    return true;
  }

 private:
  sqlite3* FDb;
  bool FOpen;
};

}  // namespace veltora::sqlite_store
