/*
 * Judges a device's reply: the bytes are parsed with the reply definition found by response id,
 * then the conditions are tried in order and the outcome is returned with the reply data attached.
 * Judge can leave its parse in a JudgedReply, and VisitStatusCodes takes it from there when called
 * for the same reply, so judging comes first if the parse is to be shared. Both look up the
 * definition through the controller's current DeviceOperation. A timeout has no bytes to parse and
 * is put to the conditions directly.
 */
#include "devicedef/Response.h"

#include "core/LoggerLog.h"
#include "core/XmlNode.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationInterface.h"
#include "devicedef/DeviceProtocolUtility.h"
#include "devicedef/Query.h"
#include "devicedef/ResponseCondition.h"
#include "devicedef/ResponseInfo.h"
#include "devicedef/Variables.h"

namespace velk {

namespace {

const char kTag[] = "Res";

// False when nothing was parsed (no definition, unknown protocol). With `earlier` (a parse of
// the same reply) that parse is taken as ParseAgain allows.
bool Parse(DeviceOperationInterface& controller, const ResponseInfo& info, const uint8_t* reply,
           int32_t length, int32_t startAddress, const Query* query, ParsedResponse* parsed,
           const ParsedResponse* earlier = nullptr) {
  DeviceOperation* operation = controller.GetDeviceOperation();
  if (operation == nullptr) return false;
  ExpectedReply expected;
  // Without a query, as GetStatusCodes allows, the expected function code keeps the default of
  // ExpectedReply.
  if (query != nullptr) expected.function_code = query->GetFunctionCode(controller);
  if (earlier != nullptr) {
    return DeviceProtocolUtility::ParseAgain(
        controller, operation->GetRS485Mode(), operation->GetErrorCheck(), reply, length,
        info.GetVariables(), startAddress, expected, *earlier, parsed);
  }
  return DeviceProtocolUtility::Parse(controller, operation->GetRS485Mode(),
                                      operation->GetErrorCheck(), reply, length,
                                      info.GetVariables(), startAddress, expected, parsed);
}

}  // namespace

const ParsedResponse* JudgedReply::Find(const DeviceOperation* definition, const Query* query,
                                        int32_t startAddress, const uint8_t* reply,
                                        int32_t length) const {
  // The reply is compared by address and length, not by content, so a buffer refilled in place
  // would still match. Before the first Keep, definition_ is null and nothing matches, even a null
  // definition.
  const bool same = definition_ != nullptr && definition == definition_ && query == query_ &&
                    startAddress == start_address_ && reply == reply_ && length == length_;
  return same ? &parsed_ : nullptr;
}

void JudgedReply::Keep(const DeviceOperation* definition, const Query* query, int32_t startAddress,
                       const uint8_t* reply, int32_t length, const ParsedResponse& parsed) {
  definition_ = definition;
  query_ = query;
  start_address_ = startAddress;
  reply_ = reply;
  length_ = length;
  parsed_ = parsed;
}

Response::Response(int32_t responseId, const std::vector<std::shared_ptr<Condition>>& conditions,
                   const std::string& kind)
    : response_id_(responseId), conditions_(conditions), kind_(kind) {}

// Builds the conditions in document order, which is the order Judge tries them in. An element
// without a "lggrdev:ResponseId" still gives a Response, with id -1.
std::shared_ptr<Response> Response::FromXml(const XmlNode& element) {
  if (element.name != "lggrdev:Response") return nullptr;
  int32_t responseId = -1;
  std::string kind = "Normal";
  std::vector<std::shared_ptr<Condition>> conditions;
  for (const auto& child : element.children) {
    if (child->name == "lggrdev:ResponseId") {
      char* end = nullptr;
      const long id = std::strtol(child->text.c_str(), &end, 10);
      // Text without a leading number gives -1, not 0, so it can't be mistaken for a real id 0;
      // "12" gives 12.
      responseId = (end == child->text.c_str() || id > INT32_MAX || id < INT32_MIN)
                       ? -1
                       : static_cast<int32_t>(id);
    } else if (child->name == "lggrdev:UndefinedStatus") {
      auto condition = Condition::FromXml(*child);
      // The kind turns to "Error" only when the condition could be built; otherwise a reply that
      // matches nothing would count as an error on account of an unusable element.
      if (condition != nullptr) {
        kind = "Error";
        conditions.push_back(condition);
      }
    } else if (child->name == "lggrdev:Normal" || child->name == "lggrdev:Error") {
      auto condition = Condition::FromXml(*child);
      if (condition != nullptr) conditions.push_back(condition);
    }
  }
  return std::make_shared<Response>(responseId, conditions, kind);
}

// Null means the reply could not be judged: no reply definition, or a data length other than the
// query's. A frame that fails to parse gives an error result with kResultParseError instead, so
// callers must tell the two apart.
std::shared_ptr<ResponseCondition> Response::Judge(DeviceOperationInterface& controller,
                                                   const uint8_t* reply, int32_t length,
                                                   int32_t startAddress, const Query& query,
                                                   JudgedReply* judged) {
  DeviceOperation* operation = controller.GetDeviceOperation();
  const ResponseInfo* info =
      operation != nullptr ? operation->FindResponseInfo(response_id_) : nullptr;
  if (info == nullptr) {
    VELK_LOG_D(kTag, "[" + controller.GetDeviceKey() + "] Res info does not exist.");
    return nullptr;
  }
  ParsedResponse parsed;
  const bool done = Parse(controller, *info, reply, length, startAddress, &query, &parsed);
  // Kept before the error check, so a parse that ended in an error is on hand for the later pass
  // too.
  if (done && judged != nullptr) {
    judged->Keep(operation, &query, startAddress, reply, length, parsed);
  }
  // operation is not null from here on, since info was found through it.
  if (!done || parsed.error) {
    auto failed = std::make_shared<ResponseCondition>(false, nullptr, nullptr);
    failed->SetResultCode(ResponseCondition::kResultParseError);
    return failed;
  }
  // Two bytes are expected for each register: a query for 10 registers needs 20 data bytes, and 18
  // end the judging here. ASCII mode is exempt from this check.
  if (operation->GetRS485Mode() != "ASCII" && parsed.data_length != query.GetExpectedDataLength()) {
    VELK_LOG_D(kTag, "[" + controller.GetDeviceKey() + "] could not get expected dat len. Rcv:[" +
                         std::to_string(parsed.data_length) + "] Expected[" +
                         std::to_string(query.GetExpectedDataLength()) + "]");
    return nullptr;
  }
  Variables* variables = operation->GetVariables();
  std::shared_ptr<ResponseCondition> result;
  Condition* defaultCondition = nullptr;
  for (const auto& condition : conditions_) {
    // A default condition is set aside, wherever it stands, so that it can't win over a specific
    // one. With several defaults the last one passed before a match is kept.
    if (condition->IsDefault()) {
      VELK_LOG_V(kTag, "error default condition");
      defaultCondition = condition.get();
      continue;
    }
    result = condition->Judge(controller, variables, parsed.data, parsed.data_length, startAddress);
    // The first condition to give a result decides; later ones are not tried.
    if (result != nullptr) break;
  }
  if (result == nullptr) {
    // Nothing matched, so the kind decides. "Normal" gives a normal result marked as implicit, to
    // tell it from one that a condition stated; "Error" gives kResultNoCondition, with the default
    // condition attached if there was one.
    if (kind_ != "Error") {
      VELK_LOG_V(kTag, "no response condition. set normal condition.");
      result = std::make_shared<ResponseCondition>(true, nullptr, nullptr);
      result->SetImplicitNormal(true);
    } else {
      VELK_LOG_V(kTag, "no response condition. set condition.");
      result = std::make_shared<ResponseCondition>(false, nullptr, nullptr);
      result->SetResultCode(ResponseCondition::kResultNoCondition);
      if (defaultCondition != nullptr) {
        VELK_LOG_V(kTag, "no response condition. set error condition.");
        result->SetCondition(defaultCondition);
      }
    }
  }
  // Errors are evaluated only when the matched or default condition names no follow-up operation,
  // which an id of -1 stands for. An error result without a condition skips this as well.
  if (result->IsError() && result->GetCondition() != nullptr &&
      result->GetCondition()->GetActionOperationId() == -1 && variables != nullptr) {
    variables->EvaluateErrors(controller, parsed.data, parsed.data_length, startAddress, *result);
  }
  // Done last, for normal and error results alike, so each result that gets this far carries the
  // data it was judged on.
  result->SetResponse(parsed.data, parsed.data_length, startAddress, parsed.frame_length);
  return result;
}

// The first condition with an answer for a timeout wins; null when none has one.
std::shared_ptr<ResponseCondition> Response::JudgeTimeout(DeviceOperationInterface&) {
  for (const auto& condition : conditions_) {
    auto result = condition->JudgeTimeout();
    if (result != nullptr) return result;
  }
  return nullptr;
}

std::vector<std::map<std::string, std::string>> Response::GetStatusCodes(
    DeviceOperationInterface& controller, const uint8_t* reply, int32_t length,
    int32_t startAddress, const Query* query) {
  std::vector<std::map<std::string, std::string>> codes;
  // No JudgedReply is passed, so this parses the frame afresh on each call.
  VisitStatusCodes(controller, reply, length, startAddress, query,
                   [&codes](const std::string& code, const std::string& number) {
                     codes.push_back({{"StatusCode", code}, {"DeviceNumber", number}});
                   });
  return codes;
}

void Response::VisitStatusCodes(DeviceOperationInterface& controller, const uint8_t* reply,
                                int32_t length, int32_t startAddress, const Query* query,
                                const StatusCodeVisitor& visit, const JudgedReply* judged) {
  DeviceOperation* operation = controller.GetDeviceOperation();
  const ResponseInfo* info =
      operation != nullptr ? operation->FindResponseInfo(response_id_) : nullptr;
  if (info == nullptr) {
    VELK_LOG_D(kTag, "[" + controller.GetDeviceKey() + "] Res info does not exist.");
    return;
  }
  // Null when the kept parse belongs to another definition, query, address or buffer; Parse then
  // reads the whole frame anew.
  const ParsedResponse* earlier =
      judged != nullptr ? judged->Find(operation, query, startAddress, reply, length) : nullptr;
  ParsedResponse parsed;
  const bool done = Parse(controller, *info, reply, length, startAddress, query, &parsed, earlier);
  Variables* variables = operation->GetVariables();
  // The visitor is not called at all for a reply that fails to parse, so no codes can also mean a
  // bad frame.
  if (!done || parsed.error || variables == nullptr) return;
  variables->VisitStatusCodes(parsed.data, parsed.data_length, startAddress, visit);
}

std::vector<int32_t> Response::GetActionOperationIds() const {
  std::vector<int32_t> ids;
  for (const auto& condition : conditions_) {
    // Conditions without a follow-up operation are left out; an id named by two conditions appears
    // twice.
    if (condition->GetActionOperationId() != -1) ids.push_back(condition->GetActionOperationId());
  }
  return ids;
}

}  // namespace velk
