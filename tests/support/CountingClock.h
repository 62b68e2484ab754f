#pragma once

#include <atomic>
#include <cstdint>

#include "core/Clock.h"

namespace velk::test {

// A manual clock that counts the reads of the wall time, so a test can tell whether a log line
// was formatted.
class CountingClock : public ManualClock {
 public:
  using ManualClock::ManualClock;
  int64_t WallMicros() const override {
    ++reads;
    return ManualClock::WallMicros();
  }
  mutable std::atomic<int> reads{0};
};

}  // namespace velk::test
