#pragma once

#include "core/LoggerLog.h"
#include "logs/ErrorRateLog.h"
#include "logs/LoggerAnalogLog.h"
#include "logs/OutputScheduleLog.h"
#include "logs/RawDataLog.h"

namespace velk::test {

// Closes every log file the logger manager opens, the main log last: each file gets its last
// drain and no drain timer outlives the root the test made.
inline void CloseAllLogs() {
  ErrorRateLog::Close();
  RawDataLog::Close();
  OutputScheduleLog::Close();
  LoggerAnalogLog::Close();
  LoggerLog::Close();
}

}  // namespace velk::test
