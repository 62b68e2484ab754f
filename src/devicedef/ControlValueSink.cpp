/*
 * Keeps one fixed array of sink pointers per stage, which Register fills under a mutex and Deliver
 * reads without one. A new pointer is stored first and the count raised afterwards with release
 * order. Deliver loads the count with acquire order, so every slot below it is already filled;
 * swapping the two stores would break that.
 */
#include "devicedef/ControlValueSink.h"

#include <array>
#include <atomic>
#include <mutex>

namespace velk {

namespace {

struct StageSinks {
  std::array<std::atomic<ControlValueSink*>, ControlValueSinks::kMaxSinks> sinks{};
  std::atomic<int> count{0};
};

StageSinks& SinksOf(ControlValueSinks::Stage stage) {
  static StageSinks measured;
  static StageSinks summarised;
  return stage == ControlValueSinks::Stage::kMeasured ? measured : summarised;
}

}  // namespace

void ControlValueSinks::Register(Stage stage, ControlValueSink* sink) {
  static std::mutex registering;
  std::lock_guard<std::mutex> lock(registering);
  StageSinks& list = SinksOf(stage);
  const int count = list.count.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) {
    if (list.sinks[i].load(std::memory_order_relaxed) == sink) return;
  }
  if (sink == nullptr || count >= kMaxSinks) return;
  list.sinks[count].store(sink, std::memory_order_relaxed);
  list.count.store(count + 1, std::memory_order_release);
}

void ControlValueSinks::Deliver(Stage stage, const ControlValue& value) {
  StageSinks& list = SinksOf(stage);
  const int count = list.count.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    const bool taken = list.sinks[i].load(std::memory_order_relaxed)->TakeValue(value);
    // At the measured stage the answer is ignored, so a sink that takes the value does not keep it
    // from the next.
    if (taken && stage == Stage::kSummarised) return;
  }
}

}  // namespace velk
