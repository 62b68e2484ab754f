#include "logs/LoggerAnalogLog.h"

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

void LoggerAnalogLog::Init() {
  LoggerSettingXmlManager* settings = LoggerSettingXmlManager::GetInstance();
  // LogLevel goes in unchanged: unlike Logger.log, no value above 1 turns this file off.
  Slot().Reset(
      LogFileOutput::Open(FileUtil::GetInstance()->GetLogDir() + "/" + "LoggerAnalog.log",
                          settings->GetLoggerLogMaxFileSize(), settings->GetLoggerLogMaxRollIndex(),
                          settings->GetLogLevel(), settings->GetEnableLogBufferedIO(),
                          settings->GetLoggerLogMaxBufferedSize(), kLogLineTimeFormatMillis));
}

void LoggerAnalogLog::Close() { Slot().Close(); }

void LoggerAnalogLog::Flush() { Slot().Flush(); }

void LoggerAnalogLog::SetLogLevel(int level) { Slot().SetLogLevel(level); }

std::string LoggerAnalogLog::GetLogFilePath() { return Slot().GetFilePath(); }

void LoggerAnalogLog::Log(int level, const std::string& tag, const std::string& message) {
  Slot().Log(level, LogLevelLetter(level), tag, message);
}

}  // namespace velk
