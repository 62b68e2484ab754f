/*
 * Exercises the small process-wide services that other code stands on: path prefixing, the clock,
 * log levels and one-time system error reports. The tests swap in a temporary root, a manual clock
 * or a log capture as a local object, then check what the static calls return. The error manager
 * is a shared singleton, so its test resets it before and after use.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/Clock.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/Singleton.h"
#include "core/SystemErrorManager.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

TEST(RootPathTest, PrefixesAbsolutePathsAndStripsThem) {
  test::TempRoot root;
  EXPECT_EQ(RootPath::Apply("/tmp/x"), root.path() + "/tmp/x");
  // Apply is idempotent: a path already under the root comes back unchanged, not prefixed twice.
  EXPECT_EQ(RootPath::Apply(root.path() + "/tmp/x"), root.path() + "/tmp/x");
  EXPECT_EQ(RootPath::Apply("relative/x"), "relative/x");
  EXPECT_EQ(RootPath::Strip(root.path() + "/var/local"), "/var/local");
  EXPECT_EQ(RootPath::Strip("/elsewhere"), "/elsewhere");
}

TEST(ClockTest, ManualClockDrivesNow) {
  auto manual = std::make_shared<ManualClock>(1'000'000);
  ScopedClock scoped(manual);
  EXPECT_EQ(Clock::NowWallMicros(), 1'000'000);
  manual->AdvanceMillis(1500);
  EXPECT_EQ(Clock::NowWallMicros(), 2'500'000);
  // Wall time starts at the given 1,000,000 but monotonic time at 0, so the same 1500 ms step
  // leaves them at 2,500,000 and 1,500,000.
  EXPECT_EQ(Clock::NowMonotonicMicros(), 1'500'000);
}

// A wait sleeps to its due time in one go under the system clock; under a test's clock it reads
// the clock again every 100 ms at most, so that moving the clock ends it.
TEST(ClockTest, WaitSliceIsTheWholeWaitOnlyUnderTheSystemClock) {
  EXPECT_EQ(Clock::WaitSliceMicros(1'800'000'000), 1'800'000'000);
  EXPECT_EQ(Clock::WaitSliceMicros(5), 5);
  ScopedClock scoped(std::make_shared<ManualClock>());
  EXPECT_EQ(Clock::WaitSliceMicros(1'800'000'000), 100'000);
  EXPECT_EQ(Clock::WaitSliceMicros(100'001), 100'000);
  EXPECT_EQ(Clock::WaitSliceMicros(99'999), 99'999);
}

TEST(LoggerLogTest, LevelIsTestedPerSink) {
  ScopedLogCapture capture(kLogLevelI);
  LoggerLog::D("Tag", "hidden");
  LoggerLog::W("Tag", "shown");
  EXPECT_FALSE(capture->ContainsText("hidden"));
  EXPECT_TRUE(capture->Contains(kLogLevelW, "Tag", "shown"));
}

// A singleton whose constructor raises a system error; the report must wait until the
// construction has ended.
class ReportingInConstructor {
  VELK_SINGLETON_DECLARE(ReportingInConstructor)
 public:
  bool constructed = false;

 private:
  ReportingInConstructor() {
    SystemErrorManager::GetInstance()->DetectSDCardError();
    constructed = true;
  }
};
VELK_SINGLETON_DEFINE(ReportingInConstructor)

TEST(SystemErrorManagerTest, EachKindOnceAndDeferredDuringConstruction) {
  ScopedLogCapture capture;
  auto* mgr = SystemErrorManager::GetInstance();
  mgr->ResetForTest();
  std::vector<std::string> raised;
  bool constructedWhenRaised = false;
  mgr->SetRaiseFunction([&](const std::string& kind) {
    raised.push_back(kind);
    // Asking for the instance here would re-enter its construction if the report ran too early;
    // reading true proves it ran afterwards.
    if (kind == "SDCardError")
      constructedWhenRaised = ReportingInConstructor::GetInstance()->constructed;
  });
  ReportingInConstructor::GetInstance();
  EXPECT_TRUE(constructedWhenRaised);
  std::vector<std::thread> threads;
  // Eight racing calls plus a later one must give a single report and a single log line.
  for (int i = 0; i < 8; ++i) threads.emplace_back([mgr] { mgr->DetectTimeConvError(); });
  for (auto& t : threads) t.join();
  mgr->DetectTimeConvError();
  EXPECT_EQ(raised, (std::vector<std::string>{"SDCardError", "TimeConvError"}));
  EXPECT_EQ(capture->Count("Detect Time Conv err."), 1u);
  EXPECT_TRUE(capture->Contains(kLogLevelW, "SystemErrMgr", "Detect SDCard err."));
  // The callback holds references to this test's locals, so it must be detached before they go out
  // of scope.
  mgr->SetRaiseFunction(nullptr);
  mgr->ResetForTest();
}

}  // namespace
}  // namespace velk
