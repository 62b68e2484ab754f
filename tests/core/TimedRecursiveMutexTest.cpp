/*
 * Checks TimedRecursiveMutex with an owning thread and a second one: nested locking, timed waits
 * and an unlock by a thread that is not the owner. The second thread is essential, since the owner
 * would simply lock again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "core/TimedRecursiveMutex.h"

namespace velk {
namespace {

using std::chrono::milliseconds;

bool TryFromOtherThread(TimedRecursiveMutex& mutex, milliseconds wait) {
  // std::launch::async forces a separate thread, and get() waits for it, so the probe has released
  // the mutex before this returns.
  return std::async(std::launch::async,
                    [&] {
                      const bool taken = mutex.try_lock_for(wait);
                      if (taken) mutex.unlock();
                      return taken;
                    })
      .get();
}

TEST(TimedRecursiveMutexTest, OwnerLocksAgainAndOthersWaitUntilTheLastUnlock) {
  TimedRecursiveMutex mutex;
  mutex.lock();
  EXPECT_TRUE(mutex.try_lock_for(milliseconds(0)));
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
  mutex.unlock();
  // Held once more: another thread gives up after its wait.
  EXPECT_FALSE(TryFromOtherThread(mutex, milliseconds(50)));
  mutex.unlock();
  EXPECT_TRUE(TryFromOtherThread(mutex, milliseconds(0)));
}

TEST(TimedRecursiveMutexTest, AWaiterTakesTheLockWhenItIsFreed) {
  TimedRecursiveMutex mutex;
  std::unique_lock<TimedRecursiveMutex> held(mutex);
  std::atomic<bool> waiting{false};
  auto waiter = std::async(std::launch::async, [&] {
    waiting = true;
    // The minute is only an upper limit; the wait ends once the lock is free.
    const bool taken = mutex.try_lock_for(std::chrono::seconds(60));
    if (taken) mutex.unlock();
    return taken;
  });
  while (!waiting) std::this_thread::yield();
  held.unlock();
  EXPECT_TRUE(waiter.get());
}

TEST(TimedRecursiveMutexTest, UnlockByAThreadThatHoldsNothingChangesNothing) {
  TimedRecursiveMutex mutex;
  // Unlocking a free mutex must not upset the hold count for the lock() that follows.
  mutex.unlock();
  mutex.lock();
  std::async(std::launch::async, [&] { mutex.unlock(); }).get();
  EXPECT_FALSE(TryFromOtherThread(mutex, milliseconds(20)));
  mutex.unlock();
  EXPECT_TRUE(TryFromOtherThread(mutex, milliseconds(0)));
}

}  // namespace
}  // namespace velk
