#pragma once

#include <Poco/Mutex.h>

#include <memory>
#include <vector>

#include "core/TimeStamp.h"

namespace velk {

class SummaryData;
class SummaryDevice;
class XmlDataChannel;

// The summaries of the devices of one communication channel, registered with the summary
// manager.
class SummaryChannel {
 public:
  explicit SummaryChannel(int channelNo);
  // Keeps the channel's settings record (the summary itself does not read it).
  explicit SummaryChannel(std::shared_ptr<const XmlDataChannel> channel);
  virtual ~SummaryChannel();
  SummaryChannel(const SummaryChannel&) = delete;
  SummaryChannel& operator=(const SummaryChannel&) = delete;

  // Appends a device's summary; null is ignored.
  void AddDevice(const std::shared_ptr<SummaryDevice>& device);
  std::vector<std::shared_ptr<SummaryDevice>> GetDevices();
  int GetChannelNo() const { return channel_no_; }

  // Each calls the device operation of the same name on every device, in order.
  void BackupSummaryData(const std::vector<std::shared_ptr<SummaryData>>& restored);
  void Summarize(const std::shared_ptr<TimeStamp>& time,
                 const std::vector<std::shared_ptr<SummaryData>>& restored);
  void SummarizeAt(const std::shared_ptr<TimeStamp>& time);

 private:
  int channel_no_;
  std::shared_ptr<const XmlDataChannel> channel_;
  Poco::Mutex mutex_;
  std::vector<std::shared_ptr<SummaryDevice>> devices_;
};

}  // namespace velk
