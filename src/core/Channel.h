#pragma once

#include <Poco/NotificationQueue.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/Request.h"
#include "core/WorkerThreadRunnable.h"

namespace velk {

// A request queue with its own worker threads. With one worker (as every channel of the daemon
// has) the requests run strictly one after another, in queue order. A request can also run on
// the caller's own thread (`TryExecuteHere`) while nothing is queued or running: it still runs
// alone, and the hand-over to the worker and back (two thread wake-ups) is saved.
class Channel {
 public:
  Channel();
  // A non-empty name names the worker threads (top -H, profiles).
  explicit Channel(int workerCount, const std::string& name = std::string());
  virtual ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Starts the workers; a stopped channel can be started again.
  void Start();
  // Returns when every worker has left its loop and its thread is joined, and a request running
  // on a caller's thread has ended (unless that caller is the one stopping); queued requests
  // stay queued.
  void Stop();
  // Releases the queued requests unrun (a request's destructor answers its sender).
  void DropPending();
  bool HasPendingRequest() const;
  // Takes over the caller's reference to the request; null is ignored.
  void Enqueue(Request* request);
  // Runs the request on this thread when the channel is started, its queue is empty and no
  // request is running; false (the request untouched) otherwise, and the caller enqueues it.
  // The caller keeps its reference.
  bool TryExecuteHere(Request& request);

 private:
  std::unique_ptr<Poco::ThreadPool> pool_;
  std::unique_ptr<Poco::NotificationQueue> queue_;
  std::vector<std::unique_ptr<WorkerThreadRunnable>> workers_;
  ExecutionSlot slot_;
  std::atomic<bool> started_{false};
};

}  // namespace velk
