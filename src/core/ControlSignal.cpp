/*
 * Keeps one process-wide list of listeners behind a mutex and calls them in the order they were
 * added.
 */
#include "core/ControlSignal.h"

#include <mutex>
#include <utility>
#include <vector>

namespace velk {

namespace {
struct Listeners {
  std::mutex mutex;
  uint64_t next_key = 1;
  std::vector<std::pair<uint64_t, ControlSignal::Listener>> list;
};

Listeners& Registry() {
  // Never destroyed: a control may notify from a thread that outlives static destruction.
  static Listeners* listeners = new Listeners;
  return *listeners;
}
}  // namespace

uint64_t ControlSignal::Add(Listener listener) {
  Listeners& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Keys start at 1 and only count up, so a removed listener's key is not handed out again.
  const uint64_t key = registry.next_key++;
  registry.list.emplace_back(key, std::move(listener));
  return key;
}

void ControlSignal::Remove(uint64_t key) {
  Listeners& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (auto it = registry.list.begin(); it != registry.list.end(); ++it) {
    if (it->first == key) {
      registry.list.erase(it);
      return;
    }
  }
}

void ControlSignal::Notify() {
  Listeners& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // The lock is held during the calls, which makes Remove wait for a running listener. A listener
  // that calls Add, Remove or Notify would therefore block itself.
  for (const auto& entry : registry.list) entry.second();
}

}  // namespace velk
