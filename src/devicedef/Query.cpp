/*
 * Describes one request of a device operation, has its bytes built and judges the reply. The query
 * holds the parsed attributes; the frame is written by the QueryInfo that the controller's
 * DeviceOperation finds under the query id, and the frames sent are kept in that DeviceOperation.
 * Replies to the Modbus writes 5, 6 and 16 are compared with the kept frame and give no status
 * codes; other replies go to the Response, if there is one. BuildRequest normally runs before
 * JudgeResponse, which builds a frame itself when none is kept.
 */
#include "devicedef/Query.h"

#include <Poco/Format.h>

#include <cstring>

#include "core/HexUtil.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "core/XmlNode.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationInterface.h"
#include "devicedef/DeviceProtocolUtility.h"
#include "devicedef/QueryInfo.h"
#include "devicedef/Response.h"
#include "devicedef/ResponseCondition.h"

namespace velk {

namespace {

const char kTag[] = "Query";

// Leading decimal digits (C atoi rules); -1 without any.
int32_t LeadingNumber(const std::string& text, int base) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // The caller chooses the base: "10" reads as 10 in base 10 and as 16 in base 16.
  const long value = std::strtol(begin, &end, base);
  if (end == begin || value > INT32_MAX || value < INT32_MIN) return -1;
  return static_cast<int32_t>(value);
}

// The result for a reply that could not be compared with the request; unlike Failed, it sets no
// result code.
std::shared_ptr<ResponseCondition> NotNormal() {
  return std::make_shared<ResponseCondition>(false, nullptr, nullptr);
}

// A reply that failed as a frame (a device exception): result code -1.
std::shared_ptr<ResponseCondition> Failed() {
  auto failed = std::make_shared<ResponseCondition>(false, nullptr, nullptr);
  failed->SetResultCode(ResponseCondition::kResultParseError);
  return failed;
}

}  // namespace

// The function text is read here in both bases, since the query does not yet know the definition
// it will run under. "10" gives echo_function_ 10 and hex_function_code_ 16; GetFunctionCode picks
// one later.
Query::Query(const std::string& queryId, const std::string& function, int32_t address,
             int32_t addressOffset, int32_t number, int32_t deviceNo, int32_t addressSkip,
             const std::string& writeData, std::shared_ptr<Response> response)
    : query_id_(queryId),
      function_(function),
      address_(address),
      address_offset_(addressOffset),
      number_(number),
      device_no_(deviceNo),
      address_skip_(addressSkip),
      write_data_(writeData),
      response_(std::move(response)),
      echo_function_(LeadingNumber(function, 10)),
      hex_function_code_(LeadingNumber(function, 16)) {
  int32_t error = 0;
  const int32_t hex = StringUtil::HexToInt(function_, &error);
  // The hexadecimal function written out in decimal, so "10" becomes "16". Text that is not
  // hexadecimal leaves the member as it was initialised.
  if (error == 0) hex_function_text_ = std::to_string(hex);
}

Query::~Query() = default;

std::shared_ptr<Query> Query::FromXml(const XmlNode& operationInfo) {
  if (operationInfo.name != "lggrdev:OperationInfo") return nullptr;
  const std::string devGroup = operationInfo.GetAttribute("DevGroup");
  bool found = false;
  std::string queryId;
  std::string function;
  std::string writeData;
  int32_t numbers[5] = {0, 0, 0, 0, 0};  // Address, AddressOffset, Number, DeviceNo, AddressSkip
  const char* numberNames[5] = {"Address", "AddressOffset", "Number", "DeviceNo", "AddressSkip"};
  std::shared_ptr<Response> response;
  for (const auto& child : operationInfo.children) {
    // Runs before the child is read, so that Response::FromXml gets an element that carries the
    // operation's groups. It changes the parsed tree although the parent is const, since the
    // children are held by pointer.
    child->SetAttribute("DevGroup", devGroup);
    if (child->name == "lggrdev:Query") {
      // With several lggrdev:Query children the last one wins: each of the fields below is
      // assigned anew, and so are its group overrides.
      found = true;
      queryId = child->GetAttribute("QueryId");
      function = child->GetAttribute("Function");
      writeData = child->GetAttribute("WriteData");
      for (int i = 0; i < 5; ++i) {
        const std::string text = child->GetAttribute(numberNames[i]);
        // A missing or empty number counts as 0.
        numbers[i] = text.empty() ? 0 : StringUtil::ToInt(text);
      }
      const std::vector<std::string> groups = StringUtil::Split(devGroup, ',');
      for (const auto& list : child->children) {
        if (list->name != "lggrdev:GroupValueList") continue;
        const std::string name = list->GetAttribute("Name");
        if (name.empty()) continue;
        for (const auto& value : list->children) {
          if (value->name != "lggrdev:GroupValue") continue;
          const std::string group = value->GetAttribute("GroupNum");
          // Overrides are applied in document order and the last match stays. With DevGroup "1,3"
          // and a list for Number giving "5" to group 1 and "9" to group 3, numbers[2] becomes 5
          // and then 9.
          if (group.empty() || !StringUtil::Contains(groups, group)) continue;
          VELK_LOG_V(kTag, "replace grp:" + group + " attr[" + name +
                               "]:" + child->GetAttribute(name) + "->" + value->text);
          if (name == "QueryId") {
            queryId = value->text;
          } else if (name == "Function") {
            function = value->text;
          } else if (name == "WriteData") {
            writeData = value->text;
          } else {
            for (int i = 0; i < 5; ++i) {
              // An empty text keeps the number read before, whereas the three texts above do take
              // an empty one. A name that matches nothing changes no field.
              if (name == numberNames[i] && !value->text.empty()) {
                numbers[i] = StringUtil::ToInt(value->text);
              }
            }
          }
        }
      }
    } else if (child->name == "lggrdev:Response") {
      response = Response::FromXml(*child);
    }
  }
  // Only the query child is required. Without a response the query can still be sent, but
  // JudgeTimeout, and JudgeResponse for anything but an echoed write, return null.
  if (!found) return nullptr;
  VELK_LOG_V(kTag, Poco::format("create check id:%s, name:%s, ad:%d, ad_o:%d, num:%d, no:%d, "
                                "skip:%d",
                                queryId, function, numbers[0], numbers[1], numbers[2], numbers[3],
                                numbers[4]));
  return std::make_shared<Query>(queryId, function, numbers[0], numbers[1], numbers[2], numbers[3],
                                 numbers[4], writeData, response);
}

int32_t Query::GetFunctionCode(DeviceOperationInterface& controller) const {
  DeviceOperation* operation = controller.GetDeviceOperation();
  // Without a device operation the decimal reading is used.
  const bool hex = operation != nullptr && operation->GetFrameFormat().hex_function;
  return hex ? hex_function_code_ : echo_function_;
}

std::shared_ptr<ByteDataHolder> Query::BuildRequest(DeviceOperationInterface& controller) {
  DeviceOperation* operation = controller.GetDeviceOperation();
  const QueryInfo* info = operation != nullptr ? operation->FindQueryInfo(query_id_) : nullptr;
  // Without a definition, or with an id it does not know, the caller gets an empty holder here and
  // no frame is kept.
  if (info == nullptr) return std::make_shared<ByteDataHolder>(nullptr, 0);
  // WriteRequest is not told the buffer's size, so it has to stay within kMaxRequestSize.
  uint8_t request[DeviceProtocolUtility::kMaxRequestSize];
  const uint32_t size = info->WriteRequest(controller, *operation, *this, false, request);
  int32_t function = 0;
  // Functions 5 and 6 are echoed in full, so the frame sent is also the one to compare with.
  if (!IsEchoFunction(controller, &function) || function != 16) {
    return operation->KeepSentFrames(this, request, size, nullptr, 0);
  }
  uint8_t upToNumber[DeviceProtocolUtility::kMaxRequestSize];
  // A device answers function 16 with the start address and the register count but without the
  // data. A second frame that ends at the count is therefore kept for the comparison.
  const uint32_t cut = info->WriteRequest(controller, *operation, *this, true, upToNumber);
  return operation->KeepSentFrames(this, request, size, upToNumber, cut);
}

std::shared_ptr<ByteDataHolder> Query::BuildRequestUpToNumber(DeviceOperationInterface& controller,
                                                              DeviceOperation& operation) {
  const QueryInfo* info = operation.FindQueryInfo(query_id_);
  // CheckEcho judges a null frame or one under two bytes as not normal, so JudgeResponse needs no
  // case of its own for an unknown query id.
  if (info == nullptr) return operation.KeepSentUpToNumber(this, nullptr, 0);
  uint8_t upToNumber[DeviceProtocolUtility::kMaxRequestSize];
  const uint32_t cut = info->WriteRequest(controller, operation, *this, true, upToNumber);
  return operation.KeepSentUpToNumber(this, upToNumber, cut);
}

std::vector<std::string> Query::GetRequestVariableNames(
    DeviceOperationInterface& controller) const {
  DeviceOperation* operation = controller.GetDeviceOperation();
  auto info = operation != nullptr ? operation->GetQueryInfo(query_id_) : nullptr;
  // A missing definition and an unknown query id both look like a request without variables.
  return info == nullptr ? std::vector<std::string>() : info->GetVariableNames();
}

bool Query::GetLimitBatRange(DeviceOperationInterface& controller, int32_t* lower,
                             int32_t* upper) const {
  DeviceOperation* operation = controller.GetDeviceOperation();
  auto info = operation != nullptr ? operation->GetQueryInfo(query_id_) : nullptr;
  // Without a query info the bounds are not written, so the caller must test the result before
  // using them.
  return info != nullptr && info->GetLimitBatRange(lower, upper);
}

bool Query::IsEchoFunction(DeviceOperationInterface& controller, int32_t* function) const {
  DeviceOperation* operation = controller.GetDeviceOperation();
  // The protocol is checked first because these function numbers mean writes only in Modbus.
  // *function is left alone when this returns false.
  if (operation == nullptr || !operation->GetFrameFormat().IsModbus()) return false;
  *function = echo_function_;
  // In Modbus 5 writes one coil, 6 one register and 16 several registers. The number is the
  // decimal reading, so "06" counts as 6.
  return *function == 5 || *function == 6 || *function == 16;
}

std::shared_ptr<ResponseCondition> Query::JudgeResponse(DeviceOperationInterface& controller,
                                                        const uint8_t* reply, int32_t length,
                                                        JudgedReply* judged) {
  int32_t function = 0;
  if (IsEchoFunction(controller, &function)) {
    // IsEchoFunction holds only with a definition.
    DeviceOperation* operation = controller.GetDeviceOperation();
    // Either frame may be absent, and the one needed is then built below.
    DeviceOperation::SentFrames sent = operation->GetSentFrames(this);
    if (function == 16) {
      // The frame sent is kept; rebuilding it would run the limit encoders again.
      if (sent.up_to_number == nullptr) {
        sent.up_to_number = BuildRequestUpToNumber(controller, *operation);
      }
      return CheckPresetMultipleResisterRequest(controller, sent.up_to_number.get(), reply, length);
    }
    if (sent.request == nullptr) sent.request = BuildRequest(controller);
    return CheckEchoBackRequest(controller, sent.request.get(), reply, length);
  }
  // Null means that there is nothing to judge by, not that the reply was bad.
  if (response_ == nullptr) return nullptr;
  // Only this path receives `judged`; for an echoed write it stays as the caller passed it.
  return response_->Judge(controller, reply, length, address_, *this, judged);
}

std::vector<std::map<std::string, std::string>> Query::GetStatusCodes(
    DeviceOperationInterface& controller, const uint8_t* reply, int32_t length) {
  int32_t function = 0;
  // The reply to an echoed write only repeats fields of the request, so there is no status to read
  // from it.
  if (IsEchoFunction(controller, &function) || response_ == nullptr) return {};
  return response_->GetStatusCodes(controller, reply, length, address_, this);
}

void Query::VisitStatusCodes(DeviceOperationInterface& controller, const uint8_t* reply,
                             int32_t length, const StatusCodeVisitor& visit,
                             const JudgedReply* judged) {
  int32_t function = 0;
  // The same test as in GetStatusCodes, so both agree on which replies can have codes.
  if (IsEchoFunction(controller, &function) || response_ == nullptr) return;
  response_->VisitStatusCodes(controller, reply, length, address_, this, visit, judged);
}

std::shared_ptr<ResponseCondition> Query::JudgeTimeout(DeviceOperationInterface& controller) {
  // There is no echo test here: a write that times out is judged by the response too, although its
  // reply would not be.
  if (response_ == nullptr) return nullptr;
  return response_->JudgeTimeout(controller);
}

std::vector<int32_t> Query::GetActionOperationIds() const {
  return response_ == nullptr ? std::vector<int32_t>() : response_->GetActionOperationIds();
}

std::shared_ptr<ResponseCondition> Query::CheckEchoBackRequest(DeviceOperationInterface& controller,
                                                               const ByteDataHolder* request,
                                                               const uint8_t* reply,
                                                               int32_t length) {
  // The full echo and the function 16 check share CheckEcho. They differ in the frame
  // JudgeResponse passes and in the logging of a reply that is too short: an error here, a verbose
  // line there.
  return CheckEcho("CheckEchoBackRequest", true, controller, request, reply, length);
}

std::shared_ptr<ResponseCondition> Query::CheckPresetMultipleResisterRequest(
    DeviceOperationInterface& controller, const ByteDataHolder* request, const uint8_t* reply,
    int32_t length) {
  return CheckEcho("CheckPresetMultipleResisterRequest", false, controller, request, reply, length);
}

std::shared_ptr<ResponseCondition> Query::CheckEcho(const char* name, bool errorLevel,
                                                    DeviceOperationInterface& controller,
                                                    const ByteDataHolder* request,
                                                    const uint8_t* reply, int32_t length) {
  try {
    DeviceOperation* operation = controller.GetDeviceOperation();
    // The comparison starts at the third byte of the kept frame, so a frame under two bytes cannot
    // be used.
    if (request == nullptr || request->size_ < 2 || operation == nullptr || reply == nullptr ||
        length < 0) {
      return NotNormal();
    }
    const bool tcp = operation->GetRS485Mode() == "ModbusTCP";
    const uint8_t* sent = request->data_ + 2;
    int32_t n = static_cast<int32_t>(request->size_) - 2;
    int32_t o = 0;
    // In Modbus TCP the transaction id, protocol id and length take six bytes ahead of the unit
    // id. They are skipped on both sides, as the length of a function 16 reply differs from that
    // of its request. A kept frame of 14 bytes gives n = 14 - 2 - 6 = 6, and those bytes are
    // compared from reply[6] on.
    if (tcp) {
      if (length < 6) return NotNormal();
      sent += 6;
      n -= 6;
      o = 6;
    }
    // The function code follows the slave address (RTU) or the unit id (TCP).
    const int32_t functionAt = o + 1;
    // Tested before the length, because an exception reply is shorter than the echo and would
    // otherwise end as merely not normal. A refused function 6 comes back as 0x86, which has the
    // top bit set.
    if (functionAt < length && (reply[functionAt] & 0x80) != 0) {
      VELK_LOG_D(kTag, controller.GetName() + " " + name + " device exception. function:" +
                           std::to_string(reply[functionAt]) + " exception code:" +
                           (functionAt + 1 < length ? std::to_string(reply[functionAt + 1])
                                                    : std::string("-")));
      return Failed();
    }
    // n is negative when a TCP frame has fewer than eight bytes; cast to size_t it would become a
    // huge count for memcmp. With n = 6 and o = 6 the reply needs at least 12 bytes.
    if (n < 0 || length < n + o) {
      const std::string text = Poco::format("%s size:%d>%d fmt:%s", std::string(name), n, length,
                                            operation->GetErrorCheck());
      if (errorLevel) {
        LoggerLog::E(kTag, text);
      } else {
        VELK_LOG_V(kTag, text);
      }
      return NotNormal();
    }
    VELK_LOG_V(kTag,
               Poco::format("%s check data:%s - %s", std::string(name), request->ToHexString(),
                            HexUtil::BytesToHex(reply + o, static_cast<size_t>(n))));
    // Reply bytes after the first n are not compared, so a longer reply can still match.
    const bool same = std::memcmp(reply + o, sent, static_cast<size_t>(n)) == 0;
    auto result = std::make_shared<ResponseCondition>(same, nullptr, nullptr);
    // A mismatch also carries the reply, unlike the results of NotNormal and Failed.
    result->SetResponse(reply, length, address_, length);
    return result;
  } catch (const std::exception& e) {
    // A std::exception thrown above, for instance while formatting a log text, becomes a
    // not-normal result and does not reach the caller of JudgeResponse.
    LoggerLog::F(kTag, std::string(name) + "  [" + e.what() + "]");
    return NotNormal();
  }
}

}  // namespace velk
