#include "logs/OutputScheduleLog.h"

#include "core/FileUtil.h"
#include "core/StringConstLog.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {

void OutputScheduleLog::Init() {
  LoggerSettingXmlManager* settings = LoggerSettingXmlManager::GetInstance();
  // LogLevel goes in unchanged: unlike Logger.log, no value above 1 turns this file off.
  Open(FileUtil::GetInstance()->GetOutputScheduleLogPath(),
       settings->GetOutputScheduleLogMaxFileSize(), settings->GetOutputScheduleLogMaxRollIndex(),
       settings->GetLogLevel(), settings->GetOutputScheduleEnableLogBufferedIO(),
       settings->GetOutputScheduleLogMaxBufferedSize(), kLogLineTimeFormat);
}

}  // namespace velk
