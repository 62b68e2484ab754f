#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/XmlNode.h"
#include "settings/XmlDataChannel.h"

namespace velk {

// The parsed `channelList` block of SystemSetting.xml: the channels the logger drives, in
// document order, and the largest device id handed out so far.
class XmlDataChannelList {
 public:
  using ChannelVector = std::vector<std::shared_ptr<const XmlDataChannel>>;

  virtual ~XmlDataChannelList() = default;

  // Null when the element is not named "channelList".
  static std::unique_ptr<const XmlDataChannelList> Parse(const XmlNode& node);

  const ChannelVector& GetChannels() const { return channels_; }
  int32_t GetMaxDeviceId() const { return max_device_id_; }
  // True when some channel has at least one address.
  bool HasDevices() const;
  // The device-definition files the plant needs ("<name>.xml"), each once, sorted.
  std::set<std::string> GetDeviceSettingFiles() const;

  ChannelVector channels_;
  int32_t max_device_id_ = 0;
};

}  // namespace velk
