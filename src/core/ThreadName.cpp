#include "core/ThreadName.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace velk {

namespace {
// The kernel's limit: 16 bytes with the terminating NUL.
constexpr size_t kMaxNameLength = 15;
// What this thread was last named here, so a repeated name costs no system call.
thread_local char current_name[kMaxNameLength + 1] = "";
}  // namespace

void SetThreadName(const std::string& name) {
  const size_t length = std::min(name.size(), kMaxNameLength);
  if (std::strlen(current_name) == length && name.compare(0, length, current_name) == 0) return;
  char text[kMaxNameLength + 1];
  std::memcpy(text, name.data(), length);
  text[length] = '\0';
  if (pthread_setname_np(pthread_self(), text) == 0) std::memcpy(current_name, text, length + 1);
}

std::string GetThreadName() {
  char text[kMaxNameLength + 1] = "";
  if (pthread_getname_np(pthread_self(), text, sizeof(text)) != 0) return std::string();
  return text;
}

void StartNamedThread(Poco::Thread& thread, Poco::Runnable& target) {
  thread.startFunc([&target, name = thread.getName()] {
    SetThreadName(name);
    target.run();
  });
}

NamedTimerCallback::NamedTimerCallback(const Poco::AbstractTimerCallback& callback,
                                       std::string name)
    : callback_(callback.clone()), name_(std::move(name)) {}

NamedTimerCallback::NamedTimerCallback(const NamedTimerCallback& other)
    : Poco::AbstractTimerCallback(other), callback_(other.callback_->clone()), name_(other.name_) {}

NamedTimerCallback::~NamedTimerCallback() = default;

void NamedTimerCallback::invoke(Poco::Timer& timer) const {
  SetThreadName(name_);
  callback_->invoke(timer);
}

Poco::AbstractTimerCallback* NamedTimerCallback::clone() const {
  return new NamedTimerCallback(*this);
}

void StartNamedTimer(Poco::Timer& timer, const Poco::AbstractTimerCallback& callback,
                     const std::string& name) {
  timer.start(NamedTimerCallback(callback, name));
}

void StartNamedTimer(Poco::Timer& timer, const Poco::AbstractTimerCallback& callback,
                     const std::string& name, Poco::ThreadPool& pool) {
  timer.start(NamedTimerCallback(callback, name), Poco::Thread::PRIO_NORMAL, pool);
}

}  // namespace velk
