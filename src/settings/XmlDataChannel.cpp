/*
 * Builds the record of one channel and answers which device files it needs. Parse takes the
 * channel number from an attribute and the other values from child elements, leaving each address
 * to XmlDataChannelAddress::Parse. GetDeviceSettingFiles later works from the parsed addresses
 * alone.
 */
#include "settings/XmlDataChannel.h"

#include "core/StringConst.h"
#include "settings/XmlDataEntryRules.h"

namespace velk {

namespace {

const std::string kXmlSuffix = ".xml";

}  // namespace

std::unique_ptr<const XmlDataChannel> XmlDataChannel::Parse(const XmlNode& node) {
  if (node.name != kChannelKeyChannel) return nullptr;
  auto channel = std::make_unique<XmlDataChannel>();
  XmlDataEntryRules::ReadIntIfSet(node.GetAttribute(kChannelKeyChannelNo), channel->no_);
  for (const auto& child : node.children) {
    const std::string& name = child->name;
    if (name == kChannelKeyBaudRate) {
      XmlDataEntryRules::ReadIntIfSet(child->text, channel->baud_rate_);
    } else if (name == kChannelKeyReceptionInterval) {
      XmlDataEntryRules::ReadIntIfSet(child->text, channel->reception_interval_);
    } else if (name == kChannelKeyIpAddressSubnetAddress) {
      channel->ip_address_subnet_address_ = child->text;
    } else if (name == kChannelKeyAddressList) {
      // Several address lists add to the same vector.
      for (const auto& addressNode : child->children) {
        auto address = XmlDataChannelAddress::Parse(*addressNode);
        // A rejected address is dropped without failing the channel. GetDeviceSettingFiles
        // dereferences the entries unchecked, so no null may enter the list.
        if (address) channel->address_list_.push_back(std::move(address));
      }
    }
  }
  return channel;
}

std::set<std::string> XmlDataChannel::GetDeviceSettingFiles() const {
  std::set<std::string> files;
  for (const auto& address : address_list_) {
    if (!address->device_setting_file_.empty()) {
      // Two addresses that both name "abc" give a single "abc.xml".
      files.insert(address->device_setting_file_ + kXmlSuffix);
    }
  }
  return files;
}

}  // namespace velk
