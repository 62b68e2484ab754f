/*
 * Checks the names threads carry in the system, set directly on a std::thread or through the
 * helpers that start Poco threads and timers. A probe reads the name on the thread under test and
 * hands it to the waiting test under a mutex.
 */
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timer.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "core/ThreadName.h"

namespace velk {
namespace {

// Keeps the name of the thread it last ran on.
class NameProbe {
 public:
  void Record() {
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = GetThreadName();
    // Set under the same lock as the name, so Wait cannot return before the name is stored.
    seen_ = true;
    cv_.notify_all();
  }
  void OnTimer(Poco::Timer& /*timer*/) { Record(); }
  std::string Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition also covers a Record that finished before Wait began, whose notification
    // nobody received.
    cv_.wait(lock, [this] { return seen_; });
    return name_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string name_;
  bool seen_ = false;
};

TEST(ThreadNameTest, NamesTheCallingThreadWithinTheSystemLimit) {
  // Linux allows 16 bytes with the closing NUL, so 15 characters remain and the longest name here
  // loses its last six.
  struct Case {
    std::string name;
    std::string kept;
  };
  for (const Case& c : {Case{"ch1-cycle", "ch1-cycle"}, Case{"exactly15chars!", "exactly15chars!"},
                        Case{"a-name-longer-than-15", "a-name-longer-t"}}) {
    SCOPED_TRACE(c.name);
    std::string seen;
    std::thread([&] {
      SetThreadName(c.name);
      // A second call with the same name keeps it.
      SetThreadName(c.name);
      seen = GetThreadName();
    }).join();
    EXPECT_EQ(seen, c.kept);
  }
}

TEST(ThreadNameTest, PooledThreadTakesEachTasksName) {
  std::string first;
  std::string second;
  std::thread([&] {
    SetThreadName("first-task");
    first = GetThreadName();
    SetThreadName("second-task");
    second = GetThreadName();
  }).join();
  EXPECT_EQ(first, "first-task");
  EXPECT_EQ(second, "second-task");
}

TEST(ThreadNameTest, NamedThreadCarriesThePocoName) {
  NameProbe probe;
  // The thread is named once StartNamedThread has returned.
  std::promise<void> started;
  std::shared_future<void> go = started.get_future().share();
  class Target : public Poco::Runnable {
   public:
    Target(NameProbe* probe, std::shared_future<void> go) : probe_(probe), go_(std::move(go)) {}
    void run() override {
      // Without this wait the thread could read its name before StartNamedThread had set it.
      go_.wait();
      probe_->Record();
    }

   private:
    NameProbe* probe_;
    std::shared_future<void> go_;
  } target(&probe, go);
  Poco::Thread thread("srv-devxml");
  StartNamedThread(thread, target);
  started.set_value();
  EXPECT_EQ(probe.Wait(), "srv-devxml");
  thread.join();
}

TEST(ThreadNameTest, NamedTimerNamesItsPooledThread) {
  NameProbe probe;
  Poco::ThreadPool pool(1, 1);
  // Both intervals are zero: the timer fires at once and does not repeat.
  Poco::Timer timer(0, 0);
  StartNamedTimer(timer, Poco::TimerCallback<NameProbe>(probe, &NameProbe::OnTimer), "ofs-control",
                  pool);
  EXPECT_EQ(probe.Wait(), "ofs-control");
  // The callback refers to the probe, so the timer is stopped and the pool joined while the probe
  // still exists.
  timer.stop();
  pool.joinAll();
}

}  // namespace
}  // namespace velk
