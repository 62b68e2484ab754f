#pragma once

#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace velk {

class Request;

// One request of a channel at a time: whoever runs one (a worker, or a caller running it on its
// own thread) holds the slot.
class ExecutionSlot {
 public:
  // Runs the request once the slot is free. What the request throws is caught and logged: a
  // worker's loop must not end by it, the channel would silently stop working.
  void Run(Request& request);
  // Runs the request only when the slot is free now and `allowed()` (asked under the slot)
  // says so; false otherwise, also on the thread that holds the slot.
  template <typename Allowed>
  bool TryRun(Request& request, Allowed allowed) {
    if (holder_.load() == std::this_thread::get_id()) return false;
    std::unique_lock<std::mutex> hold(mutex_, std::try_to_lock);
    if (!hold.owns_lock() || !allowed()) return false;
    RunHeld(request);
    return true;
  }
  // Returns when no request runs, at once on the thread running one.
  void WaitIdle();

 private:
  void RunHeld(Request& request);

  std::mutex mutex_;
  std::atomic<std::thread::id> holder_{};
};

// The loop of one channel worker: takes requests off the channel's queue one by one and
// executes them until told to stop.
class WorkerThreadRunnable : public Poco::Runnable {
 public:
  // The queue and the slot belong to the channel and outlive the worker. A non-empty name
  // names the thread that runs the loop.
  WorkerThreadRunnable(Poco::NotificationQueue* queue, std::string name, ExecutionSlot* slot);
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
  ExecutionSlot* slot_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
};

}  // namespace velk
