#include "devicedef/ChannelDoor.h"

#include <atomic>

namespace velk {

namespace {
ChannelDoor& QuietDefault() {
  static ChannelDoor door;
  return door;
}
std::atomic<ChannelDoor*> g_installed{nullptr};
}  // namespace

ChannelDoor::Lookup ChannelDoor::FindSequenceDevice(int /*channel*/, int /*address*/,
                                                    const std::string& /*sequence*/,
                                                    std::shared_ptr<SequenceDevice>* /*device*/) {
  return Lookup::kNoModbusTcpChannel;
}

std::shared_ptr<ByteDataHolder> ChannelDoor::ExchangeFrame(int /*channel*/, int /*address*/,
                                                           const uint8_t* /*data*/,
                                                           int /*length*/) {
  return nullptr;
}

ChannelDoor& ChannelDoor::Get() {
  ChannelDoor* door = g_installed.load(std::memory_order_acquire);
  return door != nullptr ? *door : QuietDefault();
}

void ChannelDoor::Install(ChannelDoor* door) { g_installed.store(door, std::memory_order_release); }

}  // namespace velk
