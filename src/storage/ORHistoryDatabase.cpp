#include "storage/ORHistoryDatabase.h"

#include <Poco/Data/Statement.h>
#include <Poco/Exception.h>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {

VELK_SINGLETON_DEFINE(ORHistoryDatabase)

using Poco::Data::Keywords::bind;
using Poco::Data::Keywords::into;
using Poco::Data::Keywords::range;

namespace {

const char kTag[] = "ORHisDB";
const std::string& kTable = kOrHistoryDbTableName;
constexpr int kMaxReuse = 10;

std::string CreateStatement() {
  return "CREATE TABLE IF NOT EXISTS " + kTable + " (" + kOrHistoryDbColumnErrorDate +
         " VARCHAR(19)," + kOrHistoryDbColumnErrorType + " INTEGER," +
         kOrHistoryDbColumnRecoverDate + " VARCHAR(19)," + kOrHistoryDbColumnSent +
         " BOOLEAN DEFAULT 0,PRIMARY KEY(" + kOrHistoryDbColumnErrorDate + "," +
         kOrHistoryDbColumnErrorType + "))";
}

}  // namespace

ORHistoryDatabase::ORHistoryDatabase() : DatabaseManager(kTag, CreateStatement(), kMaxReuse) {}

ORHistoryDatabase::~ORHistoryDatabase() = default;

std::string ORHistoryDatabase::GetCurrentFilePath() {
  return FileUtil::GetInstance()->GetOvgrRprHistoryDbDir() + "/" + kTable + "_" +
         TimeStamp::Now()->Format("%Y%m") + ".db";
}

bool ORHistoryDatabase::InitDataBaseFile(const std::string& path) {
  return OpenDataBaseFile(path, "InitDataBaseFile create DB err ");
}

bool ORHistoryDatabase::InsertOvgrRprHistory(const RowList& rows) {
  if (rows.empty()) return true;
  StoreLock lock(*this);
  if (!InitDataBaseFile(GetCurrentFilePath())) return false;
  {
    const std::string statement = "INSERT INTO " + kTable + " (" + kOrHistoryDbColumnErrorDate +
                                  "," + kOrHistoryDbColumnErrorType + "," +
                                  kOrHistoryDbColumnRecoverDate + "," + kOrHistoryDbColumnSent +
                                  ") VALUES (?,?,NULLIF(?,''),?)";
    const WriteResult result = WriteRowsInTransaction(
        rows.size(),
        [&](Poco::Data::Session& session, std::size_t i) {
          const auto& row = rows[i];
          if (!row) return RowWrite::kSkipped;
          VELK_LOG_V(kTag, "InsertOvgrRprHistory:" + statement);
          Poco::Data::Statement insert(session);
          insert << statement, bind(row->error_date_), bind(row->error_type_),
              bind(row->recover_date_), bind(row->sent_ ? 1 : 0);
          return insert.execute() == 0 ? RowWrite::kNoRow : RowWrite::kWritten;
        },
        "InsertOvgrRprHistory write DB err. ", kLogLevelF, "InsertOvgrRprHistory write DB err ");
    if (result != WriteResult::kCommitted) return false;
    VELK_LOG_V(kTag, "InsertOvgrRprHistory return true");
    return true;
  }
}

void ORHistoryDatabase::UpdateRecoverDateAndSentFlag(const TimeStamp& time, bool sent) {
  StoreLock lock(*this);
  if (!InitDataBaseFile(GetCurrentFilePath())) return;
  try {
    Poco::Data::Statement update(session());
    update << "UPDATE " + kTable + " SET " + kOrHistoryDbColumnRecoverDate + " = ?, " +
                  kOrHistoryDbColumnSent + " = ? WHERE " + kOrHistoryDbColumnRecoverDate +
                  " IS NULL",
        bind(time.ToString()), bind(sent ? 1 : 0);
    update.execute();
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelF, "UpdateRecoverDateAndSentFlag write DB err. ", e.displayText());
  }
}

void ORHistoryDatabase::Select(const std::string& condition, const std::string& order,
                               RowList& rows, const std::string& operation) {
  StoreLock lock(*this);
  const std::string path = GetCurrentFilePath();
  // A read of a missing file yields nothing and creates nothing.
  if (!FileUtil::Exists(path) || !InitDataBaseFile(path)) return;
  try {
    OvgrRprHistoryData row;
    int sent = 0;
    Poco::Data::Statement select(session());
    select << " SELECT IFNULL(" + kOrHistoryDbColumnErrorDate + ",''), IFNULL(" +
                  kOrHistoryDbColumnErrorType + ",0), IFNULL(" + kOrHistoryDbColumnRecoverDate +
                  ",''), IFNULL(" + kOrHistoryDbColumnSent + ",0) FROM " + kTable + condition +
                  order,
        into(row.error_date_), into(row.error_type_), into(row.recover_date_), into(sent),
        range(0, 1);
    while (!select.done()) {
      if (select.execute() == 0) break;
      if (row.error_date_.empty() || row.error_type_ < 1 || row.error_type_ > 3) continue;
      row.sent_ = sent != 0;
      rows.push_back(std::make_shared<OvgrRprHistoryData>(row));
    }
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelF, operation + " read DB err. ", e.displayText());
  }
}

void ORHistoryDatabase::SelectOvgrRprHistoryNonSetRecoverDate(RowList& rows) {
  Select(" WHERE " + kOrHistoryDbColumnRecoverDate + " IS NULL ",
         " ORDER BY " + kOrHistoryDbColumnErrorDate + " ASC ", rows,
         "SelectOvgrRprHistoryNonSetRecoverDate");
}

void ORHistoryDatabase::SelectOvgrRprHistorySentFlagFalse(RowList& rows) {
  Select(" WHERE " + kOrHistoryDbColumnSent + " = 0 ",
         " ORDER BY " + kOrHistoryDbColumnErrorDate + " DESC LIMIT 100", rows,
         "SelectOvgrRprHistorySentFlagFalse");
}

bool ORHistoryDatabase::UpdateSentFlag(const RowList& rows, bool sent, int* changed) {
  if (changed != nullptr) *changed = 0;
  StoreLock lock(*this);
  const std::string path = GetCurrentFilePath();
  if (!FileUtil::Exists(path) || !InitDataBaseFile(path)) return false;
  try {
    const std::string statement = "UPDATE " + kTable + " SET " + kOrHistoryDbColumnSent +
                                  " = ? WHERE " + kOrHistoryDbColumnErrorDate + " = ? AND " +
                                  kOrHistoryDbColumnErrorType + " = ? AND " + "IFNULL(" +
                                  kOrHistoryDbColumnRecoverDate + ",'') = ?";
    for (const auto& row : rows) {
      if (!row) continue;
      VELK_LOG_V(kTag, "UpdateSentFlag:" + statement);
      Poco::Data::Statement update(session());
      update << statement, bind(sent ? 1 : 0), bind(row->error_date_), bind(row->error_type_),
          bind(row->recover_date_);
      const std::size_t count = update.execute();
      if (count == 0) VELK_LOG_V(kTag, "UpdateSentFlag exe err:" + statement);
      if (changed != nullptr) *changed += static_cast<int>(count);
    }
    return true;
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelF, "UpdateSentFlag write DB err. ", e.displayText());
    return false;
  }
}

void ORHistoryDatabase::TermElapsedDBDelete() {
  const int months = LoggerSettingXmlManager::GetInstance()->GetOvgrRprHistoryRetensionCycleMonth();
  VELK_LOG_V(kTag, "RetentionCycleMonth[" + std::to_string(months) + "]");
  DeleteExpiredMonthFiles(FileUtil::GetInstance()->GetOvgrRprHistoryDbDir(),
                          kTable + "_([0-9]{6})\\.db", months);
}

}  // namespace velk
