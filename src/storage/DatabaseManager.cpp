#include "storage/DatabaseManager.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/DateTime.h>
#include <Poco/Exception.h>

#include <fstream>
#include <regex>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"

namespace velk {

namespace {

constexpr int kConnectionTimeoutSeconds = 60;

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

}  // namespace

DatabaseManager::DatabaseManager(std::string tag, std::string createStatement, int maxReuse)
    : tag_(std::move(tag)), create_statement_(std::move(createStatement)), max_reuse_(maxReuse) {
  Poco::Data::SQLite::Connector::registerConnector();
}

// Stores are singletons and never destroyed; the connector stays registered for the others.
DatabaseManager::~DatabaseManager() { CloseConnection(); }

bool DatabaseManager::FileExists(const std::string& path) {
  if (path.empty()) return false;
  std::ifstream in(path);
  return in.good();
}

void DatabaseManager::CloseConnection() {
  Poco::Mutex::ScopedLock lock(mutex_);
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

void DatabaseManager::RollbackQuietly() {
  Poco::Mutex::ScopedLock lock(mutex_);
  try {
    if (session_ && session_->isTransaction()) session_->rollback();
  } catch (const Poco::Exception&) {
  }
}

bool DatabaseManager::OpenDataBaseFile(const std::string& path, const std::string& failureText) {
  if (!FileUtil::GetInstance()->IsDbWriteEnable()) {
    VELK_LOG_V(tag_, RootPath::Strip(path) + " write disable");
    return false;
  }
  Poco::Mutex::ScopedLock lock(mutex_);
  try {
    if (session_) {
      if (session_path_ == path && (max_reuse_ < 0 || reuse_count_ <= max_reuse_)) {
        ++reuse_count_;
        return true;
      }
      session_->close();
      session_.reset();
      session_path_.clear();
    }
    session_ = std::make_unique<Poco::Data::Session>("SQLite", path, kConnectionTimeoutSeconds);
    session_path_ = path;
    reuse_count_ = 0;
    *session_ << create_statement_, Poco::Data::Keywords::now;
    return true;
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelE, failureText, e.displayText());
    return false;
  }
}

void DatabaseManager::ReportError(int level, const std::string& text,
                                  const std::string& displayText) {
  SystemErrorManager::GetInstance()->DetectDBError();
  LoggerLog::Log(level, tag_, text + "[" + displayText + "]");
}

void DatabaseManager::DeleteExpiredDayFiles(const std::string& directory,
                                            const std::string& pattern, int days) {
  const Poco::DateTime now = TimeStamp::Now()->GetDateTime();
  Poco::DateTime limit(now.year(), now.month(), now.day());
  limit -= Poco::Timespan(days, 0, 0, 0, 0);
  const std::regex expression(pattern);
  for (const std::string& name : FileUtil::ListDirectory(directory)) {
    std::smatch match;
    if (!std::regex_search(name, match, expression)) {
      LoggerLog::E(tag_, "TermElapsedDBDelete format err. name[" + name + "]");
      SystemErrorManager::GetInstance()->DetectTimeConvError();
      continue;
    }
    Poco::DateTime day;
    if (ParseDay(match[1].str(), day) && day > limit) continue;
    const std::string path = directory + "/" + name;
    VELK_LOG_D(tag_, "Del DB [" + RootPath::Strip(path) + "]");
    FileUtil::DeleteFile(path, false);
  }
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
  for (const std::string& name : FileUtil::ListDirectory(directory)) {
    std::smatch match;
    if (!std::regex_search(name, match, expression)) continue;
    const int number = std::stoi(match[1].str());
    if (number >= threshold) continue;
    const std::string path = directory + "/" + name;
    VELK_LOG_D(tag_, "Del DB [" + RootPath::Strip(path) + "]");
    FileUtil::DeleteFile(path, false);
  }
}

}  // namespace velk
