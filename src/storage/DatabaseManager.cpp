#include "storage/DatabaseManager.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"

namespace velk {

namespace {

constexpr int kConnectionTimeoutSeconds = 60;

// How far short of its interval a summary window may be and still be flushed: far above a
// timer's jitter and the fraction of a second a summary time keeps, far below a minute.
constexpr int64_t kFlushJitterMs = 5000;

// Page cache of one connection in KiB (16 pages). The stores append rows and read back recent
// days; the default of 2 MB per connection grew with every summary written until it held most of
// the file.
constexpr int kPageCacheKiB = 64;

// Page slots SQLite takes from one block set aside at start instead of from the heap: every
// connection's page cache together, with room to spare. Connections are opened and closed again
// all the time (a store reopens its file every twelve calls), and their pages, taken and given
// back between the polling threads' small blocks, scattered the heap. Pages past these slots
// still come from the heap.
constexpr int kPageSlots = 64;
constexpr int kPageSize = 4096;

// SQLite's process-wide memory settings; they must be made before the library initialises, so
// the first store does it before any connection exists. Pages come from the block above, and
// lookaside buffers are small.
void ConfigureSqliteMemory() {
  static std::once_flag once;
  std::call_once(once, [] {
    int header = 0;
    sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header);
    const int slot = (kPageSize + header + 7) / 8 * 8;
    // Never freed: SQLite may use it until the process ends. SQLite links its list of free slots
    // through every slot here, so the whole block (about 270 KB) is resident from the start.
    auto* pages = new uint64_t[static_cast<std::size_t>(slot) / 8 * kPageSlots];
    if (sqlite3_config(SQLITE_CONFIG_PAGECACHE, pages, slot, kPageSlots) != SQLITE_OK) {
      delete[] pages;
    }
    sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 128, 16);
  });
}

// Year, month and day of eight digits "yyyymmdd"; false when they name no calendar day.
bool ParseDay(const std::string& digits, Poco::DateTime& day) {
  if (digits.size() != 8) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  const int year = std::stoi(digits.substr(0, 4));
  const int month = std::stoi(digits.substr(4, 2));
  const int dayOfMonth = std::stoi(digits.substr(6, 2));
  if (year < 1 || !Poco::DateTime::isValid(year, month, dayOfMonth)) return false;
  day = Poco::DateTime(year, month, dayOfMonth);
  return true;
}

// The files SQLite keeps beside a database while it works on it: its rollback journal, its
// write-ahead log and that log's shared-memory index.
const char* const kSideFileSuffixes[] = {"-journal", "-wal", "-shm"};

// The name of the database whose side file `name` is; empty when it is none.
std::string SideFileBase(const std::string& name) {
  for (const char* suffix : kSideFileSuffixes) {
    const std::size_t length = std::strlen(suffix);
    if (name.size() > length && name.compare(name.size() - length, length, suffix) == 0) {
      return name.substr(0, name.size() - length);
    }
  }
  return std::string();
}

}  // namespace

DatabaseManager::DatabaseManager(std::string tag, std::string createStatement, int maxReuse,
                                 bool obeyWriteSwitch)
    : tag_(std::move(tag)),
      create_statement_(std::move(createStatement)),
      max_reuse_(maxReuse),
      obey_write_switch_(obeyWriteSwitch) {
  ConfigureSqliteMemory();
  Poco::Data::SQLite::Connector::registerConnector();
}

// Stores are singletons and never destroyed; the connector stays registered for the others.
DatabaseManager::~DatabaseManager() { CloseConnection(); }

DatabaseManager::StoreLock::StoreLock(DatabaseManager& store) : store_(store) {
  store_.mutex_.lock();
  owns_ = true;
  ++store_.lock_depth_;
}

DatabaseManager::StoreLock::StoreLock(DatabaseManager& store, long timeoutMs) : store_(store) {
  owns_ = store_.mutex_.tryLock(timeoutMs);
  if (owns_) ++store_.lock_depth_;
}

DatabaseManager::StoreLock::~StoreLock() {
  if (!owns_) return;
  bool raise = false;
  if (--store_.lock_depth_ == 0 && store_.db_error_pending_) {
    store_.db_error_pending_ = false;
    raise = true;
  }
  store_.mutex_.unlock();
  if (raise) SystemErrorManager::GetInstance()->DetectDBError();
}

bool DatabaseManager::FileExists(const std::string& path) {
  if (path.empty()) return false;
  std::ifstream in(path);
  return in.good();
}

std::string DatabaseManager::OpenFilePath() {
  StoreLock lock(*this);
  return session_path_;
}

long DatabaseManager::OpenCount() {
  StoreLock lock(*this);
  return open_count_;
}

void DatabaseManager::CloseConnection() {
  StoreLock lock(*this);
  if (session_) {
    try {
      session_->close();
    } catch (const Poco::Exception& e) {
      LoggerLog::W(tag_, "close DB err. [" + e.displayText() + "]");
    }
  }
  session_.reset();
  session_path_.clear();
  reuse_count_ = 0;
}

void DatabaseManager::ForceReopen() {
  StoreLock lock(*this);
  if (max_reuse_ >= 0) {
    reuse_count_ = max_reuse_ + 1;
  } else {
    CloseConnection();
  }
}

void DatabaseManager::RollbackQuietly() {
  StoreLock lock(*this);
  try {
    if (session_ && session_->isTransaction()) session_->rollback();
  } catch (const Poco::Exception&) {
  }
}

bool DatabaseManager::OpenDataBaseFile(const std::string& path, const std::string& failureText,
                                       int failureLevel) {
  return OpenDataBaseFileResult(path, failureText, failureLevel) == OpenResult::kOpened;
}

DatabaseManager::OpenResult DatabaseManager::OpenDataBaseFileResult(const std::string& path,
                                                                    const std::string& failureText,
                                                                    int failureLevel) {
  if (obey_write_switch_ && !FileUtil::GetInstance()->IsDbWriteEnable()) {
    VELK_LOG_V(tag_, RootPath::Strip(path) + " write disable");
    return OpenResult::kWriteDisabled;
  }
  StoreLock lock(*this);
  try {
    if (session_) {
      if (session_path_ == path && (max_reuse_ < 0 || reuse_count_ <= max_reuse_)) {
        ++reuse_count_;
        return OpenResult::kOpened;
      }
      CloseConnection();
    }
    auto session = std::make_unique<Poco::Data::Session>("SQLite", path, kConnectionTimeoutSeconds);
    ++open_count_;
    *session << "PRAGMA cache_size=-" + std::to_string(kPageCacheKiB), Poco::Data::Keywords::now;
    // A connection whose CREATE failed is not kept: the next call opens the file again and
    // runs the CREATE once more instead of writing into a file without its table.
    // Stores of another program's files create nothing.
    if (!create_statement_.empty()) *session << create_statement_, Poco::Data::Keywords::now;
    session_ = std::move(session);
    session_path_ = path;
    reuse_count_ = 0;
    return OpenResult::kOpened;
  } catch (const Poco::Exception& e) {
    ReportError(failureLevel, failureText, e.displayText());
    return OpenResult::kFailed;
  }
}

bool DatabaseManager::OpenForeignFile(const std::string& path, const std::string& failureText) {
  if (obey_write_switch_ && !FileUtil::GetInstance()->IsDbWriteEnable()) {
    VELK_LOG_V(tag_, RootPath::Strip(path) + " write disable");
    return false;
  }
  StoreLock lock(*this);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    LoggerLog::E(tag_, failureText + "file not exist. [" + RootPath::Strip(path) + "]");
    CloseConnection();
    return false;
  }
  if (session_ && (foreign_inode_ != static_cast<unsigned long>(info.st_ino) ||
                   foreign_device_ != static_cast<unsigned long>(info.st_dev))) {
    VELK_LOG_V(tag_, RootPath::Strip(path) + " replaced, opened anew");
    CloseConnection();
  }
  if (!OpenDataBaseFile(path, failureText)) return false;
  foreign_inode_ = static_cast<unsigned long>(info.st_ino);
  foreign_device_ = static_cast<unsigned long>(info.st_dev);
  return true;
}

DatabaseManager::WriteResult DatabaseManager::WriteRowsInTransaction(
    std::size_t count, const std::function<RowWrite(Poco::Data::Session&, std::size_t)>& writeRow,
    const std::string& noRowText, int errorLevel, const std::string& errorText) {
  StoreLock lock(*this);
  try {
    session_->begin();
    for (std::size_t i = 0; i < count; ++i) {
      if (writeRow(*session_, i) == RowWrite::kNoRow) {
        session_->rollback();
        LoggerLog::E(tag_, noRowText);
        return WriteResult::kNoRow;
      }
    }
    session_->commit();
    return WriteResult::kCommitted;
  } catch (const Poco::Exception& e) {
    RollbackQuietly();
    // The file may be damaged or replaced under the connection: the next call opens it anew.
    CloseConnection();
    ReportError(errorLevel, errorText, e.displayText());
    return WriteResult::kFailed;
  }
}

void DatabaseManager::ReportError(int level, const std::string& text,
                                  const std::string& displayText) {
  LoggerLog::Log(level, tag_, text + "[" + displayText + "]");
  ReportDbError();
}

void DatabaseManager::ReportDbError() {
  bool now = false;
  {
    Poco::Mutex::ScopedLock lock(mutex_);
    if (lock_depth_ > 0) {
      db_error_pending_ = true;
    } else {
      now = true;
    }
  }
  if (now) SystemErrorManager::GetInstance()->DetectDBError();
}

void DatabaseManager::DeleteDatabaseFile(const std::string& path) {
  VELK_LOG_D(tag_, "Del DB [" + RootPath::Strip(path) + "]");
  FileUtil::DeleteFile(path, false);
  // A journal or log left by a crash would otherwise be taken for that of a new file of the
  // same name.
  for (const char* suffix : kSideFileSuffixes) {
    const std::string side = path + suffix;
    if (FileUtil::Exists(side)) FileUtil::DeleteFile(side, false);
  }
}

void DatabaseManager::DeleteExpiredDayFiles(const std::string& directory,
                                            const std::string& pattern, int days) {
  const Poco::DateTime now = TimeStamp::Now()->GetDateTime();
  Poco::DateTime limit(now.year(), now.month(), now.day());
  limit -= Poco::Timespan(days, 0, 0, 0, 0);
  const std::regex expression(pattern);
  bool formatError = false;
  {
    StoreLock lock(*this);
    for (const std::string& name : FileUtil::ListDirectory(directory)) {
      const std::string path = directory + "/" + name;
      // A journal deleted together with its file is gone by the time its name comes up.
      if (!FileUtil::Exists(path)) continue;
      std::smatch match;
      // SQLite's side file of a day file is left to SQLite while its database is there; one
      // that outlived its database goes once its day has expired.
      const std::string base = SideFileBase(name);
      if (!base.empty() && std::regex_search(base, match, expression)) {
        if (FileUtil::Exists(directory + "/" + base)) continue;
      } else if (!std::regex_search(name, match, expression)) {
        LoggerLog::E(tag_, "TermElapsedDBDelete format err. name[" + name + "]");
        formatError = true;
        continue;
      }
      Poco::DateTime day;
      if (ParseDay(match[1].str(), day) && day > limit) continue;
      DeleteDatabaseFile(path);
    }
  }
  if (formatError) SystemErrorManager::GetInstance()->DetectTimeConvError();
}

void DatabaseManager::DeleteExpiredMonthFiles(const std::string& directory,
                                              const std::string& pattern, int months) {
  const Poco::DateTime now = TimeStamp::Now()->GetDateTime();
  int year = now.year();
  int month = now.month() - (months - 1);
  while (month < 1) {
    month += 12;
    --year;
  }
  const int threshold = year * 100 + month;
  const std::regex expression(pattern);
  StoreLock lock(*this);
  for (const std::string& name : FileUtil::ListDirectory(directory)) {
    if (!FileUtil::Exists(directory + "/" + name)) continue;
    std::smatch match;
    if (!std::regex_search(name, match, expression)) continue;
    const int number = std::stoi(match[1].str());
    if (number >= threshold) continue;
    DeleteDatabaseFile(directory + "/" + name);
  }
}

bool DatabaseManager::FlushIntervalPassed(const TimeStamp& windowStart, int intervalMinutes) {
  return windowStart.IsElapsed(static_cast<int64_t>(intervalMinutes) * 60000 - kFlushJitterMs);
}

}  // namespace velk
