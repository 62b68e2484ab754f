#include "core/Clock.h"

#include <atomic>
#include <chrono>
#include <typeinfo>

namespace velk {
namespace {

// Read on every time stamp and log line, so it is swapped atomically instead of under a lock.
// Never destroyed: threads that outlive main may still ask for the time.
std::shared_ptr<Clock>& Installed() {
  static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
  return *clock;
}

// True while the system clock is the installed one.
std::atomic<bool> system_installed{true};

}  // namespace

std::shared_ptr<Clock> Clock::Get() { return std::atomic_load(&Installed()); }

void Clock::Install(std::shared_ptr<Clock> clock) {
  // typeid evaluates a polymorphic operand: through the plain pointer that is no function call.
  const Clock* installed = clock.get();
  const bool system = installed == nullptr || typeid(*installed) == typeid(SystemClock);
  // A reader that still sees the old flag reads the old clock, as it would have a moment before.
  if (!system) system_installed = false;
  std::atomic_store(&Installed(), clock ? std::move(clock) : std::make_shared<SystemClock>());
  if (system) system_installed = true;
}

int64_t Clock::NowWallMicros() {
  if (system_installed.load(std::memory_order_acquire)) return SystemClock().WallMicros();
  return Get()->WallMicros();
}

int64_t Clock::NowMonotonicMicros() {
  if (system_installed.load(std::memory_order_acquire)) return SystemClock().MonotonicMicros();
  return Get()->MonotonicMicros();
}

int64_t Clock::WaitSliceMicros(int64_t leftMicros) {
  constexpr int64_t kManualSliceMicros = 100000;
  if (system_installed.load(std::memory_order_acquire)) return leftMicros;
  return leftMicros < kManualSliceMicros ? leftMicros : kManualSliceMicros;
}

int64_t SystemClock::WallMicros() const {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t SystemClock::MonotonicMicros() const {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t ManualClock::WallMicros() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wall_;
}

int64_t ManualClock::MonotonicMicros() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return monotonic_;
}

void ManualClock::SetWallMicros(int64_t wallMicros) {
  std::lock_guard<std::mutex> lock(mutex_);
  wall_ = wallMicros;
}

void ManualClock::AdvanceMicros(int64_t micros) {
  std::lock_guard<std::mutex> lock(mutex_);
  wall_ += micros;
  monotonic_ += micros;
}

}  // namespace velk
