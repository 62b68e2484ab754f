/*
 * Reads the daemon's one-row update table into a record, opening a new SQLite session for each
 * call instead of keeping a connection. The record is written only after the query has returned a
 * row with a plant id, so on other outcomes it keeps what the caller put in. Errors are logged and
 * not passed on.
 */
#include "storage/OutputControlUpdateScheduleInfoDatabase.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>
#include <Poco/Exception.h>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"

namespace velk {

VELK_SINGLETON_DEFINE(OutputControlUpdateScheduleInfoDatabase)

namespace {

const char kTag[] = "OCtlSUSInfDB";
const char kFileName[] = "output_control_schedule_update_info.db";

// Gives a non-null time in every case: an empty text, or one for which the parser returns null,
// becomes epoch second 0.
std::shared_ptr<TimeStamp> TimeOrEpoch(const std::string& text) {
  auto stamp = text.empty() ? nullptr : TimeStamp::CreateFromDateTimeString(text);
  return stamp != nullptr ? stamp : std::make_shared<TimeStamp>(static_cast<std::time_t>(0));
}

}  // namespace

OutputControlUpdateScheduleInfoDatabase::OutputControlUpdateScheduleInfoDatabase() {
  // Poco must know the "SQLite" connector before a Session can be created by that name.
  Poco::Data::SQLite::Connector::registerConnector();
}

OutputControlUpdateScheduleInfoDatabase::~OutputControlUpdateScheduleInfoDatabase() = default;

// Returns the path without RootPath::Apply, so code that opens the file must apply it first.
std::string OutputControlUpdateScheduleInfoDatabase::GetFilePath() const {
  return FileUtil::GetInstance()->GetOutputControlDbDir() + "/" + kFileName;
}

void OutputControlUpdateScheduleInfoDatabase::GetUpdateScheduleInfo(
    const std::shared_ptr<OutputControlUpdateScheduleInfo>& info) {
  if (info == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string path = RootPath::Apply(GetFilePath());
  // Opening a missing file would make SQLite create an empty one.
  if (!FileUtil::Exists(path)) return;
  try {
    Poco::Data::Session session("SQLite", path, 60);
    Poco::Data::Statement select(session);
    std::string plantId;
    std::string last;
    std::string next;
    int flag = 0;
    bool needUpdate = false;
    select << "SELECT plantId, IFNULL(lastUpdateTime, ''), IFNULL(nextUpdateTime, ''), "
              "IFNULL(fixedScheduleUpdateFlag, 0), IFNULL(isNeedUpdateFixedSchedule, 0) "
              "FROM output_control_schedule_update_info LIMIT 1",
        Poco::Data::Keywords::into(plantId), Poco::Data::Keywords::into(last),
        Poco::Data::Keywords::into(next), Poco::Data::Keywords::into(flag),
        Poco::Data::Keywords::into(needUpdate);
    if (select.execute() == 0 || plantId.empty()) return;
    info->plant_id = plantId;
    info->last_update_time = TimeOrEpoch(last);
    info->next_update_time = TimeOrEpoch(next);
    info->fixed_schedule_update_flag = flag;
    info->is_need_update_fixed_schedule = needUpdate;
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "GetUpdateScheduleInfo fail. [" + e.displayText() + "]");
  } catch (const std::exception& e) {
    // Poco::Exception derives from std::exception, so its handler has to stand first for
    // displayText() to be used.
    LoggerLog::E(kTag, std::string("GetUpdateScheduleInfo fail. [") + e.what() + "]");
  }
}

}  // namespace velk
