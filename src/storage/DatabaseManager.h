#pragma once

#include <Poco/Data/Session.h>
#include <Poco/Mutex.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/LoggerLog.h"

namespace velk {

class TimeStamp;

// Base of every SQLite store: one recursive store lock, one connection that is reused for the
// same file, the database write switch, one multi-row transaction helper, and the retention of
// dated file families. Each store names its files, gives its CREATE statement and adds its own
// operations.
class DatabaseManager {
 public:
  virtual ~DatabaseManager();
  DatabaseManager(const DatabaseManager&) = delete;
  DatabaseManager& operator=(const DatabaseManager&) = delete;

  // True when the file can be opened for reading (an absent file is never created by this).
  static bool FileExists(const std::string& path);

  // The file the connection refers to, empty when none is open.
  std::string OpenFilePath();
  // How many times a connection was opened (tests and diagnostics).
  long OpenCount();

  // Holds a store's lock. A database error reported while the lock is held is raised to the
  // system-error manager only once the outermost holder has let go, so the report (which may
  // write the status log) never enters a store in the middle of its statement sequence.
  class StoreLock {
   public:
    // Waits for the lock.
    explicit StoreLock(DatabaseManager& store);
    // Waits at most `timeoutMs`; owns() tells whether the lock was obtained.
    StoreLock(DatabaseManager& store, long timeoutMs);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    bool owns() const { return owns_; }

   private:
    DatabaseManager& store_;
    bool owns_ = false;
  };

 protected:
  enum class OpenResult { kOpened, kWriteDisabled, kFailed };
  // What the row writer of WriteRowsInTransaction did with one row.
  enum class RowWrite { kWritten, kSkipped, kNoRow };
  enum class WriteResult { kCommitted, kNoRow, kFailed };

  // `maxReuse` < 0: the open connection is reused for its file however often. A store built
  // with `obeyWriteSwitch` false opens its files while database writes are switched off.
  DatabaseManager(std::string tag, std::string createStatement, int maxReuse,
                  bool obeyWriteSwitch = true);

  // Makes the connection refer to the file at `path`, opening (and creating) it when needed and
  // running the CREATE statement after each open. False while database writes are switched off
  // or when the file cannot be opened; `failureText` starts the line (at `failureLevel`) of an
  // open failure.
  bool OpenDataBaseFile(const std::string& path, const std::string& failureText,
                        int failureLevel = kLogLevelE);
  // The same, telling the switched-off case apart from a failure.
  OpenResult OpenDataBaseFileResult(const std::string& path, const std::string& failureText,
                                    int failureLevel = kLogLevelE);

  // Opens a file that another program owns and creates: a missing file is not created (E line
  // `failureText` + "file not exist. [" + path + "]"), and a file replaced since the last open
  // (another inode) is opened anew. No CREATE runs when the store has none.
  bool OpenForeignFile(const std::string& path, const std::string& failureText);

  // Runs `writeRow` for the rows 0 .. count-1 inside one transaction on the open connection
  // (call it under the store lock after a successful open) and commits. A row that affects
  // nothing rolls the transaction back, logs `noRowText` at level E and stops. A Poco exception
  // rolls back, drops the connection, reports a database error and logs `errorText` + "[" +
  // display text + "]" at `errorLevel`.
  WriteResult WriteRowsInTransaction(
      std::size_t count, const std::function<RowWrite(Poco::Data::Session&, std::size_t)>& writeRow,
      const std::string& noRowText, int errorLevel, const std::string& errorText);

  // The open connection; only valid after a successful OpenDataBaseFile under the store lock.
  Poco::Data::Session& session() { return *session_; }
  const std::string& tag() const { return tag_; }
  const std::string& createStatement() const { return create_statement_; }
  // Makes the next open of the same file open a new connection (its file may have been removed
  // under the open one).
  void ForceReopen();
  // Drops the connection (after an error that may have left it unusable).
  void CloseConnection();
  // Rolls back an open transaction after a failed write; a failing rollback is not reported
  // again, the write's own error is.
  void RollbackQuietly();

  // Reports a database error once per run (after the store lock is released) and logs
  // "<text>[<displayText>]" at `level`.
  void ReportError(int level, const std::string& text, const std::string& displayText);
  // Reports a database error once per run (after the store lock is released), logging nothing.
  void ReportDbError();

  // Deletes the files of a day family in `directory` whose day lies `days` or more days before
  // today (and files whose eight digits are no date). `pattern` is a regular expression whose
  // first group is the eight-digit day; names it does not match are logged as format errors.
  void DeleteExpiredDayFiles(const std::string& directory, const std::string& pattern, int days);
  // Deletes the files of a month family whose six-digit month is more than `months` - 1 months
  // before the current one. Names the pattern does not match are left alone.
  void DeleteExpiredMonthFiles(const std::string& directory, const std::string& pattern,
                               int months);

  // True when a summary store's cache, whose window started at `windowStart`, is due for its
  // flush: `intervalMinutes` have passed by the wall clock. The window start is the summary time
  // of the last flush, which keeps its firing's fraction of a second, and a summary timer fires
  // a few milliseconds early or late; a window short of the interval by less than a few seconds
  // counts as passed, so such jitter never puts a due flush off by a whole interval.
  static bool FlushIntervalPassed(const TimeStamp& windowStart, int intervalMinutes);

  // Deletes a database file (logged at level D "Del DB [" + path + "]") and the side files
  // SQLite or a crash may have left beside it.
  void DeleteDatabaseFile(const std::string& path);

 private:
  std::string tag_;
  std::string create_statement_;
  int max_reuse_;
  bool obey_write_switch_;
  // Recursive: an operation that opens its file takes it again inside the open.
  Poco::Mutex mutex_;
  std::unique_ptr<Poco::Data::Session> session_;
  std::string session_path_;
  int reuse_count_ = 0;
  long open_count_ = 0;
  // Guarded by mutex_: how deep the current holder has taken the lock, and whether a database
  // error waits to be raised when it lets go.
  // The file of a foreign open, to notice its replacement.
  unsigned long foreign_inode_ = 0;
  unsigned long foreign_device_ = 0;
  int lock_depth_ = 0;
  bool db_error_pending_ = false;
};

}  // namespace velk
