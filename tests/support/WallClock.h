#pragma once

#include <Poco/Timespan.h>

#include <memory>
#include <string>

#include "core/Clock.h"
#include "core/TimeStamp.h"

namespace velk::test {

// The time of a UTC text "%Y-%m-%d %H:%M:%S".
inline std::shared_ptr<TimeStamp> At(const std::string& text) {
  return TimeStamp::CreateFromDateTimeString(text);
}

// A manual clock installed for the life of the object, its wall time set from UTC texts.
class WallClock {
 public:
  explicit WallClock(const std::string& text)
      : clock_(std::make_shared<ManualClock>(At(text)->GetTimestamp()->epochMicroseconds())),
        installed_(clock_) {}

  // Moves the wall time to `text` plus `offsetMs` and returns that time.
  std::shared_ptr<TimeStamp> Set(const std::string& text, int offsetMs = 0) {
    auto time = At(text);
    time->Add(Poco::Timespan::MILLISECONDS, offsetMs);
    clock_->SetWallMicros(time->GetTimestamp()->epochMicroseconds());
    return time;
  }

 private:
  std::shared_ptr<ManualClock> clock_;
  ScopedClock installed_;
};

}  // namespace velk::test
