#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velk {

class RS485DeviceController;

// The control requests a channel holds until its tick sends them: four queues of request
// batches (PV-PCS and batteries of fluctuation suppression, batteries of frequency reserve and
// battery mode, output-controlled PCS) and one of device-control requests. Every queue is read
// and changed under the one lock of this object, never held while anything is sent: a send takes
// what it needs out and the lock is free again. A send only ever takes the newest item; the
// older ones are dropped unsent.
class ControlRequestQueues {
 public:
  // Operation names the queues and the puts know.
  static constexpr const char* kOpLimitOn = "limit on";
  static constexpr const char* kOpLimitOnBat = "limit on_Bat";
  static constexpr const char* kOpStop = "stop";
  static constexpr const char* kOpRestart = "Restart";

  // Operation name and value of a device key ("%02d%02d", or "0000" for every device).
  using RequestTable = std::map<std::string, std::pair<std::string, double>>;
  // One queued control request: its tables, sent in turn.
  using RequestBatch = std::vector<RequestTable>;
  // One queued device-control request.
  struct SendRequestData {
    std::shared_ptr<RS485DeviceController> device;
    std::string mode;
  };

  enum Queue {
    kPvPcs,
    kOfsBattery,
    kFcrBattery,
    kPcs,
    kDeviceControl,
    kQueueCount,
  };

  void Put(Queue queue, RequestBatch batch);
  void PutDeviceControl(std::shared_ptr<SendRequestData> request);
  void Clear(Queue queue);
  size_t Size(Queue queue) const;
  // The first queue of `order` (in that order) that holds a request, or kQueueCount.
  Queue FirstQueued(const Queue* order, size_t count) const;

  // The batches a send of a batch queue takes, emptying it: the newest. The two fluctuation-
  // suppression queues keep the last stop or restart queued before a newer rate ahead of it: a
  // rate queued a tick after a stop or restart must not discard it, or the devices would stay
  // stopped (or run on) against what the control decided.
  std::vector<RequestBatch> TakeNewest(Queue queue);
  // The newest device-control request (null when none), emptying its queue; `queued` gets how
  // many it held.
  std::shared_ptr<SendRequestData> TakeNewestDeviceControl(size_t* queued);

 private:
  static bool IsCommand(const RequestBatch& batch);

  mutable std::mutex mutex_;
  std::vector<RequestBatch> batches_[kDeviceControl];
  std::vector<std::shared_ptr<SendRequestData>> device_control_;
};

}  // namespace velk
