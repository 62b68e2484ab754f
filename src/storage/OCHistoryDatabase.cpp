#include "storage/OCHistoryDatabase.h"

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/TimeStamp.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {

VELK_SINGLETON_DEFINE(OCHistoryDatabase)

namespace {

const char kTag[] = "OCHisDB";
const std::string& kTable = kOcHistoryDbTableName;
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
  DeleteExpiredMonthFiles(FileUtil::GetInstance()->GetOutputControlHistoryDbDir(),
                          kTable + "_([0-9]{6})\\.db", months);
}

}  // namespace velk
