#include "storage/SummaryDatabase.h"

#include <string>
#include <vector>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {

VELK_SINGLETON_DEFINE(SummaryDatabase)

namespace {

const char kTag[] = "SummDB";
const std::string kTable = "measurement_log";
const std::string kMarkerName = "success";
constexpr std::size_t kDayFileNameLength = 27;           // measurement_log_YYYYMMDD.db
constexpr std::size_t kContinuationFileNameLength = 29;  // measurement_log_YYYYMMDD_N.db
constexpr std::size_t kContinuationDigitPosition = 25;
constexpr int kMaxContinuation = 9;

std::string CreateStatement() {
  return "CREATE TABLE IF NOT EXISTS " + kTable +
         " (commonId VARCHAR(38), time VARCHAR(19), physicalId VARCHAR(4), branchNo VARCHAR(2), "
         "valueId VARCHAR(32), value REAL, scale INTEGER, fs INTEGER, deviceId INTEGER, "
         "sent BOOLEAN DEFAULT 0, PRIMARY KEY( commonId, time))";
}

// The continuation number of a backed-up file name (0 for a day file), or -1 when the name is
// no measurement-log day file.
int ContinuationNumber(const std::string& name) {
  if (name.find(".db") == std::string::npos) return -1;
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos || name.find('.', dot + 1) != std::string::npos) return -1;
  if (name.size() == kDayFileNameLength) return 0;
  if (name.size() != kContinuationFileNameLength) return -1;
  const char digit = name[kContinuationDigitPosition];
  if (digit < '0' || digit > '9') return -1;
  return digit - '0';
}

}  // namespace

SummaryDatabase::SummaryDatabase() : DatabaseManager(kTag, CreateStatement(), 10) {}

SummaryDatabase::~SummaryDatabase() = default;

std::string SummaryDatabase::GetFilePath(const TimeStamp& time) {
  const std::string directory = FileUtil::GetInstance()->GetSummaryDbDir();
  const std::string dayName = kTable + "_" + time.Format(TimeStamp::kDatePattern);
  std::string current = dayName + ".db";
  for (const std::string& name : FileUtil::ListFilesContaining(directory, dayName)) {
    if (name.size() == kDayFileNameLength || name.size() == kContinuationFileNameLength) {
      current = name;
    }
  }
  return directory + "/" + current;
}

std::string SummaryDatabase::GetBackupMarkerPath() {
  return FileUtil::GetInstance()->GetSummaryBackupDbDir() + "/" + kMarkerName;
}

bool SummaryDatabase::BackupDatabase() {
  const auto now = TimeStamp::Now();
  const std::string backupDir = FileUtil::GetInstance()->GetSummaryBackupDbDir();
  Poco::Mutex::ScopedLock lock(mutex());
  std::string source = GetFilePath(*now);
  std::string destination = backupDir + "/" + FileUtil::GetFileName(source);
  VELK_LOG_D(kTag, "suumary db copy. src[" + RootPath::Strip(source) + "] dst[" +
                       RootPath::Strip(destination) + "]");
  bool result = FileUtil::CopyFile(source, destination);
  if (!window_start_.IsSameDay(*now)) {
    source = GetFilePath(window_start_);
    destination = backupDir + "/" + FileUtil::GetFileName(source);
    VELK_LOG_D(kTag, "suumary db copy. casch src[" + RootPath::Strip(source) + "] dst[" +
                         RootPath::Strip(destination) + "]");
    result = FileUtil::CopyFile(source, destination);
  }
  if (result) {
    const std::string marker = GetBackupMarkerPath();
    result = FileUtil::CreateFile(marker);
    VELK_LOG_D(kTag, std::string(result ? "create success file. file["
                                        : "create failed success file. file[") +
                         RootPath::Strip(marker) + "]");
  }
  return result;
}

void SummaryDatabase::RecoverDatabase() {
  const std::string backupDir = FileUtil::GetInstance()->GetSummaryBackupDbDir();
  if (!FileUtil::Exists(GetBackupMarkerPath())) {
    LoggerLog::I(kTag, "summary database no recovery.");
    return;
  }
  std::vector<std::string> candidates;
  for (const std::string& name : FileUtil::ListFilesContaining(backupDir, kTable)) {
    if (ContinuationNumber(name) >= 0) candidates.push_back(name);
  }
  if (candidates.empty()) {
    LoggerLog::I(kTag, "summary backup no database file.");
    return;
  }
  Poco::Mutex::ScopedLock lock(mutex());
  const std::string summaryDir = FileUtil::GetInstance()->GetSummaryDbDir();
  for (const std::string& name : candidates) {
    const std::string source = backupDir + "/" + name;
    std::string destination = summaryDir + "/" + name;
    const std::string stem = summaryDir + "/" + name.substr(0, kTable.size() + 9);
    for (int i = ContinuationNumber(name); i <= kMaxContinuation; ++i) {
      if (FileUtil::CopyFile(source, destination)) {
        LoggerLog::I(kTag, "suumary db recovery success. src[" + RootPath::Strip(source) +
                               "] dst[" + RootPath::Strip(destination) + "]");
        break;
      }
      LoggerLog::I(kTag, "suumary db recovery failed. src[" + RootPath::Strip(source) + "] dst[" +
                             RootPath::Strip(destination) + "]");
      destination = stem + "_" + std::to_string(i + 1) + ".db";
    }
  }
  FileUtil::DeleteAllFiles(backupDir);
}

void SummaryDatabase::TermElapsedDBDelete() {
  const int days = LoggerSettingXmlManager::GetInstance()->GetSummaryDataRetentionCycle();
  VELK_LOG_V(kTag, "SummaryDataRetentionCycle[" + std::to_string(days) + "]");
  Poco::Mutex::ScopedLock lock(mutex());
  DeleteExpiredDayFiles(FileUtil::GetInstance()->GetSummaryDbDir(),
                        "^" + kTable + "_([0-9]{8})(?:_[0-9])?\\.db$", days);
}

}  // namespace velk
