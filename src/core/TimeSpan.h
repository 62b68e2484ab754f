#pragma once

#include <memory>

#include "core/TimeStamp.h"

namespace velk {

// A period of time given by its start and end instants; users read the two members directly.
class TimeSpan {
 public:
  TimeSpan(std::shared_ptr<TimeStamp> startTime, std::shared_ptr<TimeStamp> endTime)
      : start(std::move(startTime)), end(std::move(endTime)) {}
  virtual ~TimeSpan() = default;

  std::shared_ptr<TimeStamp> start;
  std::shared_ptr<TimeStamp> end;
};

}  // namespace velk
