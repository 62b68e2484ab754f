/*
 * Builds the settings of one polled channel, either from a stored channel entry or from a
 * command's key table plus a device definition. Both routes derive a baud-rate index and need at
 * least one device; an empty pointer tells the caller that there is nothing to poll.
 * GetCommunicationType later reads serial or TCP from that index alone, so the two mapping methods
 * have to keep to the same index values.
 */
#include "polling/LoggingInfoChannel.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "devicedef/DeviceOperation.h"
#include "settings/XmlDataChannel.h"

namespace velk {

namespace {

const char* const kTag = "LgInfCh";
// The position in this table is the baud-rate index, so the order must match kTexts in
// BaudRateToIndex.
constexpr int kLineSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400};
// Reception interval of a one-device job channel.
constexpr int kForAddressInterval = 1000;

}  // namespace

LoggingInfoChannel::LoggingInfoChannel(int channelNumber, int baudRateIndex, int receptionInterval,
                                       std::string subnetAddress, DeviceList devices)
    : channel_number_(channelNumber),
      baud_rate_index_(baudRateIndex),
      reception_interval_(receptionInterval),
      subnet_address_(std::move(subnetAddress)),
      devices_(std::move(devices)) {}

std::unique_ptr<LoggingInfoChannel> LoggingInfoChannel::CreateFromXmlChannel(
    const XmlDataChannel& channel) {
  // The ECHONET Lite channel loads no definitions at all.
  if (channel.no_ == kEchonetChannelNumber) return nullptr;
  DeviceList devices;
  // Create gives null for an address that is not polled; the overload called below drops those
  // entries.
  for (const auto& address : channel.GetAddressList()) {
    if (address) devices.push_back(LoggingInfoDevice::Create(channel, *address));
  }
  return CreateFromXmlChannel(channel, std::move(devices));
}

std::unique_ptr<LoggingInfoChannel> LoggingInfoChannel::CreateForAddress(
    const KeyTable& keys, const std::shared_ptr<DeviceOperation>& definition) {
  if (!definition || definition->GetDefaultParams() == nullptr) return nullptr;
  // A key missing from the table reads as an empty text.
  auto text = [&keys](const char* name) {
    const auto found = keys.find(name);
    return found == keys.end() ? std::string() : found->second;
  };
  const int channelNumber = StringUtil::ToInt(text("ChannelNumber"));
  const int baudRateIndex = BaudRateToIndex(definition->GetDefaultParams()->baud_rate);
  auto device = LoggingInfoDevice::CreateFromDefaultParams(
      text("ChannelNumber"), text("485Address"), text("ModbusAddress"), definition);
  if (!device) return nullptr;
  return std::make_unique<LoggingInfoChannel>(channelNumber, baudRateIndex, kForAddressInterval,
                                              std::string(), DeviceList{std::move(device)});
}

std::unique_ptr<LoggingInfoChannel> LoggingInfoChannel::CreateFromXmlChannel(
    const XmlDataChannel& channel, DeviceList devices) {
  if (channel.no_ == kEchonetChannelNumber) return nullptr;
  // Nulls go before the emptiness test, so a list holding only nulls also counts as nothing to
  // poll.
  devices.erase(std::remove(devices.begin(), devices.end(), nullptr), devices.end());
  if (devices.empty()) return nullptr;
  // The product is formed in 64 bits and then clamped: 60 gives 60000, 3000000 ends at INT_MAX
  // instead of overflowing, and a negative value gives 0.
  const int interval = static_cast<int>(
      std::clamp<int64_t>(static_cast<int64_t>(channel.reception_interval_) * 1000, 0, INT_MAX));
  return std::make_unique<LoggingInfoChannel>(
      channel.no_, BaudRateSettingToIndex(channel.baud_rate_), interval,
      channel.ip_address_subnet_address_, std::move(devices));
}

int LoggingInfoChannel::GetCommunicationType() const {
  return baud_rate_index_ >= 0 && baud_rate_index_ <= kMaxSerialBaudRateIndex
             ? kCommunicationTypeSerial
             : kCommunicationTypeTcp;
}

int LoggingInfoChannel::BaudRateToIndex(const std::string& text) {
  static const char* const kTexts[] = {"1200", "2400", "4800", "9600", "19200", "38400"};
  for (int i = 0; i <= kMaxSerialBaudRateIndex; ++i) {
    if (text == kTexts[i]) return i;
  }
  return kDefaultBaudRateIndex;
}

int LoggingInfoChannel::BaudRateSettingToIndex(int value) {
  // The accepted forms do not overlap: 9600 and a stored 3 both give 3, while 57600 passes all the
  // tests and reaches the warning.
  for (int i = 0; i <= kMaxSerialBaudRateIndex; ++i) {
    if (value == kLineSpeeds[i]) return i;
  }
  if (value == LoggingInfoDevice::kTcpPort502BaudRate ||
      value == LoggingInfoDevice::kTcpPort16001BaudRate) {
    return value;
  }
  if (value >= 0 && value <= kMaxSerialBaudRateIndex) return value;
  LoggerLog::W(kTag, "baud_rate_ value is out of range.");
  return kDefaultBaudRateIndex;
}

}  // namespace velk
