#include "server/SummaryChannel.h"

#include "server/SummaryDevice.h"

namespace velk {

SummaryChannel::SummaryChannel(int channelNumber) : channel_number_(channelNumber) {}
SummaryChannel::~SummaryChannel() = default;

void SummaryChannel::AddDevice(const std::shared_ptr<SummaryDevice>& device) {
  if (!device) return;
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.push_back(device);
}

std::vector<std::shared_ptr<SummaryDevice>> SummaryChannel::GetDevices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return devices_;
}

}  // namespace velk
