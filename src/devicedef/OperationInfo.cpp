/*
 * Reads operations and operation sequences from a definition's XML and forwards the work of an
 * operation to its query. An element must pass checks of its name and required attributes, then of
 * its numeric id, then of its device groups, and yields null at the first that fails. Requests,
 * status codes and judgements go straight to the query, and the operation adds its own id to a
 * judgement on the way back.
 */
#include "devicedef/OperationInfo.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "core/XmlNode.h"
#include "devicedef/Query.h"
#include "devicedef/ResponseCondition.h"

namespace velk {

namespace {

// Pieces at ',' with empty pieces at the end dropped.
std::vector<std::string> Groups(const std::string& text) {
  std::vector<std::string> pieces = StringUtil::Split(text, ',');
  while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  // Text without a filled piece ends as an empty list, so an empty IgnoreDev discards nothing.
  return pieces;
}

// True when one of the element's device groups is in its "IgnoreDev" list (logged).
bool Discarded(const XmlNode& element, const std::string& tag, const std::string& mode) {
  const std::string ignore = element.GetAttribute("IgnoreDev");
  const std::string devGroup = element.GetAttribute("DevGroup");
  const std::vector<std::string> ignored = Groups(ignore);
  for (const std::string& group : Groups(devGroup)) {
    // One common group is enough: DevGroup "3,5" with IgnoreDev "5,7" is discarded at "5".
    if (StringUtil::Contains(ignored, group)) {
      VELK_LOG_V(tag,
                 " mode:" + mode + " IgnoreDev:" + ignore + " DevGroup:" + devGroup + " discard.");
      return true;
    }
  }
  return false;
}

}  // namespace

bool ReadDefinitionId(const std::string& text, int32_t* id) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an error left by an earlier
  // call would reject a good number.
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  // The range test matters where long is wider than 32 bits: 3000000000 parses there without an
  // error but does not fit. On failure *id keeps the caller's value.
  if (end == begin || errno != 0 || value > INT32_MAX || value < INT32_MIN) return false;
  *id = static_cast<int32_t>(value);
  return true;
}

OperationInfo::OperationInfo(int32_t operationId, const std::string& mode,
                             std::shared_ptr<Query> query)
    : operation_id_(operationId), mode_(mode), query_(std::move(query)) {}

std::shared_ptr<OperationInfo> OperationInfo::FromXml(const XmlNode& element) {
  // The attributes are tested for presence, not content: an empty Mode is accepted, while an empty
  // OperationId fails below as a number.
  if (element.name != "lggrdev:OperationInfo" || element.attributes.count("Mode") == 0 ||
      element.attributes.count("OperationId") == 0) {
    return nullptr;
  }
  int32_t id = 0;
  // Ids are decimal numbers; an element whose id is none is left out.
  if (!ReadDefinitionId(element.GetAttribute("OperationId"), &id)) return nullptr;
  const std::string mode = element.GetAttribute("Mode");
  if (Discarded(element, "OpeInfo", mode)) return nullptr;
  // The query gets the whole operation element, because it also reads the DevGroup attribute and
  // the response that stands beside the query.
  auto query = Query::FromXml(element);
  if (query == nullptr) return nullptr;
  return std::make_shared<OperationInfo>(id, mode, query);
}

std::shared_ptr<ByteDataHolder> OperationInfo::BuildRequest(DeviceOperationInterface& controller) {
  return query_->BuildRequest(controller);
}

std::vector<std::string> OperationInfo::GetRequestVariableNames(
    DeviceOperationInterface& controller) const {
  return query_->GetRequestVariableNames(controller);
}

std::vector<std::map<std::string, std::string>> OperationInfo::GetStatusCodes(
    DeviceOperationInterface& controller, const ByteDataHolder& response) {
  return query_->GetStatusCodes(controller, response.data_, static_cast<int32_t>(response.size_));
}

void OperationInfo::VisitStatusCodes(DeviceOperationInterface& controller,
                                     const ByteDataHolder& response, const StatusCodeVisitor& visit,
                                     const JudgedReply* judged) {
  query_->VisitStatusCodes(controller, response.data_, static_cast<int32_t>(response.size_), visit,
                           judged);
}

bool OperationInfo::GetLimitBatRange(DeviceOperationInterface& controller, int32_t* lower,
                                     int32_t* upper) const {
  return query_->GetLimitBatRange(controller, lower, upper);
}

std::shared_ptr<ResponseCondition> OperationInfo::JudgeResponse(
    DeviceOperationInterface& controller, const ByteDataHolder& response, JudgedReply* judged) {
  auto result = query_->JudgeResponse(controller, response.data_,
                                      static_cast<int32_t>(response.size_), judged);
  // The query does not know which operation it belongs to, so the id is added here. A null result
  // is passed on as it is.
  if (result != nullptr) result->SetOperationId(operation_id_);
  return result;
}

std::shared_ptr<ResponseCondition> OperationInfo::JudgeTimeout(
    DeviceOperationInterface& controller) {
  auto result = query_->JudgeTimeout(controller);
  // Marked as in JudgeResponse, so both kinds of result name their operation.
  if (result != nullptr) result->SetOperationId(operation_id_);
  return result;
}

OperationSequence::OperationSequence(const std::string& mode, int32_t sequenceId,
                                     const std::vector<int32_t>& operationIds)
    : mode_(mode), sequence_id_(sequenceId), operation_ids_(operationIds) {}

std::shared_ptr<OperationSequence> OperationSequence::FromXml(const XmlNode& element) {
  if (element.name != "lggrdev:OperationSequence" || element.attributes.count("Mode") == 0 ||
      element.attributes.count("SequenceId") == 0) {
    return nullptr;
  }
  int32_t id = 0;
  if (!ReadDefinitionId(element.GetAttribute("SequenceId"), &id)) return nullptr;
  const std::string mode = element.GetAttribute("Mode");
  if (Discarded(element, "OperationSequence", mode)) return nullptr;
  std::vector<int32_t> ids;
  for (const auto& child : element.children) {
    if (child->name != "lggrdev:OperationId") continue;
    int32_t operationId = 0;
    // An id that is no number is skipped without failing the sequence: "4", "x", "7" give 4 and 7.
    // Repeated ids are kept in document order, and the list may end up empty.
    if (ReadDefinitionId(child->text, &operationId)) ids.push_back(operationId);
  }
  return std::make_shared<OperationSequence>(mode, id, ids);
}

}  // namespace velk
