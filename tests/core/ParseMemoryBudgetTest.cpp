#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/LoggerLog.h"
#include "core/ParseMemoryBudget.h"

namespace velk {
namespace {

using Budget = ParseMemoryBudget;
constexpr std::size_t kMiB = 1024 * 1024;

// Polls until `done` holds; false after a generous time.
template <typename Done>
bool WaitUntil(Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A share taken on a thread of its own, held until Release.
class Holder {
 public:
  explicit Holder(std::size_t bytes)
      : thread_([this, bytes] {
          const Budget::Share share(bytes);
          held_.store(true);
          while (!release_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }) {}
  ~Holder() {
    Release();
    thread_.join();
  }
  bool Held() const { return held_.load(); }
  void Release() { release_.store(true); }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  std::thread thread_;
};

TEST(ParseMemoryBudgetTest, SmallDocumentsTakeNothingAndLargeOnesTheirEstimate) {
  ASSERT_EQ(Budget::InUse(), 0u);
  {
    const Budget::Share small(Budget::kSmallBytes - 1);
    EXPECT_EQ(Budget::InUse(), 0u);
  }
  {
    const Budget::Share large(3 * kMiB);
    EXPECT_EQ(Budget::InUse(), 3 * kMiB);
  }
  EXPECT_EQ(Budget::InUse(), 0u);
  {
    // More than there is: the whole budget, so that it still gets in once alone.
    const Budget::Share huge(10 * Budget::kBudgetBytes);
    EXPECT_EQ(Budget::InUse(), Budget::kBudgetBytes);
  }
  EXPECT_EQ(Budget::InUse(), 0u);
  // Text, elements and attributes all count.
  EXPECT_GT(Budget::Estimate(1000, 0, 0), 1000u);
  EXPECT_GT(Budget::Estimate(0, 1000, 0), Budget::Estimate(0, 0, 1000));
  EXPECT_GT(Budget::Estimate(0, 0, 1000), 0u);
}

// A thread's inner shares add nothing it holds already; a larger one grows its share, which it
// keeps until its outermost share ends.
TEST(ParseMemoryBudgetTest, NestedSharesOfAThreadGrowItsShare) {
  {
    const Budget::Share body(4 * kMiB);
    {
      const Budget::Share smaller(2 * kMiB);
      EXPECT_EQ(Budget::InUse(), 4 * kMiB);
      const Budget::Share small(1024);
      EXPECT_EQ(Budget::InUse(), 4 * kMiB);
    }
    {
      const Budget::Share document(10 * kMiB);
      EXPECT_EQ(Budget::InUse(), 10 * kMiB);
    }
    EXPECT_EQ(Budget::InUse(), 10 * kMiB);
  }
  EXPECT_EQ(Budget::InUse(), 0u);
}

// A share that does not fit waits until enough is given back; one that would fit waits behind
// it all the same, so that large documents are not passed over.
TEST(ParseMemoryBudgetTest, SharesWaitInTurnUntilTheyFit) {
  auto first = std::make_unique<Holder>(20 * kMiB);
  ASSERT_TRUE(WaitUntil([&] { return first->Held(); }));
  Holder second(20 * kMiB);
  ASSERT_TRUE(WaitUntil([] { return Budget::Waiting() == 1; }));
  Holder third(1 * kMiB);
  ASSERT_TRUE(WaitUntil([] { return Budget::Waiting() == 2; }));
  EXPECT_FALSE(second.Held());
  EXPECT_FALSE(third.Held());
  EXPECT_EQ(Budget::InUse(), 20 * kMiB);

  first.reset();
  ASSERT_TRUE(WaitUntil([&] { return second.Held() && third.Held(); }));
  EXPECT_EQ(Budget::InUse(), 21 * kMiB);
  EXPECT_EQ(Budget::Waiting(), 0u);
  second.Release();
  third.Release();
  ASSERT_TRUE(WaitUntil([] { return Budget::InUse() == 0; }));
}

// A share that has waited its longest goes ahead beyond the budget, with a W line: two threads
// that each hold what the other waits for (a lock, a share) must not wait for ever.
TEST(ParseMemoryBudgetTest, AShareThatWaitedItsLongestGoesAheadBeyondTheBudget) {
  ScopedLogCapture log;
  Budget::SetMaxWaitForTest(std::chrono::milliseconds(50));
  auto first = std::make_unique<Holder>(Budget::kBudgetBytes);
  ASSERT_TRUE(WaitUntil([&] { return first->Held(); }));
  {
    Holder second(2 * kMiB);
    ASSERT_TRUE(WaitUntil([&] { return second.Held(); }));
    EXPECT_EQ(Budget::InUse(), Budget::kBudgetBytes + 2 * kMiB);
    EXPECT_TRUE(log->Contains(kLogLevelW, "ParseMem",
                              "Share of 2097152 bytes taken beyond the budget after 50 ms."));
  }
  first.reset();
  Budget::SetMaxWaitForTest(std::chrono::milliseconds(Budget::kMaxWaitMs));
  ASSERT_TRUE(WaitUntil([] { return Budget::InUse() == 0; }));
}

}  // namespace
}  // namespace velk
