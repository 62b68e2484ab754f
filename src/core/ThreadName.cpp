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
  thread.start(target);
  // Named from here, not by a wrapper around the target: Poco frees its holder of the target on
  // whichever side lets go of it last, and a wrapper's own members would then be read and freed
  // without an order the thread checker can see. Until it is joined the thread's handle stays
  // valid; one that has already ended simply keeps no name.
  const std::string name = thread.getName().substr(0, kMaxNameLength);
  pthread_setname_np(thread.tid(), name.c_str());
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
