// The one-job thread of the senders: one body at a time, the stop that ends and joins it, the
// closing stop that refuses later starts until reopened.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/BackgroundJob.h"

namespace velk {
namespace {

using Result = BackgroundJob::StartResult;

// The running flag is cleared by the job's thread after the body returned.
bool BecomesIdle(const BackgroundJob& job) {
  // The steady clock is not moved by changes of the system time, and the limit turns a job that
  // hangs into a failed assertion instead of an endless wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (job.IsRunning()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(BackgroundJobTest, OneBodyAtATimeAndTheEndedBodyLetsTheNextStart) {
  BackgroundJob job("JobTest");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0};
  // Holds the job in its running state until the test sets the promise, so the second Start surely
  // meets a running body.
  const auto waitForRelease = [&] {
    released.wait();
    ++runs;
  };
  ASSERT_EQ(job.Start(waitForRelease), Result::kStarted);
  EXPECT_TRUE(job.IsRunning());
  bool admitted = false;
  const auto admit = [&] {
    admitted = true;
    return true;
  };
  EXPECT_EQ(job.Start([&] { ++runs; }, admit), Result::kRunning);
  EXPECT_FALSE(admitted) << "a running job asks no admission";
  release.set_value();
  ASSERT_TRUE(BecomesIdle(job));
  // An admission that returns false gives kRefused, and the body is dropped without running.
  EXPECT_EQ(job.Start([&] { ++runs; }, [] { return false; }), Result::kRefused);
  ASSERT_EQ(job.Start([&] { ++runs; }), Result::kStarted);
  ASSERT_TRUE(BecomesIdle(job));
  job.Stop(true);
  // Two runs are counted: the released first body and the last one. The starts answered with
  // kRunning and kRefused add nothing.
  EXPECT_EQ(runs.load(), 2);
}

TEST(BackgroundJobTest, ClosingStopEndsTheBodyJoinsAndRefusesUntilReopened) {
  BackgroundJob job("JobTest");
  std::promise<void> started;
  std::atomic<bool> ended{false};
  const auto untilStopped = [&] {
    started.set_value();
    // WaitForStop returns false when its time runs out, so the loop goes on until a stop is really
    // requested.
    while (!job.WaitForStop(60000)) {
    }
    ended = job.StopRequested().load();
  };
  ASSERT_EQ(job.Start(untilStopped), Result::kStarted);
  // Without this wait the stop could come before the body had reached its loop, and the test would
  // not show a running body being ended.
  started.get_future().wait();
  job.Stop(true);
  EXPECT_TRUE(ended.load()) << "Stop returns after the body's thread was joined";
  EXPECT_FALSE(job.IsRunning());
  EXPECT_EQ(job.Start([] {}), Result::kClosed);
  job.Reopen();
  EXPECT_FALSE(job.StopRequested().load());
  std::promise<bool> stopSeen;
  ASSERT_EQ(job.Start([&] { stopSeen.set_value(job.StopRequested().load()); }), Result::kStarted);
  // Waiting on the future makes sure the body has run before the closing Stop below. The value
  // shows that Reopen also cleared the earlier stop request.
  EXPECT_FALSE(stopSeen.get_future().get());
  job.Stop(true);
}

TEST(BackgroundJobTest, PlainStopTakesLaterStartsWithTheStopRequestCleared) {
  BackgroundJob job("JobTest");
  const auto untilStopped = [&] {
    while (!job.WaitForStop(60000)) {
    }
  };
  ASSERT_EQ(job.Start(untilStopped), Result::kStarted);
  // With false the job is stopped and joined but not closed, so the next Start needs no Reopen.
  job.Stop(false);
  EXPECT_FALSE(job.IsRunning());
  std::promise<bool> waitedOut;
  // With no stop pending, the short wait runs out and returns false, which the body turns into
  // true.
  ASSERT_EQ(job.Start([&] { waitedOut.set_value(!job.WaitForStop(1)); }), Result::kStarted);
  EXPECT_TRUE(waitedOut.get_future().get()) << "the earlier stop does not end the new body";
  job.Stop(false);
}

TEST(BackgroundJobTest, BodyThatThrowsLeavesTheJobIdle) {
  BackgroundJob job("JobTest");
  // An exception that leaves the function of a std::thread ends the whole process, so it has to be
  // caught on the job's thread, and the running flag must be cleared on that path too.
  ASSERT_EQ(job.Start([] { throw std::runtime_error("body failed"); }), Result::kStarted);
  ASSERT_TRUE(BecomesIdle(job));
  EXPECT_EQ(job.Start([] {}), Result::kStarted);
  job.Stop(true);
}

}  // namespace
}  // namespace velk
