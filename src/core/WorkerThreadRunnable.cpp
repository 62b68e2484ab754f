#include "core/WorkerThreadRunnable.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>

#include <exception>
#include <string>

#include "core/LoggerLog.h"
#include "core/Request.h"
#include "core/ThreadName.h"

namespace velk {

namespace {
const char kTag[] = "Channel";
// Bounds the time a worker needs to notice a stop that came without a wake-up. Channel::Stop
// wakes the queue until every worker has left, so an idle worker need not look more often.
constexpr long kDequeueWaitMs = 10000;

std::string RequestName(const Poco::Notification& notification) {
  try {
    return notification.name();
  } catch (...) {
    return "unknown";
  }
}
}  // namespace

void ExecutionSlot::Run(Request& request) {
  std::lock_guard<std::mutex> hold(mutex_);
  RunHeld(request);
}

void ExecutionSlot::WaitIdle() {
  if (holder_.load() == std::this_thread::get_id()) return;
  std::lock_guard<std::mutex> wait(mutex_);
}

void ExecutionSlot::RunHeld(Request& request) {
  holder_ = std::this_thread::get_id();
  try {
    request.Execute();
  } catch (const Poco::Exception& e) {
    LoggerLog::E(
        kTag, "Request execute err[" + e.displayText() + "] request[" + RequestName(request) + "]");
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("Request execute err[") + e.what() + "] request[" +
                           RequestName(request) + "]");
  } catch (...) {
    LoggerLog::E(kTag, "Request execute err[unknown] request[" + RequestName(request) + "]");
  }
  holder_ = std::thread::id();
}

WorkerThreadRunnable::WorkerThreadRunnable(Poco::NotificationQueue* queue, std::string name,
                                           ExecutionSlot* slot)
    : queue_(queue), name_(std::move(name)), slot_(slot) {}

void WorkerThreadRunnable::run() {
  if (!name_.empty()) SetThreadName(name_);
  while (!stop_.load()) {
    // Holding the reference here releases it after Execute, which destroys a finished request.
    Poco::AutoPtr<Poco::Notification> notification(queue_->waitDequeueNotification(kDequeueWaitMs));
    if (notification.isNull()) continue;
    auto* request = dynamic_cast<Request*>(notification.get());
    if (request == nullptr) continue;
    slot_->Run(*request);
  }
  running_.store(false);
}

}  // namespace velk
