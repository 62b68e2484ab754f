#include "storage/OCHistoryDatabase.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/RegularExpression.h>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/TimeStamp.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {

VELK_SINGLETON_DEFINE(OCHistoryDatabase)

namespace {

const char kTag[] = "OCHisDB";
const std::string kTable = "output_control_history";
constexpr int kMaxReuse = 10;

std::string CreateStatement() {
  return "CREATE TABLE IF NOT EXISTS " + kTable + " (" + kOcHistoryDbColumnDate + " VARCHAR(23)," +
         kOcHistoryDbColumnRate + " INTEGER," + kOcHistoryDbColumnSent +
         " BOOLEAN DEFAULT 0,PRIMARY KEY(" + kOcHistoryDbColumnDate + "))";
}

}  // namespace

OCHistoryDatabase::OCHistoryDatabase() : DatabaseManager(kTag, CreateStatement(), kMaxReuse) {}

OCHistoryDatabase::~OCHistoryDatabase() = default;

std::string OCHistoryDatabase::GetCurrentFilePath() {
  return FileUtil::GetInstance()->GetOutputControlHistoryDbDir() + "/" + kTable + "_" +
         TimeStamp::Now()->Format("%Y%m") + ".db";
}

void OCHistoryDatabase::TermElapsedDBDelete() {
  const int months =
      LoggerSettingXmlManager::GetInstance()->GetOutputControlHistoryRetensionCycleMonth();
  VELK_LOG_V(kTag, "RetentionCycleMonth[" + std::to_string(months) + "]");
  Poco::Mutex::ScopedLock lock(mutex());
  DeleteExpiredMonthFiles(FileUtil::GetInstance()->GetOutputControlHistoryDbDir(),
                          kTable + "_([0-9]{6})\\.db", months);
}

bool OCHistoryDatabase::DeleteOCHistoryInfo() {
  Poco::Mutex::ScopedLock lock(mutex());
  const std::string directory = FileUtil::GetInstance()->GetOutputControlHistoryDbDir();
  bool result = false;
  try {
    const Poco::RegularExpression pattern("^" + kTable + "_[0-9]{6}\\.db$");
    for (Poco::DirectoryIterator it(directory), end; it != end; ++it) {
      if (!pattern.match(it.name()) || !it->isFile()) continue;
      if (DeleteOCHistoryInfo(it->path())) result = true;
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::E(tag(), "DeleteOCHistoryInfo fail. [" + e.displayText() + "]");
  }
  return result;
}

bool OCHistoryDatabase::DeleteOCHistoryInfo(const std::string& path) {
  Poco::Mutex::ScopedLock lock(mutex());
  if (!FileExists(path)) return true;
  if (!OpenDataBaseFile(path, "DeleteOCHistoryInfo open DB err ")) return false;
  const std::string statement = " DELETE FROM " + kTable;
  try {
    session() << statement, Poco::Data::Keywords::now;
    VELK_LOG_V(tag(), "DeleteOCHistoryInfo QUERY:" + statement);
    return true;
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelE, "DeleteOCHistoryInfo fail.", e.displayText());
    CloseConnection();
  }
  return false;
}

}  // namespace velk
