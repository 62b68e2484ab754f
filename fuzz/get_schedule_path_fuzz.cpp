// Feeds request paths of the local HTTP server to the device schedule read-out: the path is
// split into command, date and physical id, and the read-out runs up to its device lookup (no
// channel is running). Whatever the bytes, the answer is "4" and nothing throws or crashes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "devicedef/ChannelDoor.h"
#include "outputcontrol/GetSchedule.h"
#include "support/FuzzEnvironment.h"

namespace {

// No channel controllers, no exchanges.
class NoDevices : public velk::ChannelDoor {
 public:
  Lookup FindSequenceDevice(int, int, const std::string&,
                            std::shared_ptr<velk::SequenceDevice>*) override {
    return Lookup::kNoModbusTcpChannel;
  }
  std::shared_ptr<velk::ByteDataHolder> ExchangeFrame(int, int, const uint8_t*, int) override {
    std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NoDevices link;
  velk::ChannelDoor::Install(&link);
  const std::string path(reinterpret_cast<const char*>(data), size);
  velk::GetSchedule readOut(path);
  if (readOut.GetPhysicalId().find('/') != std::string::npos) std::abort();
  const std::string& command = readOut.GetCommand();
  if (!command.empty() && command != "GetFixedSchedule" && command != "GetUpdateSchedule") {
    std::abort();
  }
  if (readOut.Execute() != velk::GetSchedule::kError) std::abort();
  return 0;
}
