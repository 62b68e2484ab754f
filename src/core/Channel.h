#pragma once

#include <Poco/NotificationQueue.h>
#include <Poco/ThreadPool.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Request.h"
#include "core/WorkerThreadRunnable.h"

namespace velk {

// A request queue with its own worker threads. With one worker (as every channel of the daemon
// has) the requests run strictly one after another, in queue order.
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
  // Returns when every worker has left its loop and its thread is joined; queued requests stay
  // queued.
  void Stop();
  // Releases the queued requests unrun (a request's destructor answers its sender).
  void DropPending();
  bool HasPendingRequest() const;
  // Takes over the caller's reference to the request; null is ignored.
  void Enqueue(Request* request);

 private:
  std::unique_ptr<Poco::ThreadPool> pool_;
  std::unique_ptr<Poco::NotificationQueue> queue_;
  std::vector<std::unique_ptr<WorkerThreadRunnable>> workers_;
};

}  // namespace velk
