#include "logs/OutputScheduleLog.h"

#include "core/CoreSettings.h"
#include "core/FileUtil.h"
#include "core/StringConstLog.h"

namespace velk {

void OutputScheduleLog::Init() {
  CoreSettings& settings = CoreSettings::Get();
  // LogLevel goes in unchanged: unlike Logger.log, no value above 1 turns this file off.
  Open(FileUtil::GetInstance()->GetOutputScheduleLogPath(),
       settings.GetOutputScheduleLogMaxFileSize(), settings.GetOutputScheduleLogMaxRollIndex(),
       settings.GetLogLevel(), settings.GetOutputScheduleEnableLogBufferedIO(),
       settings.GetOutputScheduleLogMaxBufferedSize(), kLogLineTimeFormat);
}

}  // namespace velk
