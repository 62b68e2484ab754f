#pragma once

#include <string>
#include <vector>

namespace velk::test {

// Reads database files behind the stores' back, as the sqlite3 shell would: for checks of what a
// store really wrote. Every function opens the file read-only and closes it again.
class SqliteProbe {
 public:
  // The first column of every row of the query, as text ("" for NULL); empty when the file or
  // the query fails.
  static std::vector<std::string> Column(const std::string& path, const std::string& sql);
  // The first column of the first row as an integer; -1 when there is none.
  static long long Int(const std::string& path, const std::string& sql);
  // The text of "PRAGMA integrity_check" ("ok" for a sound file), or the open error.
  static std::string IntegrityCheck(const std::string& path);
  // Runs statements on the file, creating it when missing (for seeding files); true on success.
  static bool Exec(const std::string& path, const std::string& sql);
  // The CREATE text of a table, "" when the table is missing.
  static std::string Schema(const std::string& path, const std::string& table);
};

}  // namespace velk::test
