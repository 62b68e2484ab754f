#pragma once

#include <Poco/Data/Session.h>
#include <Poco/Mutex.h>

#include <memory>
#include <string>

namespace velk {

// Base of every SQLite store: one recursive store lock, one connection that is reused for the
// same file, the database write switch, and the retention of dated file families. Each store
// names its files, gives its CREATE statement and adds its own operations.
class DatabaseManager {
 public:
  virtual ~DatabaseManager();
  DatabaseManager(const DatabaseManager&) = delete;
  DatabaseManager& operator=(const DatabaseManager&) = delete;

  // True when the file can be opened for reading (an absent file is never created by this).
  static bool FileExists(const std::string& path);

 protected:
  // `maxReuse` < 0: the open connection is reused for its file however often.
  DatabaseManager(std::string tag, std::string createStatement, int maxReuse);

  // Makes the connection refer to the file at `path`, opening (and creating) it when needed and
  // running the CREATE statement after each open. False while database writes are switched off
  // or when the file cannot be opened; `failureText` starts the E line of an open failure.
  bool OpenDataBaseFile(const std::string& path, const std::string& failureText);

  // The open connection; only valid after a successful OpenDataBaseFile under the store lock.
  Poco::Data::Session& session() { return *session_; }
  Poco::Mutex& mutex() { return mutex_; }
  const std::string& tag() const { return tag_; }
  const std::string& createStatement() const { return create_statement_; }
  // Drops the connection (after an error that may have left it unusable).
  void CloseConnection();
  // Rolls back an open transaction after a failed write; a failing rollback is not reported
  // again, the write's own error is.
  void RollbackQuietly();

  // Reports a database error once per run and logs "<text>[<displayText>]" at `level`.
  void ReportError(int level, const std::string& text, const std::string& displayText);

  // Deletes the files of a day family in `directory` whose day lies `days` or more days before
  // today (and files whose eight digits are no date). `pattern` is a regular expression whose
  // first group is the eight-digit day; names it does not match are logged as format errors.
  void DeleteExpiredDayFiles(const std::string& directory, const std::string& pattern, int days);
  // Deletes the files of a month family whose six-digit month is more than `months` - 1 months
  // before the current one. Names the pattern does not match are left alone.
  void DeleteExpiredMonthFiles(const std::string& directory, const std::string& pattern,
                               int months);

 private:
  std::string tag_;
  std::string create_statement_;
  int max_reuse_;
  // Recursive: an operation that opens its file takes it again inside the open.
  Poco::Mutex mutex_;
  std::unique_ptr<Poco::Data::Session> session_;
  std::string session_path_;
  int reuse_count_ = 0;
};

}  // namespace velk
