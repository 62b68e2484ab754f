#include "core/Channel.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "core/LoggerLog.h"

namespace velk {

namespace {
const char kTag[] = "Channel";
constexpr int kMaxPoolCapacity = 16;
constexpr int kPoolIdleSeconds = 60;
// Back-off between wake-ups: short at first, since an idle worker leaves at once, longer while
// a request is still executing.
constexpr std::chrono::microseconds kFirstWakeRetry{20};
constexpr std::chrono::microseconds kMaxWakeRetry{2000};
}  // namespace

Channel::Channel() : Channel(1) {}

Channel::Channel(int workerCount, const std::string& name) {
  // The pool cannot hold fewer than one or more than its maximum capacity of threads.
  if (workerCount < 1 || workerCount > kMaxPoolCapacity) {
    int clamped = workerCount < 1 ? 1 : kMaxPoolCapacity;
    LoggerLog::W(kTag, "worker count [" + std::to_string(workerCount) + "] -> [" +
                           std::to_string(clamped) + "]");
    workerCount = clamped;
  }
  pool_ = std::make_unique<Poco::ThreadPool>(workerCount, kMaxPoolCapacity, kPoolIdleSeconds, 0);
  queue_ = std::make_unique<Poco::NotificationQueue>();
  for (int i = 0; i < workerCount; ++i) {
    workers_.push_back(std::make_unique<WorkerThreadRunnable>(queue_.get(), name, &slot_));
  }
}

Channel::~Channel() {
  Stop();
  workers_.clear();
  queue_.reset();
  pool_.reset();
  VELK_LOG_D(kTag, "Channel closed.");
}

void Channel::Start() {
  started_ = true;
  for (auto& worker : workers_) {
    if (worker->IsRunning()) continue;
    worker->SetStop(false);
    worker->MarkRunning(true);
    try {
      pool_->start(*worker);
    } catch (const Poco::Exception& e) {
      worker->MarkRunning(false);
      LoggerLog::E(kTag, "Start err[" + e.displayText() + "]");
    }
  }
}

void Channel::Stop() {
  started_ = false;
  // A request running on a caller's thread ends before the stop returns, as a worker's does.
  // Checked after started_ is cleared: a caller that takes the lock later sees the channel
  // stopped and runs nothing.
  for (auto& worker : workers_) worker->SetStop(true);
  slot_.WaitIdle();
  if (!queue_ || !pool_) return;
  // A worker that had just checked its stop flag but not yet begun to wait misses a single
  // wake-up and would sleep out its whole dequeue timeout; wake the queue until every worker
  // has left its loop.
  auto anyRunning = [this] {
    for (auto& worker : workers_) {
      if (worker->IsRunning()) return true;
    }
    return false;
  };
  queue_->wakeUpAll();
  auto retry = kFirstWakeRetry;
  while (anyRunning()) {
    std::this_thread::sleep_for(retry);
    retry = std::min(retry * 2, kMaxWakeRetry);
    queue_->wakeUpAll();
  }
  // The pool's threads are ended and joined too, not left idle: a stopped channel holds no
  // thread (Start creates them again).
  pool_->stopAll();
}

void Channel::DropPending() {
  if (queue_) queue_->clear();
}

bool Channel::HasPendingRequest() const { return queue_ && !queue_->empty(); }

bool Channel::TryExecuteHere(Request& request) {
  if (!queue_ || !queue_->empty()) return false;
  return slot_.TryRun(request, [this] { return started_.load() && queue_->empty(); });
}

void Channel::Enqueue(Request* request) {
  if (request == nullptr) return;
  // The AutoPtr adopts the reference of the caller's new; the queue keeps its own.
  queue_->enqueueNotification(Poco::Notification::Ptr(request));
}

}  // namespace velk
