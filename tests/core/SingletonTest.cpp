/*
 * Checks that a class built on the VELK_SINGLETON macros is constructed once when two threads race
 * for it, and that a constructor which throws leaves the next call free to try again. Each service
 * counts its constructor runs in a global atomic, which the test compares after the calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/Singleton.h"

namespace velk {
namespace {

std::atomic<int> g_constructions{0};

// A singleton whose construction takes a while, so that concurrent first calls overlap.
class SlowService {
  VELK_SINGLETON_DECLARE(SlowService)

 private:
  SlowService() {
    ++g_constructions;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
};
VELK_SINGLETON_DEFINE(SlowService)

TEST(SingletonTest, ConcurrentFirstCallsCreateOneInstance) {
  // Both tasks block on one shared future until set_value, so their calls start close together and
  // the 50 ms constructor makes them overlap.
  std::promise<void> go;
  std::shared_future<void> ready = go.get_future().share();
  auto call = [ready] {
    ready.wait();
    return SlowService::GetInstance();
  };
  auto first = std::async(std::launch::async, call);
  auto second = std::async(std::launch::async, call);
  go.set_value();
  SlowService* a = first.get();
  SlowService* b = second.get();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(SlowService::GetInstance(), a);
  EXPECT_EQ(g_constructions.load(), 1);
}

std::atomic<int> g_attempts{0};

// Fails its first construction; a later call tries again.
class FlakyService {
  VELK_SINGLETON_DECLARE(FlakyService)

 private:
  FlakyService() {
    // The count rises before the throw, so the failed run is included: 1 throws, 2 succeeds, and
    // the third call adds nothing.
    if (++g_attempts == 1) throw std::runtime_error("not yet");
  }
};
VELK_SINGLETON_DEFINE(FlakyService)

TEST(SingletonTest, ThrowingConstructorLetsALaterCallRetry) {
  EXPECT_THROW(FlakyService::GetInstance(), std::runtime_error);
  FlakyService* service = FlakyService::GetInstance();
  EXPECT_NE(service, nullptr);
  EXPECT_EQ(FlakyService::GetInstance(), service);
  EXPECT_EQ(g_attempts.load(), 2);
}

}  // namespace
}  // namespace velk
