#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace velk {

// The one source of time of the daemon: wall time (UTC, microseconds since the epoch) and
// monotonic time (microseconds from an arbitrary start). Every TimeStamp factory and timer
// decision reads it, so tests can install a manual clock and move it by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t WallMicros() const = 0;
  virtual int64_t MonotonicMicros() const = 0;

  // The installed clock (the system clock unless a test installed another).
  static std::shared_ptr<Clock> Get();
  // Every time stamp asks: under the system clock these read it without taking the installed
  // clock's shared pointer (an atomic load of a shared_ptr takes a lock of the library's).
  static int64_t NowWallMicros();
  static int64_t NowMonotonicMicros();
  // Installs a clock; null restores the system clock.
  static void Install(std::shared_ptr<Clock> clock);
  // How long a wait for a monotonic due time `leftMicros` away sleeps before it reads the clock
  // again: all of it under the system clock; at most 100 ms under a clock that a test moves by
  // hand, so that moving it ends the wait.
  static int64_t WaitSliceMicros(int64_t leftMicros);
};

class SystemClock : public Clock {
 public:
  int64_t WallMicros() const override;
  int64_t MonotonicMicros() const override;
};

// A clock that moves only when told to; both times advance together.
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t wallMicros = 0) : wall_(wallMicros) {}
  int64_t WallMicros() const override;
  int64_t MonotonicMicros() const override;
  void SetWallMicros(int64_t wallMicros);
  void SetWallSeconds(int64_t seconds) { SetWallMicros(seconds * 1000000); }
  void AdvanceMicros(int64_t micros);
  void AdvanceMillis(int64_t millis) { AdvanceMicros(millis * 1000); }

 private:
  mutable std::mutex mutex_;
  int64_t wall_;
  int64_t monotonic_ = 0;
};

// Installs a clock for the lifetime of the object and restores the system clock afterwards.
class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<Clock> clock) { Clock::Install(std::move(clock)); }
  ~ScopedClock() { Clock::Install(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace velk
