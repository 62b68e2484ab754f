#pragma once

#include "logs/SpecialLog.h"

namespace velk {

// OutputSchedule_velkd.log: the output-control schedule decisions, in a directory of their own.
class OutputScheduleLog : public LeveledSpecialLog<OutputScheduleLog> {
 public:
  static void Init();
};

}  // namespace velk
