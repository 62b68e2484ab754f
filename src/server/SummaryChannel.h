#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace velk {

class SummaryDevice;

// The summary container of one communication channel: the summaries of its devices.
class SummaryChannel {
 public:
  explicit SummaryChannel(int channelNumber);
  virtual ~SummaryChannel();

  void AddDevice(const std::shared_ptr<SummaryDevice>& device);
  int GetChannelNumber() const { return channel_number_; }
  std::vector<std::shared_ptr<SummaryDevice>> GetDevices() const;

 private:
  int channel_number_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SummaryDevice>> devices_;
};

}  // namespace velk
