#pragma once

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
// destroyed. A constructor that throws lets a later call try again.
template <class T>
T* CreateSingletonOnce(std::once_flag& flag, T*& instance) {
  // The scope encloses call_once, so deferred work runs after the once-flag is released and
  // may itself call this GetInstance.
  SingletonConstructionScope scope;
  std::call_once(flag, [&instance] { instance = new T; });
  return instance;
}

}  // namespace velk

// Declares GetInstance in a class body; VELK_SINGLETON_DEFINE defines it in the source file.
#define VELK_SINGLETON_DECLARE(T)                              \
 public:                                                       \
  static T* GetInstance();                                     \
                                                               \
 private:                                                      \
  template <class U>                                           \
  friend U* ::velk::CreateSingletonOnce(std::once_flag&, U*&); \
  static std::once_flag instance_once_;                        \
  static T* instance_;

#define VELK_SINGLETON_DEFINE(T)    \
  std::once_flag T::instance_once_; \
  T* T::instance_ = nullptr;        \
  T* T::GetInstance() { return ::velk::CreateSingletonOnce(instance_once_, instance_); }
