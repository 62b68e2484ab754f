#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ByteDataHolder.h"
#include "devicedef/Variables.h"

namespace velk {

class DeviceOperation;
class DeviceOperationInterface;
class JudgedReply;
class Response;
class ResponseCondition;
class XmlNode;

// The request of one operation: which request definition, register address and count, function
// code and write data, and the response definition that judges the reply. The device's
// definition keeps the frame it last built, so that the echo of a write is compared with what
// was actually sent.
class Query {
 public:
  Query(const std::string& queryId, const std::string& function, int32_t address,
        int32_t addressOffset, int32_t number, int32_t deviceNo, int32_t addressSkip,
        const std::string& writeData, std::shared_ptr<Response> response);
  virtual ~Query();

  // From an "lggrdev:OperationInfo" element; none without an "lggrdev:Query" child.
  static std::shared_ptr<Query> FromXml(const XmlNode& operationInfo);

  const std::string& GetQueryId() const { return query_id_; }
  const std::string& GetFunction() const { return function_; }
  int32_t GetAddress() const { return address_; }
  int32_t GetAddressOffset() const { return address_offset_; }
  int32_t GetNumber() const { return number_; }
  int32_t GetDeviceNo() const { return device_no_; }
  int32_t GetAddressSkip() const { return address_skip_; }
  const std::string& GetWriteData() const { return write_data_; }
  int32_t GetExpectedDataLength() const { return number_ * 2; }
  Response* GetResponse() const { return response_.get(); }
  // The function code as the request carries it (hexadecimal text with ExpressionNo "Hex");
  // -1 when the text holds no number.
  int32_t GetFunctionCode(DeviceOperationInterface& controller) const;
  // The function text read as a hexadecimal number, in decimal (what a request of ExpressionNo
  // "Hex" writes); none when it is no hexadecimal number.
  const std::optional<std::string>& GetHexFunctionText() const { return hex_function_text_; }

  // The request frame (the 16-bit frame length first), kept by the device's definition as the
  // frame last sent; a write of several registers keeps its frame cut after "Number" as well.
  std::shared_ptr<ByteDataHolder> BuildRequest(DeviceOperationInterface& controller);
  std::vector<std::string> GetRequestVariableNames(DeviceOperationInterface& controller) const;
  bool GetLimitBatRange(DeviceOperationInterface& controller, int32_t* lower, int32_t* upper) const;
  // With `judged`, the reply's parse is kept there for VisitStatusCodes of the same reply.
  std::shared_ptr<ResponseCondition> JudgeResponse(DeviceOperationInterface& controller,
                                                   const uint8_t* reply, int32_t length,
                                                   JudgedReply* judged = nullptr);
  std::vector<std::map<std::string, std::string>> GetStatusCodes(
      DeviceOperationInterface& controller, const uint8_t* reply, int32_t length);
  void VisitStatusCodes(DeviceOperationInterface& controller, const uint8_t* reply, int32_t length,
                        const StatusCodeVisitor& visit, const JudgedReply* judged = nullptr);
  std::shared_ptr<ResponseCondition> JudgeTimeout(DeviceOperationInterface& controller);
  std::vector<int32_t> GetActionOperationIds() const;

  std::shared_ptr<ResponseCondition> CheckEchoBackRequest(DeviceOperationInterface& controller,
                                                          const ByteDataHolder* request,
                                                          const uint8_t* reply, int32_t length);
  std::shared_ptr<ResponseCondition> CheckPresetMultipleResisterRequest(
      DeviceOperationInterface& controller, const ByteDataHolder* request, const uint8_t* reply,
      int32_t length);

 private:
  std::shared_ptr<ResponseCondition> CheckEcho(const char* name, bool errorLevel,
                                               DeviceOperationInterface& controller,
                                               const ByteDataHolder* request, const uint8_t* reply,
                                               int32_t length);
  bool IsEchoFunction(DeviceOperationInterface& controller, int32_t* function) const;
  // The frame cut after "Number", kept as the one last sent.
  std::shared_ptr<ByteDataHolder> BuildRequestUpToNumber(DeviceOperationInterface& controller,
                                                         DeviceOperation& operation);

  std::string query_id_;
  std::string function_;
  int32_t address_;
  int32_t address_offset_;
  int32_t number_;
  int32_t device_no_;
  int32_t address_skip_;
  std::string write_data_;
  std::shared_ptr<Response> response_;
  // From the function text, read once: see GetHexFunctionText; its leading decimal number,
  // which tells a write the reply repeats (5, 6 and 16).
  std::optional<std::string> hex_function_text_;
  int32_t echo_function_;
  // Its leading hexadecimal number: the function code of a definition of ExpressionNo "Hex".
  int32_t hex_function_code_;
  // The frames last sent for this query are the device's: its DeviceOperation keeps them, so
  // that the devices of one model can share the query.
};

}  // namespace velk
