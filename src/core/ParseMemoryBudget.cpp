#include "core/ParseMemoryBudget.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "core/LoggerLog.h"

namespace velk {

namespace {

const char kTag[] = "ParseMem";

// Measured on Poco's DOM and the XmlNode copy: some 180 bytes per element in the DOM (with the
// whitespace text between elements) and 160 in the tree; an attribute takes about half that in
// each. The text is held as read and again in the DOM's strings.
constexpr std::size_t kBytesPerElement = 384;
constexpr std::size_t kBytesPerAttribute = 192;

struct Budget {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t in_use = 0;
  // The waiting shares, served in the order they came, so that a large share is not passed
  // over for ever by smaller ones.
  std::deque<const void*> queue;
  std::chrono::milliseconds max_wait{ParseMemoryBudget::kMaxWaitMs};
};

Budget& TheBudget() {
  // Never destroyed: a worker may still give its share back while the process exits.
  static Budget* budget = new Budget;
  return *budget;
}

// What this thread holds, and how many of its shares are alive.
thread_local std::size_t t_held = 0;
thread_local int t_depth = 0;

void Take(std::size_t bytes) {
  Budget& budget = TheBudget();
  std::unique_lock<std::mutex> lock(budget.mutex);
  const int place = 0;
  budget.queue.push_back(&place);
  const bool fits = budget.changed.wait_for(lock, budget.max_wait, [&] {
    return budget.queue.front() == &place &&
           budget.in_use + bytes <= ParseMemoryBudget::kBudgetBytes;
  });
  budget.queue.erase(std::find(budget.queue.begin(), budget.queue.end(), &place));
  budget.in_use += bytes;
  lock.unlock();
  // The next in line may fit as well.
  budget.changed.notify_all();
  if (!fits) {
    LoggerLog::W(kTag, "Share of " + std::to_string(bytes) +
                           " bytes taken beyond the budget after " +
                           std::to_string(budget.max_wait.count()) + " ms.");
  }
}

void Give(std::size_t bytes) {
  Budget& budget = TheBudget();
  {
    std::lock_guard<std::mutex> lock(budget.mutex);
    budget.in_use -= bytes;
  }
  budget.changed.notify_all();
}

}  // namespace

std::size_t ParseMemoryBudget::Estimate(std::size_t textBytes, std::size_t elements,
                                        std::size_t attributes) {
  return 2 * textBytes + kBytesPerElement * elements + kBytesPerAttribute * attributes;
}

std::size_t ParseMemoryBudget::InUse() {
  Budget& budget = TheBudget();
  std::lock_guard<std::mutex> lock(budget.mutex);
  return budget.in_use;
}

std::size_t ParseMemoryBudget::Waiting() {
  Budget& budget = TheBudget();
  std::lock_guard<std::mutex> lock(budget.mutex);
  return budget.queue.size();
}

void ParseMemoryBudget::SetMaxWaitForTest(std::chrono::milliseconds wait) {
  Budget& budget = TheBudget();
  std::lock_guard<std::mutex> lock(budget.mutex);
  budget.max_wait = wait;
}

ParseMemoryBudget::Share::Share(std::size_t bytes) {
  ++t_depth;
  if (!TakesShare(bytes)) return;
  bytes = std::min(bytes, kBudgetBytes);
  if (bytes <= t_held) return;
  if (t_held > 0) {
    Give(t_held);
    t_held = 0;
  }
  Take(bytes);
  t_held = bytes;
}

ParseMemoryBudget::Share::~Share() {
  if (--t_depth > 0 || t_held == 0) return;
  const std::size_t held = t_held;
  Give(held);
  t_held = 0;
#ifdef __GLIBC__
  // The DOM's many small blocks went back to the heap, where freed pages stay with the process;
  // this returns them.
  if (held >= kGiveBackBytes) malloc_trim(0);
#endif
}

}  // namespace velk
