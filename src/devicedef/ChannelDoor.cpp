/*
 * Supplies the answers of a door with no channels behind it for the two calls that return a
 * result, and passes Get and Install on to InstalledSeam.
 */
#include "devicedef/ChannelDoor.h"

#include "core/InstalledSeam.h"

namespace velk {

ChannelDoor::Lookup ChannelDoor::FindSequenceDevice(int /*channel*/, int /*address*/,
                                                    const std::string& /*sequence*/,
                                                    std::shared_ptr<SequenceDevice>* /*device*/) {
  // `device` is left as the caller passed it, so the result must be checked first.
  return Lookup::kNoModbusTcpChannel;
}

std::shared_ptr<ByteDataHolder> ChannelDoor::ExchangeFrame(int /*channel*/, int /*address*/,
                                                           const uint8_t* /*data*/,
                                                           int /*length*/) {
  return nullptr;
}

ChannelDoor& ChannelDoor::Get() { return InstalledSeam<ChannelDoor>::Get(); }

void ChannelDoor::Install(ChannelDoor* door) { InstalledSeam<ChannelDoor>::Install(door); }

}  // namespace velk
