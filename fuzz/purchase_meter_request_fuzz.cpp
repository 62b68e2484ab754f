// A purchase-meter setting request as the command reads it: the requestData of the text gives
// the register writes, and the frame entries are built from them for a slave taken from the
// input. Every entry must fit a request frame and carry its own length; the identity commands'
// key tables are filled from the same requestData.
#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Node.h>
#include <Poco/DateTime.h>
#include <Poco/Exception.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "commands/DeviceIdentityCommands.h"
#include "commands/SendDevicePurchaseMeterSettingCommand.h"
#include "core/XmlNode.h"
#include "polling/DeviceComProcessAccessData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int slave = data[0];
  const bool full = (data[1] & 1) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  using Command = velk::SendDevicePurchaseMeterSettingCommand;
  try {
    Poco::XML::DOMParser parser;
    Poco::AutoPtr<Poco::XML::Document> document = velk::XmlNode::ParseString(parser, text);
    const Poco::XML::Node* requestData = document->getNodeByPath("/commandRequest/requestData");

    velk::GetDeviceSerialRequestCommand serial("1", "GetDeviceSerialForLogger", requestData);
    velk::GetDeviceSerialRequestCommand::KeyTable keys;
    serial.ParseRequestData(keys);
    velk::GetDeviceConnectionInfoRequestCommand info("1", "GetDeviceConnectionInfoForLogger",
                                                     requestData);
    info.ParseRequestData(keys);

    Command::Request request;
    if (!Command::ParseRequest(requestData, &request)) return 0;
    Command::SendList list;
    std::vector<int> sizes;
    std::map<std::string, std::string> recorded;
    const bool built =
        Command::BuildSendList(slave, full, request.writes, Poco::DateTime(2026, 12, 19, 11, 30),
                               &list, &sizes, &recorded);
    if (list.size() != sizes.size()) __builtin_trap();
    for (size_t i = 0; i < list.size(); ++i) {
      const auto& entry = list[i];
      if (entry.size() < 4 || static_cast<int>(entry.size()) != sizes[i] ||
          entry.size() > static_cast<size_t>(velk::DeviceComProcessAccessData::kMaxRequestBytes) ||
          static_cast<size_t>(entry[0] | entry[1] << 8) != entry.size() - 2 || entry[2] != slave) {
        __builtin_trap();
      }
    }
    if (built && list.size() != request.writes.size() + (full ? 12u : 2u)) __builtin_trap();
  } catch (const Poco::Exception&) {
  }
  return 0;
}
