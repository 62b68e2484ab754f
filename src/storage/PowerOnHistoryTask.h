#pragma once

#include <Poco/RunnableAdapter.h>
#include <Poco/Thread.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace velk {

// After a start, the status log of the last two days may end with a power-off event that no
// power-on followed (the board lost power before it could record one). Once the clock is valid,
// and after a random 1 to 29 minutes so that a whole plant does not report at once, the
// power-on record is sent. Runs on a thread of its own; Stop ends its waits.
class PowerOnHistoryTask {
 public:
  // `powerOnDetail` is the detail text of a power-on row; `send` sends the power-on record.
  PowerOnHistoryTask(std::string powerOnDetail, std::function<void()> send);
  ~PowerOnHistoryTask();
  PowerOnHistoryTask(const PowerOnHistoryTask&) = delete;
  PowerOnHistoryTask& operator=(const PowerOnHistoryTask&) = delete;

  // Starts the thread once; not again after a Stop.
  void Start();
  // Ends the waits and joins the thread for up to `joinTimeoutMs`; false when it did not end
  // (then this object must be left to the process exit, as the thread still runs it).
  bool Stop(long joinTimeoutMs);

  // True when the clock has reached the logger's default time (it was set since the start).
  static bool IsClockValid();

 private:
  void Run();
  // Sleeps up to `ms`; false at once when the stop was asked.
  bool WaitForStop(long ms);

  const std::string power_on_detail_;
  const std::function<void()> send_;
  Poco::RunnableAdapter<PowerOnHistoryTask> runnable_;
  std::unique_ptr<Poco::Thread> thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_requested_ = false;
  // Start and Stop are called by the owner's thread only.
  bool started_ = false;
};

}  // namespace velk
