/*
 * Holds the device summaries of one channel and passes each summary operation on to them in the
 * order they were added.
 */
#include "server/SummaryChannel.h"

#include "server/SummaryDevice.h"
#include "settings/XmlDataChannel.h"

namespace velk {

SummaryChannel::SummaryChannel(int channelNo) : channel_no_(channelNo) {}

SummaryChannel::SummaryChannel(std::shared_ptr<const XmlDataChannel> channel)
    : channel_no_(channel ? channel->no_ : 0), channel_(std::move(channel)) {}

SummaryChannel::~SummaryChannel() = default;

void SummaryChannel::AddDevice(const std::shared_ptr<SummaryDevice>& device) {
  if (!device) return;
  Poco::Mutex::ScopedLock lock(mutex_);
  devices_.push_back(device);
}

std::vector<std::shared_ptr<SummaryDevice>> SummaryChannel::GetDevices() {
  Poco::Mutex::ScopedLock lock(mutex_);
  // Returns a copy of the list, so the loops below call the devices without holding the mutex, and
  // a device added meanwhile is first reached by the next operation.
  return devices_;
}

void SummaryChannel::BackupSummaryData(const std::vector<std::shared_ptr<SummaryData>>& restored) {
  for (const auto& device : GetDevices()) device->BackupSummaryData(restored);
}

void SummaryChannel::Summarize(const std::shared_ptr<TimeStamp>& time,
                               const std::vector<std::shared_ptr<SummaryData>>& restored) {
  for (const auto& device : GetDevices()) device->Summarize(time, restored);
}

void SummaryChannel::SummarizeAt(const std::shared_ptr<TimeStamp>& time) {
  for (const auto& device : GetDevices()) device->SummarizeAt(time);
}

}  // namespace velk
