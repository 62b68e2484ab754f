#pragma once

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace velk {

// One background job at a time on a named thread of its own, the cycle the senders share: Start
// runs a body unless one runs (or the job is closed), the end of the body clears the running
// flag, and Stop asks the body to end and joins its thread. The thread of an ended body is
// joined, and its objects released, at the next start or at the stop at the latest.
class BackgroundJob {
 public:
  enum class StartResult { kStarted, kClosed, kRunning, kRefused };

  explicit BackgroundJob(std::string threadName);
  // A closing stop: the owner stops its job before its own members go.
  ~BackgroundJob();
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  // Starts `body` unless the job is closed or a body runs. `admit`, when given, is asked next,
  // under the job's lock, and false refuses the start. The stop request of an earlier body is
  // cleared. A thread that cannot be started leaves the job idle and throws Poco's exception.
  StartResult Start(std::function<void()> body, const std::function<bool()>& admit = {});
  // Asks a running body to end and joins its thread (outside the job's lock, so the body can
  // end); `close` refuses starts until Reopen.
  void Stop(bool close);
  // Takes starts again after a closing stop, the stop request cleared.
  void Reopen();
  bool IsRunning() const;

  // The body's view of the stop request: a flag to poll, or a wait of at most `ms` (on the
  // monotonic clock, so a change of the wall time neither ends nor stretches it) that is true
  // when the request came.
  const std::atomic<bool>& StopRequested() const { return stop_; }
  bool WaitForStop(long ms);

 private:
  class Runner : public Poco::Runnable {
   public:
    explicit Runner(BackgroundJob* job) : job_(job) {}
    void run() override;

   private:
    BackgroundJob* job_;
  };

  const std::string thread_name_;
  mutable std::mutex mutex_;
  std::unique_ptr<Poco::Thread> thread_;
  // Replaced only by a start, after the thread of the body before it was joined.
  std::function<void()> body_;
  Runner runner_{this};
  bool running_ = false;
  bool closed_ = false;
  // Set under the mutex, so a waiting body cannot miss it.
  std::atomic<bool> stop_{false};
  std::condition_variable stop_wake_;
};

}  // namespace velk
