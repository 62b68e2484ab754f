/*
 * Turns a request definition element into an ordered list of variables and has the protocol code
 * write request frames from it. FromXml builds the variables once, in the order of the child
 * elements, and the object keeps that list. WriteRequest adds the frame format and error check of
 * the definition it is given, so nothing of a single request is stored here.
 */
#include "devicedef/QueryInfo.h"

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
  // Where long has 64 bits, "3000000000" ends as 0 instead of being cut to 32 bits.
  if (value > INT32_MAX || value < INT32_MIN) return 0;
  return static_cast<int32_t>(value);
}

VariableList CreateVariables(const XmlNode& element) {
  VariableList variables;
  for (const auto& child : element.children) {
    // Create is handed the child alone, so the parent's group and file name must be on it before
    // the call.
    child->SetAttribute("DevGroup", element.GetAttribute("DevGroup"));
    child->SetAttribute("FileName", element.GetAttribute("FileName"));
    // Nothing changes a request or reply variable once built: the devices of a model share them.
    VariablePtr v = DefinitionPool::Variable(VariableInfoCreator::Create(*child));
    // A child that yields no variable is left out, and the rest keep their order.
    if (v != nullptr) variables.push_back(v);
  }
  return variables;
}

}  // namespace

QueryInfo::QueryInfo(const std::string& name, int32_t queryId, const VariableList& variables)
    : name_(name), query_id_(queryId), variables_(variables) {}

std::shared_ptr<QueryInfo> QueryInfo::FromXml(const XmlNode& element) {
  if (element.name != "lggrdev:QueryInfo") return nullptr;
  if (element.attributes.count("Name") == 0 || element.attributes.count("QueryId") == 0) {
    return nullptr;
  }
  // A "QueryId" without leading digits does not reject the element; the id becomes 0.
  return std::make_shared<QueryInfo>(element.GetAttribute("Name"),
                                     Base10Id(element.GetAttribute("QueryId")),
                                     CreateVariables(element));
}

uint32_t QueryInfo::WriteRequest(DeviceOperationInterface& controller,
                                 const DeviceOperation& definition, const Query& query,
                                 bool upToNumber, uint8_t* out) const {
  return DeviceProtocolUtility::WriteRequest(controller, definition.GetFrameFormat(),
                                             definition.GetErrorCheck(), query, variables_,
                                             upToNumber, out);
}

std::vector<std::string> QueryInfo::GetVariableNames() const {
  std::vector<std::string> names;
  for (const auto& v : variables_) names.push_back(v->GetName());
  return names;
}

// Takes the first "Limit_Bat" variable whose lower bound is below its upper: "10" and "90" give 10
// and 90, while 0 and 0 are passed over. On false the outputs stay untouched.
bool QueryInfo::GetLimitBatRange(int32_t* lower, int32_t* upper) const {
  for (const auto& v : variables_) {
    if (v->GetName() != "Limit_Bat") continue;
    const int32_t low = Base10Id(v->GetProperty("Value-100"));
    const int32_t high = Base10Id(v->GetProperty("Value100"));
    if (low < high) {
      if (lower != nullptr) *lower = low;
      if (upper != nullptr) *upper = high;
      return true;
    }
  }
  return false;
}

}  // namespace velk
