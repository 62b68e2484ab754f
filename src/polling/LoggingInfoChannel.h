#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "polling/LoggingInfoDevice.h"

namespace velk {

class DeviceOperation;
class XmlDataChannel;

// The communication settings of one channel: its baud-rate index, reception interval and the
// devices it polls, built before its channel controller starts and owned by it.
class LoggingInfoChannel {
 public:
  using DeviceList = std::vector<std::shared_ptr<LoggingInfoDevice>>;
  // The text-to-text table a command passes.
  using KeyTable = std::map<std::string, std::string>;

  // Baud-rate indexes 0..5 are serial lines (1200..38400 bit/s); 254 and 255 are Modbus TCP.
  static constexpr int kMaxSerialBaudRateIndex = 5;
  static constexpr int kDefaultBaudRateIndex = 3;
  // The channel number of the ECHONET Lite devices, never polled here.
  static constexpr int kEchonetChannelNumber = 4;
  static constexpr int kCommunicationTypeSerial = 1;
  static constexpr int kCommunicationTypeTcp = 2;

  LoggingInfoChannel(int channelNumber, int baudRateIndex, int receptionInterval,
                     std::string subnetAddress, DeviceList devices);
  virtual ~LoggingInfoChannel() = default;

  // The channel of a `channel` entry of SystemSetting.xml: one device per polled address whose
  // definition loads; empty when there is nothing to poll.
  static std::unique_ptr<LoggingInfoChannel> CreateFromXmlChannel(const XmlDataChannel& channel);
  // A one-device channel of a command's "ChannelNumber", "485Address" and "ModbusAddress" and
  // the default line parameters of a definition; empty without a definition or its defaults.
  static std::unique_ptr<LoggingInfoChannel> CreateForAddress(
      const KeyTable& keys, const std::shared_ptr<DeviceOperation>& definition);
  // The channel of a `channel` entry of SystemSetting.xml with its devices already built (one
  // per polled address, in address-list order); empty when there is nothing to poll: the
  // ECHONET Lite channel, or no device.
  static std::unique_ptr<LoggingInfoChannel> CreateFromXmlChannel(const XmlDataChannel& channel,
                                                                  DeviceList devices);

  // 1 (serial, request block type 1) for indexes 0..5, else 2 (Modbus TCP).
  int GetCommunicationType() const;
  // Index of a line-speed text of a device definition ("1200" -> 0 .. "38400" -> 5); any other
  // text, "9600" and an empty one included, gives 3.
  static int BaudRateToIndex(const std::string& text);
  // Index of the stored `baudRate` of a channel entry: a line speed 1200..38400 maps to 0..5,
  // 254 and 255 stay, an index 0..5 is taken as it is; anything else gives 3 with a W line.
  static int BaudRateSettingToIndex(int value);

  int GetChannelNumber() const { return channel_number_; }
  int GetBaudRateIndex() const { return baud_rate_index_; }
  int GetReceptionInterval() const { return reception_interval_; }
  const std::string& GetSubnetAddress() const { return subnet_address_; }
  const DeviceList& GetDeviceInfoList() const { return devices_; }

 private:
  int channel_number_;
  int baud_rate_index_;
  int reception_interval_;
  std::string subnet_address_;
  DeviceList devices_;
};

}  // namespace velk
