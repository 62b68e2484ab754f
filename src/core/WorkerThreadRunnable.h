#pragma once

#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>

#include <atomic>
#include <string>

namespace velk {

// The loop of one channel worker: takes requests off the channel's queue one by one and
// executes them until told to stop.
class WorkerThreadRunnable : public Poco::Runnable {
 public:
  // The queue belongs to the channel and outlives the worker. A non-empty name names the
  // thread that runs the loop.
  explicit WorkerThreadRunnable(Poco::NotificationQueue* queue, std::string name = std::string());
  ~WorkerThreadRunnable() override = default;

  void run() override;

  void SetStop(bool stop) { stop_.store(stop); }
  bool IsStopRequested() const { return stop_.load(); }
  // True from the moment the channel hands the worker to a thread until run has returned.
  bool IsRunning() const { return running_.load(); }
  void MarkRunning(bool running) { running_.store(running); }

 private:
  Poco::NotificationQueue* queue_;
  std::string name_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
};

}  // namespace velk
