// Feeds definition documents to the whole build of a device definition: parsing, variables,
// queries, responses, structures, operations and sequences. A rejected element is left out;
// nothing may crash or throw to the caller.

#include <Poco/DOM/DOMParser.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/XmlNode.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationFactory.h"
#include "devicedef/DeviceOperationInterface.h"
#include "devicedef/OperationController.h"
#include "devicedef/OperationInfo.h"
#include "devicedef/Query.h"

namespace {

// Runs a device definition from its XML text through to the judging of replies. The text becomes
// an XmlNode tree, the factory makes the device operation from it, and the operation builds its
// graph before its operations are exercised. Each operation builds a request, whose own bytes then
// come back as the reply. Controller is the link the operation infos use to reach the device
// operation; it holds a plain pointer, while the shared pointer in the entry function keeps the
// object alive.
class Controller : public velk::DeviceOperationInterface {
 public:
  velk::DeviceOperation* GetDeviceOperation() override { return operation; }
  velk::DeviceOperation* operation = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<velk::XmlNode> root;
  try {
    Poco::XML::DOMParser parser;
    auto document = velk::XmlNode::ParseString(parser, text);
    if (document->documentElement() == nullptr) return 0;
    root = std::make_unique<velk::XmlNode>(nullptr, document->documentElement());
  } catch (const Poco::Exception&) {
    return 0;
  }
  // The root serves as the device when no child has this name; with several such children the last
  // one wins.
  const velk::XmlNode* device = root.get();
  for (const auto& child : root->children) {
    if (child->name == "lggrdev:Device") device = child.get();
  }
  auto operation =
      velk::DeviceOperationFactory::GetInstance()->CreateDevOpeFromNode("0101", *device, "fuzz");
  if (operation == nullptr) return 0;
  Controller controller;
  controller.operation = operation.get();
  operation->BuildOperationGraph();
  operation->CreateMeasurementDevice("0101");
  if (auto cursor = operation->CreateDefaultOperationController()) cursor->Next();
  for (int32_t id : operation->GetOperationIdList()) {
    auto info = operation->GetOperationInfo(id);
    auto request = info->BuildRequest(controller);
    // Dropping the first two bytes makes a 10-byte request an 8-byte reply, and the size test
    // keeps that subtraction above zero.
    if (request != nullptr && request->size_ > 2) {
      velk::ByteDataHolder reply(request->size_ - 2);
      std::copy(request->data_ + 2, request->data_ + request->size_, reply.data_);
      info->JudgeResponse(controller, reply);
    }
    info->JudgeTimeout(controller);
  }
  return 0;
}
