/*
 * Holds control requests in one list per queue until a sender takes them. Puts append at the back,
 * FirstQueued picks a queue by the caller's priority, and a take removes the newest item and
 * empties the queue under the same lock. Batch queues and the device-control queue hold different
 * types, so each has its own put and take.
 */
#include "polling/ControlRequestQueues.h"

namespace velk {

void ControlRequestQueues::Put(Queue queue, RequestBatch batch) {
  // The batch queues come before kDeviceControl in the enum, so this test also keeps the index
  // inside batches_.
  if (queue >= kDeviceControl) return;
  std::lock_guard<std::mutex> lock(mutex_);
  batches_[queue].push_back(std::move(batch));
}

void ControlRequestQueues::PutDeviceControl(std::shared_ptr<SendRequestData> request) {
  std::lock_guard<std::mutex> lock(mutex_);
  device_control_.push_back(std::move(request));
}

void ControlRequestQueues::Clear(Queue queue) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue < kDeviceControl) {
    batches_[queue].clear();
  } else if (queue == kDeviceControl) {
    device_control_.clear();
  }
}

size_t ControlRequestQueues::Size(Queue queue) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue < kDeviceControl) return batches_[queue].size();
  return queue == kDeviceControl ? device_control_.size() : 0;
}

// Only looks and takes nothing: the lock is free again on return, so a later take may find the
// queue changed or empty.
ControlRequestQueues::Queue ControlRequestQueues::FirstQueued(const Queue* order,
                                                              size_t count) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < count; ++i) {
    const Queue queue = order[i];
    const bool queued = queue < kDeviceControl    ? !batches_[queue].empty()
                        : queue == kDeviceControl ? !device_control_.empty()
                                                  : false;
    if (queued) return queue;
  }
  return kQueueCount;
}

// One stop or restart entry in any table makes the whole batch a command.
bool ControlRequestQueues::IsCommand(const RequestBatch& batch) {
  for (const auto& table : batch) {
    for (const auto& entry : table) {
      const std::string& operation = entry.second.first;
      if (operation == kOpStop || operation == kOpRestart) return true;
    }
  }
  return false;
}

std::vector<ControlRequestQueues::RequestBatch> ControlRequestQueues::TakeNewest(Queue queue) {
  std::vector<RequestBatch> taken;
  if (queue >= kDeviceControl) return taken;
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RequestBatch>& items = batches_[queue];
  if (items.empty()) return taken;
  if (queue == kPvPcs || queue == kOfsBattery) {
    // Starts at the item before the newest and stops at the latest command. Stop, rate A, rate B
    // returns stop, then rate B; restart, stop returns only stop, since a newest command replaces
    // the earlier one.
    for (size_t i = items.size() - 1; i-- > 0;) {
      if (IsCommand(items[i])) {
        if (!IsCommand(items.back())) taken.push_back(std::move(items[i]));
        break;
      }
    }
  }
  taken.push_back(std::move(items.back()));
  items.clear();
  return taken;
}

std::shared_ptr<ControlRequestQueues::SendRequestData>
ControlRequestQueues::TakeNewestDeviceControl(size_t* queued) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Read before the clear, so the caller can tell how many requests were dropped.
  if (queued != nullptr) *queued = device_control_.size();
  std::shared_ptr<SendRequestData> request;
  if (!device_control_.empty()) request = std::move(device_control_.back());
  device_control_.clear();
  return request;
}

}  // namespace velk
