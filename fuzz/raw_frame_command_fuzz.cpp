// The parameters of the raw frame commands (SendDeviceCommand, SendTCPCommand,
// SendTCPDeviceCommand, SendTCPRegisterCommand) as a maintenance tool may send them: targets,
// hexadecimal frames and PDUs, check kinds, register numbers, functions and value lists. The
// commands run with logging stopped, so nothing reaches a device; their replies are written.
// The Modbus TCP register frame is built from the same texts, and a read's values are taken
// from the input's remaining bytes as the reply record.
//
// Input: up to five parameter lines separated by '\n', then the record bytes.

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Text.h>
#include <Poco/Exception.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands/DeviceFrameCommands.h"
#include "commands/ModbusTcpCommands.h"
#include "core/ByteDataHolder.h"
#include "core/StringUtil.h"
#include "messages/PVXMLElement.h"

namespace {

template <typename Command>
void Run(const Poco::XML::Element* requestData) {
  Command command("1", "fuzz", requestData);
  const auto reply = command.Execute();
  if (!reply) __builtin_trap();
  try {
    (void)reply->ToString();
  } catch (const velk::SkipXmlElementException&) {
    // Echoed bytes XML cannot carry: the reply is not sent.
  } catch (const Poco::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> fields;
  size_t at = 0;
  while (fields.size() < 5) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  const std::string rest = text.substr(at);
  fields.resize(5);

  Poco::AutoPtr<Poco::XML::Document> document = new Poco::XML::Document;
  Poco::AutoPtr<Poco::XML::Element> requestData = document->createElement("requestData");
  for (size_t i = 0; i < fields.size(); ++i) {
    Poco::AutoPtr<Poco::XML::Element> p = document->createElement("p");
    p->setAttribute("x", std::to_string(i + 1));
    Poco::AutoPtr<Poco::XML::Text> value = document->createTextNode(fields[i]);
    p->appendChild(value);
    requestData->appendChild(p);
  }
  Run<velk::SendDeviceCommand>(requestData);
  Run<velk::SendTCPCommand>(requestData);
  Run<velk::SendTCPDeviceCommand>(requestData);
  Run<velk::SendTCPRegisterCommand>(requestData);

  // The register frame from the same texts, as the command builds it once the device is found.
  int32_t error = 0;
  const int32_t first = velk::StringUtil::HexToInt(fields[1], &error);
  const int32_t count = velk::StringUtil::HexToInt(fields[2], &error);
  const int32_t function = velk::StringUtil::HexToInt(fields[3], &error);
  std::vector<uint8_t> frame;
  if (velk::SendTCPRegisterCommand::BuildFrame(fields[3], function, first, fields[2], count,
                                               fields[4], &frame) == nullptr) {
    // What SendCommand accepts: the request block's entry holds 128 bytes.
    if (frame.size() < 14 || frame.size() > 128 || frame[0] + 2u != frame.size()) {
      __builtin_trap();
    }
  }
  velk::ByteDataHolder record(static_cast<uint32_t>(rest.size()));
  if (!rest.empty()) std::memcpy(record.data_, rest.data(), rest.size());
  const std::string values = velk::SendTCPRegisterCommand::ReadValues(record, count);
  if (values.size() > rest.size() * 3) __builtin_trap();
  velk::PVXMLElement::ReportPendingFailures();
  return 0;
}
