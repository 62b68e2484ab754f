/*
 * Runs one body at a time on its own thread and lets the owner stop and join it. The mutex guards
 * the flags and the thread pointer; the body itself runs without it and learns of a stop through
 * the atomic flag or the timed wait. A body must not call Stop, which would join its own thread.
 */
#include "core/BackgroundJob.h"

#include <chrono>
#include <utility>

#include "core/ThreadName.h"

namespace velk {

BackgroundJob::BackgroundJob(std::string threadName) : thread_name_(std::move(threadName)) {}

BackgroundJob::~BackgroundJob() { Stop(true); }

void BackgroundJob::Runner::run() {
  // The running flag is cleared however the body ends.
  struct Ended {
    BackgroundJob* job;
    ~Ended() {
      std::lock_guard<std::mutex> lock(job->mutex_);
      job->running_ = false;
    }
  } ended{job_};
  job_->body_();
}

BackgroundJob::StartResult BackgroundJob::Start(std::function<void()> body,
                                                const std::function<bool()>& admit) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return StartResult::kClosed;
  if (running_) return StartResult::kRunning;
  // Called with the mutex held, so it must not call back into this job's locking methods.
  if (admit && !admit()) return StartResult::kRefused;
  // Cannot deadlock under the lock: running_ is false, so the old thread is already past its last
  // use of the mutex.
  if (thread_) thread_->join();
  stop_ = false;
  body_ = std::move(body);
  thread_ = std::make_unique<Poco::Thread>(thread_name_);
  running_ = true;
  try {
    StartNamedThread(*thread_, runner_);
  } catch (...) {
    running_ = false;
    thread_.reset();
    throw;
  }
  return StartResult::kStarted;
}

void BackgroundJob::Stop(bool close) {
  std::unique_ptr<Poco::Thread> thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (close) closed_ = true;
    stop_ = true;
    thread = std::move(thread_);
  }
  stop_wake_.notify_all();
  if (thread) thread->join();
}

void BackgroundJob::Reopen() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = false;
  stop_ = false;
}

bool BackgroundJob::WaitForStop(long ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A request made before the wait returns true at once; a timeout without one returns false.
  return stop_wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

bool BackgroundJob::IsRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

}  // namespace velk
