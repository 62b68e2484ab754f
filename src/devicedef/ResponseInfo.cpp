/*
 * Builds a reply definition from its XML element and parses received frames against it. FromXml
 * turns the child elements into variables, passing each through DefinitionPool, and keeps them in
 * document order. ParseResponse holds no decoding of its own: it takes the RS485 mode and error
 * check from the controller's current operation and hands them, with the frame and the variables,
 * to DeviceProtocolUtility.
 */
#include "devicedef/ResponseInfo.h"

#include <climits>
#include <cstdlib>

#include "core/XmlNode.h"
#include "devicedef/DefinitionPool.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationInterface.h"
#include "devicedef/DeviceProtocolUtility.h"
#include "devicedef/VariableInfoCreator.h"

namespace velk {

namespace {

// The definition's base-10 id: leading digits only (0 without any).
int32_t Base10Id(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Where long has 64 bits, a number such as 3000000000 arrives whole and becomes 0 here instead
  // of a truncated id.
  if (value > INT32_MAX || value < INT32_MIN) return 0;
  return static_cast<int32_t>(value);
}

VariableList CreateVariables(const XmlNode& element) {
  VariableList variables;
  for (const auto& child : element.children) {
    // The child gets its parent's group and file name before Create, which is handed the child
    // alone. This writes into the XML tree although the element is const.
    child->SetAttribute("DevGroup", element.GetAttribute("DevGroup"));
    child->SetAttribute("FileName", element.GetAttribute("FileName"));
    // Nothing changes a request or reply variable once built: the devices of a model share them.
    VariablePtr v = DefinitionPool::Variable(VariableInfoCreator::Create(*child));
    // A child that yields no variable is left out, so the following variables move up one place in
    // the list.
    if (v != nullptr) variables.push_back(v);
  }
  return variables;
}

}  // namespace

ResponseInfo::ResponseInfo(const std::string& name, int32_t responseId,
                           const VariableList& variables)
    : name_(name), response_id_(responseId), variables_(variables) {}

std::shared_ptr<ResponseInfo> ResponseInfo::FromXml(const XmlNode& element) {
  if (element.name != "lggrdev:ResponseInfo") return nullptr;
  // Only the presence of the attributes is checked; a ResponseId without leading digits still
  // gives a definition, with id 0.
  if (element.attributes.count("Name") == 0 || element.attributes.count("ResponseId") == 0) {
    return nullptr;
  }
  return std::make_shared<ResponseInfo>(element.GetAttribute("Name"),
                                        Base10Id(element.GetAttribute("ResponseId")),
                                        CreateVariables(element));
}

std::shared_ptr<ParsedResponse> ResponseInfo::ParseResponse(DeviceOperationInterface& controller,
                                                            const uint8_t* reply, int32_t length,
                                                            int32_t startAddress) const {
  DeviceOperation* operation = controller.GetDeviceOperation();
  // Without a current operation neither the mode nor the error check is known, so nothing is
  // parsed.
  if (operation == nullptr) return nullptr;
  return DeviceProtocolUtility::ParseResponse(controller, operation->GetRS485Mode(),
                                              operation->GetErrorCheck(), reply, length, variables_,
                                              startAddress);
}

}  // namespace velk
