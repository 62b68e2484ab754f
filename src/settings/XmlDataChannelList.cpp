/*
 * Collects the channels of the settings file and answers questions about all of them together.
 * Parse keeps what XmlDataChannel::Parse accepts, and the queries delegate to each channel in
 * turn.
 */
#include "settings/XmlDataChannelList.h"

#include "core/StringConst.h"
#include "settings/XmlDataEntryRules.h"

namespace velk {

namespace {

const std::string kMaxDeviceId = "maxDeviceId";

}  // namespace

std::unique_ptr<const XmlDataChannelList> XmlDataChannelList::Parse(const XmlNode& node) {
  if (node.name != kSystemSettingBlockChannelList) return nullptr;
  auto list = std::make_unique<XmlDataChannelList>();
  for (const auto& child : node.children) {
    auto channel = XmlDataChannel::Parse(*child);
    // Children that are not channels come back as null and are dropped, since the queries below
    // dereference every entry.
    if (channel) list->channels_.push_back(std::move(channel));
  }
  XmlDataEntryRules::ReadIntIfSet(node.GetAttribute(kMaxDeviceId), list->max_device_id_);
  return list;
}

bool XmlDataChannelList::HasDevices() const {
  for (const auto& channel : channels_) {
    // A channel whose addresses were all rejected while parsing counts as empty here.
    if (channel->HasAddresses()) return true;
  }
  return false;
}

std::set<std::string> XmlDataChannelList::GetDeviceSettingFiles() const {
  std::set<std::string> files;
  for (const auto& channel : channels_) {
    std::set<std::string> channelFiles = channel->GetDeviceSettingFiles();
    // The set merges names across channels, so a file used on two channels appears once.
    files.insert(channelFiles.begin(), channelFiles.end());
  }
  return files;
}

}  // namespace velk
