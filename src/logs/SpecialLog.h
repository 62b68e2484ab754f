#pragma once

#include <memory>
#include <string>

#include "core/LogFileOutput.h"
#include "core/LoggerLog.h"

namespace velk {

// What the special logs (raw data, error rate, analog, output schedule) share: one file slot
// per log (`Log` names the log's class), opened by its Init from its settings, flushed and
// closed at the stop. Each is a file of its own beside the main log.
template <class Log>
class SpecialLog {
 public:
  static void Close() { Slot().Close(); }
  static void Flush() { Slot().Flush(); }
  // The path of the file, "" before Init.
  static std::string GetLogFilePath() { return Slot().GetFilePath(); }

 protected:
  // Never destroyed: threads may log while the process exits.
  static LogFileSlot& Slot() {
    static LogFileSlot* slot = new LogFileSlot;
    return *slot;
  }
  static void Open(const std::string& path, const std::string& maxFileSize, int maxRollIndex,
                   int level, bool buffered, int maxBuffered, const std::string& timeFormat) {
    Slot().Reset(LogFileOutput::Open(path, maxFileSize, maxRollIndex, level, buffered, maxBuffered,
                                     timeFormat));
  }
};

// A special log with the levels of the main log (analog, output schedule).
template <class Log>
class LeveledSpecialLog : public SpecialLog<Log> {
 public:
  // Threshold of the file from now on, without a range check.
  static void SetLogLevel(int level) { SpecialLog<Log>::Slot().SetLogLevel(level); }

  static void V(const std::string& tag, const std::string& message) {
    Write(kLogLevelV, tag, message);
  }
  static void D(const std::string& tag, const std::string& message) {
    Write(kLogLevelD, tag, message);
  }
  static void I(const std::string& tag, const std::string& message) {
    Write(kLogLevelI, tag, message);
  }
  static void W(const std::string& tag, const std::string& message) {
    Write(kLogLevelW, tag, message);
  }
  static void E(const std::string& tag, const std::string& message) {
    Write(kLogLevelE, tag, message);
  }
  static void F(const std::string& tag, const std::string& message) {
    Write(kLogLevelF, tag, message);
  }

 private:
  static void Write(int level, const std::string& tag, const std::string& message) {
    SpecialLog<Log>::Slot().Log(level, LogLevelLetter(level), tag, message);
  }
};

}  // namespace velk
