#pragma once

#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timer.h>

#include <memory>
#include <string>

namespace velk {

// Names the calling thread as top -H, ps and profilers show it. Linux keeps the first 15
// characters. A thread that already carries the name costs no system call, so a pooled thread
// that serves one task after another may be named by each.
void SetThreadName(const std::string& name);
// The name of the calling thread as the system has it.
std::string GetThreadName();

// Starts `thread` on `target`; the system's name of the thread is the Poco thread's name.
void StartNamedThread(Poco::Thread& thread, Poco::Runnable& target);

// Wraps a timer callback: names the timer's thread, then calls the callback. Poco runs each timer
// on a thread of a pool, which has no name of its own.
class NamedTimerCallback : public Poco::AbstractTimerCallback {
 public:
  NamedTimerCallback(const Poco::AbstractTimerCallback& callback, std::string name);
  NamedTimerCallback(const NamedTimerCallback& other);
  NamedTimerCallback& operator=(const NamedTimerCallback&) = delete;
  ~NamedTimerCallback() override;

  void invoke(Poco::Timer& timer) const override;
  Poco::AbstractTimerCallback* clone() const override;

 private:
  std::unique_ptr<Poco::AbstractTimerCallback> callback_;
  std::string name_;
};

// Starts `timer` with `callback`, on the default pool or on `pool`; its thread is named `name`.
void StartNamedTimer(Poco::Timer& timer, const Poco::AbstractTimerCallback& callback,
                     const std::string& name);
void StartNamedTimer(Poco::Timer& timer, const Poco::AbstractTimerCallback& callback,
                     const std::string& name, Poco::ThreadPool& pool);

}  // namespace velk
