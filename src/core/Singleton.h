#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace velk {

// Marks the current thread as constructing a singleton. Work posted through
// DeferUntilConstructed while any such mark is alive runs when the outermost one ends, so a
// report raised from inside a constructor never re-enters a GetInstance that is still running.
class SingletonConstructionScope {
 public:
  SingletonConstructionScope();
  ~SingletonConstructionScope();
  SingletonConstructionScope(const SingletonConstructionScope&) = delete;
  SingletonConstructionScope& operator=(const SingletonConstructionScope&) = delete;

  static bool Active();
};

// Runs the action now, or after the outermost singleton construction of this thread ended.
void DeferUntilConstructed(std::function<void()> action);

// The process-wide singleton pattern: created once, thread-safely, on first use, and never
// destroyed. A constructor that throws lets a later call try again. A mutex rather than
// std::call_once: an exception leaving call_once is not supported everywhere (under the thread
// sanitizer the flag stays taken and the next call waits for ever).
template <class T>
T* CreateSingletonOnce(std::mutex& mutex, std::atomic<T*>& instance) {
  T* existing = instance.load(std::memory_order_acquire);
  if (existing != nullptr) return existing;
  // The scope encloses the lock, so deferred work runs after the mutex is released and may
  // itself call this GetInstance.
  SingletonConstructionScope scope;
  std::lock_guard<std::mutex> lock(mutex);
  existing = instance.load(std::memory_order_relaxed);
  if (existing == nullptr) {
    existing = new T;
    instance.store(existing, std::memory_order_release);
  }
  return existing;
}

}  // namespace velk

// Declares GetInstance in a class body; VELK_SINGLETON_DEFINE defines it in the source file.
// GetExistingInstance is null until a GetInstance created the instance (for stop paths, which
// must not create what never ran).
#define VELK_SINGLETON_DECLARE(T)                                                       \
 public:                                                                                \
  static T* GetInstance();                                                              \
  static T* GetExistingInstance() { return instance_.load(std::memory_order_acquire); } \
                                                                                        \
 private:                                                                               \
  template <class U>                                                                    \
  friend U* ::velk::CreateSingletonOnce(std::mutex&, std::atomic<U*>&);                 \
  static std::mutex instance_mutex_;                                                    \
  static std::atomic<T*> instance_;

#define VELK_SINGLETON_DEFINE(T)         \
  std::mutex T::instance_mutex_;         \
  std::atomic<T*> T::instance_{nullptr}; \
  T* T::GetInstance() { return ::velk::CreateSingletonOnce(instance_mutex_, instance_); }
