#include "logs/LoggerAnalogLog.h"

#include "core/FileUtil.h"
#include "core/StringConstLog.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {

void LoggerAnalogLog::Init() {
  LoggerSettingXmlManager* settings = LoggerSettingXmlManager::GetInstance();
  // LogLevel goes in unchanged: unlike Logger.log, no value above 1 turns this file off.
  Open(FileUtil::GetInstance()->GetLogDir() + "/" + "LoggerAnalog.log",
       settings->GetLoggerLogMaxFileSize(), settings->GetLoggerLogMaxRollIndex(),
       settings->GetLogLevel(), settings->GetEnableLogBufferedIO(),
       settings->GetLoggerLogMaxBufferedSize(), kLogLineTimeFormatMillis);
}

}  // namespace velk
