#pragma once

#include <Poco/Mutex.h>

#include <memory>
#include <vector>

namespace velk {

class SummaryDevice;

// The summaries of the devices of one communication channel, registered with the summary
// manager.
class SummaryChannel {
 public:
  explicit SummaryChannel(int channelNo);
  virtual ~SummaryChannel();
  SummaryChannel(const SummaryChannel&) = delete;
  SummaryChannel& operator=(const SummaryChannel&) = delete;

  // Appends a device's summary; null is ignored.
  void AddDevice(const std::shared_ptr<SummaryDevice>& device);
  std::vector<std::shared_ptr<SummaryDevice>> GetDevices();
  int GetChannelNo() const { return channel_no_; }

 private:
  int channel_no_;
  Poco::Mutex mutex_;
  std::vector<std::shared_ptr<SummaryDevice>> devices_;
};

}  // namespace velk
