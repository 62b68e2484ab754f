#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velk {

// A recursive mutex whose timed lock waits on the monotonic clock through a condition variable:
// a wall-clock change cannot stretch or cut the wait, and the thread checkers see every lock
// and unlock (a timed pthread mutex locked by clock is invisible to some of them). Meets the
// TimedLockable requirements, so std::unique_lock works with it.
class TimedRecursiveMutex {
 public:
  TimedRecursiveMutex() = default;
  TimedRecursiveMutex(const TimedRecursiveMutex&) = delete;
  TimedRecursiveMutex& operator=(const TimedRecursiveMutex&) = delete;

  void lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    free_.wait(guard, [this] { return TakeLocked(); });
  }
  bool try_lock() {
    std::lock_guard<std::mutex> guard(mutex_);
    return TakeLocked();
  }
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
    std::unique_lock<std::mutex> guard(mutex_);
    return free_.wait_for(guard, wait, [this] { return TakeLocked(); });
  }
  void unlock() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (count_ == 0 || owner_ != std::this_thread::get_id()) return;
    if (--count_ == 0) {
      owner_ = std::thread::id();
      free_.notify_one();
    }
  }

 private:
  // Takes the lock when it is free or held by this thread; called with mutex_ held.
  bool TakeLocked() {
    const std::thread::id self = std::this_thread::get_id();
    if (count_ != 0 && owner_ != self) return false;
    owner_ = self;
    ++count_;
    return true;
  }

  std::mutex mutex_;
  std::condition_variable free_;
  std::thread::id owner_;
  unsigned count_ = 0;
};

}  // namespace velk
