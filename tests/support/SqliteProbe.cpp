/*
 * Runs SQL on a database file through a short-lived connection that each call opens and closes
 * itself, so no state is shared between calls. Column does the reading, and Int, Schema and
 * IntegrityCheck shape its rows into a single answer. Exec opens the file on its own because it
 * may create it, whereas the readers fail on a missing file.
 */
#include "support/SqliteProbe.h"

#include <sqlite3.h>

namespace velk::test {

namespace {

// Opens read-write when the file needs its hot journal rolled back, as any later reader would.
sqlite3* Open(const std::string& path, std::string* error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the close. A failed open can still
    // leave a handle to release, and closing null does nothing.
    if (error != nullptr) *error = db != nullptr ? sqlite3_errmsg(db) : "open failed";
    sqlite3_close(db);
    return nullptr;
  }
  // Waits up to 5 s for a lock held by another connection instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  return db;
}

}  // namespace

std::vector<std::string> SqliteProbe::Column(const std::string& path, const std::string& sql) {
  std::vector<std::string> values;
  std::string error;
  sqlite3* db = Open(path, &error);
  if (db == nullptr) return values;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      // The text is copied here because SQLite's pointer ends with the next step or finalize.
      values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
  }
  // Must come before the close, which SQLite refuses while a statement is still open.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return values;
}

long long SqliteProbe::Int(const std::string& path, const std::string& sql) {
  const std::vector<std::string> values = Column(path, sql);
  // An open error, a failed query and an empty result all end up here.
  if (values.empty()) return -1;
  return std::stoll(values.front());
}

std::string SqliteProbe::IntegrityCheck(const std::string& path) {
  std::string error;
  // This first open serves only to get the error text, which Column does not pass on.
  sqlite3* db = Open(path, &error);
  if (db == nullptr) return error;
  sqlite3_close(db);
  const std::vector<std::string> values = Column(path, "PRAGMA integrity_check");
  std::string result;
  for (const std::string& value : values) result += (result.empty() ? "" : "\n") + value;
  return values.empty() ? "no result" : result;
}

bool SqliteProbe::Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  // Stops at the first statement that fails; earlier ones stay in effect unless the SQL wraps them
  // in a transaction.
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

std::string SqliteProbe::Schema(const std::string& path, const std::string& table) {
  const std::vector<std::string> values =
      Column(path, "SELECT sql FROM sqlite_master WHERE type='table' AND name='" + table + "'");
  return values.empty() ? std::string() : values.front();
}

}  // namespace velk::test
