/*
 * Keeps one more log file, held in a single slot that all the methods share. Init opens the output
 * from the XML settings and puts it in the slot. The other calls fetch it from there and, while
 * there is none, do nothing or return an empty path.
 */
#include "core/LoggerAnalogLog.h"

#include "core/FileUtil.h"
#include "core/LogFileOutput.h"
#include "core/LoggerLog.h"
#include "core/StringConstLog.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {
namespace {

LogFileSlot& Slot() {
  // Never deleted, so a thread that logs while the process exits still finds the slot.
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

void LoggerAnalogLog::Flush() {
  auto output = Slot().Get();
  if (output && output->IsBuffered()) output->RequestFlush();
}

void LoggerAnalogLog::SetLogLevel(int level) {
  auto output = Slot().Get();
  if (output) output->SetLogLevel(level);
}

std::string LoggerAnalogLog::GetLogFilePath() {
  auto output = Slot().Get();
  return output ? output->GetFilePath() : std::string();
}

void LoggerAnalogLog::Log(int level, const std::string& tag, const std::string& message) {
  auto output = Slot().Get();
  // The level is tested before the letter is looked up; a level outside 0 to 5 has an empty
  // letter.
  if (output && output->Accepts(level)) output->Output(level, LogLevelLetter(level), tag, message);
}

}  // namespace velk
