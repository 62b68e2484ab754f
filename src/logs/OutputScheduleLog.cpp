#include "logs/OutputScheduleLog.h"

#include "core/FileUtil.h"
#include "core/LogFileOutput.h"
#include "core/LoggerLog.h"
#include "core/StringConstLog.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {
namespace {

LogFileSlot& Slot() {
  static LogFileSlot* slot = new LogFileSlot;
  return *slot;
}

}  // namespace

void OutputScheduleLog::Init() {
  LoggerSettingXmlManager* settings = LoggerSettingXmlManager::GetInstance();
  // LogLevel goes in unchanged: unlike Logger.log, no value above 1 turns this file off.
  Slot().Reset(LogFileOutput::Open(
      FileUtil::GetInstance()->GetOutputScheduleLogPath(),
      settings->GetOutputScheduleLogMaxFileSize(), settings->GetOutputScheduleLogMaxRollIndex(),
      settings->GetLogLevel(), settings->GetOutputScheduleEnableLogBufferedIO(),
      settings->GetOutputScheduleLogMaxBufferedSize(), kLogLineTimeFormat));
}

void OutputScheduleLog::Close() { Slot().Close(); }

void OutputScheduleLog::Flush() { Slot().Flush(); }

void OutputScheduleLog::SetLogLevel(int level) { Slot().SetLogLevel(level); }

void OutputScheduleLog::Log(int level, const std::string& tag, const std::string& message) {
  Slot().Log(level, LogLevelLetter(level), tag, message);
}

}  // namespace velk
