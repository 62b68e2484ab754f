// The root prefix while the process exits. Threads that end with the process (the log drain
// timers, worker threads left to the exit) still build paths while the program's static objects
// are destroyed; a prefix destroyed under them once turned every absolute path into a relative
// one named after freed heap bytes, and the daemon created such directories in its working
// directory.
#include <Poco/Timer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/RootPath.h"

namespace velk {
namespace {

// Longer than the short-string buffer, so the prefix lives on the heap, as a temporary root does.
constexpr char kRoot[] = "/nonexistent/velk-root-prefix-exit-test";
constexpr char kPath[] = "/var/local/kestahome";
constexpr char kExpected[] = "/nonexistent/velk-root-prefix-exit-test/var/local/kestahome";
// How long the timer goes on applying the prefix once the exit has begun.
constexpr auto kWatchAfterExit = std::chrono::milliseconds(300);

std::atomic<bool> g_exit_begun{false};
std::atomic<bool> g_applied_once{false};

// Applies the prefix from a thread of Poco's default pool, as the drain timers do. That pool
// belongs to the Poco library, which is torn down after this program's static objects, and it
// waits for its busy threads; so the timer runs on through the whole static destruction of the
// program and ends the process itself.
class ExitWatcher {
 public:
  void OnTimer(Poco::Timer&) {
    if (RootPath::Apply(kPath) != kExpected) _exit(2);
    g_applied_once.store(true);
    if (!g_exit_begun.load()) return;
    const auto now = std::chrono::steady_clock::now();
    if (!exit_seen_) {
      exit_seen_ = true;
      exit_seen_at_ = now;
    }
    if (now - exit_seen_at_ > kWatchAfterExit) _exit(0);
  }

 private:
  bool exit_seen_ = false;
  std::chrono::steady_clock::time_point exit_seen_at_;
};

void ExitWhileATimerAppliesThePrefix() {
  setenv("VELK_ROOT", kRoot, 1);
  RootPath::Reload();
  // Both stay until the process ends: the timer thread uses them to the last moment.
  auto* watcher = new ExitWatcher;
  auto* timer = new Poco::Timer(0, 2);
  timer->start(Poco::TimerCallback<ExitWatcher>(*watcher, &ExitWatcher::OnTimer));
  while (!g_applied_once.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_exit_begun.store(true);
  std::exit(0);
}

TEST(RootPathExitTest, PrefixStaysValidWhileStaticObjectsAreDestroyedAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWhileATimerAppliesThePrefix(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velk
