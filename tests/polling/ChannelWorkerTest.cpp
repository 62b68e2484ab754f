#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/ControlSignal.h"
#include "core/ThreadName.h"
#include "polling/ChannelWorker.h"
#include "polling/ChannelWorkerInterface.h"

namespace velk {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A cycle whose every pass asks for a long sleep; counts its passes.
class LongSleepCycle : public ChannelWorkerInterface {
 public:
  LongSleepCycle(ChannelWorker** worker, bool idle) : worker_(worker), idle_(idle) {}
  void Execute() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++passes_;
      name_ = GetThreadName();
    }
    changed_.notify_all();
    // The pass is done at once: the worker then waits out its sleep only.
    (*worker_)->WakeUp();
  }
  bool IsContinue() override { return true; }
  int GetSleepInterval() override { return 60000; }
  bool IsIdleSleep() override {
    ++sleeps_;
    return idle_;
  }
  // Whether the worker has gone to the sleep after pass `count` (it asks what kind of sleep
  // just before it); a bounded wait.
  bool WaitSleep(int count, milliseconds timeout) {
    const auto end = steady_clock::now() + timeout;
    while (sleeps_ < count && steady_clock::now() < end) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    return sleeps_ >= count;
  }

  bool WaitPasses(int count, milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return passes_ >= count; });
  }
  int Passes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return passes_;
  }
  std::string Name() {
    std::lock_guard<std::mutex> lock(mutex_);
    return name_;
  }

 private:
  ChannelWorker** worker_;
  const bool idle_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int passes_ = 0;
  std::string name_;
  std::atomic<int> sleeps_{0};
};

// A control's change ends the sleep of a pass that had nothing to do, and only that one: the
// sleep of a pass with work (the reception interval, say) keeps its length.
TEST(ChannelWorkerTest, ControlSignalEndsOnlyAnIdleSleep) {
  for (const bool idle : {true, false}) {
    SCOPED_TRACE(idle ? "idle" : "working");
    ChannelWorker* raw = nullptr;
    LongSleepCycle cycle(&raw, idle);
    ChannelWorker worker(&cycle, "ch4-cycle");
    raw = &worker;
    worker.Start();
    ASSERT_TRUE(cycle.WaitPasses(1, milliseconds(20000)));
    // Past the pass, into its sleep.
    ASSERT_TRUE(cycle.WaitSleep(1, milliseconds(20000)));
    ControlSignal::Notify();
    if (idle) {
      // A signal in the moment between the question and the sleep finds no idle sleep yet;
      // the next one ends it all the same.
      bool woken = cycle.WaitPasses(2, milliseconds(200));
      for (int i = 0; i < 100 && !woken; ++i) {
        ControlSignal::Notify();
        woken = cycle.WaitPasses(2, milliseconds(200));
      }
      EXPECT_TRUE(woken);
      // Named once Start returned, so by this second pass.
      EXPECT_EQ(cycle.Name(), "ch4-cycle");
    } else {
      std::this_thread::sleep_for(milliseconds(300));
      EXPECT_EQ(cycle.Passes(), 1);
    }
    worker.StopAndJoin();
  }
}

// The end of a standby wakes the thread waiting it out at once.
TEST(ChannelWorkerTest, StandbyEndWakesTheWaitingThread) {
  class Cycle : public ChannelWorkerInterface {
   public:
    void Execute() override { ++passes; }
    bool IsContinue() override { return true; }
    std::atomic<int> passes{0};
  } cycle;
  ChannelWorker worker(&cycle);
  worker.SetStandby(true);
  worker.Start();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(cycle.passes.load(), 0);
  const auto start = steady_clock::now();
  worker.SetStandby(false);
  while (cycle.passes.load() == 0 && steady_clock::now() - start < milliseconds(20000)) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_GE(cycle.passes.load(), 1);
  worker.StopAndJoin();
}

}  // namespace
}  // namespace velk
