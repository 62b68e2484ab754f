#include "logs/LoggerAnalogLog.h"

#include "core/CoreSettings.h"
#include "core/FileUtil.h"
#include "core/StringConstLog.h"

namespace velk {

void LoggerAnalogLog::Init() {
  CoreSettings& settings = CoreSettings::Get();
  // LogLevel goes in unchanged: unlike Logger.log, no value above 1 turns this file off.
  Open(FileUtil::GetInstance()->GetLogDir() + "/" + "LoggerAnalog.log",
       settings.GetLoggerLogMaxFileSize(), settings.GetLoggerLogMaxRollIndex(),
       settings.GetLogLevel(), settings.GetEnableLogBufferedIO(),
       settings.GetLoggerLogMaxBufferedSize(), kLogLineTimeFormatMillis);
}

}  // namespace velk
