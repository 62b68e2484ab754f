/*
 * Counts nested singleton constructions per thread and parks posted actions until the count falls
 * back to zero. Counter and queue are both thread_local, so a thread runs only what it posted
 * itself and no lock is needed. The queue is created on first need and freed once drained.
 */
#include "core/Singleton.h"

#include <vector>

#include "core/LoggerLog.h"

namespace velk {
namespace {

thread_local int t_depth = 0;
thread_local std::vector<std::function<void()>>* t_deferred = nullptr;

void RunSafely(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    LoggerLog::E("Singleton", std::string("Deferred action failed. ") + e.what());
  } catch (...) {
    LoggerLog::E("Singleton", "Deferred action failed.");
  }
}

}  // namespace

SingletonConstructionScope::SingletonConstructionScope() { ++t_depth; }

SingletonConstructionScope::~SingletonConstructionScope() {
  if (--t_depth > 0) return;
  // Deferred actions may post more (through constructions of their own); run until empty.
  while (t_deferred && !t_deferred->empty()) {
    std::vector<std::function<void()>> batch;
    // Emptied before running: an action that opens its own scope drains and deletes the queue,
    // hence the null test above.
    batch.swap(*t_deferred);
    for (auto& action : batch) RunSafely(action);
  }
  delete t_deferred;
  t_deferred = nullptr;
}

bool SingletonConstructionScope::Active() { return t_depth > 0; }

void DeferUntilConstructed(std::function<void()> action) {
  if (!action) return;
  if (t_depth > 0) {
    if (!t_deferred) t_deferred = new std::vector<std::function<void()>>();
    t_deferred->push_back(std::move(action));
    return;
  }
  RunSafely(action);
}

}  // namespace velk
