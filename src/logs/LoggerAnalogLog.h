#pragma once

#include "logs/SpecialLog.h"

namespace velk {

// LoggerAnalog.log: the traces of the analog self-consumption control, at the levels of the main
// log but in a file of its own.
class LoggerAnalogLog : public LeveledSpecialLog<LoggerAnalogLog> {
 public:
  static void Init();
};

}  // namespace velk
